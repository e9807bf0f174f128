// The model file's fuzz walk, shared by its fuzz target and the render tests that replay
// damaged fixtures through it: any bytes are loaded as a bone model; every reference the
// model then holds and every bone's range must lie inside its lists, bending twice must
// leave what bending once did, and a model that loads saves and loads again.
#pragma once

#include "render/Y3DBonePolygonModel.h"
#include "runtime/EMemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace modelfuzz {

// Longer inputs find nothing new and only slow the run.
constexpr std::size_t kMaxInput = 1 << 20;

inline void Require(bool condition) {
    if (!condition)
        std::abort();
}

inline bool Inside(const Y3DFloatVector4* reference, const Y3DFloatVector4* list, unsigned count) {
    const auto at = reinterpret_cast<std::uintptr_t>(reference);
    const auto start = reinterpret_cast<std::uintptr_t>(list);
    return list && at >= start && at < start + std::uintptr_t{count} * 16 && (at - start) % 16 == 0;
}

inline void CheckMesh(const Y3DPolygonModel& model, Y3DMeshPrimitive* mesh) {
    const unsigned n = mesh->VertexCount;
    Require(n == 0 ||
            (Inside(mesh->FirstVertex, model.GetVertexes(), model.GetVertexCount()) &&
             Inside(mesh->FirstVertex + (n - 1), model.GetVertexes(), model.GetVertexCount())));
    const std::uint32_t* section = MeshFaces(mesh);
    const std::uint32_t* face = section + 2;
    for (std::uint32_t f = 0; f < section[1]; ++f) {
        Require(face + 1 <= section + section[0] / 4);
        for (std::uint32_t k = 0; k < face[0]; ++k)
            Require(face[1 + k] < n);
        face += 1 + face[0];
    }
}

inline void CheckReferences(const Y3DPolygonModel& model) {
    auto vertex = [&](const Y3DFloatVector4* v) {
        Require(Inside(v, model.GetVertexes(), model.GetVertexCount()));
    };
    auto normal = [&](const Y3DFloatVector4* v) {
        Require(Inside(v, model.GetNormals(), model.GetNormalCount()) ||
                Inside(v, model.GetImageScales(), model.GetImageScaleCount()));
    };
    for (unsigned i = 0; i < model.GetPrimitiveCount(); ++i) {
        Y3DPrimitive* record = model.GetPrimitive(i);
        switch (ClassifyPrimitive(record->Kind)) {
        case Y3DPrimitiveClass::Polygon:
            for (unsigned k = 0; k < record->VertexCount; ++k) {
                vertex(PolygonEntries(record)[k].Vertex);
                if (record->Kind & Y3D_PRIMITIVE_NORMALS)
                    normal(PolygonEntries(record)[k].Normal);
            }
            break;
        case Y3DPrimitiveClass::Mesh:
            CheckMesh(model, static_cast<Y3DMeshPrimitive*>(record));
            break;
        case Y3DPrimitiveClass::Plane: {
            auto* plane = static_cast<Y3DPlanePrimitive*>(record);
            vertex(plane->Corner), normal(plane->Axes[0]), normal(plane->Axes[1]);
            break;
        }
        case Y3DPrimitiveClass::Sprite:
            vertex(static_cast<Y3DSpritePrimitive*>(record)->Position);
            normal(static_cast<Y3DSpritePrimitive*>(record)->Scale);
            break;
        case Y3DPrimitiveClass::Invalid:
            Require(false);
        }
    }
}

inline void CheckRange(const Y3DBonePolygonModel::Range& range, unsigned count) {
    Require(range.Count == 0 || std::uint64_t{range.First} + range.Count <= count);
}

inline void CheckBone(const Y3DBonePolygonModel& model,
                      const Y3DBonePolygonModel::Y3DBoneJoint& bone) {
    CheckRange(bone.Vertexes, model.GetVertexCount());
    CheckRange(bone.Normals, model.GetNormalCount());
    for (unsigned i = 0; i < bone.SubJoints.GetCount(); ++i)
        CheckBone(model,
                  *static_cast<const Y3DBonePolygonModel::Y3DBoneJoint*>(bone.SubJoints.GetAt(i)));
}

inline void CheckBones(const Y3DBonePolygonModel& model) {
    for (unsigned i = 0; i < model.Bones.GetCount(); ++i)
        CheckBone(model, *model.Bones.GetAt(i));
}

// Bends the model twice: the second bend starts from the same copies as the first.
inline void BendTwice(Y3DBonePolygonModel& model) {
    model.TransformAccordingAsBone();
    const std::vector<Y3DFloatVector4> once(model.GetSourceVertexes(),
                                            model.GetSourceVertexes() + model.GetVertexCount());
    model.TransformAccordingAsBone();
    Require(once.empty() ||
            std::memcmp(once.data(), model.GetSourceVertexes(), once.size() * 16) == 0);
}

// The bytes of a saved model.
inline std::string Saved(Y3DPolygonModel& model) {
    EMemoryFile file;
    Require(file.Create(4096) == QOR_SUCCESS);
    Require(model.SaveModel(&file) == QOR_SUCCESS);
    std::string bytes(file.GetLength(), '\0');
    file.Seek(0, QOR_SEEK_BEGIN);
    Require(file.Read(bytes.data(), unsigned(bytes.size())) == bytes.size());
    return bytes;
}

inline QORRESULT Load(Y3DPolygonModel& model, const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> copy(data, data + size);
    EMemoryFile file;
    file.Attach(copy.data(), unsigned(copy.size()));
    return model.LoadModel(&file);
}

// The load's result.
inline QORRESULT LoadAnyModel(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput)
        return QOR_FAILURE;
    Y3DBonePolygonModel model;
    const QORRESULT result = Load(model, data, size);
    CheckReferences(model);
    CheckBones(model);
    if (result != QOR_SUCCESS)
        return result;
    BendTwice(model);
    const std::string saved = Saved(model);
    Y3DBonePolygonModel again;
    Require(Load(again, reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()) ==
            QOR_SUCCESS);
    CheckReferences(again);
    // Entries of one name swap places at every load; the size stays.
    Require(Saved(again).size() == saved.size());
    return result;
}

} // namespace modelfuzz
