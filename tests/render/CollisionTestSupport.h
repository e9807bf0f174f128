// Primitive records for the collision mesh tests, made by hand over vertex storage that
// never moves.
#pragma once

#include "render/CollisionMesh.h"
#include "render/Y3DPolygonModel.h"

#include <cstdint>
#include <algorithm>
#include <memory>
#include <vector>

namespace collisiontest {

class Primitives {
public:
    // A polygon over the corners; with a normal, kind 0x01 and every corner facing it.
    Y3DPrimitive* Polygon(const std::vector<Y3DFloatVector4>& corners,
                          const Y3DFloatVector4* normal = nullptr) {
        const std::uint32_t n = std::uint32_t(corners.size());
        auto* record = static_cast<Y3DPrimitive*>(
            Allocate(sizeof(Y3DPrimitive) + n * sizeof(Y3DPolygonEntry)));
        *record = Y3DPrimitive{normal ? Y3D_PRIMITIVE_NORMALS : 0u, n, 0, 0, nullptr};
        const Y3DFloatVector4* facing = normal ? Store({*normal}) : nullptr;
        const Y3DFloatVector4* first = Store(corners);
        for (std::uint32_t k = 0; k < n; ++k)
            PolygonEntries(record)[k] = {const_cast<Y3DFloatVector4*>(first + k),
                                         const_cast<Y3DFloatVector4*>(facing),
                                         {0, 0}};
        return record;
    }

    // A mesh over the vertexes with the faces given as vertex numbers.
    Y3DPrimitive* Mesh(const std::vector<Y3DFloatVector4>& vertexes,
                       const std::vector<std::vector<std::uint32_t>>& faces) {
        std::vector<std::uint32_t> section{0, std::uint32_t(faces.size())};
        for (const auto& face : faces) {
            section.push_back(std::uint32_t(face.size()));
            section.insert(section.end(), face.begin(), face.end());
        }
        section[0] = std::uint32_t(section.size() * 4);
        const std::uint32_t n = std::uint32_t(vertexes.size());
        auto* mesh = static_cast<Y3DMeshPrimitive*>(Allocate(MeshRecordSize(n, section[0])));
        *mesh = {};
        mesh->Kind = Y3D_PRIMITIVE_MESH;
        mesh->VertexCount = n;
        mesh->FirstVertex = const_cast<Y3DFloatVector4*>(Store(vertexes));
        std::copy(section.begin(), section.end(), MeshFaces(mesh));
        return mesh;
    }

private:
    void* Allocate(std::size_t bytes) {
        blocks_.emplace_back(new std::uint64_t[(bytes + 7) / 8]());
        return blocks_.back().get();
    }
    const Y3DFloatVector4* Store(const std::vector<Y3DFloatVector4>& vectors) {
        auto* stored = static_cast<Y3DFloatVector4*>(Allocate(vectors.size() * 16));
        std::copy(vectors.begin(), vectors.end(), stored);
        return stored;
    }

    std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
};

// A mesh made for one test and destroyed with it.
struct MeshHandle {
    CollisionMesh* mesh = CreateCollisionMesh();
    ~MeshHandle() { mesh->Destroy(mesh); }
    int Build(const std::vector<Y3DPrimitive*>& list) {
        return mesh->Build(mesh, list.data(), int(list.size()));
    }
};

} // namespace collisiontest
