// Building pages: the page's base (background, size and position), its controls in
// element order, nested pages, and the image references they name.
#include "sprite/EAnimationSprite.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/EButtonSprite.h"
#include "sprite/EComboListSprite.h"
#include "sprite/EListViewSprite.h"
#include "sprite/EScrollBarSprite.h"
#include "sprite/EProgressBarSprite.h"
#include "sprite/EStaticFrameSprite.h"
#include "sprite/EStaticTextSprite.h"
#include "sprite/ETextEditSprite.h"

#include "runtime/EStreamWideString.h"
#include "runtime/EString.h"

#include <string_view>

namespace {

// Builds a page in two steps: CreatePageBase gives it a background or a blank image and its
// position, then CreateObjects walks the child elements and adds a control for each one that can
// be built. CreateObject picks the builder by tag, and the tag "object" leads back to the same two
// steps for a nested page. The members nesting_ and nestedPages_ bound that recursion and are
// shared by all levels. CreatePageBase has to come first for an outermost page, since it resets
// the count of nested pages. Image references of backgrounds, image objects and styles are all
// resolved by ParseImageReference.
constexpr std::int32_t kDefaultPageSize = 128;
constexpr std::uint32_t kPageFormat = ImageFlagAlpha | ImageKindRGB;
constexpr std::uint32_t kPageBits = 32;

// The background sprite's ID.
constexpr const char16_t* kBackgroundID = u"ID_BG";

bool IsTrue(const EWideString& value) {
    // The comparison is exact, so "True" or "1" counts as neither true nor false. A null buffer
    // fails both tests, which lets ApplyTruth tell an absent value from "false".
    return value.GetBuffer() && std::u16string_view(value.GetBuffer()) == u"true";
}

bool IsFalse(const EWideString& value) {
    return value.GetBuffer() && std::u16string_view(value.GetBuffer()) == u"false";
}

// A truth attribute sets or clears the flag; anything else leaves it.
std::uint32_t ApplyTruth(std::uint32_t flags, std::uint32_t flag, const EWideString& value) {
    if (IsTrue(value))
        return flags | flag;
    if (IsFalse(value))
        return flags & ~flag;
    return flags;
}

// After blanks, an integer of the stream's syntax.
bool ReadInteger(EStreamWideString& stream, std::int32_t* out) {
    // A negative radix means no number comes next; the value is then left unwritten and the caller
    // gives up.
    if (stream.GetNumberRadix() < 0)
        return false;
    *out = stream.NextInteger();
    return true;
}

// "(x, y, w, h)" after the keyword.
bool ReadRectangle(EStreamWideString& stream, ImageExtent* out) {
    // The order of this array is the order of the numbers in the text. Values are stored as they
    // are read, so a rectangle that fails halfway, such as "(8, 0, 16)", leaves the first three
    // fields changed.
    std::int32_t* const values[] = {&out->x, &out->y, &out->width, &out->height};
    if (!stream.NextNeedChar(u"("))
        return false;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && !stream.NextNeedChar(u","))
            return false;
        if (!ReadInteger(stream, values[i]))
            return false;
    }
    return stream.NextNeedChar(u")") != 0;
}

RECT EdgesOf(const ImageExtent& extent) {
    // The right and bottom edges are inclusive: x 10, y 20, width 30 and height 40 give 10, 20,
    // 39, 59.
    return RECT{extent.x, extent.y, extent.x + extent.width - 1, extent.y + extent.height - 1};
}

} // namespace

// --- Image references ---

ImageExtent* EFormResourceManager::ParseImageReference(const char16_t* text,
                                                       DAVAnimation** resource,
                                                       ImageExtent* rectangle) {
    *resource = nullptr;
    EStreamWideString stream(text ? text : u"");
    stream.SkipSpace();
    const EWideString name = stream.NextStringUntil(u':');
    QORObject* object = FindResource(name.GetBuffer() ? name.GetBuffer() : u"");
    // A name that belongs to another kind of resource, such as a sound, is treated like an unknown
    // name.
    auto* animation =
        object ? static_cast<DAVAnimation*>(object->DynamicCast("DAVAnimation")) : nullptr;
    if (!animation)
        return nullptr;
    // Whatever follows the name counts only if it is the token RECT. Otherwise the reference means
    // the whole image and null is returned with the resource set, so callers must test the
    // resource and not the return value to detect failure.
    if (!stream.CompareNextToken(u"RECT")) {
        *resource = animation;
        return nullptr;
    }
    // The resource is still null here, which is how a malformed rectangle differs from a reference
    // without one.
    if (!ReadRectangle(stream, rectangle))
        return nullptr;
    *resource = animation;
    return rectangle;
}

DAVImageInfo* EFormResourceManager::GetImageResource(const char16_t* reference,
                                                     DAVImageInfo* view) {
    DAVAnimation* resource = nullptr;
    ImageExtent extent{};
    const ImageExtent* rectangle = ParseImageReference(reference, &resource, &extent);
    if (!resource)
        return nullptr;
    if (!rectangle)
        return resource->GetImageInfo();
    // The caller must supply a view to use a reference with a rectangle; with a null view such a
    // reference fails, while a plain name still works.
    if (!view || GetSubImageView(view, resource->GetImageInfo(), rectangle) != 0)
        return nullptr;
    return view;
}

DAVImageInfo* EFormResourceManager::LoadImageAttribute(EDescription* element, const char16_t* name,
                                                       EImageViewArea& views) {
    if (!element || element->FindAttribute(name) < 0)
        return nullptr;
    const EWideString reference = element->GetAttrString(name, nullptr);
    DAVImageInfo scratch{};
    // The view is first made on the stack, so the area gets an entry only when a rectangle was
    // really used.
    DAVImageInfo* image = GetImageResource(reference.GetBuffer(), &scratch);
    // This covers both null and the resource's own image; neither needs a view that outlives this
    // call.
    if (image != &scratch)
        return image;
    DAVImageInfo* view = views.AddView();
    // The scratch view dies on return, so its contents move to one owned by the area, which
    // BuildControl keeps until the control is built.
    if (view)
        *view = scratch;
    return view;
}

// --- Pages ---

void EFormResourceManager::GiveBackground(ESpriteInterface* page, const EWideString& background) {
    DAVAnimation* resource = nullptr;
    ImageExtent extent{};
    const ImageExtent* rectangle = ParseImageReference(background.GetBuffer(), &resource, &extent);
    // The resource is used without a test, so the reference must already have been resolved, as
    // CreatePageBase does before calling.
    page->CreateImageLike(resource->GetImageInfo(), 0);
    auto* sprite = new EAnimationSprite;
    if (rectangle) {
        const RECT edges = EdgesOf(*rectangle);
        sprite->DuplicateImage(resource->GetImageInfo(), &edges);
    } else {
        sprite->AttachAnimation(resource);
    }
    ESpriteParam param;
    sprite->GetParameter(&param);
    // The parameters are read first and written back whole, so clearing the flags leaves the
    // sprite's other settings as they were.
    param.nFlags = 0;
    sprite->SetParameter(param);
    page->EnableBackColor(false);
    sprite->SetSpriteID(kBackgroundID);
    page->AddSprite(FormBackgroundPriority, sprite);
    sprite->SetVisible(true);
}

QORRESULT EFormResourceManager::CreatePageBase(ESpriteInterface* page, EDescription* element) {
    // An outermost page starts a new budget of nested pages.
    if (nesting_ == 0)
        nestedPages_ = 0;
    const EWideString background = element->GetAttrString(u"bg", u"");
    const EWideString id = element->GetAttrString(u"id", u"");
    // The ID is set before the background is checked, so a page that fails below already carries
    // it. The caller has to discard such a page, as CreateObjectReference does.
    page->SetSpriteID(id.GetBuffer());
    if (background.GetLength()) {
        DAVAnimation* resource = nullptr;
        ImageExtent extent{};
        ParseImageReference(background.GetBuffer(), &resource, &extent);
        // A missing background is the one failure of this method. It returns before the position
        // and the manager are set.
        if (!resource) {
            ReportError(
                (EString(background.GetBuffer()) + "画像リソースが見つかりません。").GetBuffer());
            return QOR_FAILURE;
        }
        GiveBackground(page, background);
    } else {
        // The element's width and height matter only without a background, because GiveBackground
        // sizes the page from the image resource.
        const std::int32_t width = element->GetAttrInteger(u"width", kDefaultPageSize);
        const std::int32_t height = element->GetAttrInteger(u"height", kDefaultPageSize);
        DAVImageInfo* image = page->CreateImage(kPageFormat, width, height, kPageBits, 0);
        if (image && image->Pixels)
            FlipImageBufferVertically(image);
        page->EnableBackColor(true);
    }
    ESpriteParam param;
    page->GetParameter(&param);
    // Position, centre and scale are replaced; the remaining parameters keep the values just
    // fetched from the page.
    param.ptDstPos = POINT{element->GetAttrInteger(u"x", 0), element->GetAttrInteger(u"y", 0)};
    param.ptRevCenter = POINT{0, 0};
    param.rHorzUnit = 1.0f;
    param.rVertUnit = 1.0f;
    page->SetParameter(param);
    page->SetFormResourceManager(this);
    return QOR_SUCCESS;
}

QORRESULT EFormResourceManager::CreateObjects(ESpriteInterface* page, EDescription* element) {
    for (unsigned i = 0; i < element->GetContentCount(); ++i)
        CreateObjectEntry(page, element->GetContentAt(i));
    return QOR_SUCCESS;
}

void EFormResourceManager::ApplyControlPlacement(ESpriteInterface* control, EDescription* element) {
    std::uint32_t flags = control->GetSpriteFlags();
    // Starts from the flags the control was built with. A control that has SpriteTabStop keeps it
    // when "tab_stop" is absent or misspelled, and loses it only for "false".
    flags = ApplyTruth(flags, SpriteGroupStart, element->GetAttrString(u"group", nullptr));
    flags = ApplyTruth(flags, SpriteTabStop, element->GetAttrString(u"tab_stop", nullptr));
    control->SetSpriteFlags(flags);
    control->MovePosition(element->GetAttrInteger(u"x", 0), element->GetAttrInteger(u"y", 0));
}

QORRESULT EFormResourceManager::CreateObjectEntry(ESpriteInterface* page, EDescription* element) {
    ESpriteInterface* control = CreateObject(page, element);
    if (!control)
        return QOR_FAILURE;
    ApplyControlPlacement(control, element);
    const EWideString id = element->GetAttrString(u"id", u"");
    page->AddSpriteWithID(id.GetBuffer(), control);
    // Shown last, once the flags, position and ID are in place and the page holds the control.
    control->SetVisible(true);
    return QOR_SUCCESS;
}

namespace {

using FormBuilder = ESpriteInterface* (*)(EFormResourceManager& manager, ESpriteInterface* page,
                                          EDescription* element);
// The builders are lambdas without captures, so they convert to plain function pointers and the
// table can be constexpr. The manager therefore comes in as an argument, and its virtual create
// methods still reach a derived class's overrides.
struct FormTagBuilder {
    std::u16string_view tag;
    FormBuilder build;
};

// Tags compare exactly; the styled controls join this table as they come.
constexpr FormTagBuilder kFormBuilders[] = {
    {u"image",
     [](EFormResourceManager& manager, ESpriteInterface* page, EDescription* element) {
         // The cast to the common base needs the complete control class, so each tag added here
         // also needs its header included above.
         return static_cast<ESpriteInterface*>(manager.CreateImageObject(page, element));
     }},
    {u"static_frame",
     [](EFormResourceManager& manager, ESpriteInterface* page, EDescription* element) {
         return static_cast<ESpriteInterface*>(manager.CreateStaticFrame(page, element));
     }},
    {u"static_text",
     [](EFormResourceManager& manager, ESpriteInterface* page, EDescription* element) {
         return static_cast<ESpriteInterface*>(manager.CreateStaticText(page, element));
     }},
    {u"progress_bar",
     [](EFormResourceManager& manager, ESpriteInterface* page, EDescription* element) {
         return static_cast<ESpriteInterface*>(manager.CreateProgressBar(page, element));
     }},
    {u"button",
     [](EFormResourceManager& manager, ESpriteInterface* page, EDescription* element) {
         return static_cast<ESpriteInterface*>(manager.CreateButton(page, element));
     }},
    {u"scroll_bar",
     [](EFormResourceManager& manager, ESpriteInterface* page, EDescription* element) {
         return static_cast<ESpriteInterface*>(manager.CreateScrollBar(page, element));
     }},
    {u"edit_text",
     [](EFormResourceManager& manager, ESpriteInterface* page, EDescription* element) {
         return static_cast<ESpriteInterface*>(manager.CreateEditText(page, element));
     }},
    {u"list_view",
     [](EFormResourceManager& manager, ESpriteInterface* page, EDescription* element) {
         return static_cast<ESpriteInterface*>(manager.CreateListView(page, element));
     }},
    {u"combo_list",
     [](EFormResourceManager& manager, ESpriteInterface* page, EDescription* element) {
         return static_cast<ESpriteInterface*>(manager.CreateComboList(page, element));
     }},
    {u"object", [](EFormResourceManager& manager, ESpriteInterface* page,
                   EDescription* element) { return manager.CreateObjectReference(page, element); }},
};

} // namespace

ESpriteInterface* EFormResourceManager::CreateObject(ESpriteInterface* page,
                                                     EDescription* element) {
    const EWideString& tag = element->GetTag();
    const std::u16string_view name(tag.GetBuffer() ? tag.GetBuffer() : u"", tag.GetLength());
    ESpriteInterface* control = nullptr;
    // Kept apart from the control pointer because a known tag may yield null. A button whose style
    // is missing must not be offered to CreateCustomObject as if its tag were unknown.
    bool known = false;
    for (const FormTagBuilder& builder : kFormBuilders) {
        if (builder.tag == name) {
            control = builder.build(*this, page, element);
            known = true;
            break;
        }
    }
    if (!known)
        control = CreateCustomObject(page, element);
    // Commands are loaded here, for built-in, custom and nested controls alike, before placement
    // and before the page receives the control.
    if (control)
        if (EDescription* command = element->GetContentWith(0, u"command"))
            control->LoadCommandElement(command, 0);
    return control;
}

ESpriteInterface* EFormResourceManager::CreateCustomObject(ESpriteInterface*, EDescription*) {
    // Null makes an unknown tag build nothing: CreateObjectEntry returns failure and CreateObjects
    // moves on, with no message from here.
    return nullptr;
}

EAnimationSprite* EFormResourceManager::CreateImageObject(ESpriteInterface*,
                                                          EDescription* element) {
    const EWideString reference = element->GetAttrString(u"rsrc", u"");
    DAVAnimation* resource = nullptr;
    ImageExtent extent{};
    const ImageExtent* rectangle = ParseImageReference(reference.GetBuffer(), &resource, &extent);
    // Built before the checks because both failures below report the tag and the reference.
    const EString message = EString("image タグ : ") + EString(reference.GetBuffer()).GetBuffer();
    if (!resource) {
        ReportError(message.GetBuffer());
        return nullptr;
    }
    auto* sprite = new EAnimationSprite;
    if (!rectangle) {
        // Without a rectangle the sprite is attached to the resource itself; with one it gets an
        // image made from the view instead.
        sprite->AttachAnimation(resource);
        return sprite;
    }
    DAVImageInfo view{};
    // Besides a malformed rectangle, which already left the resource null, a well-formed one can
    // fail here when no view can be made from it. The sprite has not been handed to anyone yet, so
    // it is deleted.
    if (GetSubImageView(&view, resource->GetImageInfo(), rectangle) != 0) {
        ReportError((message + " 矩形が画像サイズを超えています。").GetBuffer());
        delete sprite;
        return nullptr;
    }
    sprite->CreateImageLike(&view, 0);
    sprite->EnableBackColor(false);
    return sprite;
}

ESpriteInterface* EFormResourceManager::CreateObjectReference(ESpriteInterface*,
                                                              EDescription* element) {
    const EWideString style = element->GetAttrString(u"style", u"");
    EDescription* page = FindPage(style.GetBuffer());
    if (!page) {
        ReportError((EString("object : ") + EString(style.GetBuffer()).GetBuffer() +
                     " ページ識別子が見つかりません。")
                        .GetBuffer());
        return nullptr;
    }
    // Both limits are tested before anything is counted. A page that contains itself is built at
    // nesting 0 to 15, and the next attempt is refused, leaving the innermost page without that
    // object. A page that contains itself twice could ask for 2 + 4 + ... + 65536 = 131070 pages
    // within the depth limit; the page budget stops it at 1024.
    if (nesting_ >= FormMostNesting || nestedPages_ >= FormMostNestedPages) {
        ReportError("object : ネスト回数が１６回を超えました。");
        return nullptr;
    }
    // Must be raised before CreatePageBase, which would otherwise see nesting 0 and reset the
    // budget for every nested page.
    ++nesting_;
    ++nestedPages_;
    auto* nested = new ESpriteInterface;
    const bool built =
        CreatePageBase(nested, page) == QOR_SUCCESS && CreateObjects(nested, page) == QOR_SUCCESS;
    // The depth is restored on success and failure alike, but nestedPages_ is not: it counts pages
    // attempted under the outermost one, including those that failed.
    --nesting_;
    if (!built) {
        delete nested;
        return nullptr;
    }
    return nested;
}
