// The bone model's two records of the model file, "bonjoint" (the bone trees) and
// "clothmsh" (the cloth morphs). Every count is bounded by what the record still holds
// before anything is allocated, and bone ranges must lie inside the model's lists, since
// bending writes them.
#include "codec/ByteReader.h"
#include "codec/LBTFile.h"
#include "render/Y3DBonePolygonModel.h"
#include "render/Y3DModelFileFields.h"
#include "runtime/QORHeap.h"

#include <cstring>

using Y3DBoneJoint = Y3DBonePolygonModel::Y3DBoneJoint;
using Y3DClothMorph = Y3DBonePolygonModel::Y3DClothMorph;
using y3dfile::WriteAll;
using y3dfile::WriteName;

namespace {

// The identifiers are exactly eight characters long, since ReadOtherRecord compares eight bytes.
const char kBoneRecord[] = "bonjoint";
const char kClothRecord[] = "clothmsh";

// Zero is success, so results can be tested directly. kShort stands for every failure here, not
// just for a record that ends early.
constexpr int kRead = 0;
constexpr int kShort = 1;

// The smallest stored bone: name length, pivot, two empty ranges and the child count.
constexpr std::uint64_t kSmallestBone = 4 + 12 + 8 + 8 + 4;
// The smallest stored morph: name length and entry count.
constexpr std::uint64_t kSmallestMorph = 8;
// Keeps units * 2 within 32 bits, at most 0x7FFFFFFE, and lets the length fit an int.
constexpr std::uint32_t kLongestName = 0x3FFFFFFF;

// A count of entries of at least `bytes` each, all of which the record still holds.
bool ReadCount(ByteReader& file, std::uint32_t& count, std::uint64_t bytes) {
    // Divides what is left instead of multiplying the count, which can't overflow. With 100 bytes
    // left and 36 per bone, at most 2 bones are accepted.
    return file.U32LE(&count) && count <= file.Remaining() / bytes;
}

bool ReadName(ByteReader& file, EWideString& name) {
    std::uint32_t units;
    if (!ReadCount(file, units, 2) || units > kLongestName)
        return false;
    name = u"";
    if (units == 0)
        return true;
    // A staging buffer: no terminator is added, so the string is built with an explicit length.
    // Success and failure both run on to the free below.
    auto* text = static_cast<char16_t*>(qorHeapAllocate(nullptr, units * 2, 0));
    const bool read = text && file.Read(text, std::uint64_t{units} * 2);
    if (read)
        name = EWideString(text, int(units));
    qorHeapFree(nullptr, text, 0);
    return read;
}

using RangeSetter = int (Y3DBoneJoint::*)(std::uint32_t first, std::uint32_t count);

// First, count and weights; the range must lie inside a list of `listCount` entries.
bool ReadRange(ByteReader& file, Y3DBoneJoint& bone, Y3DBonePolygonModel::Range& range,
               RangeSetter set, unsigned listCount) {
    std::uint32_t first, count;
    if (!file.U32LE(&first) || !ReadCount(file, count, 4))
        return false;
    // Added in 64 bits, because first = 0xFFFFFFFF with count = 2 would wrap to 1 and pass. An
    // empty range is accepted whatever its first index is.
    if (count != 0 && std::uint64_t{first} + count > listCount)
        return false;
    // The setter runs before the weights are read into range.Weights, so `set` and `range` must
    // belong to the same list, as ReadBoneJoint pairs them.
    if ((bone.*set)(first, count) || (count && !file.Read(range.Weights, count * 4ull)))
        return false;
    // Not stored in the file but worked out again: true when every weight is a full one, which
    // includes an empty range. The loop stops at the first partial weight.
    range.Rigid = true;
    for (std::uint32_t k = 0; k < count && range.Rigid; ++k)
        range.Rigid = Y3DBonePolygonModel::IsFullWeight(range.Weights[k]);
    return true;
}

// Must write the fields in the order in which ReadRange takes them.
bool WriteRange(QORFileObject* file, const Y3DBonePolygonModel::Range& range) {
    return WriteAll(file, &range.First, 4) && WriteAll(file, &range.Count, 4) &&
           (range.Count == 0 || WriteAll(file, range.Weights, range.Count * 4ull));
}

// Starts a record, runs the body inside it and ends it: 0, or 1 when any of them failed.
template <class Body>
QORRESULT InBoneRecord(LBTFile* container, const char* identifier, Body body) {
    if (container->DescendRecord(identifier))
        return QOR_FAILURE;
    const bool written = body();
    // AscendRecord stands first in the condition, so a record that was started is ended even when
    // its body failed.
    return container->AscendRecord() || !written ? QOR_FAILURE : QOR_SUCCESS;
}

// Reads `count` new objects into the array; a failing one is deleted and its result returned.
template <class T, class Read> int ReadEach(std::uint32_t count, EPtrArray& into, Read read) {
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* object = new T;
        if (!object)
            return kShort;
        // The object joins the array after it has been read completely. If a later one fails,
        // those already added stay in `into`.
        if (int result = read(*object)) {
            delete object;
            return result;
        }
        // A negative index means the array did not take the object, so it still has to be deleted
        // here.
        if (into.Add(object) < 0) {
            delete object;
            return kShort;
        }
    }
    return kRead;
}

// The 64-byte stored entry: kind, value, three zeros where the runtime pointers are, the
// three words and the parameters.
void EncodeEntry(const Y3DClothEntry& entry, std::uint8_t* bytes) {
    // The fields below fill bytes 0 to 7 and 20 to 63. Bytes 8 to 19 stay zero from this call, so
    // no run-time address gets into the file.
    std::memset(bytes, 0, Y3D_CLOTH_ENTRY_BYTES);
    std::memcpy(bytes, &entry.Kind, 4);
    std::memcpy(bytes + 4, &entry.Value, 4);
    std::memcpy(bytes + 20, entry.Words, 12);
    std::memcpy(bytes + 32, entry.Parameters, 32);
}

Y3DClothEntry DecodeEntry(const std::uint8_t* bytes) {
    // Value initialization leaves the run-time pointers null; bytes 8 to 19 of the stored entry
    // are ignored.
    Y3DClothEntry entry{};
    std::memcpy(&entry.Kind, bytes, 4);
    std::memcpy(&entry.Value, bytes + 4, 4);
    std::memcpy(entry.Words, bytes + 20, 12);
    std::memcpy(entry.Parameters, bytes + 32, 32);
    return entry;
}

} // namespace

// ---- bones

int Y3DBoneJoint::ReadBoneJoint(ByteReader& file, const Y3DPolygonModel& model, unsigned depth) {
    // Reads the bone in the order WriteBoneJoint stores it, then its children recursively. The
    // ranges are checked against the model's present vertex and normal counts, so those lists must
    // be loaded before the bones. The depth limit keeps a deeply nested file from exhausting the
    // stack.
    ClearBone();
    if (depth > Y3D_BONE_MAX_DEPTH || !ReadName(file, Name) || !file.Read(&Pivot, 12) ||
        !ReadRange(file, *this, Vertexes, &Y3DBoneJoint::SetVertexRange, model.GetVertexCount()) ||
        !ReadRange(file, *this, Normals, &Y3DBoneJoint::SetNormalRange, model.GetNormalCount()))
        return kShort;
    std::uint32_t children;
    // Counting each child at its minimum of 36 bytes bounds the number of objects by the size of
    // the record.
    if (!ReadCount(file, children, kSmallestBone))
        return kShort;
    return ReadEach<Y3DBoneJoint>(children, SubJoints, [&](Y3DBoneJoint& child) {
        child.Parent = this;
        return child.ReadBoneJoint(file, model, depth + 1);
    });
}

int Y3DBoneJoint::WriteBoneJoint(QORFileObject* file) const {
    const std::uint32_t children = SubJoints.GetCount();
    bool written = WriteName(file, Name) && WriteAll(file, &Pivot, 12) &&
                   WriteRange(file, Vertexes) && WriteRange(file, Normals) &&
                   WriteAll(file, &children, 4);
    // The nested call returns 0 on success, hence the negation. The first failure stops the
    // remaining siblings.
    for (std::uint32_t i = 0; written && i < children; ++i)
        written = !static_cast<const Y3DBoneJoint*>(SubJoints.GetAt(i))->WriteBoneJoint(file);
    return written ? kRead : kShort;
}

// ---- cloth morphs

int Y3DClothMorph::ReadClothMorph(ByteReader& file) {
    Clear();
    std::uint32_t entries;
    if (!ReadName(file, Name) || !ReadCount(file, entries, Y3D_CLOTH_ENTRY_BYTES))
        return kShort;
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint8_t bytes[Y3D_CLOTH_ENTRY_BYTES];
        // A short read and an entry that AddEntry refuses both end the morph; ReadEach then
        // deletes it.
        if (!file.Read(bytes, sizeof bytes) || AddEntry(DecodeEntry(bytes)))
            return kShort;
    }
    return kRead;
}

int Y3DClothMorph::WriteClothMorph(QORFileObject* file) const {
    const std::uint32_t entries = Entries.GetCount();
    bool written = WriteName(file, Name) && WriteAll(file, &entries, 4);
    for (std::uint32_t i = 0; written && i < entries; ++i) {
        std::uint8_t bytes[Y3D_CLOTH_ENTRY_BYTES];
        // Goes through a byte buffer because the entry in memory holds pointers that must not be
        // saved.
        EncodeEntry(*GetEntry(i), bytes);
        written = WriteAll(file, bytes, sizeof bytes);
    }
    return written ? kRead : kShort;
}

int Y3DBonePolygonModel::Y3DClothMorphModelSet::ReadClothMorphs(ByteReader& file) {
    std::uint32_t morphs;
    if (!ReadCount(file, morphs, kSmallestMorph))
        return kShort;
    // The set is itself the array that receives the morphs, each starting with at least a name
    // length and an entry count.
    return ReadEach<Y3DClothMorph>(
        morphs, *this, [&](Y3DClothMorph& morph) { return morph.ReadClothMorph(file); });
}

int Y3DBonePolygonModel::Y3DClothMorphModelSet::WriteClothMorphs(QORFileObject* file) const {
    const std::uint32_t morphs = GetCount();
    bool written = WriteAll(file, &morphs, 4);
    for (std::uint32_t i = 0; written && i < morphs; ++i)
        written = !GetAt(i)->WriteClothMorph(file);
    return written ? kRead : kShort;
}

// ---- the model's records

QORRESULT Y3DBonePolygonModel::ReadOtherRecord(LBTFile* container, std::uint32_t id0,
                                               std::uint32_t id1) {
    // The two words are laid side by side in memory, so their eight bytes can be compared with the
    // identifier text.
    std::uint8_t id[8];
    std::memcpy(id, &id0, 4);
    std::memcpy(id + 4, &id1, 4);
    // The reader starts from the container's current length and position, which gives ReadCount
    // its limit.
    ByteReader reader(container, container->GetLargeLength(), container->GetLargePosition());
    if (std::memcmp(id, kBoneRecord, 8) == 0)
        return ReadBones(reader);
    if (std::memcmp(id, kClothRecord, 8) == 0)
        return ClothMorphs.ReadClothMorphs(reader) ? QOR_FAILURE : QOR_SUCCESS;
    return Y3DPolygonModel::ReadOtherRecord(container, id0, id1);
}

QORRESULT Y3DBonePolygonModel::ReadModelRecord(LBTFile* container) {
    // Bones already loaded had their ranges checked against the present vertex and normal lists.
    // Replacing those lists could leave ranges outside them, so a model record that follows the
    // bones is refused.
    if (Bones.GetCount())
        return QOR_FAILURE;
    return Y3DPolygonModel::ReadModelRecord(container);
}

QORRESULT Y3DBonePolygonModel::ReadBones(ByteReader& file) {
    std::uint32_t roots;
    if (!ReadCount(file, roots, kSmallestBone))
        return QOR_FAILURE;
    // Reads the root bones; each call descends through its own subtree before the next root
    // begins.
    const int result = ReadEach<Y3DBoneJoint>(
        roots, Bones, [&](Y3DBoneJoint& bone) { return bone.ReadBoneJoint(file, *this); });
    return result ? QOR_FAILURE : QOR_SUCCESS;
}

QORRESULT Y3DBonePolygonModel::WriteOtherRecords(LBTFile* container) {
    // The base class writes its records first, and a failure there ends the whole write.
    if (QORRESULT result = Y3DPolygonModel::WriteOtherRecords(container))
        return result;
    // A model without bones or without cloth morphs gets no record for them, not an empty one.
    if (Bones.GetCount()) {
        const QORRESULT result = InBoneRecord(container, kBoneRecord, [&] {
            const std::uint32_t roots = Bones.GetCount();
            bool written = WriteAll(container, &roots, 4);
            for (std::uint32_t i = 0; written && i < roots; ++i)
                written = !Bones.GetAt(i)->WriteBoneJoint(container);
            return written;
        });
        if (result)
            return result;
    }
    if (ClothMorphs.GetCount())
        return InBoneRecord(container, kClothRecord,
                            [&] { return !ClothMorphs.WriteClothMorphs(container); });
    return QOR_SUCCESS;
}
