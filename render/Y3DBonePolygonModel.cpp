/*
 * Bends a polygon model by its bones. The unbent vertexes and normals are kept in lists of their
 * own, filled after a load and kept up by the commit calls; each bend copies them over the source
 * lists, then every root bone updates its matrices and rewrites its range of those lists in place.
 * Bones therefore act one after another, each on what the earlier ones left. Cloth morphs are
 * updated last; they own their entries and work buffers, which Release and Clear give back.
 */
#include "render/Y3DBonePolygonModel.h"

#include "render/VectorRoutines.h"
#include "runtime/QORHeap.h"

#include <bit>
#include <cstring>

using Y3DBoneJoint = Y3DBonePolygonModel::Y3DBoneJoint;

namespace {

// Transforms go to the work array this many at a time and are used at once: the vector
// routines stream longer outputs past the cache.
constexpr unsigned kChunk = 32;

// Calls chunk(at, n) over [begin, end), n at most kChunk.
template <class Chunk> void InChunks(std::uint32_t begin, std::uint32_t end, Chunk chunk) {
    for (std::uint32_t at = begin; at < end; at += kChunk)
        chunk(at, end - at < kChunk ? end - at : kChunk);
}

// Only the all-zero bit pattern counts. Negative zero has its sign bit set, so it is not skipped
// and goes through Blend with a step of zero.
bool MovesNothing(float weight) {
    return std::bit_cast<std::uint32_t>(weight) == 0;
}

void FreeRange(Y3DBonePolygonModel::Range& range) {
    qorHeapFree(nullptr, range.Weights, 0);
    qorHeapFree(nullptr, range.Work, 0);
    // Clearing the pointers and counts lets ClearBone be followed by the destructor without
    // freeing a block twice.
    range = {};
}

int ResizeRange(Y3DBonePolygonModel::Range& range, std::uint32_t first, std::uint32_t count) {
    if (range.First == first && range.Count == count)
        return 0;
    if (!ResizeHeapArray(range.Weights, range.Count, count) ||
        !ResizeHeapArray(range.Work, range.Count, count))
        return 1;
    range.First = first;
    range.Count = count;
    return 0;
}

// What a bone does to one entry of the list: the vertex transform about the pivot, or the
// rotation alone for normals.
struct BoneTransform {
    const Y3DFloatMatrix* Matrix;
    const Y3DFloatVector* Pivot;       // null for normals
    const Y3DFloatVector* Translation; // T + pivot, null for normals

    // work[k] = transform of list[k], for k in [0, n), n at most kChunk.
    void Into(Y3DFloatVector4* work, const Y3DFloatVector4* list, unsigned n) const {
        if (!Pivot) {
            y3d::TransformVectors(Matrix, work, list, nullptr, int(n));
            return;
        }
        const auto subtract = VectorRoutineTable.SubtractVector.load(std::memory_order_relaxed);
        for (unsigned k = 0; k < n; ++k) {
            // The subtraction works in place, so it runs on a copy in work; the list must keep its
            // old value for Blend.
            work[k] = list[k];
            subtract(AsVector(&work[k]), Pivot);
        }
        // Gives M·(p − pivot) + pivot + T. With pivot (1,0,0), no translation and a matrix that
        // turns x to y, the point (2,0,0) becomes (1,0,0), then (0,1,0), then (1,1,0).
        y3d::TransformVectors(Matrix, work, work, Translation, int(n));
    }
};

// p + w·(transform − p).
void Blend(Y3DFloatVector4& p, const Y3DFloatVector4& transformed, float weight) {
    // Only x, y and z take part, so w of p stays as it was. A coordinate of 2 whose transform is 6
    // moves to 3 at weight 0.25.
    Y3DFloatVector step = *AsVector(&transformed);
    y3d::SubtractVector(&step, AsVector(&p));
    y3d::ScaleVector(&step, weight);
    y3d::AddVector(AsVector(&p), &step);
}

// Runs of entries whose weight is not 0, each transformed at once and then blended.
void ApplyWeighted(const Y3DBonePolygonModel::Range& range, Y3DFloatVector4* list,
                   const BoneTransform& transform) {
    for (std::uint32_t start = 0; start < range.Count;) {
        if (MovesNothing(range.Weights[start])) {
            ++start;
            continue;
        }
        // Weights 0, 0.5, 1, 0, 1 give the runs [1,3) and [4,5), so entries the bone does not move
        // cost no transform.
        std::uint32_t end = start + 1;
        while (end < range.Count && !MovesNothing(range.Weights[end]))
            ++end;
        InChunks(start, end, [&](std::uint32_t at, std::uint32_t n) {
            transform.Into(range.Work + at, list + at, n);
            for (std::uint32_t k = at; k < at + n; ++k) {
                if (Y3DBonePolygonModel::IsFullWeight(range.Weights[k]))
                    list[k] = range.Work[k];
                else
                    Blend(list[k], range.Work[k], range.Weights[k]);
            }
        });
        start = end;
    }
}

// A range that does not lie inside the list (the list shrank since) is left alone.
void ApplyRange(const Y3DBonePolygonModel::Range& range, Y3DFloatVector4* list, unsigned count,
                const BoneTransform& transform) {
    // First is tested before the subtraction, which would otherwise wrap below zero. In a list of
    // 10, a range of 3 from entry 8 fails because 3 exceeds 2.
    if (range.Count == 0 || range.First > count || range.Count > count - range.First)
        return;
    list += range.First;
    // Rigid stands for full weights throughout, so whole chunks are copied back and Weights is not
    // read.
    if (range.Rigid) {
        InChunks(0, range.Count, [&](std::uint32_t at, std::uint32_t n) {
            transform.Into(range.Work + at, list + at, n);
            std::memcpy(list + at, range.Work + at, n * std::size_t{16});
        });
    } else {
        ApplyWeighted(range, list, transform);
    }
}

void CopyList(Y3DFloatVector4* to, unsigned toCount, const Y3DFloatVector4* from,
              unsigned fromCount) {
    const unsigned n = toCount < fromCount ? toCount : fromCount;
    if (n)
        std::memcpy(to, from, n * std::size_t{16});
}

} // namespace

// ---- bones

Y3DBoneJoint::~Y3DBoneJoint() {
    FreeRange(Vertexes);
    FreeRange(Normals);
}

Y3DModelJoint* Y3DBoneJoint::Duplicate() {
    return new Y3DBoneJoint;
}

void Y3DBoneJoint::UpdateTransform() {
    for (unsigned i = 0; i < SubJoints.GetCount(); ++i)
        SubJoints.GetAt(i)->UpdateTransform();
    Y3DModelJoint::UpdateTransform();
}

// Children go first, on entries this bone has not moved yet; this bone then carries their result
// along. That is how a parent moves its children although no matrix is composed, provided its
// range covers their entries too.
void Y3DBoneJoint::ApplyToModel(Y3DPolygonModel* model) {
    for (unsigned i = 0; i < SubJoints.GetCount(); ++i)
        SubJoints.GetAt(i)->TransformModel(model);
    Y3DFloatVector shift = FloatTranslation;
    y3d::AddVector(&shift, &Pivot);
    ApplyRange(Vertexes, model->GetSourceVertexes(), model->GetVertexCount(),
               BoneTransform{&FloatMatrix, &Pivot, &shift});
    ApplyRange(Normals, model->GetSourceNormals(), model->GetNormalCount(),
               BoneTransform{&FloatMatrix, nullptr, nullptr});
}

int Y3DBoneJoint::SetVertexRange(std::uint32_t first, std::uint32_t count) {
    return ResizeRange(Vertexes, first, count);
}

int Y3DBoneJoint::SetNormalRange(std::uint32_t first, std::uint32_t count) {
    return ResizeRange(Normals, first, count);
}

void Y3DBoneJoint::ClearBone() {
    Name = u"";
    FreeRange(Vertexes);
    FreeRange(Normals);
    RemoveAll();
}

// ---- the model

Y3DBonePolygonModel::~Y3DBonePolygonModel() {
    Y3DBonePolygonModel::DeleteModel();
}

QORRESULT Y3DBonePolygonModel::LoadModel(QORFileObject* file) {
    const QORRESULT result = Y3DPolygonModel::LoadModel(file);
    if (result == QOR_SUCCESS) {
        // The sources are copied before any bend, since TransformAccordingAsBone overwrites them.
        CopyList(boneVertexes_, boneVertexCount_, GetSourceVertexes(), GetVertexCount());
        CopyList(boneNormals_, boneNormalCount_, GetSourceNormals(), GetNormalCount());
    }
    return result;
}

void Y3DBonePolygonModel::DeleteModel() {
    ResizeHeapArray(boneVertexes_, boneVertexCount_, 0);
    ResizeHeapArray(boneNormals_, boneNormalCount_, 0);
    boneVertexCount_ = boneNormalCount_ = 0;
    Bones.DeleteAll();
    ClothMorphs.DeleteAll();
    NamedObjects[0].DeleteAll();
    NamedObjects[1].DeleteAll();
    Y3DPolygonModel::DeleteModel();
}

QORRESULT Y3DBonePolygonModel::AllocateVertexes(unsigned n) {
    // The copy is resized first: if that fails, the base list is not touched.
    if (!ResizeHeapArray(boneVertexes_, boneVertexCount_, n))
        return QOR_FAILURE;
    boneVertexCount_ = n;
    return Y3DPolygonModel::AllocateVertexes(n);
}

QORRESULT Y3DBonePolygonModel::AllocateNormals(unsigned n) {
    if (!ResizeHeapArray(boneNormals_, boneNormalCount_, n))
        return QOR_FAILURE;
    boneNormalCount_ = n;
    return Y3DPolygonModel::AllocateNormals(n);
}

void Y3DBonePolygonModel::CommitVertexes(unsigned first, unsigned count) {
    // Committed positions also go into the unbent copy, or the next bend would bring the old ones
    // back. When the two lists differ in length, as after a base allocation that failed, the copy
    // is left alone.
    if (boneVertexCount_ == GetVertexCount())
        CommitVectorRange(boneVertexes_, GetVertexes(), boneVertexCount_, first, count);
    Y3DPolygonModel::CommitVertexes(first, count);
}

void Y3DBonePolygonModel::CommitNormals(unsigned first, unsigned count) {
    if (boneNormalCount_ == GetNormalCount())
        CommitVectorRange(boneNormals_, GetNormals(), boneNormalCount_, first, count);
    Y3DPolygonModel::CommitNormals(first, count);
}

void Y3DBonePolygonModel::TransformAccordingAsBone() {
    // Starting from the unbent lists each time keeps one bend from being added to the last.
    CopyList(GetSourceVertexes(), GetVertexCount(), boneVertexes_, boneVertexCount_);
    CopyList(GetSourceNormals(), GetNormalCount(), boneNormals_, boneNormalCount_);
    for (unsigned i = 0; i < Bones.GetCount(); ++i) {
        Y3DBoneJoint* bone = Bones.GetAt(i);
        bone->UpdateTransform();
        bone->TransformModel(this);
    }
    ClothMorphs.UpdateAll();
}

// ---- cloth morphs

using Y3DClothMorph = Y3DBonePolygonModel::Y3DClothMorph;

Y3DClothMorph::~Y3DClothMorph() {
    Clear();
}

// Stores a heap copy, but its WorkBuffer and Simulation pointers are taken as they are for Release
// to give back, so the caller must let go of both on success. On failure only the copy is freed
// and both stay with the caller.
int Y3DClothMorph::AddEntry(const Y3DClothEntry& entry) {
    auto* copy = static_cast<Y3DClothEntry*>(qorHeapAllocate(nullptr, sizeof entry, 0));
    if (!copy)
        return 1;
    *copy = entry;
    if (Entries.Add(copy) < 0) {
        qorHeapFree(nullptr, copy, 0);
        return 1;
    }
    return 0;
}

void Y3DClothMorph::Update() {
    for (unsigned i = 0; i < Entries.GetCount(); ++i) {
        Y3DClothEntry* entry = GetEntry(i);
        // The buffer's address is passed, so the simulation can put another block there; Release
        // frees whichever it finds.
        if (entry->Kind == Y3D_CLOTH_SIMULATED && entry->Simulation)
            entry->Simulation->Update(entry->Simulation, &entry->WorkBuffer, 1);
    }
}

void Y3DClothMorph::Release() {
    if (Simulation) {
        Simulation->Release(Simulation);
        Simulation = nullptr;
    }
    for (unsigned i = 0; i < Entries.GetCount(); ++i) {
        Y3DClothEntry* entry = GetEntry(i);
        if (entry->Kind == Y3D_CLOTH_SIMULATED && entry->Simulation) {
            entry->Simulation->Release(entry->Simulation);
            entry->Simulation = nullptr;
        }
        qorHeapFree(nullptr, entry->WorkBuffer, 0);
        entry->WorkBuffer = nullptr;
    }
    SecondWord = 0;
}

void Y3DClothMorph::Clear() {
    // Release reads the entries, so it must run before they are freed.
    Release();
    for (unsigned i = 0; i < Entries.GetCount(); ++i)
        qorHeapFree(nullptr, Entries.GetAt(i), 0);
    Entries.RemoveAll();
    Name = u"";
    Buffer.Delete();
    Words[0] = Words[1] = 0;
}

void Y3DBonePolygonModel::Y3DClothMorphModelSet::UpdateAll() {
    for (unsigned i = 0; i < GetCount(); ++i)
        GetAt(i)->Update();
}
