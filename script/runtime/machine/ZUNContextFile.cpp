// The saved context: a tagged container of five records (context, global name space,
// stack, arguments, handle table). A saved file is outside input: the context record's
// position, state, stack segment and naked block are checked before they are used, and
// object records of a class name only the attached image's classes.
#include "codec/LBTFile.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNLoadingMark.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNImageFileWords.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <algorithm>
#include <string>

namespace {

constexpr std::uint32_t kContextFileType = 0xFFFFFFFF;
constexpr char kContextFileTitle[] = "Murlane Script Context";
struct ContextFileRecord {
    enum Kind { kContext, kGlobal, kStack, kArgument, kHeap };
    char tag[8];
    Kind kind;
    ZUNMessageId writeFailed;
    ZUNMessageId readFailed;
};

constexpr ContextFileRecord kContextFileRecords[] = {
    {{'c', 'o', 'n', 't', 'e', 'x', 't', ' '},
     ContextFileRecord::kContext,
     ZUNMessageId::ContextWriteFailed,
     ZUNMessageId::ContextReadFailed},
    {{'g', 'l', 'o', 'b', 'a', 'l', ' ', ' '},
     ContextFileRecord::kGlobal,
     ZUNMessageId::GlobalWriteFailed,
     ZUNMessageId::GlobalReadFailed},
    {{'s', 't', 'a', 'c', 'k', ' ', ' ', ' '},
     ContextFileRecord::kStack,
     ZUNMessageId::StackWriteFailed,
     ZUNMessageId::StackReadFailed},
    {{'a', 'r', 'g', 'u', 'm', 'e', 'n', 't'},
     ContextFileRecord::kArgument,
     ZUNMessageId::ArgumentWriteFailed,
     ZUNMessageId::ArgumentReadFailed},
    {{'h', 'e', 'a', 'p', ' ', ' ', ' ', ' '},
     ContextFileRecord::kHeap,
     ZUNMessageId::HeapWriteFailed,
     ZUNMessageId::HeapReadFailed},
};

constexpr std::size_t kRegisterBytes = sizeof(Vintre2Processor::registers);
constexpr std::size_t kRegisterCount = kRegisterBytes / sizeof(std::uint64_t);
// The run states a saved context may hold: stopped, running, pausing, suspended.
constexpr std::uint32_t kLastSavedState = 3;

// One record's body between its descent and ascent: the body's message, or `failed` when
// the record cannot be opened or closed.
template <class Body>
const char* InRecord(LBTFile* container, const char* tag, const char* failed, Body body) {
    if (container->DescendRecord(tag) != 0)
        return failed;
    const char* message = body();
    if (container->AscendRecord() != 0 && !message)
        return failed;
    return message;
}

} // namespace

const char* ZUNContext::WriteContextRecord(QORFileObject* file) {
    const std::uint32_t kHighHalf = 0;
    if (!WriteWord32(file, position) || !WriteWord32(file, kHighHalf) ||
        !WriteWord32(file, static_cast<std::uint32_t>(state)) || !WriteWord64(file, timeCounter) ||
        !WriteWord64(file, stackSegment) || !WriteWord64(file, nakedStackAddress) ||
        file->Write(processor.registers, kRegisterBytes) != kRegisterBytes)
        return ZUNMessage(ZUNMessageId::ContextWriteFailed);
    if (const char* message = WriteObject(file, result))
        return message;
    return WriteWord32(file, 0) ? nullptr : ZUNMessage(ZUNMessageId::ContextWriteFailed);
}

// The fields are read aside and stored only once all are there and make sense.
const char* ZUNContext::ReadContextRecord(QORFileObject* file) {
    const char* failed = ZUNMessage(ZUNMessageId::ContextReadFailed);
    if (stackSegment && image)
        image->UnmapSegment(stackSegment, &stack.elements);
    stackSegment = 0;
    std::uint32_t low = 0, high = 0, savedState = 0;
    std::uint64_t counter = 0, segment = 0, nakedAddress = 0;
    std::uint64_t registers[kRegisterCount] = {};
    if (!ReadWord32(file, &low) || !ReadWord32(file, &high) || !ReadWord32(file, &savedState) ||
        !ReadWord64(file, &counter) || !ReadWord64(file, &segment) ||
        !ReadWord64(file, &nakedAddress) || file->Read(registers, kRegisterBytes) != kRegisterBytes)
        return failed;
    // The end of the code is where a finished call leaves the position.
    const std::uint32_t codeSize = image ? image->codeSize : 0;
    if (high != 0 || low > codeSize || savedState > kLastSavedState)
        return failed;
    position = low;
    state = static_cast<std::int32_t>(savedState);
    timeCounter = counter;
    StoreTimeReading();
    nakedStack = nullptr;
    nakedStackAddress = nakedAddress;
    std::copy(registers, registers + kRegisterCount, processor.registers);
    delete result;
    result = nullptr;
    if (const char* message = ReadObject(file, &result))
        return message;
    std::uint32_t trailer = 0;
    if (!ReadWord32(file, &trailer))
        return failed;
    if (segment && image) {
        // Only the segment the stack had, or a free one: never another list's.
        stackSegment = image->MapSegment(segment, &stack.elements);
        if (stackSegment != segment)
            return failed;
    }
    return nullptr;
}

const char* ZUNContext::ReadNamedObject(QORFileObject* file, ZUNObject** out) {
    std::u16string name;
    if (!ZUNImageFile::ReadWide(file, &name))
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    // Only what scripts can name: built-in types, the library's classes, the image's classes
    // and the plug-ins' classes; never any other class of the program.
    *out = CreateObject(typeObject, name.c_str(), nullptr);
    return *out ? nullptr : ZUNMessage(ZUNMessageId::ObjectNotCreated);
}

const char* ZUNContext::SaveContext(QORFileObject* file) {
    LBTFileHeader header{};
    LBTFile::SetFileHeader(&header, kContextFileType, kContextFileTitle);
    LBTFile container;
    if (!image || container.Open(file, &header) != 0)
        return ZUNMessage(ZUNMessageId::HeaderWriteFailed);
    // The attached script threads could change the globals and the heap while they are
    // numbered and written, or replaced.
    SuspendAllThreads();
    for (ZUNObject* root :
         {static_cast<ZUNObject*>(&image->globals), static_cast<ZUNObject*>(&image->data),
          static_cast<ZUNObject*>(&stack), static_cast<ZUNObject*>(&arguments)})
        root->RelinkChildren();
    const char* message = SaveRecords(&container);
    if (!message)
        message = SaveFurtherRecords(&container);
    container.Close();
    ResumeAllThreads();
    return message;
}

// The records in file order; the context record comes first so that loading can clear
// what the others replace once it has been read.
const char* ZUNContext::SaveRecords(LBTFile* container) {
    for (const ContextFileRecord& record : kContextFileRecords)
        if (const char* m = InRecord(container, record.tag, ZUNMessage(record.writeFailed),
                                     [&] { return WriteRecordBody(container, record.kind); }))
            return m;
    return nullptr;
}

const char* ZUNContext::LoadContext(QORFileObject* file) {
    LBTFile container;
    if (!image || container.Open(file, nullptr) != 0)
        return ZUNMessage(ZUNMessageId::HeaderReadFailed);
    SuspendAllThreads();
    const char* message = nullptr;
    {
        ZUNLoadingMark mark(this);
        message = LoadRecords(&container);
    }
    if (!message)
        message = LoadFurtherRecords(&container);
    container.Close();
    ResumeAllThreads();
    if (!message)
        NotifyThreadsLoaded();
    return message;
}

const char* ZUNContext::SaveFurtherRecords(LBTFile*) {
    return nullptr;
}

const char* ZUNContext::LoadFurtherRecords(LBTFile*) {
    return nullptr;
}

const char* ZUNContext::LoadRecords(LBTFile* container) {
    for (const ContextFileRecord& record : kContextFileRecords) {
        if (const char* m = InRecord(container, record.tag, ZUNMessage(record.readFailed),
                                     [&] { return ReadRecordBody(container, record.kind); }))
            return m;
        if (record.kind == ContextFileRecord::kContext)
            ClearLoadedRoots();
    }
    return CommitLoadedContext();
}

const char* ZUNContext::WriteRecordBody(LBTFile* container, int kind) {
    switch (kind) {
    case ContextFileRecord::kContext:
        return WriteContextRecord(container);
    case ContextFileRecord::kGlobal:
        return image->globals.Save(container, this);
    case ContextFileRecord::kStack:
        return stack.Save(container, this);
    case ContextFileRecord::kArgument:
        return arguments.Save(container, this);
    default:
        return image->SaveHandleTable(this, container);
    }
}

const char* ZUNContext::ReadRecordBody(LBTFile* container, int kind) {
    switch (kind) {
    case ContextFileRecord::kContext:
        return ReadContextRecord(container);
    case ContextFileRecord::kGlobal:
        return image->globals.Load(container, this);
    case ContextFileRecord::kStack: {
        const char* message = stack.Load(container, this);
        stack.UpdateFrameBase();
        return message;
    }
    case ContextFileRecord::kArgument:
        return arguments.Load(container, this);
    default:
        return image->LoadHandleTable(this, container);
    }
}

void ZUNContext::ClearLoadedRoots() {
    for (ZUNObject* root : {static_cast<ZUNObject*>(&arguments), static_cast<ZUNObject*>(&stack),
                            static_cast<ZUNObject*>(&image->globals)})
        root->ReleaseAllReference(this);
    arguments.elements.DeleteAll();
    stack.DeleteAll();
    image->globals.DeleteAll();
}

// References read by position are bound once everything is there; the naked block must be
// a Buffer of the handle table just read.
const char* ZUNContext::CommitLoadedContext() {
    for (ZUNObject* root : {static_cast<ZUNObject*>(&image->globals),
                            static_cast<ZUNObject*>(&stack), static_cast<ZUNObject*>(&arguments)})
        if (const char* message = root->CommitAllReference(this))
            return message;
    if (!nakedStackAddress)
        return nullptr;
    ZUNObject* block = image->GetHandleObject(nakedStackAddress);
    auto* buffer = block ? static_cast<ZUNBuffer*>(block->DynamicCast("ZUNBuffer")) : nullptr;
    if (!buffer)
        return ZUNMessage(ZUNMessageId::ContextReadFailed);
    nakedStack = buffer;
    return nullptr;
}
