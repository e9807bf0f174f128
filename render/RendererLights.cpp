// Ambient light, directional and point lights and fog, rebuilt from a list of light
// entries. Factors use 256 for 1.0; light colours are clamped to 15 bits so that the
// lighting's 16-bit products cannot overflow.
#include "render/LightingTerms.h"
#include "render/RendererRoutines.h"
#include "runtime/ProcessorSupport.h"

#include <algorithm>
#include <climits>
#include <cmath>

using renderer::AllocateAligned;
using renderer::FreeBlock;

namespace {

using Ext = long double;

constexpr std::int32_t kMaxChannel = 32767;

std::uint32_t KindOf(const RenderLightEntry& entry) {
    return entry.Kind & LightKindMask;
}

// Nearest 16-bit integer, ties to even; out of range and NaN give the integer indefinite
// value, as the processor's own conversion does.
std::int16_t RoundToInt16(Ext value) {
    const Ext rounded = std::nearbyint(value);
    if (!(rounded >= INT16_MIN && rounded <= INT16_MAX))
        return INT16_MIN;
    return static_cast<std::int16_t>(rounded);
}

void AddAmbient(RendererContext* context, const RenderLightEntry& entry, bool scaled) {
    for (int c = 0; c < 3; ++c) {
        std::int32_t amount = entry.Colour[c];
        if (scaled)
            amount = ((amount + 1) * context->AmbientFactors[c]) >> 8;
        context->AmbientSums[c] = static_cast<std::int16_t>(context->AmbientSums[c] + amount);
    }
}

void SetFog(RendererContext* context, const RenderLightEntry& entry) {
    context->FogScale = 256.0f / entry.Value;
    context->FogStart = entry.FogStart;
    for (int c = 0; c < 3; ++c)
        context->FogColour[c] = entry.Colour[c];
}

// Resets ambient and fog, applies the ambient and fog entries, and answers how many
// directional and point lights there are.
void FirstPass(RendererContext* context, std::int32_t count, const RenderLightEntry* entries,
               std::int32_t& directional, std::int32_t& point) {
    std::fill_n(context->AmbientSums, 4, std::int16_t{0});
    context->AmbientFactors[0] = context->AmbientFactors[1] = context->AmbientFactors[2] = 256;
    context->AmbientFactors[3] = 0;
    context->FogScale = 0.0f;
    context->FogStart = 0.0f;
    directional = point = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        const RenderLightEntry& entry = entries[k];
        switch (KindOf(entry)) {
        case LightFog:
            SetFog(context, entry);
            break;
        case LightAmbient:
            AddAmbient(context, entry, false);
            break;
        case LightDirectional:
            ++directional;
            break;
        case LightScaledAmbient:
            AddAmbient(context, entry, true);
            break;
        case LightPoint:
            ++point;
            break;
        default:
            break;
        }
    }
}

Y3DFloatVector Vector3(const Y3DFloatVector4& v) {
    return {v.x, v.y, v.z};
}

void CopyShadowMap(DirectionalLight& light, const ShadowMapBlock& block) {
    light.LightOrigin = Vector3(block.LightOrigin);
    const Ext ax = block.LightAxis.x, ay = block.LightAxis.y, az = block.LightAxis.z;
    const Ext length = std::sqrt(ax * ax + ay * ay + az * az);
    light.LightAxis = {float(ax / length), float(ay / length), float(az / length)};
    light.MapOrigin = Vector3(block.MapOrigin);
    light.MapXAxis = Vector3(block.MapXAxis);
    light.MapYAxis = Vector3(block.MapYAxis);
    light.ShadowImage = block.Image;
    light.DepthBias = block.DepthBias;
    light.SlopeBias = block.SlopeBias;
    const Y3DFloatVector& a = light.LightAxis;
    light.MapDistance = float(Ext(a.x) * (Ext(block.MapOrigin.x) - block.LightOrigin.x) +
                              Ext(a.y) * (Ext(block.MapOrigin.y) - block.LightOrigin.y) +
                              Ext(a.z) * (Ext(block.MapOrigin.z) - block.LightOrigin.z));
}

DirectionalLight MakeDirectional(const RenderLightEntry& entry) {
    DirectionalLight light{};
    const Ext x = entry.Vector.x, y = entry.Vector.y, z = entry.Vector.z;
    const Ext q = 256.0L / std::sqrt(x * x + y * y + z * z);
    const Ext scaled[3] = {x * q, y * q, z * q};
    light.Vector = {float(scaled[0]), float(scaled[1]), float(scaled[2]), 0.0f};
    const lighting::Unit unit = lighting::UnitOf(light.Vector.x, light.Vector.y, light.Vector.z);
    light.UnitVector[0] = unit.x, light.UnitVector[1] = unit.y, light.UnitVector[2] = unit.z;
    const std::int64_t l = RoundToInt(256.0f * entry.Value);
    for (int c = 0; c < 3; ++c) {
        light.Direction[c] = RoundToInt16(scaled[c]);
        const std::int64_t channel = (entry.Colour[c] * l) >> 8;
        light.Colour[c] = static_cast<std::int16_t>(channel >= 0 && channel < kMaxChannel ? channel
                                                    : channel > 0 ? kMaxChannel
                                                                  : 0);
    }
    if ((entry.Kind & LightHasShadowMap) && entry.ShadowMap)
        CopyShadowMap(light, *entry.ShadowMap);
    return light;
}

PointLight MakePoint(const RenderLightEntry& entry) {
    PointLight light{};
    light.Position = entry.Vector;
    light.Brightness = entry.Value;
    for (int c = 0; c < 3; ++c)
        light.Colour[c] = entry.Colour[c];
    return light;
}

} // namespace

namespace renderer {

std::int32_t SetRenderStates(RendererContext* context, QORSTACKHEAP, std::int32_t count,
                             const RenderLightEntry* entries) {
    std::int32_t directional, point;
    FirstPass(context, count, entries, directional, point);
    context->DirectionalCount = context->PointCount = 0;
    FreeBlock(context, context->DirectionalBlock);
    context->DirectionalLights = static_cast<DirectionalLight*>(AllocateAligned(
        context, directional * sizeof(DirectionalLight), context->DirectionalBlock));
    FreeBlock(context, context->PointBlock);
    context->PointLights = static_cast<PointLight*>(
        AllocateAligned(context, point * sizeof(PointLight), context->PointBlock));
    if (!context->DirectionalLights || !context->PointLights)
        return 1;
    for (std::int32_t k = 0; k < count; ++k) {
        const RenderLightEntry& entry = entries[k];
        if (KindOf(entry) == LightDirectional)
            context->DirectionalLights[context->DirectionalCount++] = MakeDirectional(entry);
        else if (KindOf(entry) == LightPoint)
            context->PointLights[context->PointCount++] = MakePoint(entry);
    }
    return 0;
}

} // namespace renderer
