#include "sprite/Y3DRenderSprite.h"

#include "render/RendererContext.h"

namespace {

constexpr std::uint32_t kNotTraced = 0;
constexpr std::int32_t kWholeBands = 0;

} // namespace

void Y3DRenderSprite::Draw(RendererContext* context) {
    // The server's context has its destination, clip, depth image and projection, but not
    // the lights and view that the polygons were prepared under: lighting per pixel and the
    // near clip of meshes read them while drawing.
    if (RendererContext* own = GetContext(); own && own != context)
        ShareSceneState(context, own);
    DrawPolygons(context, kNotTraced, kWholeBands);
}

std::int32_t Y3DRenderSprite::Render() {
    UpdateRect(nullptr);
    const std::int32_t result = Y3DRenderPolygon::Render();
    if (result != 0)
        return result;
    RendererContext* context = GetContext();
    if (!context) {
        bounds_ = EmptySpriteRect;
        UpdateRect(nullptr);
        return 0;
    }
    const PolygonEntryList& list = GetList(PolygonListKind::Drawable, GetCurrentList());
    const std::int32_t bounded =
        rc::GetPrimitivesBounds(context, &bounds_, list.Items, std::int32_t(list.Count));
    UpdateRect(nullptr);
    return bounded;
}
