// A compiled script program in memory: code, data segments, the templates of its global
// and data variables and their run-time instances, class infos, functions, constant
// strings and the code positions that linking needs. It also owns the virtual address
// space through which running code reaches every object of the program: 256 segments,
// each a list of objects, and a table of handles (segment 7) that native code allocates
// and frees from several threads.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EString.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/values/ZUNGlobal.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "script/runtime/program/ZUNTextPositions.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class QORFileObject;
class ZUNContextCore;

// Script address: segment in the top byte, object index in the next 24 bits, byte offset
// in the low word.
constexpr unsigned ZUN_SEGMENT_COUNT = 256;
constexpr std::uint32_t ZUN_OBJECT_INDEX_LIMIT = 1u << 24;

enum ZUNSegment : unsigned {
    segmentNull = 0,
    segmentCode = 1,
    segmentGlobal = 2,
    segmentData = 3,
    segmentNakedGlobal = 4,
    segmentNakedConstant = 5,
    segmentNakedShared = 6,
    segmentHandle = 7,
    // The first segment AllocateSegment gives out; 8 to 15 are never given out.
    segmentFirstAllocated = 16,
};

constexpr std::uint64_t MakeScriptAddress(unsigned segment, std::uint32_t index,
                                          std::uint32_t offset) {
    return (std::uint64_t((segment << 24) | (index & (ZUN_OBJECT_INDEX_LIMIT - 1))) << 32) | offset;
}
constexpr unsigned SegmentOfAddress(std::uint64_t address) {
    return unsigned(address >> 56);
}
constexpr std::uint32_t ObjectIndexOfAddress(std::uint64_t address) {
    return std::uint32_t(address >> 32) & (ZUN_OBJECT_INDEX_LIMIT - 1);
}
constexpr std::uint32_t OffsetOfAddress(std::uint64_t address) {
    return std::uint32_t(address);
}

// The header words of a new image; word 1 is the object-record format.
constexpr std::uint32_t ZUN_IMAGE_HEADER[3] = {1, 64, 0x101};

// What FindFunction answers: the record's words after the flags.
struct ZUNFunctionLocation {
    std::uint32_t address;
    // Length of the code; ZUN_FUNCTION_SIZE_OPEN until SetFunctionEnd.
    std::uint32_t size;
    std::uint32_t reserved;
};
constexpr std::uint32_t ZUN_FUNCTION_SIZE_OPEN = 0xFFFFFFFFu;

// A function record: four 32-bit words, as image files hold them.
struct ZUNFunctionRecord {
    std::uint32_t flags;
    ZUNFunctionLocation location;
};
// The definition yields to an existing one of the same name when modules are linked.
constexpr std::uint32_t ZUN_FUNCTION_YIELDS = 0x10;

// Options of ZUNExecutionImage::Link.
enum ZUNLinkOption : std::uint32_t {
    // Module variables and naked data replace the target's; references resolve by name.
    linkOverride = 0x00001,
    // Module functions replace the target's of the same name without the duplicate check.
    linkReplaceFunctions = 0x00002,
    // The module was compiled against the target's class table, index by index.
    linkSharedClasses = 0x10000,
};

// The memory of a fixed segment: a Buffer (a read-only one for the code and the constant
// data) whose block the image keeps. Scripts reach it through pointers and read or write its
// bytes as the Buffer allows, but neither assign to it nor create, free or resize it: the
// code and the naked data stay where the machine and the compiled offsets expect them.
template <class Base> class ZUNImageSegment : public Base {
public:
    const char* Move(ZUNContextCore*, ZUNObject*) override {
        return ZUNMessage(ZUNMessageId::BufferAssignment);
    }
    const char* QueryMemberFunction(ZUNContextCore*, int*, const char16_t*) override {
        return ZUNMessage(ZUNMessageId::UnknownMemberFunction);
    }
    const char* CallMemberFunction(ZUNContextCore*, int, EPtrArray*) override {
        return ZUNMessage(ZUNMessageId::InvalidMemberCalled);
    }
};

// A script address taken apart: the object of its segment and index (null when there is
// none) and the byte offset into that object's memory block.
struct ZUNResolvedAddress {
    ZUNObject* object;
    std::uint32_t offset;
};

// Code positions recorded by name (variable references, function references, constant
// strings); names in ordinal order.
using ZUNPositionMap = std::map<std::u16string, std::vector<std::uint32_t>>;
using ZUNPositionList = std::vector<std::uint32_t>;

class ZUNExecutionImage : public QORObject {
public:
    ZUNExecutionImage();
    ~ZUNExecutionImage() override;
    ZUNExecutionImage(const ZUNExecutionImage&) = delete;
    ZUNExecutionImage& operator=(const ZUNExecutionImage&) = delete;

    QOR_DECLARE_CLASS(ZUNExecutionImage, QORObject)

    // The structure that stands for an instance of a script class in a stored sample
    // (ZUNClassInfoObject.h).
    class ZUNClassInfoObject;

    // Back to the state after construction; the segments wait for the next InitSegments.
    virtual void Clear();
    // Lays out the fixed segments and empties the handle table to 16 free entries.
    virtual void InitSegments();

    // Replaces the code (the code buffer's bytes) and keeps code and codeSize with it.
    // 0, or 1 when memory runs out (the code is then unchanged).
    int SetCode(const std::uint8_t* bytes, std::uint32_t size);
    // Zero bytes after the code buffer's size for the decoder, and code and codeSize kept
    // with it; false when memory runs out (the code is then unpadded but whole).
    bool PadCode();

    // Merges a compiled module (only read) into this image and relocates its code
    // positions; null or a message. A failed link leaves this image as it was.
    const char* Link(ZUNExecutionImage* module, std::uint32_t options);

    // Functions by qualified name.
    const char* AddFunction(const char16_t* name, std::uint32_t address, std::uint32_t flags);
    const char* SetFunctionEnd(const char16_t* name, std::uint32_t end);
    const ZUNFunctionLocation* FindFunction(const char16_t* name) const;
    const ZUNFunctionRecord* FindFunctionRecord(const char16_t* name) const;
    void AddFunctionReference(const char16_t* name, std::uint32_t position);

    // Class infos by index (their index in code operands) and by full name.
    // Takes the class info; answers its index, -1 when memory runs out (it is deleted).
    int AddClassInfo(ZUNClassInfo* classInfo);
    int FindClassInfoIndex(const char16_t* fullName) const;
    ZUNClassInfo* GetClassInfo(int index) const;
    ZUNClassInfo* FindClassInfo(const char16_t* fullName) const;
    // The class of a value type (Array, Hash, Integer, Real, String) by its type code, null
    // for other codes or while the image has no such class.
    ZUNClassInfo* FindValueClassInfo(int typeCode) const;
    // This image's class of the same full name, copied in when missing.
    ZUNClassInfo* ImportClassInfo(ZUNClassInfo* other);
    // Copies the class of another image in, with the classes it names; its index.
    int CopyClassInfo(ZUNClassInfo* other);
    // Points the object, and what it leads to through references and default elements,
    // at this image's classes.
    void ImportObjectClasses(ZUNObject* object);
    // The classes a copied class's member types and function signatures name.
    void ImportMemberClasses(ZUNClassInfo* copy);

    // The run-time global of that name, else the run-time data variable, else null.
    ZUNObject* GetGlobalObject(const char16_t* name);
    // The image's own context, made on first use (machine/ZUNStructureCalls.cpp): it takes
    // the host environment of the process's global context and runs on this image without
    // building its variables again. Structures run their destructors on it.
    ZUNContextCore* GetContext();

    // The virtual address space. Segment mapping takes no lock: the context maps while it
    // is initialised, reset, saved or loaded.
    std::uint64_t AllocateSegment(EPtrArray* list);
    // The preferred segment when it is free (or holds the list) and at least
    // segmentFirstAllocated, else any free one.
    std::uint64_t MapSegment(std::uint64_t preferred, EPtrArray* list);
    void UnmapSegment(std::uint64_t address, EPtrArray* list);
    // Handles take the script engine lock. AllocateHandle takes the object and answers
    // its handle address; 0 for a null object, and when no index is left or memory runs out
    // (the object is then still the caller's).
    std::uint64_t AllocateHandle(ZUNObject* object, bool nakedOwned = false);
    void FreeHandle(std::uint64_t address);
    // Takes the object of a handle allocated as naked-owned out of the table and answers
    // it (the caller deletes it); null for any other handle, which stays.
    ZUNObject* TakeNakedOwnedHandle(std::uint64_t address);
    ZUNObject* GetHandleObject(std::uint64_t address);
    // What the address names, under the script engine lock; the one translation that the
    // machine and the typed pointers use.
    ZUNResolvedAddress ResolveAddress(std::uint64_t address);
    // One of the four Buffers of the fixed segments, whose blocks stay the image's.
    bool IsSegmentBuffer(const ZUNObject* object) const;
    // The handle table inside a saved context: header size, table size, live count,
    // cursor, then each entry through the context's object writer. 0 or its message.
    const char* SaveHandleTable(ZUNContextCore* context, QORFileObject* file);
    // Reads what SaveHandleTable wrote; sizes are bounded by the bytes the file holds, the
    // live count is recounted and the cursor kept inside the table. 0 or a message.
    const char* LoadHandleTable(ZUNContextCore* context, QORFileObject* file);

    // The image file (ZUNExecutionImageFile.cpp). Write: 0, or 1 when the container cannot
    // be opened or a write falls short. Read starts from a cleared image: 0, or 1 when the
    // file is not an image container, a record is shorter than its fields or inconsistent,
    // or an address or code position lies outside the code; the image then keeps what was
    // read.
    int Write(QORFileObject* file);
    int Read(QORFileObject* file);
    // The records the file's tables share (ZUNExecutionImageRecords.cpp); 0 or 1. Objects
    // in the format header word 1 chooses (ReadObject, WriteObject) or the current one.
    int ReadObject(QORFileObject* file, ZUNObject** out);
    int ReadObjectRecord(QORFileObject* file, ZUNObject** out);
    int WriteObject(QORFileObject* file, ZUNObject* object);
    int WriteObjectRecord(QORFileObject* file, ZUNObject* object);
    int ReadTypeInfo(QORFileObject* file, ZUNTypeInfo* type);
    int WriteTypeInfo(QORFileObject* file, const ZUNTypeInfo& type);
    int ReadPrototype(QORFileObject* file, ZUNPrototypeInfo* prototype);
    int WritePrototype(QORFileObject* file, const ZUNPrototypeInfo& prototype);
    // Into a class info of this image; the classes it names must be here already.
    int ReadClassInfo(QORFileObject* file, ZUNClassInfo* info);
    int WriteClassInfo(QORFileObject* file, const ZUNClassInfo& info);

    // A stored instance of a script class (ZUNClassInfoObject.h).
    class ZUNClassInfoObject;

    std::uint8_t* code = nullptr;
    std::uint32_t codeSize = 0;
    std::uint32_t header[3];
    ZUNGlobal globals;
    ZUNGlobal data;
    ZUNArray handleTable;
    // Object i holds constant string i.
    EObjArray<ZUNObject> constantStrings;
    std::array<EPtrArray*, ZUN_SEGMENT_COUNT> segments{};
    // Always empty: a segment pointing here is free.
    EPtrArray unmappedList;
    ZUNImageSegment<ZUNReadOnlyBuffer> codeBuffer;
    EPtrArray codeList;
    ZUNImageSegment<ZUNBuffer> nakedGlobalBuffer;
    EPtrArray nakedGlobalList;
    ZUNImageSegment<ZUNReadOnlyBuffer> nakedConstantBuffer;
    EPtrArray nakedConstantList;
    ZUNImageSegment<ZUNBuffer> nakedSharedBuffer;
    EPtrArray nakedSharedList;
    // Zero bytes the code buffer's block holds after its size (the code's room for
    // decoding straight on); 0 while code is being written.
    std::uint32_t codePadding = 0;
    // Unique to the code and renewed whenever it is replaced or patched in place: native
    // processors keep their decoded form of code while it stays.
    std::uint64_t codeGeneration = NewGeneration();
    void CodeChanged() { codeGeneration = NewGeneration(); }
    std::int32_t liveHandles = 0;
    // Indices of the handles naked code made (and so may free).
    std::set<std::uint32_t> nakedOwnedHandles;
    std::int32_t handleCursor = 0;
    // Where each linked module's top-level code starts, in link order.
    ZUNPositionList initializers;
    ZUNPositionList secondEntries;
    ZUNGlobal globalTemplates;
    ZUNGlobal dataTemplates;
    // A name may stand without a record.
    std::map<std::u16string, std::unique_ptr<ZUNFunctionRecord>, std::less<>> functions;
    std::map<std::u16string, std::array<std::uint8_t, 16>> symbols;
    EObjArray<ZUNClassInfo> classInfos;
    // Full names of the class infos, position = class index.
    ZUNStrTagObjectArray classNames;
    // Counts the times classes were taken out; between two changes of it they are only added.
    unsigned classCuts = 0;
    ZUNPositionList codeAddressPositions;
    ZUNPositionList globalPositions;
    ZUNPositionList dataPositions;
    ZUNPositionList classPositions;
    ZUNPositionList nakedGlobalPositions;
    ZUNPositionList nakedConstantPositions;
    ZUNPositionList nakedSharedPositions;
    ZUNStrTagObjectArray nativeNames;
    ZUNStrTagObjectArray nakedNames;
    ZUNPositionList nativePositions;
    ZUNPositionList nakedPositions;
    ZUNPositionMap globalReferences;
    ZUNPositionMap dataReferences;
    ZUNPositionMap nakedGlobalReferences;
    ZUNPositionMap nakedConstantReferences;
    ZUNPositionMap nakedSharedReferences;
    ZUNPositionMap functionReferences;
    ZUNTextPositions constantStringReferences;
    // Functions added to this image and references recorded in its own code since its last
    // link (a compiler writes function bodies straight into its target): the next link fills
    // their references, as it does for what a module brings.
    std::set<std::u16string> functionNamesSinceLink;
    // Owned; made by GetContext.
    ZUNContextCore* ownContext = nullptr;
    // Held by the thread whose destructors run on the own context; a thread that finds it
    // taken runs them on its own context instead.
    std::recursive_mutex ownContextLock;
    EString linkMessage;

private:
    static std::uint64_t NewGeneration() {
        static std::atomic<std::uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }
    void SyncCode();
    void ClearTables();
    void ClearPositions();
    // Destroys every handle object, last first, and empties the table.
    void DestroyHandles();
    // The entry for a new handle, the table grown as needed; -1 when none can be had.
    int ChooseHandleIndex();
    int FindFreeHandleFrom(unsigned start) const;
    // Empties a live entry; under the script engine lock.
    void ReleaseHandleIndex(std::uint32_t index);
    const char* ReadHandleHeader(QORFileObject* file, std::uint32_t* tableSize);
    const char* ReadHandleEntries(ZUNContextCore* context, QORFileObject* file,
                                  std::uint32_t tableSize);
    // Per value type from typeArray on: 0 unknown, the class index + 1, or when missing -1
    // less the class count then (looked for again once the count changed). Good while
    // classCuts is valueClassCuts_: a class keeps its index until classes are taken out.
    mutable std::array<int, 5> valueClassIndex_{};
    mutable unsigned valueClassCuts_ = ~0u;
};
