// A skin description over a fixed small set of files: the input is "system.inf" of an
// archive that also holds a still picture, an animation and bytes that are neither; the
// skin is loaded, every declared style is read by every style reader and every page is
// built into an interface.
#include "sprite/EAnimationSprite.h"
#include "sprite/EFormResourceManager.h"

#include "TextFuzzing.h"
#include "support/FuzzSupport.h"
#include "support/SkinArchive.h"

#include <cstdint>

namespace {

// Pages ask for images of their own size; larger ones are left out of the run, as an
// allocation the skin asked for rather than one the reader made.
constexpr std::int64_t kMostPagePixels = std::int64_t{1} << 22;

class QuietManager : public EFormResourceManager {
public:
    void ReportError(const char*) override {}
};

DAVAnimation* Picture(std::uint32_t frames) {
    auto* animation = new DAVAnimation;
    for (std::uint32_t i = 0; i < frames; ++i) {
        DAVImageBuffer* image = CreateImageBuffer(ImageFlagAlpha | ImageKindRGB, 12, 8, 32, 0);
        FillImageBuffer(image, 0x80402010u * (i + 1));
        animation->AddImage(image);
        animation->AddFrame(i);
    }
    animation->SetTotalTime(100 * frames);
    animation->SetCurrentFrame(0);
    return animation;
}

const skinarchive::ArchiveFiles& FixedFiles() {
    static const skinarchive::ArchiveFiles files = [] {
        DAVAnimation* still = Picture(1);
        DAVAnimation* moving = Picture(3);
        skinarchive::ArchiveFiles made = {{"still.hko", skinarchive::SavedImage(*still)},
                                          {"moving.hko", skinarchive::SavedImage(*moving)},
                                          {"junk.bin", "neither picture nor sound"}};
        delete still;
        delete moving;
        return made;
    }();
    return files;
}

bool IsPage(EDescription* element) {
    const EWideString& tag = element->GetTag();
    return tag.Compare(u"page") == 0 || tag.Compare(u"window") == 0;
}

// Controls and styles ask for images of their width and height too, along a bar for
// progress and scroll bars: every element of the skin is held to the same budget.
constexpr std::int64_t kMostSide = 4096;

bool ElementIsSmall(EDescription* element) {
    const std::int64_t width = element->GetAttrInteger(u"width", 0);
    const std::int64_t height = element->GetAttrInteger(u"height", 0);
    if (width > kMostSide || height > kMostSide || width * height > kMostPagePixels)
        return false;
    for (unsigned i = 0; i < element->GetContentCount(); ++i)
        if (!ElementIsSmall(element->GetContentAt(i)))
            return false;
    return true;
}

bool PagesAreSmall(EDescription* skin) {
    for (unsigned i = 0; i < skin->GetContentCount(); ++i) {
        EDescription* page = skin->GetContentAt(i);
        if (IsPage(page) && std::int64_t{page->GetAttrInteger(u"width", 128)} *
                                    page->GetAttrInteger(u"height", 128) >
                                kMostPagePixels)
            return false;
    }
    return ElementIsSmall(skin);
}

void ReadStyles(EFormResourceManager& manager, EDescription* styles) {
    for (unsigned i = 0; styles && i < styles->GetContentCount(); ++i) {
        EDescription* element = styles->GetContentAt(i);
        EImageViewArea views;
        ETextStyle text;
        EFrameStyle frame;
        EProgressBarStyle progress;
        EButtonStyle button;
        EScrollBarStyle scroll;
        EEditStyle edit;
        EListViewStyle list;
        EComboListStyle combo;
        EFormResourceManager::LoadTextStyle(&text, element);
        manager.LoadFrameStyle(&frame, element, views);
        manager.LoadProgressBarStyle(&progress, element, views);
        manager.LoadButtonStyle(&button, element, views);
        manager.LoadScrollBarStyle(&scroll, element, views);
        manager.LoadEditStyle(&edit, element, views);
        manager.LoadListViewStyle(&list, element);
        manager.LoadComboListStyle(&combo, element, views);
    }
}

void BuildPages(EFormResourceManager& manager, EDescription* skin) {
    for (unsigned i = 0; i < skin->GetContentCount(); ++i) {
        EDescription* element = skin->GetContentAt(i);
        if (!IsPage(element))
            continue;
        EDescription* page = manager.FindPage(element->GetAttrString(u"id", nullptr).GetBuffer());
        fuzzsupport::Require(page != nullptr, "a page of the skin is in the table");
        ESpriteInterface root;
        root.SetPriorityCounter(0);
        if (manager.CreatePageBase(&root, page) == QOR_SUCCESS)
            manager.CreateObjects(&root, page);
        fuzzsupport::Require(manager.GetNestingDepth() == 0, "nesting ends at 0");
        root.AdvanceTime(250);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::StartLibrary();
    if (!textfuzz::Wanted(size))
        return 0;
    skinarchive::ArchiveFiles files = FixedFiles();
    files.emplace_back("system.inf", std::string(reinterpret_cast<const char*>(data), size));
    std::string archive = skinarchive::MakeArchive(files);
    fuzzsupport::Require(!archive.empty(), "the archive is written");
    EMemoryFile file;
    file.Attach(archive.data(), unsigned(archive.size()));
    QuietManager manager;
    EDescription description;
    if (manager.LoadResource(&file, &description) != QOR_SUCCESS)
        return 0;
    EDescription* skin = description.GetContentWith(0, u"skin");
    fuzzsupport::Require(skin != nullptr, "a loaded skin has its element");
    ReadStyles(manager, skin->GetContentWith(0, u"declare_style"));
    if (PagesAreSmall(skin))
        BuildPages(manager, skin);
    return 0;
}
