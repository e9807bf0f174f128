// Collecting primitives: joints composed with their parents, models transformed into view
// space (on the calling thread, or as jobs on the workers inside a threaded pass), their
// primitives prepared, clipped and appended to the current lists; and the lights.
#include "render/RenderPrimitive.h"
#include "render/VectorRoutines.h"
#include "render/Y3DPolygonModel.h"
#include "render/Y3DRenderPolygon.h"

#include <algorithm>

namespace {

// Only the low byte of recurse counts as the switch, so 0x100 reads as off and 0x101 as on.
constexpr unsigned kLowByte = 0xFF;
// Render flags that ask for traced effects.
constexpr std::uint32_t kTracedRenderFlags = 0x70;
// Flags of PrepareTracePrimitive: the primitive casts no shadow, is hit by no ray.
constexpr std::uint32_t kNoShadowCaster = 0x02;
// With both bits set, a primitive goes to no trace list and can only be drawn.
constexpr std::uint32_t kNoRayTarget = 0x04;

} // namespace

// A joint is composed before its sub-joints are visited, because each of them composes with its
// own parent's result. When the call starts in the middle of a tree, the parent's transform is
// used as it stands, since only the joint passed in is updated here. A root joint composes with
// the view point, which is what brings the whole tree into view space.
std::int32_t Y3DRenderPolygon::AddModel(Y3DModelJoint* joint, const Y3DColor* colour,
                                        std::int32_t transparency, std::uint32_t recurse,
                                        std::uint32_t mask) {
    if (!joint)
        return 0;
    joint->UpdateTransform();
    joint->ComposeWithParent(joint->Parent ? joint->Parent : &ViewPoint);
    // The pass mask only adds bits: 0x1 with a pass mask of 0x4 gives 0x5. The merged value goes
    // down the recursion, where adding the same bits again changes nothing.
    mask |= passMask_;
    // Without a context (before Initialize) nothing can be prepared.
    for (unsigned i = 0; context_ && i < joint->Models.GetCount(); ++i) {
        Y3DPolygonModel* model = joint->Models.GetAt(i);
        if (!model)
            continue;
        // Even in a threaded pass the joints are composed here, on the calling thread; only the
        // work on vertices, normals and primitives moves to the workers.
        if (threadedPass_) {
            QueueModelJob(joint, model, colour, transparency, mask);
        } else {
            // The transform writes into the model's own lists, so its primitives must be collected
            // before the same model is transformed again for another joint.
            joint->TransformModel(model);
            EmitPrimitives(context_, stackHeap_, model, colour, transparency, mask);
        }
    }
    if (recurse & kLowByte) {
        for (unsigned i = 0; i < joint->SubJoints.GetCount(); ++i)
            if (Y3DModelJoint* sub = joint->SubJoints.GetAt(i))
                AddModel(sub, colour, transparency, recurse, mask);
    }
    return 0;
}

namespace {

void FillJob(RenderJob& job, const Y3DModelJoint* joint, Y3DPolygonModel* model,
             const Y3DColor* colour, std::int32_t transparency, std::uint32_t mask) {
    job.Matrix = joint->FloatMatrix;
    job.Translation = joint->FloatTranslation;
    job.Model = model;
    job.Transparency = transparency;
    job.Mask = mask;
    if (colour) {
        // The colour is copied because the caller's may be gone by the time a worker runs the job.
        // Colour then points into this very job, so a filled job must not be copied or moved by
        // value.
        job.ColourCopy = *colour;
        job.Colour = &job.ColourCopy;
    }
}

} // namespace

// Once added, the job belongs to the queue until TakeJob hands it to a thread, and ProcessJobs
// deletes it.
void Y3DRenderPolygon::QueueModelJob(const Y3DModelJoint* joint, Y3DPolygonModel* model,
                                     const Y3DColor* colour, std::int32_t transparency,
                                     std::uint32_t mask) {
    auto* job = new RenderJob;
    if (job) {
        FillJob(*job, joint, model, colour, transparency, mask);
        QORScopedLock hold(lock_);
        if (jobs_.Add(job) >= 0) {
            // Set under the same lock as the add, so that a TakeJob emptying the queue cannot
            // reset the event after this job went in.
            jobsEvent_.Set();
            return;
        }
    }
    delete job;
    // Without room for the job the calling thread does it now.
    RenderJob local;
    FillJob(local, joint, model, colour, transparency, mask);
    ProcessJob(local, context_, stackHeap_);
}

// Takes the oldest job, or returns null when the queue is empty; the caller must delete what it
// gets.
RenderJob* Y3DRenderPolygon::TakeJob() {
    QORScopedLock hold(lock_);
    auto* job = jobs_.GetAt(0);
    if (!job)
        return nullptr;
    jobs_.RemoveAt(0);
    // The event stays set while jobs remain, so other waiting workers are still let through to
    // take them.
    if (jobs_.GetCount() == 0)
        jobsEvent_.Reset();
    return job;
}

// The model stays locked from its transform until its last primitive is collected: the
// transformed lists are the model's, and another job for the same model writes them too.
void Y3DRenderPolygon::ProcessJob(const RenderJob& job, RendererContext* context,
                                  QORSTACKHEAP stackHeap) {
    Y3DPolygonModel* model = job.Model;
    // The order of locks is the model's first, then lock_ inside Append. Calling this with lock_
    // held would reverse that order and could deadlock two threads.
    QORScopedLock hold(model->Lock);
    if (model->GetVertexCount())
        y3d::TransformVectors(&job.Matrix, model->GetVertexes(), model->GetSourceVertexes(),
                              &job.Translation, int(model->GetVertexCount()));
    // Normals are directions, so they get the matrix without the translation.
    if (model->GetNormalCount())
        y3d::TransformVectors(&job.Matrix, model->GetNormals(), model->GetSourceNormals(), nullptr,
                              int(model->GetNormalCount()));
    EmitPrimitives(context, stackHeap, model, job.Colour, job.Transparency, job.Mask);
}

void Y3DRenderPolygon::ProcessJobs(RendererContext* context, QORSTACKHEAP stackHeap) {
    while (RenderJob* job = TakeJob()) {
        ProcessJob(*job, context, stackHeap);
        delete job;
    }
}

void Y3DRenderPolygon::RunJobs(RenderWorker& worker) {
    if (!worker.StackHeap)
        return;
    const HANDLE events[2] = {endEvent_.GetHandle(), jobsEvent_.GetHandle()};
    // The end event stands first because the wait reports the lowest signalled index: with both
    // set, the loop ends even if jobs are still queued. A worker that wakes to find the queue
    // already emptied by others simply waits again.
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
        ProcessJobs(worker.Context, worker.StackHeap);
}

void Y3DRenderPolygon::Append(PolygonListKind kind, RenderPrimitive* primitive) {
    // Growing the list can replace Items, so the whole append needs the lock while several threads
    // collect. The order of entries from different threads is then not fixed.
    if (threadedPass_) {
        QORScopedLock hold(lock_);
        List(kind).Append(listHeap_, primitive);
    } else {
        List(kind).Append(listHeap_, primitive);
    }
}

// One primitive can enter two lists. Flags of 0 put it in Trace1 and in Trace2 or Trace3, while
// 0x02 leaves out Trace1 alone.
void Y3DRenderPolygon::EmitTraced(RenderPrimitive* primitive, std::uint32_t flags) {
    if (!(flags & kNoShadowCaster))
        Append(PolygonListKind::Trace1, primitive);
    if (!(flags & kNoRayTarget))
        Append(primitive->SurfaceFlags & Y3D_TRACE_BACKGROUND ? PolygonListKind::Trace3
                                                              : PolygonListKind::Trace2,
               primitive);
}

RenderPrimitive* Y3DRenderPolygon::PrepareOne(RendererContext* context, QORSTACKHEAP stackHeap,
                                              const Y3DPrimitive* primitive, bool traced) {
    if (!traced)
        return rc::PreparePrimitive(context, stackHeap, primitive);
    std::uint32_t flags = 0;
    RenderPrimitive* prepared = rc::PrepareTracePrimitive(context, stackHeap, primitive, &flags);
    // The trace lists get the primitive before the caller clips it, so one outside the view can
    // still cast a shadow or be hit by a ray.
    if (prepared)
        EmitTraced(prepared, flags);
    return prepared;
}

void Y3DRenderPolygon::EmitPrimitives(RendererContext* context, QORSTACKHEAP stackHeap,
                                      Y3DPolygonModel* model, const Y3DColor* colour,
                                      std::int32_t transparency, std::uint32_t mask) {
    // Tracing needs both the renderer's switch and at least one of the context's traced render
    // flags.
    const bool traced = TracingSwitch && (rc::GetRenderFlags(context) & kTracedRenderFlags);
    const bool modulate = colour || transparency != 0;
    const auto emit = [&](RenderPrimitive* prepared) {
        // A null primitive, or one for which the modulation returns nonzero, is dropped from
        // drawing. With no colour and zero transparency the modulation is skipped altogether.
        if (prepared && !(modulate && rc::ModulatePrimitive(context, prepared, colour,
                                                            std::uint32_t(transparency)) != 0))
            Append(PolygonListKind::Drawable, prepared);
    };
    // Untraced primitives go through in runs, which light neighbours of a surface together.
    constexpr int kRun = 16;
    const Y3DPrimitive* run[kRun];
    RenderPrimitive* prepared[kRun];
    int held = 0;
    // Entries of prepared may come back null, which emit passes over. Resetting held is what lets
    // the same two arrays serve the next run.
    const auto flush = [&] {
        rc::PrepareAndProject(context, stackHeap, run, held, prepared);
        std::for_each(prepared, prepared + held, emit);
        held = 0;
    };
    for (unsigned i = 0; i < model->GetPrimitiveCount(); ++i) {
        const Y3DPrimitive* primitive = model->GetPrimitive(i);
        // A primitive without a surface has no flags to test and is therefore kept whatever the
        // mask.
        if (!primitive || (primitive->Surface && (primitive->Surface->nShadingFlags & mask)))
            continue;
        if (!traced) {
            run[held++] = primitive;
            if (held == kRun)
                flush();
            continue;
        }
        RenderPrimitive* p = PrepareOne(context, stackHeap, primitive, traced);
        // A primitive clipped away here is not drawn but stays in the trace lists it has already
        // entered.
        emit(p ? rc::ClipAndProject(context, stackHeap, p) : nullptr);
    }
    // The last run is usually partial: 40 accepted primitives go through as 16, 16 and 8.
    if (held > 0)
        flush();
}

// Takes a single primitive with no joint transform and no mask test, and enters it in no trace
// list, whatever the tracing switch says.
std::int32_t Y3DRenderPolygon::AddPrimitive(const Y3DPrimitive* primitive, const Y3DColor* colour,
                                            std::int32_t transparency) {
    if (!context_ || !primitive)
        return 0;
    RenderPrimitive* prepared = rc::PreparePrimitive(context_, stackHeap_, primitive);
    if (prepared)
        prepared = rc::ClipAndProject(context_, stackHeap_, prepared);
    // Job threads of an open threaded pass append to the same list.
    if (prepared &&
        rc::ModulatePrimitive(context_, prepared, colour, std::uint32_t(transparency)) == 0)
        Append(PolygonListKind::Drawable, prepared);
    return 0;
}

// ---- lights

void Y3DRenderPolygon::FreeLightArrays() {
    if (lightCopies_)
        qorHeapFree(nullptr, lightCopies_, 0);
    if (shadowBlocks_)
        qorHeapFree(nullptr, shadowBlocks_, 0);
    // Cleared so that a repeated call frees nothing twice and ReserveLightArrays can test both
    // pointers.
    lightCopies_ = nullptr;
    shadowBlocks_ = nullptr;
}

// Gives both arrays or neither. The old contents are lost, which is fine because SetLightEntries
// refills every entry it uses.
bool Y3DRenderPolygon::ReserveLightArrays(std::int32_t count) {
    FreeLightArrays();
    const std::uint64_t n = std::uint64_t(count);
    // The product is formed in 64 bits, so that a large count is refused here instead of wrapping
    // to a small allocation.
    if (n * sizeof(ShadowMapBlock) > 0x7FFFFFFF)
        return false;
    lightCopies_ = static_cast<RenderLightEntry*>(
        qorHeapAllocate(nullptr, unsigned(n * sizeof(RenderLightEntry)), 0));
    shadowBlocks_ = static_cast<ShadowMapBlock*>(
        qorHeapAllocate(nullptr, unsigned(n * sizeof(ShadowMapBlock)), 0));
    if (lightCopies_ && shadowBlocks_)
        return true;
    FreeLightArrays();
    return false;
}

namespace {

void Turn(const Y3DModelJoint& view, Y3DFloatVector* v) {
    y3d::TransformVector(&view.FloatMatrix, v);
}

void TurnAndMove(const Y3DModelJoint& view, Y3DFloatVector* v) {
    y3d::TransformVector(&view.FloatMatrix, v);
    y3d::AddVector(v, &view.FloatTranslation);
}

} // namespace

// Directions are turned, positions turned and moved into view space; a shadow map's block
// is copied (the caller's stays as it is).
void Y3DRenderPolygon::TurnLight(std::int32_t index) {
    RenderLightEntry& light = lightCopies_[index];
    switch (light.Kind & LightKindMask) {
    case LightDirectional:
        Turn(ViewPoint, &light.Vector);
        if ((light.Kind & LightHasShadowMap) && light.ShadowMap) {
            ShadowMapBlock& block = shadowBlocks_[index];
            // The block is copied before the light is pointed at the copy, since light.ShadowMap
            // still names the caller's block here. From then on the light refers to shadowBlocks_,
            // which must live as long as the light copies are in use.
            block = *light.ShadowMap;
            light.ShadowMap = &block;
            TurnAndMove(ViewPoint, AsVector(&block.LightOrigin));
            Turn(ViewPoint, AsVector(&block.LightAxis));
            TurnAndMove(ViewPoint, AsVector(&block.MapOrigin));
            Turn(ViewPoint, AsVector(&block.MapXAxis));
            Turn(ViewPoint, AsVector(&block.MapYAxis));
        } else {
            // Flag and pointer are cleared together, so a directional light has either both or
            // neither.
            light.ShadowMap = nullptr;
            light.Kind &= ~LightHasShadowMap;
        }
        break;
    case LightPoint:
        TurnAndMove(ViewPoint, &light.Vector);
        break;
    default:
        break;
    }
}

std::int32_t Y3DRenderPolygon::SetLightEntries(std::int32_t count,
                                               const RenderLightEntry* entries) {
    // Job workers' contexts share the light arrays about to be replaced.
    if (passOpen_)
        EndRendering();
    // An open pass has already been ended by now, even when the arguments are refused.
    if (!context_ || count < 0 || (count > 0 && !entries))
        return Y3D_RENDER_INVALID;
    // The comparison is with the last count, not the size once reserved: after 8 lights and then
    // 3, asking for 6 allocates again, while going from 8 to 3 reuses the arrays.
    if (count > lightCount_ && !ReserveLightArrays(count)) {
        // The arrays are gone after a failed reservation, so the count must be 0 for the next call
        // with lights to reserve them anew.
        lightCount_ = 0;
        return Y3D_RENDER_FAILED;
    }
    lightCount_ = count;
    for (std::int32_t i = 0; i < count; ++i) {
        lightCopies_[i] = entries[i];
        TurnLight(i);
    }
    return rc::SetRenderStates(context_, stackHeap_, count, lightCopies_);
}
