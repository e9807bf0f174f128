// The records an image file shares between its tables: stored objects in the current and
// the earlier format, type infos, prototypes and whole class infos.
#include "script/runtime/program/ZUNClassInfoObject.h"
#include "script/runtime/program/ZUNTypeInfo.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/program/ZUNImageFileWords.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

using namespace ZUNImageFile;

namespace {

// Kind codes of object records that are not type codes.
constexpr std::uint32_t kNoObject = 0xFFFFFFFFu;
// An array whose chain of default elements ends in an object: the record holds that innermost
// element, the number of dimensions, their sizes and then the elements.
constexpr std::uint32_t kArrayWithDefault = 17;
// A hash that has a default element: the record holds that one element and no entries.
constexpr std::uint32_t kHashWithDefault = 18;
// Header word 1 of an image whose objects use the current record format.
constexpr std::uint32_t kCurrentObjectFormat = 64;
// Object records nest at most this deep (a reference to an array of references ...).
constexpr int kMostObjectDepth = 64;
// Layout flags of a class-info record.
constexpr std::uint32_t kLayoutNaked = 0x1;
// WriteLayout sets this bit for every class and adds the naked bit where it applies, so the flag
// word it writes is 2 or 3.
constexpr std::uint32_t kLayoutCastOffsets = 0x2;
// Bytes of a function's entry block and of a cast entry's first words.
constexpr unsigned kEntryBlockWords = 10;
// A cast record carries one word more than this, the access, which is why the arrays below are
// sized kCastWords + 1.
constexpr unsigned kCastWords = 4;

// Ties an exact integer type code to the mask its ZUNInteger is built with.
struct IntegerKind {
    std::uint32_t code;
    std::uint64_t mask;
};
// The first two codes share one mask, so once read, the mask no longer tells which of the two
// stood in the file.
constexpr IntegerKind kIntegerKinds[] = {
    {typeInteger, ZUNIntegerMask::Integer}, {typeInt64, ZUNIntegerMask::Integer},
    {typeBoolean, ZUNIntegerMask::Boolean}, {typeInt8, ZUNIntegerMask::Int8},
    {typeUint8, ZUNIntegerMask::Uint8},     {typeInt16, ZUNIntegerMask::Int16},
    {typeUint16, ZUNIntegerMask::Uint16},   {typeInt32, ZUNIntegerMask::Int32},
    {typeUint32, ZUNIntegerMask::Uint32},
};

// A null result means the code is not an integer kind, and ReadCurrent then tries its other cases.
const IntegerKind* FindIntegerKind(std::uint32_t code) {
    for (const IntegerKind& kind : kIntegerKinds)
        if (kind.code == code)
            return &kind;
    return nullptr;
}

using ObjectPtr = std::unique_ptr<ZUNObject>;

// Object records of one format, read with a bound on their nesting.
class ObjectReader {
public:
    // The format holds for the whole tree: nested records go back through Read and use the same
    // flag.
    ObjectReader(ZUNExecutionImage* image, QORFileObject* file, bool current)
        : image_(image), file_(file), current_(current) {}

    // Reads one object with all it contains and passes ownership to the caller. Success with a
    // null *out is a valid outcome, the stored "no object" of the current format, so callers must
    // test the result and not the pointer. On failure *out stays null and what was built so far is
    // freed by the local unique_ptr.
    int Read(ZUNObject** out, int depth) {
        *out = nullptr;
        std::uint32_t code = 0;
        // The outermost record has depth 0, so depths 0 to 64 pass and a record at depth 65 fails
        // before its code is read. This bounds the recursion, whatever the file contains.
        if (depth > kMostObjectDepth || !ReadWord32(file_, &code))
            return kFailure;
        ObjectPtr object;
        const int result =
            current_ ? ReadCurrent(code, &object, depth) : ReadEarlier(code, &object, depth);
        if (result == kSuccess)
            *out = object.release();
        return result;
    }

private:
    int ReadCurrent(std::uint32_t code, ObjectPtr* out, int depth) {
        // Integer kinds are looked up first because they share one layout: the value takes a
        // 64-bit word whatever its width, so even an 8-bit integer uses 4 bytes of code and 8 of
        // value.
        if (const IntegerKind* kind = FindIntegerKind(code)) {
            std::uint64_t value = 0;
            if (!ReadWord64(file_, &value))
                return kFailure;
            out->reset(new ZUNInteger(std::int64_t(value), kind->mask));
            return kSuccess;
        }
        switch (code) {
        case kNoObject:
            return kSuccess;
        case typeReal:
        case typeFloat:
        case typeDouble:
            // typeDouble is folded into typeReal; typeFloat is the one sub-code that survives the
            // reading.
            return ReadReal(code == typeFloat ? typeFloat : typeReal, out);
        case typeArray:
            return ReadArray(out, depth);
        case kArrayWithDefault:
            return ReadDimensionedArray(out, depth);
        // Pointers and buffers are stored as their code alone, so they come back freshly
        // constructed, with no target or content.
        case typePointer:
            out->reset(new ZUNPointer);
            return kSuccess;
        case typeBuffer:
            out->reset(new ZUNBuffer);
            return kSuccess;
        case kHashWithDefault:
            return ReadTypedHash(out, depth);
        default:
            return ReadShared(code, out, depth);
        }
    }

    int ReadEarlier(std::uint32_t code, ObjectPtr* out, int depth) {
        switch (code) {
        // Must be caught here and not left to ReadShared, which would go on to read a referent
        // record that this format does not store.
        case typeReference:
            out->reset(new ZUNReference);
            return kSuccess;
        case typeInteger: {
            std::uint32_t low = 0;
            if (!ReadWord32(file_, &low))
                return kFailure;
            // The cast to a signed 32-bit value comes first so that the sign is extended: the word
            // 0xFFFFFFFF becomes -1 and not 4294967295.
            out->reset(new ZUNInteger(std::int32_t(low), ZUNIntegerMask::Integer));
            return kSuccess;
        }
        case typeReal:
            return ReadReal(typeReal, out);
        case typeArray:
            return ReadArray(out, depth);
        default:
            return ReadShared(code, out, depth);
        }
    }

    // The kinds both formats read alike.
    int ReadShared(std::uint32_t code, ObjectPtr* out, int depth) {
        switch (code) {
        case typeObject:
            return ReadClassObject(out);
        // Reached from ReadCurrent alone, since ReadEarlier handles references itself.
        case typeReference:
            return ReadReference(out, depth);
        case typeString: {
            std::u16string text;
            if (!ReadWide(file_, &text))
                return kFailure;
            out->reset(ZUNString::MakeInOneBlock(text));
            // A string that could not be made is reported as a failure; otherwise the caller would
            // take the null for a stored "no object".
            return *out ? kSuccess : kFailure;
        }
        case typeHash: // its elements are never stored
            out->reset(new ZUNHash);
            return kSuccess;
        // Records carry no length, so an unknown code cannot be skipped and the whole read has to
        // fail.
        default:
            return kFailure;
        }
    }

    int ReadReal(ZUNObjectType subCode, ObjectPtr* out) {
        std::uint64_t bits = 0;
        if (!ReadWord64(file_, &bits))
            return kFailure;
        // The stored word is the bit pattern of a double, also for typeFloat, so the value returns
        // exactly as it was written.
        auto* real = new ZUNReal(std::bit_cast<double>(bits));
        real->subCode = subCode;
        out->reset(real);
        return kSuccess;
    }

    // Only the class name is stored, so the object is built from the image and that name, without
    // any member values.
    int ReadClassObject(ObjectPtr* out) {
        std::u16string name;
        if (!ReadWide(file_, &name))
            return kFailure;
        out->reset(new ZUNExecutionImage::ZUNClassInfoObject(image_, name.c_str()));
        return kSuccess;
    }

    // The referent is read before the reference is created, so a failed read leaves nothing to
    // clean up here. The target may be null, which gives a reference to nothing.
    int ReadReference(ObjectPtr* out, int depth) {
        ZUNObject* target = nullptr;
        if (Read(&target, depth + 1))
            return kFailure;
        auto* reference = new ZUNReference;
        reference->TakeOver(target);
        out->reset(reference);
        return kSuccess;
    }

    // Into an array the caller already holds in its result.
    int ReadElements(ZUNArray* array, int depth) {
        std::uint32_t count = 0;
        // The last argument is the least space one element can take, a bare code word of 4 bytes.
        if (!ReadCount(file_, &count, sizeof(std::uint32_t)))
            return kFailure;
        for (std::uint32_t i = 0; i < count; ++i) {
            ZUNObject* element = nullptr;
            // Each level adds one to the depth, so siblings do not use up the limit, only nesting
            // does.
            if (Read(&element, depth + 1))
                return kFailure;
            // Holds the element until the array has accepted it; if Add fails, leaving the
            // function frees it.
            ZUNHeld<> held = Own(element);
            if (array->elements.Add(element) < 0)
                return kFailure;
            held.release(); // the array holds it
        }
        // The elements were added directly to the element list, so the links to the children are
        // set up once, after the last of them.
        array->RelinkChildren();
        return kSuccess;
    }

    int ReadArray(ObjectPtr* out, int depth) {
        auto* array = new ZUNArray;
        // The array goes into the result before its elements are read, so a failure halfway frees
        // it together with the elements already added.
        out->reset(array);
        return ReadElements(array, depth);
    }

    // Reads in the order WriteArray writes: innermost element, number of sizes, sizes with the
    // outermost first, then the elements. An array of 3 arrays of 4 integers has an integer as its
    // innermost element and the sizes 3 and 4.
    int ReadDimensionedArray(ObjectPtr* out, int depth) {
        ZUNObject* innermost = nullptr;
        if (Read(&innermost, depth + 1))
            return kFailure;
        auto* array = new ZUNArray;
        out->reset(array);
        std::uint32_t count = 0;
        std::vector<std::uint32_t> sizes;
        if (!ReadCount(file_, &count, sizeof(std::uint32_t))) {
            // The innermost element is still a plain pointer here, owned by nobody else, so the
            // early exits before the handover must delete it.
            delete innermost;
            return kFailure;
        }
        sizes.resize(count);
        for (std::uint32_t& size : sizes)
            if (!ReadWord32(file_, &size)) {
                delete innermost;
                return kFailure;
            }
        // WriteArray stores at least one size, the array's own limit, so this branch serves a
        // record whose count is zero: the element then becomes the direct default.
        if (sizes.empty())
            array->SetDefaultElement(innermost);
        else if (!array->SetDimensions(sizes.data(), static_cast<int>(sizes.size()), innermost))
            return kFailure;
        return ReadElements(array, depth);
    }

    // The hash comes back empty, knowing only its default element. That element may be null if the
    // record stored no object.
    int ReadTypedHash(ObjectPtr* out, int depth) {
        ZUNObject* element = nullptr;
        if (Read(&element, depth + 1))
            return kFailure;
        auto* hash = new ZUNHash;
        hash->SetDefaultElement(element);
        out->reset(hash);
        return kSuccess;
    }

    // Passed on to the class objects the reader creates; no other kind needs it.
    ZUNExecutionImage* image_;
    QORFileObject* file_;
    bool current_;
};

// The limits of an Array's dimensions, outermost first, and the element below them.
ZUNObject* CollectDimensions(ZUNArray* array, std::vector<std::uint32_t>* sizes) {
    ZUNObject* level = array;
    // Follows the default elements down while they are arrays. An array with limit 3 whose default
    // is an array with limit 4 and an integer default gives the sizes 3, 4 and returns the
    // integer. If the last array has no default, the result is null and the caller falls back to
    // the plain array form.
    while (level && level->typeCode == typeArray) {
        ZUNArray* asArray = DynamicCastToArray(level);
        if (!asArray)
            break;
        sizes->push_back(asArray->limit);
        level = asArray->defaultElement;
    }
    return level;
}

// Writes the records ObjectReader reads, so each case here has to keep the field order of its
// counterpart there. Results are true for success, unlike the reader's codes, where success is
// zero. A failed write can leave part of a record in the file.
class ObjectWriter {
public:
    ObjectWriter(QORFileObject* file, bool current) : file_(file), current_(current) {}

    // Null is written as a code of its own, so an absent object still takes one word and keeps its
    // place in a list.
    bool Write(ZUNObject* object) {
        if (!object)
            return WriteWord32(file_, kNoObject);
        return current_ ? WriteCurrent(object) : WriteEarlier(object);
    }

private:
    bool WriteCurrent(ZUNObject* object) {
        switch (object->typeCode) {
        case typeInteger: {
            auto* integer = static_cast<ZUNInteger*>(object);
            // The code written has to be one that kIntegerKinds lists, as the reader takes the
            // mask from there.
            return WriteWord32(file_, integer->GetExactTypeCode()) &&
                   WriteWord64(file_, std::uint64_t(integer->value));
        }
        case typeReal: {
            auto* real = static_cast<ZUNReal*>(object);
            // The sub-code doubles as the record's code, which is how a float is told from a real
            // on reading; the value is a full double in both cases.
            return WriteWord32(file_, std::uint32_t(real->subCode)) &&
                   WriteWord64(file_, std::bit_cast<std::uint64_t>(real->value));
        }
        case typeReference:
            return WriteWord32(file_, typeReference) &&
                   Write(static_cast<ZUNReference*>(object)->referent);
        case typeArray:
            return WriteArray(object);
        case typeHash:
            // Entries of the hash are dropped in either form; the default element is all that is
            // kept beyond the code.
            if (ZUNObject* element = GetDefaultElementOf(object))
                return WriteWord32(file_, kHashWithDefault) && Write(element);
            return WriteShared(object);
        default:
            return WriteShared(object);
        }
    }

    // Narrower than the current format: integer widths, the sub-codes of reals, referents, array
    // dimensions and default elements of hashes are not kept.
    bool WriteEarlier(ZUNObject* object) {
        switch (object->typeCode) {
        case typeInteger:
            return WriteWord32(file_, typeInteger) &&
                   WriteWord32(file_, std::uint32_t(static_cast<ZUNInteger*>(object)->value));
        // Only the low 32 bits fit this record: -1 comes back as -1 through the reader's sign
        // extension, while 0x100000005 comes back as 5.
        case typeReal:
            return WriteWord32(file_, typeReal) &&
                   WriteWord64(file_,
                               std::bit_cast<std::uint64_t>(static_cast<ZUNReal*>(object)->value));
        case typeArray: {
            ZUNArray* array = DynamicCastToArray(object);
            return WriteWord32(file_, typeArray) && WriteElements(array);
        }
        // The code stands alone and the referent is left out, matching the empty reference that
        // ReadEarlier creates.
        case typeReference:
            return WriteWord32(file_, typeReference);
        default:
            return WriteShared(object);
        }
    }

    // Class instances and Strings in both formats; every other kind as its code alone.
    bool WriteShared(ZUNObject* object) {
        const auto code = std::uint32_t(object->typeCode);
        if (!WriteWord32(file_, code))
            return false;
        // The type name is what ReadClassObject builds the object from again.
        if (code == typeObject)
            return WriteWide(file_, object->GetTypeName());
        if (code == typeString) {
            // If the cast gives no string, an empty text is written, so that the record still has
            // the field the reader expects.
            const ZUNString* string = DynamicCastToString(object);
            return string ? WriteWide(file_, string->text.GetBuffer(), string->text.GetLength())
                          : WriteWide(file_, u"");
        }
        return true;
    }

    bool WriteArray(ZUNObject* object) {
        ZUNArray* array = DynamicCastToArray(object);
        if (!array)
            return WriteShared(object);
        std::vector<std::uint32_t> sizes;
        ZUNObject* innermost = CollectDimensions(array, &sizes);
        // Without an innermost element there is nothing to describe the dimensions with, so the
        // limits are left out and the array is stored as code, count and elements.
        if (!innermost)
            return WriteWord32(file_, typeArray) && WriteElements(array);
        // The innermost element comes before the sizes because the reader needs both before it can
        // set the dimensions, and it must do that before filling in elements.
        if (!WriteWord32(file_, kArrayWithDefault) || !Write(innermost) ||
            !WriteWord32(file_, std::uint32_t(sizes.size())))
            return false;
        for (std::uint32_t size : sizes)
            if (!WriteWord32(file_, size))
                return false;
        return WriteElements(array);
    }

    // Stores the number of elements present, not the limit. Null elements are written too, so
    // every element keeps its index.
    bool WriteElements(ZUNArray* array) {
        if (!WriteWord32(file_, array->elements.GetCount()))
            return false;
        for (unsigned i = 0; i < array->elements.GetCount(); ++i)
            if (!Write(array->elements.GetAt(i)))
                return false;
        return true;
    }

    QORFileObject* file_;
    bool current_;
};

// Stops at the first word that fails; the words before it are already in the file.
bool WriteWords(QORFileObject* file, const std::uint32_t* words, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        if (!WriteWord32(file, words[i]))
            return false;
    return true;
}

// On failure the remaining words stay unset, so callers must not use the array then.
bool ReadWords(QORFileObject* file, std::uint32_t* words, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        if (!ReadWord32(file, &words[i]))
            return false;
    return true;
}

// The entry block word by word; word 1, the object of the cast, is never stored.
void EntryBlockToWords(const ZUNFunctionReference& block, std::uint32_t* words) {
    // The position in this list is the file format and has to match WordsToEntryBlock. The zero in
    // second place keeps the later words at their index.
    const std::int32_t values[kEntryBlockWords] = {block.kind,
                                                   0,
                                                   block.cast.variableBase,
                                                   block.cast.variableCount,
                                                   block.cast.functionBase,
                                                   block.word5,
                                                   block.function,
                                                   block.words7to9[0],
                                                   block.words7to9[1],
                                                   block.words7to9[2]};
    for (unsigned i = 0; i < kEntryBlockWords; ++i)
        words[i] = std::uint32_t(values[i]);
}

void WordsToEntryBlock(const std::uint32_t* words, ZUNFunctionReference* block) {
    block->kind = ZUNFunctionKind(std::int32_t(words[0]));
    // The cast's object is a pointer that means nothing in a file, so it is set to null and
    // words[1] is ignored.
    block->cast = {nullptr, std::int32_t(words[2]), std::int32_t(words[3]), std::int32_t(words[4])};
    block->word5 = std::int32_t(words[5]);
    block->function = std::int32_t(words[6]);
    for (unsigned i = 0; i < 3; ++i)
        block->words7to9[i] = std::int32_t(words[7 + i]);
}

} // namespace

// ---- objects

int ZUNExecutionImage::ReadObject(QORFileObject* file, ZUNObject** out) {
    // The format depends on the header, so the header must be in place before any object is read
    // this way.
    return ObjectReader(this, file, header[1] == kCurrentObjectFormat).Read(out, 0);
}

// Uses the current format whatever the header says. Type infos are stored through this pair, so
// prototypes and class infos look the same in images of both object formats.
int ZUNExecutionImage::ReadObjectRecord(QORFileObject* file, ZUNObject** out) {
    return ObjectReader(this, file, true).Read(out, 0);
}

int ZUNExecutionImage::WriteObject(QORFileObject* file, ZUNObject* object) {
    // The writer answers with a bool; Result turns it into the success or failure code used by the
    // image's methods.
    return Result(ObjectWriter(file, header[1] == kCurrentObjectFormat).Write(object));
}

int ZUNExecutionImage::WriteObjectRecord(QORFileObject* file, ZUNObject* object) {
    return Result(ObjectWriter(file, true).Write(object));
}

// ---- types and prototypes

int ZUNExecutionImage::ReadTypeInfo(QORFileObject* file, ZUNTypeInfo* type) {
    *type = ZUNTypeInfo();
    // Stays null when the record holds no object, and the type is then left without a prototype.
    ZUNObject* prototype = nullptr;
    if (!ReadWord32(file, &type->flags) || ReadObjectRecord(file, &prototype))
        return kFailure;
    type->SetPrototype(prototype);
    return kSuccess;
}

int ZUNExecutionImage::WriteTypeInfo(QORFileObject* file, const ZUNTypeInfo& type) {
    // WriteObjectRecord returns zero on success, hence the negation next to the bool of
    // WriteWord32.
    return Result(WriteWord32(file, type.flags) && !WriteObjectRecord(file, type.prototype));
}

// The record runs flags, name, qualified name, return type, argument count and arguments. A
// failure leaves the prototype filled up to the point reached, so the caller has to discard it.
int ZUNExecutionImage::ReadPrototype(QORFileObject* file, ZUNPrototypeInfo* prototype) {
    std::u16string name, qualified;
    if (!ReadWord32(file, &prototype->flags) || !ReadWide(file, &name) ||
        !ReadWide(file, &qualified))
        return kFailure;
    prototype->SetName(name.c_str());
    prototype->SetQualifiedName(qualified.c_str());
    ZUNTypeInfo returned;
    if (ReadTypeInfo(file, &returned))
        return kFailure;
    prototype->SetReturnType(returned);
    std::uint32_t count = 0;
    // A type record takes at least its flags and an object code.
    if (!ReadCount(file, &count, 2 * sizeof(std::uint32_t)))
        return kFailure;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto type = std::make_unique<ZUNTypeInfo>();
        if (ReadTypeInfo(file, type.get()))
            return kFailure;
        // The argument passes from the unique_ptr to the prototype; until then a failed read frees
        // it.
        prototype->SetArgumentAt(i, type.release());
    }
    return kSuccess;
}

int ZUNExecutionImage::WritePrototype(QORFileObject* file, const ZUNPrototypeInfo& prototype) {
    if (!WriteWord32(file, prototype.flags) || !WriteWide(file, prototype.name.GetBuffer()) ||
        !WriteWide(file, prototype.qualifiedName.GetBuffer()) ||
        WriteTypeInfo(file, prototype.returnType) ||
        !WriteWord32(file, prototype.arguments.GetCount()))
        return kFailure;
    for (unsigned i = 0; i < prototype.arguments.GetCount(); ++i) {
        const ZUNTypeInfo* type = prototype.arguments.GetAt(i);
        // An empty argument slot is stored as a default type, so the count stays right and later
        // arguments keep their position.
        if (WriteTypeInfo(file, type ? *type : ZUNTypeInfo()))
            return kFailure;
    }
    return kSuccess;
}

// ---- class infos

namespace {

// Fills one class info from its record. The methods must run in the order of the record, and not
// only because of the file position: functions look up cast entries read before them, and the
// layout is sized by the members and cast entries already added.
struct ClassRecordReader {
    ZUNExecutionImage* image;
    QORFileObject* file;
    ZUNClassInfo* target;

    // Gives null both when the name cannot be read and when the image does not find the class, so
    // a class that is named here must be known to the image beforehand.
    ZUNClassInfo* ReadClassName() {
        std::u16string name;
        return ReadWide(file, &name) ? image->FindClassInfo(name.c_str()) : nullptr;
    }

    int ReadBases() {
        std::uint32_t count = 0;
        // A base takes at least two words, one for the access and one for its name.
        if (!ReadCount(file, &count, 2 * sizeof(std::uint32_t)))
            return kFailure;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t access = 0;
            if (!ReadWord32(file, &access))
                return kFailure;
            ZUNClassInfo* base = ReadClassName();
            if (!base || target->AddBase(std::int32_t(access), base))
                return kFailure;
        }
        return kSuccess;
    }

    int ReadCastEntries() {
        std::uint32_t count = 0;
        // At least six words, 24 bytes: one for the key and five for the entry.
        if (!ReadCount(file, &count, (2 + kCastWords) * sizeof(std::uint32_t)))
            return kFailure;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::u16string key;
            std::uint32_t words[kCastWords + 1];
            if (!ReadWide(file, &key))
                return kFailure;
            // The file holds a name in place of the class pointer, so the class is looked up anew
            // and an unknown one fails the record.
            ZUNClassInfo* found = image->FindClassInfo(key.c_str());
            if (!found || !ReadWords(file, words, kCastWords + 1))
                return kFailure;
            ZUNCastEntry entry;
            entry.variableSlot = std::int32_t(words[0]);
            entry.variableBase = std::int32_t(words[1]);
            entry.variableCount = std::int32_t(words[2]);
            entry.functionBase = std::int32_t(words[3]);
            entry.access = std::int32_t(words[4]);
            entry.classInfo = found;
            // Stays zero unless ReadLayout finds cast offsets later in the record.
            entry.nakedOffset = 0;
            if (target->AddCastEntry(key.c_str(), entry))
                return kFailure;
        }
        return kSuccess;
    }

    int ReadMembers() {
        std::uint32_t count = 0;
        // Three words at least: the name, the type's flags and the code of its prototype.
        if (!ReadCount(file, &count, 3 * sizeof(std::uint32_t)))
            return kFailure;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::u16string name;
            auto type = std::make_unique<ZUNTypeInfo>();
            if (!ReadWide(file, &name) || image->ReadTypeInfo(file, type.get()))
                return kFailure;
            // Failure is a negative result here, as with AddMemberFunction, whereas AddBase and
            // AddCastEntry report it with any nonzero value.
            if (target->AddMemberVariable(name.c_str(), type.release()) < 0)
                return kFailure;
        }
        return kSuccess;
    }

    int ReadFunctions() {
        std::uint32_t count = 0;
        if (!ReadCount(file, &count, 4 * sizeof(std::uint32_t)))
            return kFailure;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto function = std::make_unique<ZUNFunctionInfo>();
            std::u16string defining;
            std::uint32_t words[kEntryBlockWords];
            if (image->ReadPrototype(file, function.get()) || !ReadWide(file, &defining) ||
                !ReadWords(file, words, kEntryBlockWords))
                return kFailure;
            function->definingClass = defining.c_str();
            // Searches the target's own cast table, which ReadCastEntries must have filled by now.
            function->castEntry = target->FindCastEntry(defining.c_str());
            WordsToEntryBlock(words, &function->entryBlock);
            if (target->AddMemberFunction(function.release()) < 0)
                return kFailure;
        }
        return kSuccess;
    }

    // Takes the words the flags announce; a block shorter than them fails, bytes after them
    // are left alone.
    int ReadLayout() {
        std::uint32_t length = 0;
        // The length is compared with what is left in the file before memory is reserved, so a
        // wrong length cannot cause a huge allocation.
        if (!ReadWord32(file, &length) || length > BytesLeft(file))
            return kFailure;
        // Rounded up so that the buffer has room for every byte: a length of 10 reserves 3 words.
        std::vector<std::uint32_t> words((length + 3) / 4);
        if (length && !ReadBytes(file, words.data(), length))
            return kFailure;
        // An empty block is valid and leaves the layout values of the target as they are.
        if (words.empty())
            return kSuccess;
        // Rounded down, so an incomplete last word does not count: 10 bytes give 2 usable words.
        const std::size_t available = length / 4;
        const std::uint32_t flags = words[0];
        std::size_t at = 1;
        const std::size_t members = target->memberOffsets.size();
        if (flags & kLayoutNaked) {
            // The flag word, two sizes and one offset per member: a naked class with 3 members
            // needs 1 + 2 + 3 = 6 words.
            if (available < at + 2 + members)
                return kFailure;
            target->nakedSize = std::int32_t(words[at]);
            target->objectSlots = std::int32_t(words[at + 1]);
            at += 2;
            for (std::size_t i = 0; i < members; ++i)
                target->memberOffsets[i] = std::int32_t(words[at++]);
        }
        if (flags & kLayoutCastOffsets) {
            const unsigned entries = target->castTable.GetCount();
            // Continues where the naked part ended, or at word 1 without it. With those 6 words
            // used and 2 cast entries, 8 words are needed.
            if (available < at + entries)
                return kFailure;
            for (unsigned i = 0; i < entries; ++i)
                target->castTable.GetAt(i)->entry.nakedOffset = std::int32_t(words[at++]);
        }
        return kSuccess;
    }
};

// Writes the parts ClassRecordReader reads, field by field in the same order; a change to one of
// them needs the same change in the other.
struct ClassRecordWriter {
    QORFileObject* file;
    ZUNExecutionImage* image;
    const ZUNClassInfo& source;

    // A missing class info gives an empty name, so the record keeps its shape.
    static const char16_t* FullNameOf(const ZUNClassInfo* info) {
        return info ? info->fullName.GetBuffer() : u"";
    }

    bool WriteBases() {
        if (!WriteWord32(file, source.bases.GetCount()))
            return false;
        for (unsigned i = 0; i < source.bases.GetCount(); ++i) {
            const ZUNClassBase* base = source.bases.GetAt(i);
            if (!WriteWord32(file, std::uint32_t(base->access)) ||
                !WriteWide(file, FullNameOf(base->classInfo)))
                return false;
        }
        return true;
    }

    bool WriteCastEntries() {
        if (!WriteWord32(file, source.castTable.GetCount()))
            return false;
        for (unsigned i = 0; i < source.castTable.GetCount(); ++i) {
            const ZUNCastTableEntry* record = source.castTable.GetAt(i);
            const ZUNCastEntry& entry = record->entry;
            // The reader assigns these by index, so their order is part of the format; the naked
            // offset is left for the layout block.
            const std::uint32_t words[kCastWords + 1] = {
                std::uint32_t(entry.variableSlot), std::uint32_t(entry.variableBase),
                std::uint32_t(entry.variableCount), std::uint32_t(entry.functionBase),
                std::uint32_t(entry.access)};
            if (!WriteWide(file, record->className.GetBuffer()) ||
                !WriteWords(file, words, kCastWords + 1))
                return false;
        }
        return true;
    }

    bool WriteMembers() {
        if (!WriteWord32(file, source.memberTypes.GetCount()))
            return false;
        // Names and types are parallel lists: index i has to mean the same member in both.
        for (unsigned i = 0; i < source.memberTypes.GetCount(); ++i)
            if (!WriteWide(file, source.memberNames.GetName(i)) ||
                image->WriteTypeInfo(file, *source.memberTypes.GetAt(i)))
                return false;
        return true;
    }

    bool WriteFunctions() {
        if (!WriteWord32(file, source.memberFunctions.GetCount()))
            return false;
        for (unsigned i = 0; i < source.memberFunctions.GetCount(); ++i) {
            const ZUNFunctionInfo* function = source.memberFunctions.GetAt(i);
            std::uint32_t words[kEntryBlockWords];
            // The block is turned into words first because its in-memory form contains a pointer.
            EntryBlockToWords(function->entryBlock, words);
            if (image->WritePrototype(file, *function) ||
                !WriteWide(file, function->definingClass.GetBuffer()) ||
                !WriteWords(file, words, kEntryBlockWords))
                return false;
        }
        return true;
    }

    // Cast entries keep their naked offsets after the member offsets.
    bool WriteLayout() {
        std::vector<std::uint32_t> words;
        // The flags come first since they decide which parts follow. A naked class with 3 members
        // and 2 cast entries gives 1 + 2 + 3 + 2 = 8 words and a stored length of 32 bytes.
        words.push_back(kLayoutCastOffsets | (source.IsNaked() ? kLayoutNaked : 0));
        if (source.IsNaked()) {
            words.push_back(std::uint32_t(source.nakedSize));
            words.push_back(std::uint32_t(source.objectSlots));
            // One offset goes out for each member type; where the offset list is shorter, zeros
            // fill the gap so that the cast offsets still start at the right word.
            for (unsigned i = 0; i < source.memberTypes.GetCount(); ++i)
                words.push_back(
                    i < source.memberOffsets.size() ? std::uint32_t(source.memberOffsets[i]) : 0);
        }
        for (unsigned i = 0; i < source.castTable.GetCount(); ++i)
            words.push_back(std::uint32_t(source.castTable.GetAt(i)->entry.nakedOffset));
        return WriteWord32(file, std::uint32_t(words.size() * 4)) &&
               WriteWords(file, words.data(), unsigned(words.size()));
    }
};

} // namespace

// Reading stops at the first part that fails and leaves info partly filled, so the caller must not
// use it after a failure.
int ZUNExecutionImage::ReadClassInfo(QORFileObject* file, ZUNClassInfo* info) {
    std::u16string name, fullName;
    if (!ReadWord32(file, &info->flags) || !ReadWide(file, &name) || !ReadWide(file, &fullName))
        return kFailure;
    info->name = name.c_str();
    info->fullName = fullName.c_str();
    ClassRecordReader reader{this, file, info};
    if (reader.ReadBases() || reader.ReadCastEntries() || reader.ReadMembers() ||
        reader.ReadFunctions() || reader.ReadLayout())
        return kFailure;
    return kSuccess;
}

int ZUNExecutionImage::WriteClassInfo(QORFileObject* file, const ZUNClassInfo& info) {
    ClassRecordWriter writer{file, this, info};
    // The && chain runs from left to right, so its order is the order of the fields in the file,
    // and nothing more is written after a failure.
    return Result(WriteWord32(file, info.flags) && WriteWide(file, info.name.GetBuffer()) &&
                  WriteWide(file, info.fullName.GetBuffer()) && writer.WriteBases() &&
                  writer.WriteCastEntries() && writer.WriteMembers() && writer.WriteFunctions() &&
                  writer.WriteLayout());
}
