// Loading a 200,000-triangle model from a memory file beside Assimp reading the same mesh
// (positions, normals, texture coordinates and triangles) as binary PLY from memory.
#include "render/VectorRoutines.h"
#include "render/Y3DPolygonModel.h"
#include "runtime/EMemoryFile.h"
#include "runtime/KMWLibrary.h"
#include "support/BenchMain.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A grid of 500 x 200 quads: 200,000 triangles over 100,701 vertexes.
constexpr int kColumns = 500;
// AssimpPly compares its face count with the literal 200000, which is 2 * 500 * 200; a change to
// the grid has to change that too.
constexpr int kRows = 200;

// Holds the source arrays and both encodings made from them. The files are built once, before
// timing, so the loops measure reading alone.
struct Mesh {
    std::vector<Y3DFloatVector4> points;
    std::vector<Y3DFloatVector4> normals;
    std::vector<float> uv;
    std::string modelFile;
    std::string ply;
};

// Builds the grid in a model, saves it to a memory file and returns the bytes. The primitive
// handed out through built belongs to the local model, so it must not be read after the return.
std::string SavedModel(Mesh& mesh, Y3DMeshPrimitive*& built) {
    Y3DPolygonModel model;
    Y3DSurfaceAttribute* surface = model.RegisterSurfaceAttribute(0xFFFFFF, 0, 0, {});
    built = model.AddGridMeshPrimitive(surface, kColumns, kRows, 0,
                                       {mesh.points.data(), mesh.normals.data(), mesh.uv.data()});
    EMemoryFile file;
    // Create and SaveModel report failure as nonzero. The order matters: the file must exist
    // before the model is saved into it, and a missing primitive stops both.
    if (!built || file.Create(1 << 20) || model.SaveModel(&file)) {
        std::fprintf(stderr, "the model could not be built\n");
        std::abort();
    }
    std::string bytes(file.GetLength(), '\0');
    // Goes back to the start so that the read takes in the file from its first byte.
    file.Seek(0, QOR_SEEK_BEGIN);
    file.Read(bytes.data(), unsigned(bytes.size()));
    return bytes;
}

std::string Ply(const Mesh& mesh, Y3DMeshPrimitive* built) {
    // The face section's second word is the triangle count; the records start right after it.
    const std::uint32_t faces = MeshFaces(built)[1];
    std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                      std::to_string(mesh.points.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\n"
                      "property float nx\nproperty float ny\nproperty float nz\n"
                      "property float s\nproperty float t\nelement face " +
                      std::to_string(faces) +
                      "\nproperty list uchar int vertex_indices\nend_header\n";
    // The eight floats follow the property order of the header, 32 bytes a vertex. They are copied
    // as they lie in memory, which matches the declared format on a little-endian machine.
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        const float v[8] = {mesh.points[i].x,  mesh.points[i].y,  mesh.points[i].z,
                            mesh.normals[i].x, mesh.normals[i].y, mesh.normals[i].z,
                            mesh.uv[2 * i],    mesh.uv[2 * i + 1]};
        out.append(reinterpret_cast<const char*>(v), sizeof v);
    }
    const std::uint32_t* face = MeshFaces(built) + 2;
    // A record is four words, a corner count and three indexes, so the step of 4 holds only while
    // all faces are triangles.
    for (std::uint32_t f = 0; f < faces; ++f, face += 4) {
        // A PLY face takes 13 bytes: the count as one byte, then the three indexes without the
        // record's own count word.
        out.push_back(char(3));
        out.append(reinterpret_cast<const char*>(face + 1), 12);
    }
    return out;
}

Mesh& TheMesh() {
    static Mesh mesh = [] {
        Mesh m;
        for (int y = 0; y <= kRows; ++y) {
            for (int x = 0; x <= kColumns; ++x) {
                // a runs to 5 and b to 2, both short of a full turn, so this is an open piece of a
                // torus with radii 2 and 1, and no edge meets another.
                const float a = float(x) * 0.01f, b = float(y) * 0.01f;
                m.points.push_back({std::cos(a) * (2 + std::cos(b)),
                                    std::sin(a) * (2 + std::cos(b)), std::sin(b), 0});
                m.normals.push_back(
                    {std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b), 0});
                m.uv.push_back(float(x) / kColumns);
                m.uv.push_back(float(y) / kRows);
            }
        }
        Y3DMeshPrimitive* built = nullptr;
        m.modelFile = SavedModel(m, built);
        // Loading the file back proves it readable before anything is timed, and supplies a live
        // primitive whose faces go into the PLY.
        Y3DPolygonModel again;
        EMemoryFile file;
        file.Attach(m.modelFile.data(), unsigned(m.modelFile.size()));
        if (again.LoadModel(&file)) {
            std::fprintf(stderr, "the model does not load\n");
            std::abort();
        }
        m.ply = Ply(m, static_cast<Y3DMeshPrimitive*>(again.GetPrimitive(0)));
        return m;
    }();
    return mesh;
}

void LoadModelFile(benchmark::State& state) {
    kmwInitializeLibrary();
    Mesh& mesh = TheMesh();
    for (auto _ : state) {
        // Model and file are new in each iteration, so their construction and destruction are part
        // of the measured time.
        Y3DPolygonModel model;
        EMemoryFile file;
        file.Attach(mesh.modelFile.data(), unsigned(mesh.modelFile.size()));
        // LoadModel returns nonzero on failure; the count also catches a load that succeeds
        // without giving the one mesh.
        if (model.LoadModel(&file) || model.GetPrimitiveCount() != 1)
            state.SkipWithError("the model does not load");
        benchmark::DoNotOptimize(model.GetVertexes());
    }
    // Each benchmark counts the bytes of its own format, so compare the times per iteration and
    // not the byte rates.
    state.SetBytesProcessed(state.iterations() * std::int64_t(mesh.modelFile.size()));
}

void AssimpPly(benchmark::State& state) {
    Mesh& mesh = TheMesh();
    for (auto _ : state) {
        // The importer owns the scene it returns, so freeing the mesh falls inside the timed
        // iteration as well.
        Assimp::Importer importer;
        const aiScene* scene =
            importer.ReadFileFromMemory(mesh.ply.data(), mesh.ply.size(), 0, "ply");
        // The flags of 0 ask for no post-processing, and the "ply" hint names the format because a
        // memory block has no file extension.
        if (!scene || scene->mNumMeshes != 1 || scene->mMeshes[0]->mNumFaces != 200000)
            state.SkipWithError("Assimp did not read the mesh");
        benchmark::DoNotOptimize(scene);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(mesh.ply.size()));
}

void RegisterAll() {
    benchmark::RegisterBenchmark("LoadModel/200k-triangles/model-file", LoadModelFile)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LoadModel/200k-triangles/anchor:Assimp-PLY", AssimpPly)
        ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget("LoadModel/200k-triangles", "model-file", 0.5, "<= 0.50 (2x thr)");
}

const int kRegistered = (RegisterAll(), 0);

} // namespace
