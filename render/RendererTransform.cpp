// The model transform and the inverse view matrix. The x87 path keeps the model matrix by
// rows and sums in extended precision; the SSE path keeps it by columns and works in
// single precision, two vectors a step.
#include "render/RendererRoutines.h"
#include "render/VectorRoutineSets.h"

namespace {

float ScaleOf(const Y3DFloatVector* scale, int j) {
    if (!scale)
        return 1.0f;
    return j == 0 ? scale->x : j == 1 ? scale->y : scale->z;
}

// Element (i, j) of the scaled matrix lands at (i, j) by rows or (j, i) by columns.
void StoreModelTransform(RendererContext* context, const Y3DFloatMatrix* matrix,
                         const Y3DFloatVector* translation, const Y3DFloatVector* scale,
                         bool byColumns) {
    Y3DFloatMatrix& m = context->ModelMatrix;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float value = matrix->m[i][j] * ScaleOf(scale, j);
            (byColumns ? m.m[j][i] : m.m[i][j]) = value;
        }
        m.m[i][3] = 0.0f;
    }
    context->ModelTranslation = translation ? *translation : Y3DFloatVector{0, 0, 0};
}

} // namespace

namespace renderer_x87 {

std::int32_t SetModelTransform(RendererContext* context, const Y3DFloatMatrix* matrix,
                               const Y3DFloatVector* translation, const Y3DFloatVector* scale) {
    StoreModelTransform(context, matrix, translation, scale, false);
    return 0;
}

std::int32_t TransformVertices(RendererContext* context, Y3DFloatVector4* dst,
                               const Y3DFloatVector4* src, std::int32_t count) {
    y3d_x87::TransformVectors(&context->ModelMatrix, dst, src, &context->ModelTranslation, count);
    return 0;
}

} // namespace renderer_x87

namespace renderer_sse {

std::int32_t SetModelTransform(RendererContext* context, const Y3DFloatMatrix* matrix,
                               const Y3DFloatVector* translation, const Y3DFloatVector* scale) {
    StoreModelTransform(context, matrix, translation, scale, true);
    return 0;
}

std::int32_t TransformVertices(RendererContext* context, Y3DFloatVector4* dst,
                               const Y3DFloatVector4* src, std::int32_t count) {
    y3d_sse::TransformByColumns(&context->ModelMatrix, dst, src, &context->ModelTranslation, count);
    return 0;
}

} // namespace renderer_sse

namespace renderer {

// The inverse by cofactors, in extended precision, each element rounded once. A singular
// matrix is not refused: its inverse is what the division gives.
std::int32_t SetMatrix(RendererContext* context, const Y3DFloatMatrix* matrix,
                       const EnvironmentRecord* environment) {
    if (environment)
        context->Environment = *environment;
    if (!matrix)
        return 0;
    using Ext = long double;
    auto m = [matrix](int i, int j) { return Ext(matrix->m[i][j]); };
    const Ext c00 = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    const Ext c10 = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    const Ext c20 = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    const Ext d = m(0, 0) * c00 + m(0, 1) * c10 + m(0, 2) * c20;
    const Ext rows[3][3] = {
        {c00, m(2, 1) * m(0, 2) - m(2, 2) * m(0, 1), m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1)},
        {c10, m(2, 2) * m(0, 0) - m(2, 0) * m(0, 2), m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2)},
        {c20, m(2, 0) * m(0, 1) - m(2, 1) * m(0, 0), m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0)}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            context->InverseView.m[i][j] = static_cast<float>(rows[i][j] / d);
        context->InverseView.m[i][3] = 0.0f;
    }
    return 0;
}

} // namespace renderer
