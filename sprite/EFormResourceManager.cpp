// The manager's tables and the loading of a skin: the archive, its description, the
// image and sound resources, the styles and the page definitions.
#include "sprite/EFormResourceManager.h"

#include "codec/HKOFile.h"
#include "codec/HKOMAArchive.h"
#include "codec/KFASoundStream.h"
#include "runtime/DebugTrace.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "runtime/TextEncoding.h"

#include <string_view>

namespace {

// The failures of LoadResource; the trace adds "。\n".
constexpr const char* kNoArchive = "ZAH 書庫ファイルを開けませんでした";
constexpr const char* kNoDescription = "system.inf を開けませんでした";
constexpr const char* kNoSkin = "<skin> タグが見つかりません";
constexpr const char* kResourcesFailed = "リソースの読み込みに失敗しました";
constexpr const char* kStylesFailed = "スタイルの読み込みに失敗しました";

constexpr const char* kDescriptionName = "system.inf";
// ReadDescription's automatic mode: a declaration's encoding, else the default.
constexpr int kAutomaticMode = EDescription::kEscapeChoose;

// The placeholder of an image that cannot be read.
constexpr std::uint32_t kPlaceholderFormat = ImageFlagAlpha | ImageKindRGB;
constexpr std::int32_t kPlaceholderSize = 16;
constexpr std::uint32_t kPlaceholderBits = 32;

// Null becomes an empty view, so a null key and an empty key sort and compare as equal.
std::u16string_view View(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

std::u16string_view View(const EWideString& text) {
    return {text.GetBuffer() ? text.GetBuffer() : u"", text.GetLength()};
}

QORRESULT Fail(const char* message) {
    DebugTrace("%s。\n", message);
    return QORMessageResult(message);
}

// "<kind> タグ : <src> <what>"
EString ResourceMessage(const char* kind, const EWideString& source, const char* what) {
    EString message(kind);
    message += " タグ : ";
    message += EString(source.GetBuffer());
    message += what;
    return message;
}

} // namespace

// --- Tables ---

unsigned EFormResourceManager::ENamedTable::LowerBound(const char16_t* key) const {
    // Binary search over the half-open range from lo to hi for the first entry whose key is not
    // less than the wanted one. With keys a, c, c, searching c gives 1 and searching d gives 3,
    // the count, which is a valid place to insert but not to read.
    unsigned lo = 0, hi = GetCount();
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (View(GetAt(mid)->key) < View(key))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int EFormResourceManager::ENamedTable::Find(const char16_t* key) const {
    const unsigned index = LowerBound(key);
    // The bound is tested before GetAt because LowerBound may answer the count.
    return index < GetCount() && View(GetAt(index)->key) == View(key) ? int(index) : -1;
}

QORObject* EFormResourceManager::ENamedTable::FindObject(const char16_t* key) const {
    const int index = Find(key);
    return index < 0 ? nullptr : GetAt(unsigned(index))->object;
}

// A duplicate key is inserted ahead of its equals, and Find returns the first of them, so the
// latest addition hides the older ones. Those stay in the table until it is emptied.
void EFormResourceManager::ENamedTable::InsertFront(const char16_t* key, QORObject* object) {
    auto* entry = new ENamedEntry;
    entry->key = key ? key : u"";
    entry->object = object;
    if (InsertAt(LowerBound(key), entry) != 0)
        delete entry;
}

void EFormResourceManager::ENamedTable::Replace(const char16_t* key, QORObject* object) {
    const int index = Find(key);
    if (index < 0) {
        InsertFront(key, object);
        return;
    }
    ENamedEntry* entry = GetAt(unsigned(index));
    // The old object dies here, so pointers handed out for this key before, such as those from
    // FindPage, are no longer valid. The entry keeps its place since its key is unchanged.
    delete entry->object;
    entry->object = object;
}

// --- Contents ---

EFormResourceManager::~EFormResourceManager() {
    pages_.DeleteAll();
    styles_.DeleteAll();
    resources_.DeleteAll();
}

void EFormResourceManager::DeleteContents() {
    resources_.DeleteAll();
    styles_.DeleteAll();
    pages_.DeleteAll();
    nesting_ = 0;
}

void EFormResourceManager::ReportError(const char* message) {
    DebugTrace("%s\n", message);
}

QORRESULT EFormResourceManager::AddResource(const char16_t* name, QORObject* resource) {
    resources_.InsertFront(name, resource);
    return QOR_SUCCESS;
}

QORObject* EFormResourceManager::FindResource(const char16_t* name) {
    return resources_.FindObject(name);
}

QORRESULT EFormResourceManager::DeclareStyle(EDescription* element) {
    const EWideString id = element->GetAttrString(u"id", nullptr);
    // The table gets its own copy, so a style outlives the description it was read from. A style
    // without an id is filed under the empty key.
    styles_.InsertFront(id.GetBuffer(), new EDescription(*element));
    return QOR_SUCCESS;
}

QORRESULT EFormResourceManager::LoadStyleElements(EDescription* element) {
    for (unsigned i = 0; i < element->GetContentCount(); ++i) {
        EDescription* child = element->GetContentAt(i);
        // Text between the elements is no style.
        if (child->GetTag().GetLength())
            DeclareStyle(child);
    }
    return QOR_SUCCESS;
}

EDescription* EFormResourceManager::FindStyle(const char16_t* id) {
    return static_cast<EDescription*>(styles_.FindObject(id));
}

// Windows and pages share one table and so one set of ids. Replace makes the last definition of an
// id win and deletes the one before, where styles and resources keep both.
void EFormResourceManager::LoadWindowDefinitions(EDescription* skin) {
    for (unsigned i = 0; i < skin->GetContentCount(); ++i) {
        EDescription* child = skin->GetContentAt(i);
        const std::u16string_view tag = View(child->GetTag());
        if (tag != u"window" && tag != u"page")
            continue;
        const EWideString id = child->GetAttrString(u"id", nullptr);
        pages_.Replace(id.GetBuffer(), new EDescription(*child));
    }
}

void EFormResourceManager::DeletePages() {
    pages_.DeleteAll();
    nesting_ = 0;
}

EDescription* EFormResourceManager::FindPage(const char16_t* id, int* index) {
    const int found = pages_.Find(id);
    // The index is -1 when the page is not found. Otherwise it is a position in the sorted table
    // and may shift when a page is added.
    if (index)
        *index = found;
    return found < 0 ? nullptr : static_cast<EDescription*>(pages_.GetAt(unsigned(found))->object);
}

// --- Loading a skin ---

QORRESULT EFormResourceManager::LoadResource(QORFileObject* file, EDescription* description) {
    // The archive lives only for this call and is closed whether or not the skin could be read, so
    // loaded resources must not need it afterwards.
    HKOMAArchive archive;
    if (!file || archive.Open(file, nullptr) != QOR_SUCCESS)
        return Fail(kNoArchive);
    const QORRESULT result = ReadSkin(archive, description);
    archive.Close();
    return result;
}

QORRESULT EFormResourceManager::ReadSkin(HKOMAArchive& archive, EDescription* description) {
    if (archive.DescendFile(kDescriptionName, nullptr, 0) != QOR_SUCCESS)
        return Fail(kNoDescription);
    EStreamBuffer bytes;
    const bool read = bytes.ReadFromFile(&archive) == 0;
    // The archive leaves the entry before the result of the read is looked at, so a failure does
    // not leave it inside system.inf.
    archive.AscendFile();
    if (!read)
        return Fail(kNoDescription);
    // Shift-JIS applies when the text declares no encoding of its own.
    description->ReadDescription(bytes, kAutomaticMode, kEncodingShiftJis);
    EDescription* skin = description->GetContentWith(0, u"skin");
    if (!skin)
        return Fail(kNoSkin);
    // The resource and style sections are optional; a skin without them still loads. What they add
    // joins the entries already in the tables, and a repeated name hides the older one.
    if (EDescription* resources = skin->GetContentWith(0, u"resource"))
        if (LoadResourceElements(resources, &archive) != QOR_SUCCESS)
            return Fail(kResourcesFailed);
    if (EDescription* styles = skin->GetContentWith(0, u"declare_style"))
        if (LoadStyleElements(styles) != QOR_SUCCESS)
            return Fail(kStylesFailed);
    // The old pages go only once the earlier steps have succeeded, so a skin that fails to load
    // leaves them in place.
    DeletePages();
    LoadWindowDefinitions(skin);
    return QOR_SUCCESS;
}

// The results of single elements are dropped on purpose of the loop: one unreadable image or
// sound, or an unknown tag, does not stop the rest from loading.
QORRESULT EFormResourceManager::LoadResourceElements(EDescription* element, HKOMAArchive* archive) {
    for (unsigned i = 0; i < element->GetContentCount(); ++i)
        LoadResourceElement(element->GetContentAt(i), archive);
    return QOR_SUCCESS;
}

QORRESULT EFormResourceManager::LoadResourceElement(EDescription* element, HKOMAArchive* archive) {
    const std::u16string_view tag = View(element->GetTag());
    if (tag == u"image")
        return LoadImageElement(element, archive);
    if (tag == u"sound")
        return LoadSoundElement(element, archive);
    return QOR_FAILURE;
}

// An animation is registered under the id on success and failure alike. When the file cannot be
// opened or read, a 16 by 16 placeholder is made in its stead, so a later lookup still finds an
// image although the result reports failure.
QORRESULT EFormResourceManager::LoadImageElement(EDescription* element, HKOMAArchive* archive) {
    const EWideString id = element->GetAttrString(u"id", nullptr);
    const EWideString source = element->GetAttrString(u"src", nullptr);
    auto* animation = new DAVAnimation;
    QORRESULT result = QOR_SUCCESS;
    if (archive->OpenFile(EString(source.GetBuffer()).GetBuffer(), nullptr, 0) != QOR_SUCCESS) {
        ReportError(ResourceMessage("image", source, " を開けませんでした。").GetBuffer());
        result = QOR_FAILURE;
    } else {
        const QORRESULT loaded = animation->LoadImageFile(archive, nullptr, nullptr);
        // Needed only on this branch: a failed OpenFile has entered nothing that could be left
        // again.
        archive->AscendFile();
        if (loaded != QOR_SUCCESS) {
            ReportError(ResourceMessage("image", source, " を読み込めませんでした。").GetBuffer());
            result = QOR_FAILURE;
        }
    }
    if (result != QOR_SUCCESS)
        animation->CreateImage(kPlaceholderFormat, kPlaceholderSize, kPlaceholderSize,
                               kPlaceholderBits, 0);
    AddResource(id.GetBuffer(), animation);
    return result;
}

// Expects the sound's entry to be open in the archive. It reads just the header and answers the
// stream mode, or -1 when there is no sound information or the entry cannot be rewound.
int EFormResourceManager::ProbeSoundMode(HKOMAArchive* archive) {
    HKOFile probe;
    const QORRESULT opened = probe.Open(archive, HKO_OPEN_HEADER);
    const bool sound = opened == QOR_SUCCESS && (probe.PresenceFlags & HKO_HAS_SOUND_INFO);
    const std::uint32_t samples = probe.SoundInfo.TotalSamples;
    probe.Close();
    // The probe has moved the read position, and the sound stream opened next must start at the
    // first byte of the entry.
    if (!sound || archive->Seek(0, QOR_SEEK_BEGIN) != 0)
        return -1;
    // A sound of exactly FormWholeSoundSamples samples is already streamed; only shorter ones are
    // taken whole.
    return samples < FormWholeSoundSamples ? KFA_STREAM_WHOLE : KFA_STREAM_FROM_MEMORY;
}

QORRESULT EFormResourceManager::LoadSoundElement(EDescription* element, HKOMAArchive* archive) {
    const EWideString id = element->GetAttrString(u"id", nullptr);
    const EWideString source = element->GetAttrString(u"src", nullptr);
    const EWideString way = element->GetAttrString(u"way", u"auto");
    if (archive->OpenFile(EString(source.GetBuffer()).GetBuffer(), nullptr, 0) != QOR_SUCCESS) {
        ReportError(ResourceMessage("sound", source, " を開けませんでした。").GetBuffer());
        return QOR_FAILURE;
    }
    // The value dynamic keeps this mode and static takes the whole sound. Any other value, auto
    // included, leaves the choice to the sound's length.
    int mode = KFA_STREAM_FROM_MEMORY;
    if (View(way) == u"static")
        mode = KFA_STREAM_WHOLE;
    else if (View(way) != u"dynamic")
        mode = ProbeSoundMode(archive);
    auto* sound = new KFASoundStream;
    // A negative mode from the probe is caught before Open sees it. Unlike images, a failed sound
    // gets no placeholder, so its id stays unregistered.
    if (mode < 0 || sound->Open(archive, mode) != QOR_SUCCESS) {
        archive->AscendFile();
        delete sound;
        ReportError(ResourceMessage("sound", source, " を読み込めませんでした。").GetBuffer());
        return QOR_FAILURE;
    }
    // The entry is left while the sound lives on, so in both modes the stream must have finished
    // with the archive once Open returns.
    archive->AscendFile();
    AddResource(id.GetBuffer(), sound);
    return QOR_SUCCESS;
}
