/*
 * Keeps the contents of a script image consistent while they are filled, replaced, copied from
 * another image and torn down. Code goes through a buffer that SyncCode mirrors into code and
 * codeSize, and replacing it renews the code generation. Functions are held by name, and names
 * added or referenced are noted for the next link. Classes sit in two parallel lists, infos and
 * names, whose common index code operands use; importing a class enters a copy and then redirects
 * the classes it names to this image. Clearing releases objects before the class tables they refer
 * to.
 */
#include "script/runtime/program/ZUNExecutionImage.h"

#include "script/runtime/program/ZUNInstructionSet.h"

#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/program/ZUNObjectRelease.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/program/ZUNTypeInfo.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

// A null name becomes the empty key, as it does in AddFunction.
std::u16string KeyOf(const char16_t* name) {
    return name ? std::u16string(name) : std::u16string();
}

} // namespace

ZUNExecutionImage::ZUNExecutionImage() {
    std::copy(std::begin(ZUN_IMAGE_HEADER), std::end(ZUN_IMAGE_HEADER), header);
}

ZUNExecutionImage::~ZUNExecutionImage() {
    // The objects first: until they have let go, other threads may still call into them.
    ReleaseProgramObjects(*this, nullptr);
    delete ownContext;
    DestroyHandles();
}

// The code buffer's block holds VINTRE2_CODE_PADDING zero bytes after the code, so that
// native code decoded straight on never reads past it.
void ZUNExecutionImage::SyncCode() {
    code = codeBuffer.data;
    codeSize = std::uint32_t(std::max(codeBuffer.size, 0));
    if (!code)
        codePadding = 0;
}

// codeBuffer.size keeps counting the code alone, so the padding never shows in codeSize. SyncCode
// runs on failure too, so that code follows the buffer's block either way.
bool ZUNExecutionImage::PadCode() {
    unsigned char* room = codeBuffer.Reserve(VINTRE2_CODE_PADDING);
    if (room)
        std::memset(room, 0, VINTRE2_CODE_PADDING);
    codePadding = room ? VINTRE2_CODE_PADDING : 0;
    SyncCode();
    return room != nullptr;
}

// The new block is filled completely before the old one is freed, so a failure leaves the present
// code in place.
int ZUNExecutionImage::SetCode(const std::uint8_t* bytes, std::uint32_t size) {
    ZUNReadOnlyBuffer padded;
    // The limit keeps size plus padding within the signed 32-bit size that Create takes.
    if (size > std::uint32_t(INT_MAX) - VINTRE2_CODE_PADDING ||
        padded.Create(std::int32_t(size + VINTRE2_CODE_PADDING), 0) != 0)
        return 1;
    if (size)
        std::memcpy(padded.data, bytes, size);
    // Sets the size back to the code alone; the padding stays in the block behind it.
    padded.size = std::int32_t(size);
    codeBuffer.Free();
    // Only the fields change hands: codeBuffer stays the same object, so pointers to it as a
    // segment's object remain good.
    std::swap(codeBuffer.data, padded.data);
    std::swap(codeBuffer.size, padded.size);
    std::swap(codeBuffer.capacity, padded.capacity);
    codeBuffer.baseAddress = 0;
    // Set before SyncCode, which can only reset the padding to 0 and never raises it.
    codePadding = VINTRE2_CODE_PADDING;
    CodeChanged();
    SyncCode();
    return 0;
}

// The order matters: handles and program objects go while the class infos they may point to still
// exist, and the tables follow.
void ZUNExecutionImage::Clear() {
    std::copy(std::begin(ZUN_IMAGE_HEADER), std::end(ZUN_IMAGE_HEADER), header);
    DestroyHandles();
    liveHandles = 0;
    handleCursor = 0;
    ReleaseProgramObjects(*this, nullptr);
    constantStrings.DeleteAll();
    ZUNBuffer* const buffers[] = {&nakedGlobalBuffer, &nakedConstantBuffer, &nakedSharedBuffer,
                                  &codeBuffer};
    for (ZUNBuffer* buffer : buffers)
        buffer->Free();
    codePadding = 0;
    // A new generation makes native processors drop the decoded form of the code just freed.
    CodeChanged();
    SyncCode();
    for (EPtrArray* list : {&nakedGlobalList, &nakedConstantList, &nakedSharedList})
        list->RemoveAll();
    ClearTables();
    ClearPositions();
    // Deleted last, since structures released above may run their destructors on it. The null
    // pointer lets GetContext make a new one.
    delete ownContext;
    ownContext = nullptr;
}

void ZUNExecutionImage::ClearTables() {
    initializers.clear();
    secondEntries.clear();
    globalTemplates.DeleteAll();
    dataTemplates.DeleteAll();
    functions.clear();
    symbols.clear();
    classInfos.DeleteAll();
    classNames.DeleteAll();
    // Tells FindValueClassInfo that its remembered indices no longer hold.
    ++classCuts;
}

// These positions point into the code or belong to its linking, so they mean nothing once the code
// is gone.
void ZUNExecutionImage::ClearPositions() {
    for (ZUNPositionList* list : {&codeAddressPositions, &globalPositions, &dataPositions,
                                  &classPositions, &nakedGlobalPositions, &nakedConstantPositions,
                                  &nakedSharedPositions, &nativePositions, &nakedPositions})
        list->clear();
    nativeNames.DeleteAll();
    nakedNames.DeleteAll();
    for (ZUNPositionMap* map :
         {&globalReferences, &dataReferences, &nakedGlobalReferences, &nakedConstantReferences,
          &nakedSharedReferences, &functionReferences})
        map->clear();
    constantStringReferences.clear();
    functionNamesSinceLink.clear();
}

// A name that stands without a record gets one here; a name that has a record keeps it, and the
// caller receives a message.
const char* ZUNExecutionImage::AddFunction(const char16_t* name, std::uint32_t address,
                                           std::uint32_t flags) {
    // Looked up by view: the name is made as a string once, for the map, and the set of
    // names since the last link copies the map's.
    const std::u16string_view key(name ? name : u"");
    // lower_bound also gives the place for the insertion, which saves a second search.
    auto at = functions.lower_bound(key);
    if (at != functions.end() && at->first == key) {
        if (at->second)
            return ZUNMessage(ZUNMessageId::FunctionDefinedTwice);
    } else {
        at = functions.emplace_hint(at, key, nullptr);
    }
    at->second.reset(new ZUNFunctionRecord{flags, {address, ZUN_FUNCTION_SIZE_OPEN, 0}});
    functionNamesSinceLink.insert(at->first);
    return nullptr;
}

// end is the address just past the code: a function at 0x100 ended at 0x180 gets size 0x80. It
// must not lie before the address, as the subtraction is unsigned.
const char* ZUNExecutionImage::SetFunctionEnd(const char16_t* name, std::uint32_t end) {
    auto found = functions.find(std::u16string_view(name ? name : u""));
    if (found == functions.end() || !found->second)
        return ZUNMessage(ZUNMessageId::UndefinedFunctionEnd);
    ZUNFunctionLocation& location = found->second->location;
    location.size = end - location.address;
    return nullptr;
}

// Null covers both an unknown name and a name without a record. A null name finds nothing here,
// though AddFunction files it under the empty key.
const ZUNFunctionRecord* ZUNExecutionImage::FindFunctionRecord(const char16_t* name) const {
    if (!name)
        return nullptr;
    auto found = functions.find(std::u16string_view(name));
    return found == functions.end() ? nullptr : found->second.get();
}

// The answer points into the record, so it lasts only as long as the record does.
const ZUNFunctionLocation* ZUNExecutionImage::FindFunction(const char16_t* name) const {
    static_assert(sizeof(ZUNFunctionRecord) == 16);
    const ZUNFunctionRecord* record = FindFunctionRecord(name);
    return record ? &record->location : nullptr;
}

// Does not enter the name in functions; a reference may come before the definition or without one.
void ZUNExecutionImage::AddFunctionReference(const char16_t* name, std::uint32_t position) {
    functionReferences[KeyOf(name)].push_back(position);
    functionNamesSinceLink.insert(KeyOf(name));
}

ZUNObject* ZUNExecutionImage::GetGlobalObject(const char16_t* name) {
    for (ZUNGlobal* space : {&globals, &data}) {
        int index = -1;
        // A nonzero answer means the name is not in this space. A global that exists but holds no
        // object also falls through to the data variables.
        if (space->GetElementIndexByName(&index, name))
            continue;
        if (ZUNObject* object = space->GetElementAt(index))
            return object;
    }
    return nullptr;
}

// A class of the same full name is replaced at its index, so code operands stay valid, but
// pointers to the old info do not. The info passed must therefore not be the one already entered.
int ZUNExecutionImage::AddClassInfo(ZUNClassInfo* classInfo) {
    const int present = FindClassInfoIndex(classInfo->fullName.GetBuffer());
    if (present >= 0) {
        delete classInfos.GetAt(unsigned(present));
        classInfos.SetAt(unsigned(present), classInfo);
        return present;
    }
    const int index = int(classInfos.GetCount());
    if (classInfos.Add(classInfo) < 0) {
        delete classInfo;
        return -1;
    }
    // Both lists must give the class the same index; if the name cannot be added, the info is
    // taken out again so that their lengths agree.
    if (classNames.AddTagCopy(classInfo->fullName.GetBuffer()) != index) {
        classInfos.RemoveAt(unsigned(index));
        delete classInfo;
        return -1;
    }
    return index;
}

int ZUNExecutionImage::FindClassInfoIndex(const char16_t* fullName) const {
    return classNames.Find(fullName ? fullName : u"");
}

ZUNClassInfo* ZUNExecutionImage::GetClassInfo(int index) const {
    return index < 0 ? nullptr : classInfos.GetAt(unsigned(index));
}

ZUNClassInfo* ZUNExecutionImage::FindClassInfo(const char16_t* fullName) const {
    return GetClassInfo(FindClassInfoIndex(fullName));
}

// Remembers each class's index, and also that it was missing. With 3 classes and no Hash, -4 is
// stored and later calls skip the search; a fourth class makes missed -5, so the search runs
// again, and a Hash found at index 3 is stored as 4.
ZUNClassInfo* ZUNExecutionImage::FindValueClassInfo(int typeCode) const {
    static constexpr const char16_t* kNames[] = {u"Array", u"Hash", u"Integer", u"Real",
                                                 u"String"};
    static_assert(typeString - typeArray + 1 == std::size(kNames));
    // A code below typeArray wraps to a large unsigned value and fails the same range test as one
    // above typeString.
    const unsigned slot = unsigned(typeCode - typeArray);
    if (slot >= std::size(kNames))
        return nullptr;
    if (valueClassCuts_ != classCuts) {
        valueClassIndex_.fill(0);
        valueClassCuts_ = classCuts;
    }
    int& known = valueClassIndex_[slot];
    const int missed = -1 - int(classInfos.GetCount());
    if (known <= 0 && known != missed) {
        const int index = FindClassInfoIndex(kNames[slot]);
        known = index < 0 ? missed : index + 1;
    }
    return known > 0 ? GetClassInfo(known - 1) : nullptr;
}

// Matching goes by full name alone: a class already here is used as it stands, whatever the other
// image's class contains.
ZUNClassInfo* ZUNExecutionImage::ImportClassInfo(ZUNClassInfo* other) {
    if (!other)
        return nullptr;
    if (ZUNClassInfo* own = FindClassInfo(other->fullName.GetBuffer()))
        return own;
    return GetClassInfo(CopyClassInfo(other));
}

// The copy is entered before the classes it names are imported, so that a class reached
// again (itself, or a base that names it) is found rather than copied once more.
int ZUNExecutionImage::CopyClassInfo(ZUNClassInfo* other) {
    auto* copy = new ZUNClassInfo(*other);
    if (!copy)
        return -1;
    const int index = AddClassInfo(copy);
    // Nothing to delete here, because AddClassInfo has already deleted the copy when it fails.
    if (index < 0)
        return -1;
    // Until these loops have run, the copy still names classes of the other image.
    for (unsigned i = 0; i < copy->bases.GetCount(); ++i) {
        ZUNClassBase* base = copy->bases.GetAt(i);
        base->classInfo = ImportClassInfo(base->classInfo);
    }
    for (unsigned i = 0; i < copy->castTable.GetCount(); ++i) {
        ZUNCastEntry& entry = copy->castTable.GetAt(i)->entry;
        if (!entry.classInfo)
            continue;
        const char16_t* name = entry.classInfo->fullName.GetBuffer();
        ZUNClassInfo* own = FindClassInfo(name);
        if (!own)
            own = GetClassInfo(CopyClassInfo(entry.classInfo));
        entry.classInfo = own;
    }
    ImportMemberClasses(copy);
    return index;
}

// The classes the copy's member types and function signatures name, from this image.
void ZUNExecutionImage::ImportMemberClasses(ZUNClassInfo* copy) {
    for (unsigned i = 0; i < copy->memberTypes.GetCount(); ++i)
        ImportObjectClasses(copy->memberTypes.GetAt(i)->prototype);
    // The class of a function's cast entry, its return type and its argument types are redirected
    // separately, since each can name a different class.
    for (unsigned i = 0; i < copy->memberFunctions.GetCount(); ++i) {
        ZUNFunctionInfo* function = copy->memberFunctions.GetAt(i);
        if (function->castEntry && function->castEntry->classInfo)
            function->castEntry->classInfo = ImportClassInfo(function->castEntry->classInfo);
        ImportObjectClasses(function->returnType.prototype);
        for (unsigned n = 0; n < function->arguments.GetCount(); ++n)
            ImportObjectClasses(function->arguments.GetAt(n)->prototype);
    }
}

// A container that holds itself through its default element or a reference ends the walk
// where it comes back.
void ZUNExecutionImage::ImportObjectClasses(ZUNObject* object) {
    // Each object leads to at most one next object, so a plain list is enough to recognise a
    // repeat.
    std::vector<ZUNObject*> visited;
    while (object && std::find(visited.begin(), visited.end(), object) == visited.end()) {
        visited.push_back(object);
        // May copy a class in and so start another walk with its own list; that recursion ends
        // because a copied class is entered before its members are imported.
        object->classInfo = ImportClassInfo(object->classInfo);
        if (object->typeCode == typeReference || object->typeCode == typePointer)
            object = static_cast<ZUNReference*>(object)->referent;
        else
            object = GetDefaultElementOf(object);
    }
}
