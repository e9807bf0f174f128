// The image file: a tagged container of type 0xFFFFFFFF titled "Murlane Image file" whose
// records hold every table of the image. Readers skip the records they do not know.
#include "codec/LBTFile.h"
#include "script/runtime/program/ZUNClassInfoObject.h"
#include "script/runtime/program/ZUNImageFileWords.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNString.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

using namespace ZUNImageFile;

namespace {

// Saves an execution image as a sequence of tagged records and rebuilds one from such a sequence.
// ZUNExecutionImage::Write and Read open the container and hand it to an ImageWriter or
// ImageReader, whose tables pair each tag with the method for that record's contents. Both sides
// share the small helpers in ZUNImageFile, so a writing helper and its reading twin have to change
// together. The writer uses one fixed order, while the reader takes records as they come and
// checks class bases and code positions only once the last has been read.
constexpr std::uint32_t kImageFileType = 0xFFFFFFFFu;
constexpr char kImageFileTitle[] = "Murlane Image file";
// Opens "linkex64"; carried, not interpreted.
constexpr std::uint32_t kLinkExtensionWord = 0x00070007u;
// "data    " entries: one object rather than a block of K variables.
constexpr std::uint32_t kSingleDataObject = 0x80000000u;
// Tags are padded with spaces to this width, as in "data    ", so they are compared by length and
// not as terminated strings.
constexpr std::size_t kTagBytes = 8;

// Compares exactly eight bytes, leaving out the terminator of the literal. A null identifier
// matches no tag, so its record is passed over like an unknown one.
bool IsTag(const std::uint8_t* id, const char* tag) {
    return id && std::memcmp(id, tag, kTagBytes) == 0;
}

} // namespace

namespace ZUNImageFile {

// A size of 0 succeeds without touching the file, so bytes may then be null. Larger sizes must fit
// the unsigned count that Write takes, and a partial write counts as failure.
bool WriteBytes(QORFileObject* file, const void* bytes, std::size_t size) {
    return size == 0 || (size <= 0xFFFFFFFFu && file->Write(bytes, unsigned(size)) == size);
}

// Succeeds only when the full size arrives; a short read is a failure, though part of the buffer
// may already have been overwritten.
bool ReadBytes(QORFileObject* file, void* bytes, std::size_t size) {
    return size == 0 || (size <= 0xFFFFFFFFu && file->Read(bytes, unsigned(size)) == size);
}

// The count stored is in UTF-16 units, not bytes, and no terminator follows. The limit keeps the
// byte size within 32 bits: 0x7FFFFFFF units take 0xFFFFFFFE bytes.
bool WriteWide(QORFileObject* file, const char16_t* text, std::size_t length) {
    return length <= 0x7FFFFFFFu && WriteWord32(file, std::uint32_t(length)) &&
           WriteBytes(file, text, length * sizeof(char16_t));
}

// A null text is written as an empty one, a single 0 word, so the two cannot be told apart after
// reading.
bool WriteWide(QORFileObject* file, const char16_t* text) {
    return WriteWide(file, text ? text : u"", text ? std::char_traits<char16_t>::length(text) : 0);
}

// Replaces the text with what WriteWide stored. Passing the size of one unit to ReadCount states
// the least that each counted item takes in the record.
bool ReadWide(QORFileObject* file, std::u16string* text) {
    std::uint32_t length = 0;
    if (!ReadCount(file, &length, sizeof(char16_t)))
        return false;
    text->resize(length);
    return ReadBytes(file, text->data(), std::size_t(length) * sizeof(char16_t));
}

// An empty list is still written, as one 0 word, because the lists in a record follow each other
// without tags and are told apart only by their order.
bool WritePositionList(QORFileObject* file, std::span<const std::uint32_t> list) {
    if (!WriteWord32(file, std::uint32_t(list.size())))
        return false;
    for (std::uint32_t position : list)
        if (!WriteWord32(file, position))
            return false;
    return true;
}

bool ReadPositionList(QORFileObject* file, ZUNPositionList* list) {
    std::uint32_t count = 0;
    if (!ReadCount(file, &count, sizeof(std::uint32_t)))
        return false;
    // An empty list leaves the caller's list as it was instead of clearing it. A caller that
    // reuses one list for several reads has to clear it first, as ReadConstantStrings does.
    if (count == 0)
        return true;
    // The positions are gathered in a local list and moved over at the end, so a read that fails
    // halfway does not disturb the caller's list.
    ZUNPositionList read(count);
    for (std::uint32_t& position : read)
        if (!ReadWord32(file, &position))
            return false;
    *list = std::move(read);
    return true;
}

// A count, then each name with its list: position maps and the text table alike.
template <class Table> bool WriteNamedLists(QORFileObject* file, const Table& table) {
    if (!WriteWord32(file, std::uint32_t(table.size())))
        return false;
    // Relies on iteration giving a name with data() and size() and a list that converts to a span;
    // a table type used here has to offer both.
    for (const auto& [name, list] : table)
        if (!WriteWide(file, name.data(), name.size()) || !WritePositionList(file, list))
            return false;
    return true;
}

bool WritePositionMap(QORFileObject* file, const ZUNPositionMap& map) {
    return WriteNamedLists(file, map);
}

bool WriteTextPositions(QORFileObject* file, const ZUNTextPositions& texts) {
    return WriteNamedLists(file, texts);
}

bool ReadPositionMap(QORFileObject* file, ZUNPositionMap* map) {
    std::uint32_t count = 0;
    // The smallest entry is 8 bytes: a 0 length for an empty name and a 0 count for an empty list.
    if (!ReadCount(file, &count, 2 * sizeof(std::uint32_t)))
        return false;
    // Entries are added to what the map already holds, and a name met again takes the later list,
    // even when that list is empty.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string name;
        ZUNPositionList list;
        if (!ReadWide(file, &name) || !ReadPositionList(file, &list))
            return false;
        (*map)[name] = std::move(list);
    }
    return true;
}

// Only the names are stored, in index order; callers write the positions that belong to them as a
// separate list afterwards.
bool WriteNameTable(QORFileObject* file, const ZUNStrTagArray& names) {
    if (!WriteWord32(file, names.GetCount()))
        return false;
    for (unsigned i = 0; i < names.GetCount(); ++i)
        if (!WriteWide(file, names.GetName(i)))
            return false;
    return true;
}

// Names are added after those already in the array. A negative result from AddTagCopy ends the
// read, and the names added before it stay.
bool ReadNameTable(QORFileObject* file, ZUNStrTagObjectArray* names) {
    std::uint32_t count = 0;
    if (!ReadCount(file, &count, sizeof(std::uint32_t)))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::u16string name;
        if (!ReadWide(file, &name) || names->AddTagCopy(name.c_str()) < 0)
            return false;
    }
    return true;
}

} // namespace ZUNImageFile

namespace {

// Writes one image into an open container; it owns neither. Its methods return true on success,
// whereas the image's WriteObject and WriteClassInfo and the container's record calls return 0 on
// success, which is why some calls below are negated and others are not.
class ImageWriter {
public:
    ImageWriter(ZUNExecutionImage* image, LBTFile* file) : image_(*image), file_(file) {}

    int WriteRecords() {
        // The header has to come before "global  " and "data    ", since ReadHeader refuses it
        // once objects have been read. A new record needs an entry here and one in ImageReader's
        // kRecords, with the same eight-character tag.
        const struct {
            const char* tag;
            bool (ImageWriter::*write)();
            bool always;
        } records[] = {
            {"header  ", &ImageWriter::WriteHeader, true},
            {"image   ", &ImageWriter::WriteCode, true},
            {"imgglobl", &ImageWriter::WriteNakedGlobal, image_.nakedGlobalBuffer.size > 0},
            {"imgconst", &ImageWriter::WriteNakedConstant,
             image_.nakedConstantBuffer.size > 0},
            {"imgshare", &ImageWriter::WriteNakedShared, image_.nakedSharedBuffer.size > 0},
            {"classinf", &ImageWriter::WriteClasses, true},
            {"function", &ImageWriter::WriteEntryLists, true},
            {"funcinfo", &ImageWriter::WriteFunctions, true},
            {"symblinf", &ImageWriter::WriteSymbols, true},
            {"global  ", &ImageWriter::WriteGlobals, true},
            {"data    ", &ImageWriter::WriteData, true},
            {"conststr", &ImageWriter::WriteConstantStrings, true},
            {"linkinf ", &ImageWriter::WriteLinkPositions, true},
            {"linkex64", &ImageWriter::WriteNakedLinkPositions, true},
            {"reffunc ", &ImageWriter::WriteFunctionReferences, true},
            {"refcode ", &ImageWriter::WriteCodeAddresses, true},
            {"refclass", &ImageWriter::WriteClassPositions, true},
            {"impnativ", &ImageWriter::WriteNativeNames, true},
        };
        // A false flag leaves the record out altogether. Only the three naked buffers use this,
        // when they are empty; other tables are written even with no entries.
        for (const auto& record : records)
            if (record.always && !WriteRecord(record.tag, record.write))
                return kFailure;
        return kSuccess;
    }

private:
    // Enters a record, writes its contents and leaves it, stopping at the first step that fails.
    // The contents may themselves call WriteRecord, which is how WriteNativeNames nests two
    // records in "impnativ".
    bool WriteRecord(const char* tag, bool (ImageWriter::*write)()) {
        return file_->DescendRecord(tag) == 0 && (this->*write)() && file_->AscendRecord() == 0;
    }

    bool WriteHeader() {
        return WriteWord32(file_, image_.header[0]) && WriteWord32(file_, image_.header[1]) &&
               WriteWord32(file_, image_.header[2]);
    }
    bool WriteBuffer(const ZUNBuffer& buffer) {
        // The buffer's size is signed; a negative one is taken as 0, because converting it to
        // size_t would give a huge length.
        return WriteBytes(file_, buffer.data, std::size_t(std::max(buffer.size, 0)));
    }
    // The code without the padding that follows it in memory.
    bool WriteCode() { return WriteBytes(file_, image_.code, image_.code ? image_.codeSize : 0); }
    bool WriteNakedGlobal() { return WriteBuffer(image_.nakedGlobalBuffer); }
    bool WriteNakedConstant() { return WriteBuffer(image_.nakedConstantBuffer); }
    bool WriteNakedShared() { return WriteBuffer(image_.nakedSharedBuffer); }

    bool WriteClasses() {
        const unsigned count = image_.classInfos.GetCount();
        if (!WriteWord32(file_, count))
            return false;
        // All names come before the first class body, so the reader can create every class of the
        // record before it reads a body.
        for (unsigned i = 0; i < count; ++i)
            if (!WriteWide(file_, image_.classInfos.GetAt(i)->fullName.GetBuffer()))
                return false;
        for (unsigned i = 0; i < count; ++i)
            if (image_.WriteClassInfo(file_, *image_.classInfos.GetAt(i)))
                return false;
        return true;
    }

    // No legacy entries are written.
    bool WriteEntryLists() {
        // Three parts in fixed order: initializers, second entries, and a 0 where ReadEntryLists
        // expects the count of legacy entries. Without that last word the reader would fail on the
        // record.
        return WritePositionList(file_, image_.initializers) &&
               WritePositionList(file_, image_.secondEntries) && WriteWord32(file_, 0);
    }

    bool WriteFunctions() {
        if (!WriteWord32(file_, std::uint32_t(image_.functions.size())))
            return false;
        for (const auto& [name, record] : image_.functions) {
            // A name without a record still gets a full entry, with flags 0, address 0 and an open
            // size, so that each entry keeps the same layout. It is read back as a name with a
            // record.
            const ZUNFunctionRecord words =
                record ? *record : ZUNFunctionRecord{0, {0, ZUN_FUNCTION_SIZE_OPEN, 0}};
            if (!WriteWord32(file_, words.flags) || !WriteWord32(file_, words.location.address) ||
                !WriteWord32(file_, words.location.size) ||
                !WriteWord32(file_, words.location.reserved) ||
                !WriteWide(file_, name.data(), name.size()))
                return false;
        }
        return true;
    }

    bool WriteSymbols() {
        if (!WriteWord32(file_, std::uint32_t(image_.symbols.size())))
            return false;
        // The fixed-size bytes go before the name. ReadSymbols takes exactly 16 bytes at this
        // point, so the two sizes must stay equal.
        for (const auto& [name, bytes] : image_.symbols)
            if (!WriteBytes(file_, bytes.data(), bytes.size()) ||
                !WriteWide(file_, name.data(), name.size()))
                return false;
        return true;
    }

    bool WriteGlobals() {
        const ZUNGlobal& templates = image_.globalTemplates;
        if (!WriteWord32(file_, templates.elements.GetCount()))
            return false;
        // Elements and variable names run in parallel: name i belongs to element i, and the pair
        // is written name first, as ReadVariable expects.
        for (unsigned i = 0; i < templates.elements.GetCount(); ++i)
            if (!WriteWide(file_, templates.variableNames.GetName(i)) ||
                image_.WriteObject(file_, templates.elements.GetAt(i)))
                return false;
        return true;
    }

    // The first word tells the two forms apart. A ZUNGlobal with three variables is written as 3
    // and then three names with their objects; anything else, null included, is written as
    // 0x80000000 and then one object.
    bool WriteDataTemplate(ZUNObject* object) {
        auto* block = object ? static_cast<ZUNGlobal*>(object->DynamicCast("ZUNGlobal")) : nullptr;
        if (!block)
            return WriteWord32(file_, kSingleDataObject) && !image_.WriteObject(file_, object);
        if (!WriteWord32(file_, block->elements.GetCount()))
            return false;
        for (unsigned i = 0; i < block->elements.GetCount(); ++i)
            if (!WriteWide(file_, block->variableNames.GetName(i)) ||
                image_.WriteObject(file_, block->elements.GetAt(i)))
                return false;
        return true;
    }

    // Each template is its name followed by the form chosen in WriteDataTemplate, so an entry has
    // one more word between name and object than an entry of "global  ".
    bool WriteData() {
        const ZUNGlobal& templates = image_.dataTemplates;
        if (!WriteWord32(file_, templates.elements.GetCount()))
            return false;
        for (unsigned i = 0; i < templates.elements.GetCount(); ++i)
            if (!WriteWide(file_, templates.variableNames.GetName(i)) ||
                !WriteDataTemplate(templates.elements.GetAt(i)))
                return false;
        return true;
    }

    bool WriteConstantStrings() { return WriteTextPositions(file_, image_.constantStringReferences); }
    bool WriteLinkPositions() {
        return WritePositionList(file_, image_.globalPositions) &&
               WritePositionList(file_, image_.dataPositions) &&
               WritePositionMap(file_, image_.globalReferences) &&
               WritePositionMap(file_, image_.dataReferences);
    }
    // The opening word is followed by three lists and then three maps, each in the order global,
    // constant, shared. Nothing in the record marks the parts, so ReadNakedLinkPositions has to
    // follow the same order.
    bool WriteNakedLinkPositions() {
        return WriteWord32(file_, kLinkExtensionWord) &&
               WritePositionList(file_, image_.nakedGlobalPositions) &&
               WritePositionList(file_, image_.nakedConstantPositions) &&
               WritePositionList(file_, image_.nakedSharedPositions) &&
               WritePositionMap(file_, image_.nakedGlobalReferences) &&
               WritePositionMap(file_, image_.nakedConstantReferences) &&
               WritePositionMap(file_, image_.nakedSharedReferences);
    }
    bool WriteFunctionReferences() { return WritePositionMap(file_, image_.functionReferences); }
    bool WriteCodeAddresses() { return WritePositionList(file_, image_.codeAddressPositions); }
    bool WriteClassPositions() { return WritePositionList(file_, image_.classPositions); }

    // Runs inside the "impnativ" record that WriteRecords has already entered, and puts the native
    // and naked tables in records of their own within it.
    bool WriteNativeNames() {
        return WriteRecord("nativfnc", &ImageWriter::WriteNativeTable) &&
               WriteRecord("nakedfnc", &ImageWriter::WriteNakedTable);
    }
    bool WriteNativeTable() {
        return WriteNameTable(file_, image_.nativeNames) &&
               WritePositionList(file_, image_.nativePositions);
    }
    bool WriteNakedTable() {
        return WriteNameTable(file_, image_.nakedNames) &&
               WritePositionList(file_, image_.nakedPositions);
    }

    ZUNExecutionImage& image_;
    LBTFile* file_;
};

} // namespace

// Returns kSuccess or kFailure. Once the container is open it is closed whether or not the records
// could be written; a failure can leave part of the image in the file.
int ZUNExecutionImage::Write(QORFileObject* file) {
    LBTFileHeader header;
    LBTFile::SetFileHeader(&header, kImageFileType, kImageFileTitle);
    LBTFile container;
    if (container.Open(file, &header))
        return kFailure;
    const int result = ImageWriter(this, &container).WriteRecords();
    container.Close();
    return result;
}

namespace {

// Fills one image from an open container; it owns neither. Methods return false to give up the
// whole read, and what was stored before that stays in the image.
class ImageReader {
public:
    ImageReader(ZUNExecutionImage* image, LBTFile* file) : image_(*image), file_(file) {}

    int ReadRecords() {
        // A null tag enters whichever record comes next, and the loop ends when none can be
        // entered. Leaving the record also passes over bytes its reader did not use, so a longer
        // record does not upset the next one.
        while (file_->DescendRecord(nullptr) == 0) {
            if (!ReadRecord(file_->GetRecordIdentifier()))
                return kFailure;
            file_->AscendRecord();
        }
        // These checks wait until the end because records may come in any order: a position list
        // can be read before the code it points into, and further code records raise the limit.
        return Result(HasNoClassCycle() && PositionsLieInCode());
    }

private:
    using Reader = bool (ImageReader::*)();

    bool ReadRecord(const std::uint8_t* id) {
        static const struct {
            const char* tag;
            Reader read;
        } kRecords[] = {
            {"header  ", &ImageReader::ReadHeader},
            {"image   ", &ImageReader::ReadCode},
            {"imgglobl", &ImageReader::ReadNakedGlobal},
            {"imgconst", &ImageReader::ReadNakedConstant},
            {"imgshare", &ImageReader::ReadNakedShared},
            {"classinf", &ImageReader::ReadClasses},
            {"function", &ImageReader::ReadEntryLists},
            {"funcinfo", &ImageReader::ReadFunctions},
            {"symblinf", &ImageReader::ReadSymbols},
            {"global  ", &ImageReader::ReadGlobals},
            {"data    ", &ImageReader::ReadData},
            {"conststr", &ImageReader::ReadConstantStrings},
            {"linkinf ", &ImageReader::ReadLinkPositions},
            {"linkex64", &ImageReader::ReadNakedLinkPositions},
            {"reffunc ", &ImageReader::ReadFunctionReferences},
            {"refcode ", &ImageReader::ReadCodeAddresses},
            {"refclass", &ImageReader::ReadClassPositions},
            {"impnativ", &ImageReader::ReadNativeNames},
        };
        // An unknown tag counts as success, and the caller then leaves the record with its
        // contents unread.
        for (const auto& record : kRecords)
            if (IsTag(id, record.tag))
                return (this->*record.read)();
        return true;
    }

    // A shorter record leaves the words it does not reach 0. Word 1 chose the format of
    // the objects already read: a header after them is refused.
    bool ReadHeader() {
        if (objectsRead_)
            return false;
        std::uint8_t bytes[sizeof image_.header] = {};
        file_->Read(bytes, sizeof bytes);
        std::memcpy(image_.header, bytes, sizeof bytes);
        return true;
    }

    // The record's bytes after those the buffer holds; its size stays within what a Buffer
    // counts.
    bool ReadBuffer(ZUNBuffer* buffer) {
        // The bytes left in the record are the length; no count is stored. An empty record skips
        // Reserve, so a null room is a failure only when there are bytes to hold.
        const std::uint64_t length = BytesLeft(file_);
        const auto start = std::uint32_t(std::max(buffer->size, 0));
        if (length > std::uint64_t(INT_MAX - VINTRE2_CODE_PADDING) - start)
            return false;
        unsigned char* room = length ? buffer->Reserve(std::uint32_t(length)) : nullptr;
        if (length && !room)
            return false;
        const unsigned read = length ? file_->Read(room, unsigned(length)) : 0;
        // Commit gets the number of bytes that Read returned, not the record's length, so a short
        // read adds only what arrived.
        buffer->Commit(read);
        return true;
    }
    // Further code records follow the code read so far.
    bool ReadCode() {
        ZUNReadOnlyBuffer code;
        // Code already held is copied into the new buffer first and the record is read in behind
        // it. With 100 bytes held and a record of 20, SetCode receives 120.
        const std::uint32_t held = image_.code ? image_.codeSize : 0;
        if (held && !code.Append(image_.code, held))
            return false;
        return ReadBuffer(&code) &&
               image_.SetCode(code.data, std::uint32_t(std::max(code.size, 0))) == 0;
    }
    bool ReadNakedGlobal() { return ReadBuffer(&image_.nakedGlobalBuffer); }
    bool ReadNakedConstant() { return ReadBuffer(&image_.nakedConstantBuffer); }
    bool ReadNakedShared() { return ReadBuffer(&image_.nakedSharedBuffer); }

    bool ReadClasses() {
        std::uint32_t count = 0;
        if (!ReadCount(file_, &count, sizeof(std::uint32_t)))
            return false;
        // Classes from an earlier "classinf" record keep their indexes; entry i of this record is
        // class first + i.
        const unsigned first = image_.classInfos.GetCount();
        std::vector<std::u16string> names(count);
        for (std::u16string& name : names) {
            // A name given twice would replace a class others may already name.
            if (!ReadWide(file_, &name) || image_.FindClassInfo(name.c_str()))
                return false;
            auto* info = new ZUNClassInfo;
            info->fullName = name.c_str();
            if (image_.AddClassInfo(info) < 0)
                return false;
        }
        // Each record names its class as the list did, as the writer writes it.
        for (std::uint32_t i = 0; i < count; ++i) {
            // ReadClassInfo is given the class created above, and the full name it leaves there
            // must equal the listed one. A null name buffer is compared as empty text.
            ZUNClassInfo* info = image_.GetClassInfo(int(first + i));
            if (!info || image_.ReadClassInfo(file_, info) ||
                std::u16string_view(info->fullName.GetBuffer() ? info->fullName.GetBuffer()
                                                               : u"") != names[i])
                return false;
        }
        return true;
    }

    bool ReadEntryLists() {
        std::uint32_t legacy = 0;
        if (!ReadPositionList(file_, &image_.initializers) ||
            !ReadPositionList(file_, &image_.secondEntries) ||
            !ReadCount(file_, &legacy, 2 * sizeof(std::uint32_t)))
            return false;
        // Each legacy entry is an address and a name, at least 8 bytes. It becomes a function
        // record with flags 0 and an open size.
        for (std::uint32_t i = 0; i < legacy; ++i) {
            std::uint32_t address = 0;
            std::u16string name;
            if (!ReadWord32(file_, &address) || !ReadWide(file_, &name))
                return false;
            image_.functions[name].reset(
                new ZUNFunctionRecord{0, {address, ZUN_FUNCTION_SIZE_OPEN, 0}});
        }
        return true;
    }

    bool ReadFunctions() {
        std::uint32_t count = 0;
        // The smallest entry is 20 bytes: flags, address, size, the reserved word and the length
        // of an empty name.
        if (!ReadCount(file_, &count, 5 * sizeof(std::uint32_t)))
            return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t words[4];
            std::u16string name;
            for (std::uint32_t& word : words)
                if (!ReadWord32(file_, &word))
                    return false;
            if (!ReadWide(file_, &name))
                return false;
            // A name already present has its record replaced. As the writer puts "funcinfo" after
            // "function", the fuller entry wins over a legacy one of the same name.
            image_.functions[name].reset(
                new ZUNFunctionRecord{words[0], {words[1], words[2], words[3]}});
        }
        return true;
    }

    bool ReadSymbols() {
        std::uint32_t count = 0;
        // Again 20 bytes at least, here 16 bytes of data and the 4-byte length of an empty name.
        if (!ReadCount(file_, &count, 5 * sizeof(std::uint32_t)))
            return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::array<std::uint8_t, 16> bytes{};
            std::u16string name;
            if (!ReadBytes(file_, bytes.data(), bytes.size()) || !ReadWide(file_, &name))
                return false;
            image_.symbols[name] = bytes;
        }
        return true;
    }

    // A name and one object, entered in the name space.
    bool ReadVariable(ZUNGlobal* space) {
        std::u16string name;
        ZUNObject* object = nullptr;
        if (!ReadWide(file_, &name) || image_.ReadObject(file_, &object))
            return false;
        // Until AddVariable accepts the object, held owns it, so a refused variable is freed on
        // return. Releasing it before that call would leak it on failure, and not releasing it
        // afterwards would leave two owners.
        ZUNHeld<> held = Own(object);
        if (space->AddVariable(name.c_str(), object))
            return false;
        held.release(); // the name space holds it
        return true;
    }

    bool ReadGlobals() {
        // Set before the count is read, so even a record without variables bars a later header.
        objectsRead_ = true;
        std::uint32_t count = 0;
        if (!ReadCount(file_, &count, 2 * sizeof(std::uint32_t)))
            return false;
        for (std::uint32_t i = 0; i < count; ++i)
            if (!ReadVariable(&image_.globalTemplates))
                return false;
        return true;
    }

    bool ReadDataTemplate(std::uint32_t count, ZUNObject** out) {
        // Only the top bit is tested for the single-object form; the lower bits are then ignored.
        // Otherwise the word is the number of variables.
        if (count & kSingleDataObject)
            return image_.ReadObject(file_, out) == kSuccess;
        // The word could not go through ReadCount because of its flag bit, so the check is made
        // here. The product is taken in 64 bits: 0x7FFFFFFF variables of 8 bytes would not fit in
        // 32.
        if (std::uint64_t(count) * 2 * sizeof(std::uint32_t) > BytesLeft(file_))
            return false;
        // The block stays owned here until all its variables are read; out is set only on success.
        auto block = std::make_unique<ZUNGlobal>();
        for (std::uint32_t i = 0; i < count; ++i)
            if (!ReadVariable(block.get()))
                return false;
        *out = block.release();
        return true;
    }

    bool ReadData() {
        objectsRead_ = true;
        std::uint32_t count = 0;
        if (!ReadCount(file_, &count, 2 * sizeof(std::uint32_t)))
            return false;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::u16string name;
            std::uint32_t variables = 0;
            ZUNObject* object = nullptr;
            if (!ReadWide(file_, &name) || !ReadWord32(file_, &variables) ||
                !ReadDataTemplate(variables, &object))
                return false;
            ZUNHeld<> held = Own(object);
            if (image_.dataTemplates.AddVariable(name.c_str(), object))
                return false;
            held.release(); // the templates hold it
        }
        return true;
    }

    // Object i of the constant strings and entry i of the map hold the same text, as the
    // writer keeps the map sorted.
    // A text met again takes the later list.
    bool ReadConstantStrings() {
        std::uint32_t count = 0;
        if (!ReadCount(file_, &count, 2 * sizeof(std::uint32_t)))
            return false;
        ZUNTextPositions& texts = image_.constantStringReferences;
        // Texts out of order (not from the writer) are sorted through a map.
        ZUNPositionMap unordered;
        bool inOrder = true;
        std::u16string text;
        ZUNPositionList list;
        for (std::uint32_t i = 0; i < count; ++i) {
            list.clear();
            if (!ReadWide(file_, &text) || !ReadPositionList(file_, &list))
                return false;
            // One string object is made per entry, also for a repeated text, and the table of
            // positions is filled separately below.
            ZUNString* string = ZUNString::MakeInOneBlock(text);
            if (!string || image_.constantStrings.Add(string) < 0) {
                delete string;
                return false;
            }
            // Text greater than the last one is appended directly, without a map. The test is
            // strict, so an equal text takes the slower path, where its list replaces the earlier
            // one.
            if (inOrder && (texts.empty() || texts.TextAt(texts.size() - 1) < text)) {
                texts.AppendText(text, list);
                continue;
            }
            if (inOrder) {
                // The first text out of order moves everything held so far into the map, and later
                // texts go there too. For "a", "c", "b", the first two are appended, then "b"
                // brings both over. The lists are copied, because the table is cleared below.
                for (const auto& [held, positions] : texts)
                    unordered.emplace(held, ZUNPositionList(positions.begin(), positions.end()));
                inOrder = false;
            }
            unordered[text] = list;
        }
        // The map gives its texts in ascending order, so appending them keeps the table sorted:
        // the example above ends as "a", "b", "c".
        if (!inOrder) {
            texts.clear();
            for (const auto& [held, positions] : unordered)
                texts.AppendText(held, positions);
        }
        return true;
    }

    bool ReadLinkPositions() {
        return ReadPositionList(file_, &image_.globalPositions) &&
               ReadPositionList(file_, &image_.dataPositions) &&
               ReadPositionMap(file_, &image_.globalReferences) &&
               ReadPositionMap(file_, &image_.dataReferences);
    }
    // The leading word is read to get past it; its value is neither checked nor kept.
    bool ReadNakedLinkPositions() {
        std::uint32_t leading = 0;
        return ReadWord32(file_, &leading) &&
               ReadPositionList(file_, &image_.nakedGlobalPositions) &&
               ReadPositionList(file_, &image_.nakedConstantPositions) &&
               ReadPositionList(file_, &image_.nakedSharedPositions) &&
               ReadPositionMap(file_, &image_.nakedGlobalReferences) &&
               ReadPositionMap(file_, &image_.nakedConstantReferences) &&
               ReadPositionMap(file_, &image_.nakedSharedReferences);
    }
    bool ReadFunctionReferences() { return ReadPositionMap(file_, &image_.functionReferences); }
    bool ReadCodeAddresses() { return ReadPositionList(file_, &image_.codeAddressPositions); }
    bool ReadClassPositions() { return ReadPositionList(file_, &image_.classPositions); }

    bool ReadNativeNames() {
        // Walks the records nested in "impnativ" as ReadRecords walks the outer ones, passing over
        // unknown tags. When no further one can be entered, control returns to ReadRecords, which
        // leaves "impnativ" itself.
        while (file_->DescendRecord(nullptr) == 0) {
            const std::uint8_t* id = file_->GetRecordIdentifier();
            bool read = true;
            if (IsTag(id, "nativfnc"))
                read = ReadNameTable(file_, &image_.nativeNames) &&
                       ReadPositionList(file_, &image_.nativePositions);
            else if (IsTag(id, "nakedfnc"))
                read = ReadNameTable(file_, &image_.nakedNames) &&
                       ReadPositionList(file_, &image_.nakedPositions);
            if (!read)
                return false;
            file_->AscendRecord();
        }
        return true;
    }

    // No class may be its own base, directly or through others.
    bool HasNoClassCycle() const {
        const unsigned count = image_.classInfos.GetCount();
        // Each class in turn is the start of a walk over its direct and indirect bases; meeting
        // the start again means a cycle.
        for (unsigned i = 0; i < count; ++i) {
            const ZUNClassInfo* start = image_.classInfos.GetAt(i);
            std::vector<const ZUNClassInfo*> pending{start};
            std::vector<const ZUNClassInfo*> seen;
            while (!pending.empty()) {
                const ZUNClassInfo* info = pending.back();
                pending.pop_back();
                for (unsigned b = 0; b < info->bases.GetCount(); ++b) {
                    const ZUNClassInfo* base = info->bases.GetAt(b)->classInfo;
                    if (base == start)
                        return false;
                    // The seen list makes the walk end even in a cycle that does not include the
                    // start. If A has base B, B has base C and C has base B, the walk from A stops
                    // after B and C, and the one from B finds the cycle. Bases without a class are
                    // skipped.
                    if (base && std::find(seen.begin(), seen.end(), base) == seen.end()) {
                        seen.push_back(base);
                        pending.push_back(base);
                    }
                }
            }
        }
        return true;
    }

    // Positions count from the start of the code, so codeSize is the first one refused: with 16
    // bytes of code, 15 passes and 16 does not. An image without code passes only with empty
    // lists.
    bool ListInCode(std::span<const std::uint32_t> list) const {
        for (std::uint32_t position : list)
            if (position >= image_.codeSize)
                return false;
        return true;
    }

    bool MapInCode(const ZUNPositionMap& map) const {
        for (const auto& entry : map)
            if (!ListInCode(entry.second))
                return false;
        return true;
    }

    // Covers the function addresses, the plain lists, the named maps and the constant string
    // table. A position list added to the image has to be added here as well to be checked.
    // Function names without a record have no address to test.
    bool PositionsLieInCode() const {
        for (const auto& entry : image_.functions)
            if (entry.second && entry.second->location.address >= image_.codeSize)
                return false;
        for (const ZUNPositionList* list :
             {&image_.initializers, &image_.secondEntries, &image_.codeAddressPositions,
              &image_.globalPositions, &image_.dataPositions, &image_.classPositions,
              &image_.nakedGlobalPositions, &image_.nakedConstantPositions,
              &image_.nakedSharedPositions, &image_.nativePositions, &image_.nakedPositions})
            if (!ListInCode(*list))
                return false;
        for (const ZUNPositionMap* map :
             {&image_.globalReferences, &image_.dataReferences, &image_.nakedGlobalReferences,
              &image_.nakedConstantReferences, &image_.nakedSharedReferences,
              &image_.functionReferences})
            if (!MapInCode(*map))
                return false;
        for (const auto& [text, positions] : image_.constantStringReferences)
            if (!ListInCode(positions))
                return false;
        return true;
    }

    ZUNExecutionImage& image_;
    LBTFile* file_;
    // Set by ReadGlobals and ReadData, and tested by ReadHeader to refuse a header that comes too
    // late.
    bool objectsRead_ = false;
};

// The title is compared together with its terminator, so a longer title that merely begins the
// same way is refused.
bool IsImageContainer(const LBTFileHeader& header) {
    return header.FileType == kImageFileType &&
           std::memcmp(header.Title, kImageFileTitle, sizeof kImageFileTitle) == 0;
}

} // namespace

// The image is cleared before the file is looked at, so its earlier contents are gone even when
// the file is refused. After kFailure it may hold part of the new image.
int ZUNExecutionImage::Read(QORFileObject* file) {
    Clear();
    LBTFile container;
    if (container.Open(file, nullptr))
        return kFailure;
    if (!IsImageContainer(container.GetFileHeader())) {
        container.Close();
        return kFailure;
    }
    // A file without a "header  " record is accepted, and its header words are then 0.
    std::fill(std::begin(header), std::end(header), 0);
    const int result = ImageReader(this, &container).ReadRecords();
    container.Close();
    return result;
}
