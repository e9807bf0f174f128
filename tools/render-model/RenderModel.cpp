// render-model: draws a model file hung under one joint before the camera, lit by one
// directional light, through the threaded polygon renderer into a PPM picture.
//
//   render-model [--size WxH] [--threads MODE] [--set x87|sse] [--turn X,Y,Z]
//                [--distance D] [--claim ROWS] [--trace EFFECTS] MODEL OUT.ppm
//
// MODE is the renderer's thread mode (1: the calling thread, 2: two workers, 0: one a
// processor); ROWS > 0 hands rows out in claims of that many. --trace casts a ray for
// every pixel instead of drawing polygons (SSE set only), with the effects listed, comma
// separated: shadows, reflection, refraction.
#include "image/DAVImageInfo.h"
#include "render/RendererContext.h"
#include "render/Y3DPolygonModel.h"
#include "render/Y3DRenderPolygon.h"
#include "runtime/ERawFile.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "runtime/QORResult.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// WritePicture drops the top byte, so a pixel that nothing covers reaches the file as red 0x20,
// green 0x24, blue 0x28.
constexpr std::uint32_t kBackground = 0xFF202428;
constexpr std::uint32_t kFarDepth = 0x7F000000;
constexpr int kX87Set = KMW_PROCESSOR_MMX;
constexpr int kSSESet = 0x3A;

// The defaults stand for options that are not given. The two paths point into argv and are not
// owned; they stay null until ParseArguments has accepted everything else.
struct Options {
    int width = 480, height = 360;
    std::uint32_t threadMode = 0;
    int processorSet = 0; // detected
    double turn[3] = {30, 20, 0};
    double distance = 3;
    std::int32_t rowsPerClaim = 0;
    bool traced = false;
    std::uint32_t traceFlags = 0;
    const char* model = nullptr;
    const char* output = nullptr;
};

// A comma-separated list of effects into trace flags; false for an unknown one.
bool ParseEffects(const char* list, std::uint32_t& flags) {
    static const struct {
        const char* name;
        std::uint32_t flag;
    } kEffects[] = {{"shadows", TraceShadows},
                    {"reflection", TraceReflections},
                    {"refraction", TraceRefractions}};
    flags = 0;
    const std::string text(list);
    // The bound includes text.size() so that an empty list or a trailing comma yields an empty
    // name, which is refused as unknown. For "shadows,reflection" (18 characters) the names span 0
    // to 7 and 8 to 18, then at becomes 19 and the loop ends. The min turns "no more commas" into
    // the end of the text.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        const std::string name = text.substr(at, end - at);
        bool known = false;
        for (const auto& effect : kEffects)
            if (name == effect.name)
                flags |= effect.flag, known = true;
        if (!known)
            return false;
        at = end + 1;
    }
    return true;
}

// The surface effects that the trace flags ask for, given to every surface.
std::uint32_t TracedSurfaceFlags(std::uint32_t traceFlags) {
    return ((traceFlags & TraceShadows) ? SurfaceReceivesShadow : 0) |
           ((traceFlags & TraceReflections) ? SurfaceReflects : 0) |
           ((traceFlags & TraceRefractions) ? SurfaceRefracts : 0);
}

// False means an unknown name or a refused value. A refused value may already be stored in o,
// which does no harm because main stops on false before it uses the options.
bool ParseOption(Options& o, const char* name, const char* value) {
    if (!std::strcmp(name, "--size"))
        return std::sscanf(value, "%dx%d", &o.width, &o.height) == 2 && o.width > 0 &&
               o.height > 0 && o.width <= 8192 && o.height <= 8192;
    if (!std::strcmp(name, "--threads"))
        return (o.threadMode = std::uint32_t(std::strtoul(value, nullptr, 10))), true;
    if (!std::strcmp(name, "--set")) {
        // Since 0 already means the detected set, -1 marks a name that is neither x87 nor sse.
        o.processorSet = !std::strcmp(value, "x87")   ? kX87Set
                         : !std::strcmp(value, "sse") ? kSSESet
                                                      : -1;
        return o.processorSet >= 0;
    }
    if (!std::strcmp(name, "--turn"))
        return std::sscanf(value, "%lf,%lf,%lf", &o.turn[0], &o.turn[1], &o.turn[2]) == 3;
    if (!std::strcmp(name, "--distance"))
        return (o.distance = std::strtod(value, nullptr)) > 0;
    // ParseEffects clears the flags first, so when --trace is repeated the last list replaces the
    // earlier one instead of adding to it.
    if (!std::strcmp(name, "--trace"))
        return (o.traced = true), ParseEffects(value, o.traceFlags);
    if (!std::strcmp(name, "--claim"))
        return (o.rowsPerClaim = std::int32_t(std::strtol(value, nullptr, 10))) >= 0;
    return false;
}

bool ParseArguments(int argc, char** argv, Options& o) {
    int k = 1;
    // Options come as name and value pairs ahead of the two paths, and the first argument without
    // "--" ends them. For "--size 64x48 MODEL OUT.ppm" argc is 5 and k goes from 1 to 3, which
    // leaves exactly the two paths required below.
    for (; k + 1 < argc && !std::strncmp(argv[k], "--", 2); k += 2)
        if (!ParseOption(o, argv[k], argv[k + 1]))
            return false;
    if (argc - k != 2)
        return false;
    // Primary rays see only what reflection and refraction rays may hit.
    if (o.traced && !(o.traceFlags & (TraceReflections | TraceRefractions))) {
        std::fprintf(stderr, "render-model: --trace needs reflection or refraction: the rays "
                             "see only surfaces those rays can hit\n");
        return false;
    }
    o.model = argv[k];
    o.output = argv[k + 1];
    return true;
}

// Failures are reported here, with the path, so Run only has to return its status.
bool LoadModel(Y3DPolygonModel& model, const char* path) {
    ERawFile file;
    if (file.Open(path, QOR_FILE_READ) != QOR_SUCCESS) {
        std::fprintf(stderr, "render-model: cannot open %s\n", path);
        return false;
    }
    const QORRESULT result = model.LoadModel(&file);
    if (result != QOR_SUCCESS) {
        std::fprintf(stderr, "render-model: %s: %s\n", path, GetErrorMessage(result));
        return false;
    }
    return true;
}

// Depth must start at the far value along with the colour, or leftover contents could decide which
// surfaces show. Both buffers have to be the same size, as Run creates them, because target's
// bounds serve for both.
void Clear(DAVImageBuffer* target, DAVImageBuffer* depth) {
    for (std::int32_t y = 0; y < target->Height; ++y)
        for (std::int32_t x = 0; x < target->Width; ++x) {
            reinterpret_cast<std::uint32_t*>(target->Rows[y])[x] = kBackground;
            reinterpret_cast<std::uint32_t*>(depth->Rows[y])[x] = kFarDepth;
        }
}

void SetLight(Y3DRenderPolygon& renderer) {
    RenderLightEntry light{};
    light.Kind = LightDirectional;
    light.Colour[0] = light.Colour[1] = light.Colour[2] = 255;
    light.Value = 1.0f;
    light.Vector = {0.5f, 0.6f, 0.6f};
    renderer.SetLightEntries(1, &light);
}

// The model drawn into target; 0, or the renderer's failing result.
std::int32_t Draw(const Options& o, Y3DPolygonModel& model, DAVImageBuffer* target,
                  DAVImageBuffer* depth, unsigned& workers) {
    Y3DRenderPolygon renderer;
    // The first two figures are the middle of the picture and the third follows the width alone:
    // 480 x 360 gives 240, 180 and 432. Changing only the height therefore shows more or less of
    // the scene without scaling the model.
    const ProjectionRecord projection{float(o.width) * 0.5f, float(o.height) * 0.5f,
                                      float(o.width) * 0.9f};
    const std::int32_t attached =
        renderer.Initialize(target, nullptr, depth, &projection, Y3D_DEFAULT_STACK_HEAP_SIZE,
                            Y3D_DEFAULT_LIST_CAPACITY, o.threadMode);
    // On this path workers keeps the caller's 0 and nothing has been drawn.
    if (attached != 0)
        return attached;
    workers = renderer.GetWorkerCount();
    // The joint refers to the caller's model by address, so both must stay alive until
    // DrawPolygons returns.
    Y3DModelJoint joint;
    joint.Models.Add(&model);
    // Turns about different axes do not commute, so changing this order would change what the same
    // --turn shows.
    joint.RevolveOnX(o.turn[0]);
    joint.RevolveOnY(o.turn[1]);
    joint.RevolveOnZ(o.turn[2]);
    joint.Translation = {0, 0, o.distance};
    // Tracing takes the parameters, the surface flags and the switch here, and also the second
    // argument of DrawPolygons below; these have to agree.
    if (o.traced) {
        // Shadows and rays reach a few model sizes; each hit is shaded again twice.
        const TraceParameters parameters{o.traceFlags, 8, 8, 2, 0, 0};
        rc::SetTraceParameters(renderer.GetContext(), &parameters);
        rc::SetRenderFlags(renderer.GetContext(), TracedSurfaceFlags(o.traceFlags));
        renderer.TracingSwitch = 1;
    }
    SetLight(renderer);
    // Every thread mode except the calling-thread one passes true here, matching the mode given to
    // Initialize.
    renderer.BeginRendering(o.threadMode != Y3D_THREADS_CALLING_ONLY, 0);
    renderer.AddModel(&joint, nullptr, 0, 1, 0);
    renderer.Render();
    return renderer.DrawPolygons(nullptr, o.traced ? 1 : 0, o.rowsPerClaim);
}

bool WritePicture(const char* path, const DAVImageBuffer* target) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out)
        return false;
    // In a binary PPM this header is followed directly by three bytes a pixel, with 255 as the
    // largest value and no padding between rows.
    std::fprintf(out, "P6\n%d %d\n255\n", target->Width, target->Height);
    std::string row(std::size_t(target->Width) * 3, '\0');
    for (std::int32_t y = 0; y < target->Height; ++y) {
        const std::uint8_t* pixels = target->Rows[y];
        for (std::int32_t x = 0; x < target->Width; ++x)
            for (int c = 0; c < 3; ++c)
                row[std::size_t(x) * 3 + c] = char(pixels[x * 4 + 2 - c]);
        std::fwrite(row.data(), 1, row.size(), out);
    }
    // Closing writes out what is still buffered, so an error that shows only then also makes the
    // result false.
    return std::fclose(out) == 0;
}

int Run(const Options& o) {
    Y3DPolygonModel model;
    if (!LoadModel(model, o.model))
        return 1;
    DAVImageBuffer* target = CreateImageBuffer(0, o.width, o.height, 32, 0);
    DAVImageBuffer* depth = CreateImageBuffer(0, o.width, o.height, 32, 0);
    // Status starts as failure and becomes 0 only after the picture is written, so a buffer that
    // could not be created also ends in 1.
    int status = 1;
    unsigned workers = 0;
    if (target && depth) {
        Clear(target, depth);
        const std::int32_t drawn = Draw(o, model, target, depth, workers);
        if (drawn != 0)
            std::fprintf(stderr, "render-model: drawing failed (%d)\n", int(drawn));
        else if (!WritePicture(o.output, target))
            std::fprintf(stderr, "render-model: cannot write %s\n", o.output);
        else
            status = 0;
    }
    if (status == 0)
        std::printf("render-model: wrote %s (%d x %d, %u workers)\n", o.output, o.width, o.height,
                    workers);
    ReleaseImageBuffer(target);
    ReleaseImageBuffer(depth);
    return status;
}

} // namespace

// The exit status is 2 for arguments that cannot be used, 1 when loading, drawing or writing
// fails, and 0 once the picture is written.
int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: render-model [--size WxH] [--threads MODE] [--set x87|sse] "
            "[--turn X,Y,Z] [--distance D] [--claim ROWS] [--trace EFFECTS] MODEL OUT.ppm\n");
        return 2;
    }
    kmwInitializeLibrary();
    if (options.processorSet)
        kmwEnableProcessorType(options.processorSet);
    // This has to follow the selection above, because the path may come from --set or, without it,
    // from detection. A --trace run with --set x87 ends here.
    if (options.traced && EnabledRenderPath() != RenderPath::SSE) {
        std::fprintf(stderr, "render-model: --trace needs the SSE set\n");
        kmwCloseLibrary();
        return 2;
    }
    // The model and the renderer are locals of Run and Draw, so they are destroyed before the
    // library is closed.
    const int status = Run(options);
    kmwCloseLibrary();
    return status;
}
