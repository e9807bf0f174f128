// Skins for tests: animations made in memory, descriptions parsed from text, archives
// written by the library's own archive writer, and a manager that keeps its messages.
#pragma once

#include "SpriteTestSupport.h"
#include "codec/HKOMAArchive.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/TextEncoding.h"
#include "sprite/EFormResourceManager.h"
#include "tests/fuzz/support/SkinArchive.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace skintest {

// `images` images of width x height, each filled with its own index, frame i showing
// image i, over `totalTime` ms.
inline DAVAnimation* MakeAnimation(std::uint32_t images, std::int32_t width, std::int32_t height,
                                   std::uint32_t totalTime) {
    auto* animation = new DAVAnimation;
    for (std::uint32_t i = 0; i < images; ++i) {
        DAVImageBuffer* image =
            CreateImageBuffer(ImageFlagAlpha | ImageKindRGB, width, height, 32, 0);
        FillImageBuffer(image, i);
        animation->AddImage(image);
        animation->AddFrame(i);
    }
    animation->SetTotalTime(totalTime);
    animation->SetCurrentFrame(0);
    return animation;
}

// The document of a UTF-8 text.
inline std::unique_ptr<EDescription> Parse(const std::string& text) {
    auto document = std::make_unique<EDescription>();
    EStreamBuffer bytes;
    bytes.Write(text.data(), unsigned(text.size()));
    document->ReadDescription(bytes, EDescription::kEscapeChoose, kEncodingUtf8);
    return document;
}

// The first element of a UTF-8 text, kept alive by the document.
struct ParsedElement {
    std::unique_ptr<EDescription> document;
    EDescription* element;
};
inline ParsedElement ParseElement(const std::string& text) {
    ParsedElement parsed{Parse(text), nullptr};
    for (unsigned i = 0; i < parsed.document->GetContentCount() && !parsed.element; ++i)
        if (parsed.document->GetContentAt(i)->GetTag().GetLength())
            parsed.element = parsed.document->GetContentAt(i);
    return parsed;
}

// A vertical scroll bar style "v" whose images are all the 8 x 8 resource "w8h8".
inline constexpr const char* kPlainVerticalBarStyle =
    "<scroll_bar id='v'><up_button><arrange/><normal image='w8h8'/></up_button>"
    "<down_button><arrange/><normal image='w8h8'/></down_button>"
    "<normal column='w8h8' bar='w8h8'/><focus bar='w8h8'/><tracking bar='w8h8'/>"
    "<disabled bar='w8h8'/></scroll_bar>";

class RecordingManager : public EFormResourceManager {
public:
    void ReportError(const char* message) override { messages.emplace_back(message); }
    std::vector<std::string> messages;
};

using skinarchive::ArchiveFiles;
using skinarchive::MakeArchive;
using skinarchive::SavedImage;

// The bytes of a fixture file.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A skin description around the given inner text of the skin element.
inline std::string Skin(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<skin>" + inner + "</skin>";
}

// Loads a skin from archive bytes; the result of LoadResource.
inline QORRESULT LoadSkin(EFormResourceManager& manager, const std::string& archive) {
    std::string bytes = archive;
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    EDescription description;
    return manager.LoadResource(&file, &description);
}

} // namespace skintest
