// The bone model: a polygon model whose source lists are bent by a tree of bones before
// each frame, from copies of the unbent lists, and which carries cloth morphs. Both travel
// in the model file as the "bonjoint" and "clothmsh" records.
#pragma once

#include "render/Y3DModelJoint.h"
#include "render/Y3DPolygonModel.h"
#include "runtime/EObjArray.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EWideString.h"

#include <bit>
#include <cstdint>

class ByteReader;

// A weight at or above this bit pattern (read as a signed integer) is full: the vertex
// takes its bone transform whole.
constexpr std::int32_t Y3D_BONE_FULL_WEIGHT_BITS = 0x3F7FF000;
// Deeper bone trees are refused when read; reading, updating and applying recurse.
constexpr unsigned Y3D_BONE_MAX_DEPTH = 256;

// A simulation object attached to a cloth morph or entry: a record that starts with its
// release function (and, for entries, its update function).
struct Y3DClothSimulation {
    void (*Release)(Y3DClothSimulation* object);
    void (*Update)(Y3DClothSimulation* object, void** workBuffer, int steps);
};

// The cloth entry kind whose simulation object is updated and released.
constexpr std::uint32_t Y3D_CLOTH_SIMULATED = 0;
constexpr unsigned Y3D_CLOTH_ENTRY_BYTES = 64; // stored form

struct Y3DClothEntry {
    std::uint32_t Kind;
    std::uint32_t Value;
    void* WorkBuffer;               // a library heap block, or null
    Y3DClothSimulation* Simulation; // or null
    std::uint32_t Words[3];
    std::uint8_t Parameters[32];
};

class Y3DBonePolygonModel : public Y3DPolygonModel {
public:
    // The vertexes or normals a bone moves, with a weight for each.
    struct Range {
        std::uint32_t First = 0;
        std::uint32_t Count = 0;
        float* Weights = nullptr;
        Y3DFloatVector4* Work = nullptr; // one vector per entry
        bool Rigid = false;              // every weight full
    };

    class Y3DBoneJoint : public Y3DModelJoint {
    public:
        Y3DBoneJoint() = default;
        ~Y3DBoneJoint() override;
        QOR_DECLARE_CLASS(Y3DBoneJoint, Y3DModelJoint)

        Y3DModelJoint* Duplicate() override;
        // UpdateBones: every child first, then this bone alone (never composed).
        void UpdateTransform() override;
        void ComposeWithParent(const Y3DModelJoint*) override {}
        // ApplyToModel.
        void TransformModel(Y3DPolygonModel* model) override { ApplyToModel(model); }

        void ApplyToModel(Y3DPolygonModel* model);
        // 0, or 1 for a short read, a range outside the model's lists or a tree too deep.
        int ReadBoneJoint(ByteReader& file, const Y3DPolygonModel& model, unsigned depth = 1);
        // 0, or 1 for a short write.
        int WriteBoneJoint(QORFileObject* file) const;
        // 0, or 1 when the arrays cannot be had.
        int SetVertexRange(std::uint32_t first, std::uint32_t count);
        int SetNormalRange(std::uint32_t first, std::uint32_t count);
        void ClearBone();

        EWideString Name;
        Y3DFloatVector Pivot{};
        Range Vertexes;
        Range Normals;
    };

    class Y3DClothMorph : public QORObject {
    public:
        Y3DClothMorph() = default;
        ~Y3DClothMorph() override;
        Y3DClothMorph(const Y3DClothMorph&) = delete;
        Y3DClothMorph& operator=(const Y3DClothMorph&) = delete;
        QOR_DECLARE_CLASS(Y3DClothMorph, QORObject)

        int ReadClothMorph(ByteReader& file);
        int WriteClothMorph(QORFileObject* file) const;
        void Update();
        void Release();
        // Releases and empties the morph.
        void Clear();

        Y3DClothEntry* GetEntry(unsigned index) const {
            return static_cast<Y3DClothEntry*>(Entries.GetAt(index));
        }
        // 0, or 1 when there is no memory; the morph takes the entry.
        int AddEntry(const Y3DClothEntry& entry);

        Y3DClothSimulation* Simulation = nullptr;
        std::uintptr_t SecondWord = 0;
        EWideString Name;
        EPtrArray Entries; // of Y3DClothEntry, on the library heap
        EStreamBuffer Buffer;
        std::uintptr_t Words[2] = {};
    };

    class Y3DClothMorphModelSet : public EObjArray<Y3DClothMorph> {
    public:
        int ReadClothMorphs(ByteReader& file);
        int WriteClothMorphs(QORFileObject* file) const;
        void UpdateAll();
    };

    // A named object of the two lists nothing in the library fills.
    struct NamedObject {
        EWideString Name;
        QORObject* Object = nullptr;
        ~NamedObject() { delete Object; }
    };

    static bool IsFullWeight(float weight) {
        return std::bit_cast<std::int32_t>(weight) >= Y3D_BONE_FULL_WEIGHT_BITS;
    }

    Y3DBonePolygonModel() = default;
    ~Y3DBonePolygonModel() override;
    QOR_DECLARE_CLASS(Y3DBonePolygonModel, Y3DPolygonModel)

    QORRESULT LoadModel(QORFileObject* file) override;
    // Refused (1) after bones were read: it would move the lists under their ranges.
    QORRESULT ReadModelRecord(LBTFile* container) override;
    QORRESULT ReadOtherRecord(LBTFile* container, std::uint32_t id0, std::uint32_t id1) override;
    QORRESULT WriteOtherRecords(LBTFile* container) override;
    void DeleteModel() override;
    QORRESULT AllocateVertexes(unsigned n) override;
    QORRESULT AllocateNormals(unsigned n) override;
    void CommitVertexes(unsigned first, unsigned count) override;
    void CommitNormals(unsigned first, unsigned count) override;
    // Bends the source lists from the bone copies, then updates the cloth.
    virtual void TransformAccordingAsBone();

    Y3DFloatVector4* GetBoneVertexes() const { return boneVertexes_; }
    Y3DFloatVector4* GetBoneNormals() const { return boneNormals_; }

    EObjArray<Y3DBoneJoint> Bones;
    Y3DClothMorphModelSet ClothMorphs;
    EPlainObjArray<NamedObject> NamedObjects[2];

private:
    QORRESULT ReadBones(ByteReader& file);

    unsigned boneVertexCount_ = 0;
    Y3DFloatVector4* boneVertexes_ = nullptr;
    unsigned boneNormalCount_ = 0;
    Y3DFloatVector4* boneNormals_ = nullptr;
};
