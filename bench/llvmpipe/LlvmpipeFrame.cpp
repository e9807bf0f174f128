// bench_llvmpipe_frame THREADS FRAMES: llvmpipe draws the polygon renderer's benchmark
// frame with THREADS rasteriser threads and prints the mean wall time of a frame in
// nanoseconds, then the pixels it lit. A process of its own: llvmpipe reads its thread
// count once, when the process makes its first context.
#include "render/LitView.h"
#include "render/PolygonFrameScene.h"
#include "runtime/KMWLibrary.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

namespace {

using namespace framebench;

struct ModelArrays {
    const Y3DFloatVector4* vertexes;
    const Y3DFloatVector4* normals;
    std::vector<GLuint> indexes;
    GLfloat matrix[16];
};

// The joint's transform with z turned round: the GL eye looks down -z.
void EyeMatrix(const Y3DModelJoint& joint, GLfloat* out) {
    for (int row = 0; row < 3; ++row) {
        const float sign = row == 2 ? -1.0f : 1.0f;
        for (int column = 0; column < 3; ++column)
            out[column * 4 + row] = sign * joint.FloatMatrix.m[row][column];
        const float t[3] = {joint.FloatTranslation.x, joint.FloatTranslation.y,
                            joint.FloatTranslation.z};
        out[12 + row] = sign * t[row];
        out[row * 4 + 3] = 0;
    }
    out[15] = 1;
}

ModelArrays ArraysOf(FrameScene& scene, int k) {
    ModelArrays arrays{};
    Y3DPolygonModel& model = scene.models[k];
    auto* mesh = static_cast<Y3DMeshPrimitive*>(model.GetPrimitive(0));
    const std::ptrdiff_t first = mesh->FirstVertex - model.GetVertexes();
    arrays.vertexes = model.GetSourceVertexes() + first;
    arrays.normals = model.GetSourceNormals() + (mesh->FirstNormal - model.GetNormals());
    const std::uint32_t* faces = MeshFaces(mesh);
    for (std::uint32_t f = 0, at = 2; f < faces[1]; ++f, at += 1 + faces[at])
        arrays.indexes.insert(arrays.indexes.end(), faces + at + 1, faces + at + 4);
    scene.joints[k].UpdateTransform();
    EyeMatrix(scene.joints[k], arrays.matrix);
    return arrays;
}

void DrawFrame(const GLCalls& gl, const std::vector<ModelArrays>& models) {
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (const ModelArrays& m : models) {
        gl.glLoadMatrixf(m.matrix);
        gl.glVertexPointer(3, GL_FLOAT, sizeof(Y3DFloatVector4), m.vertexes);
        gl.glNormalPointer(GL_FLOAT, sizeof(Y3DFloatVector4), m.normals);
        gl.glDrawElements(GL_TRIANGLES, GLsizei(m.indexes.size()), GL_UNSIGNED_INT,
                          m.indexes.data());
    }
    gl.glFinish();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    // glibc would hand the top of its heap back after each frame and llvmpipe's buffers fault
    // those pages in again; the renderer's side keeps its heap's pages, so this side does too.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    setenv("LP_NUM_THREADS", argv[1], 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    const int frames = std::max(1, std::atoi(argv[2]));
    kmwInitializeLibrary();
    FrameScene scene;
    std::vector<std::uint32_t> pixels(std::size_t(kWidth) * kHeight);
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!context || !OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, kWidth, kHeight))
        return 1;
    const GLCalls gl;
    benchlight::SetUpLitView(gl, kWidth, kHeight, kWidth / 2 / kFocal, kHeight / 2 / kFocal,
                             kLight);
    // The renderer's surfaces are two-sided: neither side culls a face (GL culls none
    // unless asked).
    gl.glEnableClientState(GL_VERTEX_ARRAY);
    gl.glEnableClientState(GL_NORMAL_ARRAY);
    std::vector<ModelArrays> models;
    for (int k = 0; k < kModels; ++k)
        models.push_back(ArraysOf(scene, k));
    // One untimed frame, as the renderer's side draws one.
    DrawFrame(gl, models);
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f)
        DrawFrame(gl, models);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    std::size_t lit = 0;
    for (std::uint32_t p : pixels)
        lit += (p & 0xFFFFFF) != 0;
    std::printf("%.0f %zu\n", spent.count() / frames, lit);
    OSMesaDestroyContext(context);
    return 0;
}
