// The sprite's activation: timed changes of its blend degree and colour, its position,
// depth, angle and units, and its 3-D camera, each along a chain of Bezier segments, played
// once, repeatedly or back and forth by the window's tick.
#include "script/library/sprite/ZUNSprite.h"

#include "sprite/EAnimationSprite.h"

#include <algorithm>
#include <cmath>

namespace {

// Bit of the animation flags word that lets activation time pass.
constexpr std::uint32_t kCurvesAdvance = 0x2;

// Turns a degree where 1.0 is full into the sprite's 256-step scale, so 0.5 gives 128. std::lrint
// follows the current rounding mode, by default to nearest with ties to even.
std::int32_t DegreeOf(double value) {
    return std::int32_t(std::lrint(float(value * 256.0)));
}

// With SpriteFixedPoint set the result is 16.16 fixed point, so 1.5 becomes 98304; otherwise it is
// a whole unit, and 2.5 rounds to 2 in the default mode. Callers must pass the flags of the same
// parameter block that receives the value.
std::int32_t Coordinate(float value, std::uint32_t flags) {
    double v = value;
    if (flags & SpriteFixedPoint)
        v *= 65536.0;
    return std::int32_t(std::lrint(v));
}

// A null pointer means "not given" and leaves the present curve in place, whereas an empty vector
// is still assigned.
template <class Point>
void Replace(ECurvePointArray<Point>& curve, const std::vector<Point>* points) {
    if (points)
        curve.Assign(*points);
}

// Takes the handle by reference so that the member itself becomes null: one event is signalled at
// most once, whichever path ends the run. The handle is not closed here.
void SignalAndForget(HANDLE& event) {
    if (event)
        SetEvent(event);
    event = nullptr;
}

} // namespace

// ---- curves ----

void ZUNSprite::SplitActivationCurves(std::int32_t elapsed) {
    // Without a run, or before any time has passed, the curves stay whole. A second setter called
    // before the next tick also stops here, because the first one left activationTime at 0.
    if (activationDuration <= 0 || elapsed <= 0)
        return;
    activationTime = 0;
    // Both values are positive after the check above, so the unsigned casts lose nothing, and the
    // minimum keeps p from exceeding 1.
    const std::uint32_t reached = std::min(std::uint32_t(activationDuration), std::uint32_t(elapsed));
    const double p = double(reached) / double(activationDuration);
    if (blendCurveActive) {
        KeepCurveAfter(blendDegreeCurve, p);
        KeepCurveAfter(colorCurve, p);
    }
    if (moveCurveActive) {
        KeepCurveAfter(positionCurve, p);
        KeepCurveAfter(angleCurve, p);
        KeepCurveAfter(scaleCurve, p);
    }
    if (cameraCurveActive) {
        KeepCurveAfter(cameraPositionCurve, p);
        KeepCurveAfter(cameraGazeCurve, p);
        KeepCurveAfter(cameraAngleCurve, p);
    }
}

int ZUNSprite::SetBlendTarget(std::uint32_t target) {
    if (activationMode == 0) {
        // Turning the blend group off first keeps the split away from the degree curve, which is
        // about to be overwritten.
        blendCurveActive = false;
        SplitActivationCurves(activationTime);
    }
    const double a = GetSpriteTransparency() / 256.0, b = target / 256.0;
    // Four evenly spaced control points make a cubic Bezier segment run linearly. From 64 to a
    // target of 256 they are 0.25, 0.5, 0.75 and 1.0.
    const double line[4] = {a, a + (b - a) / 3.0, b - (b - a) / 3.0, b};
    blendDegreeCurve.Assign(line, 4);
    blendCurveActive = true;
    return 0;
}

int ZUNSprite::SetBlendCurve(const std::vector<double>* degrees,
                             const std::vector<std::uint32_t>* colours) {
    // Only a run played once is cut at its present point; a repeating or back-and-forth run needs
    // its curves whole for the next pass.
    if (activationMode == 0)
        SplitActivationCurves(activationTime);
    Replace(blendDegreeCurve, degrees);
    Replace(colorCurve, colours);
    blendCurveActive = true;
    return 0;
}

int ZUNSprite::SetMoveCurve(const std::vector<Y3DFloatVector>* positions,
                            const std::vector<double>* angles,
                            const std::vector<ECurvePoint2D>* scales) {
    if (activationMode == 0)
        SplitActivationCurves(activationTime);
    Replace(positionCurve, positions);
    Replace(angleCurve, angles);
    Replace(scaleCurve, scales);
    moveCurveActive = true;
    return 0;
}

int ZUNSprite::SetMoveCurveXY(const std::vector<ECurvePoint2D>* positions,
                              const std::vector<double>* angles,
                              const std::vector<ECurvePoint2D>* scales) {
    // Without positions the depth is not needed either, and the null passes on so that an existing
    // position curve stays.
    if (!positions)
        return SetMoveCurve(nullptr, angles, scales);
    // Giving every control point the present depth makes the depth constant along the curve, so
    // the 2-D form can share the 3-D position curve.
    const float depth = GetZOrder();
    std::vector<Y3DFloatVector> points;
    points.reserve(positions->size());
    for (const ECurvePoint2D& p : *positions)
        points.push_back({p.x, p.y, depth});
    return SetMoveCurve(&points, angles, scales);
}

int ZUNSprite::SetCameraCurves(const std::vector<Y3DFloatVector>& positions,
                               const std::vector<Y3DFloatVector>& gazes,
                               const std::vector<double>& angles) {
    if (activationMode == 0)
        SplitActivationCurves(activationTime);
    cameraPositionCurve.Assign(positions);
    cameraGazeCurve.Assign(gazes);
    cameraAngleCurve.Assign(angles);
    cameraCurveActive = true;
    return 0;
}

// ---- running ----

int ZUNSprite::StartActivation(const std::uint32_t* times, std::uint32_t count, HANDLE event,
                               std::int32_t mode) {
    std::uint32_t total = 0;
    // A null times counts as an empty list, which gives a total of 0 and finishes immediately.
    activationSegments.assign(times, times + (times ? count : 0));
    for (const std::uint32_t segment : activationSegments)
        total += segment;
    activationDuration = std::int32_t(total);
    activationEvent = event;
    activationTime = 0;
    activationMode = mode;
    if (total == 0) {
        // FinishActivation does nothing for a duration of 0, so a placeholder of 1 lets it apply
        // the end values and signal the event.
        activationDuration = 1;
        return FinishActivation();
    }
    // With no active curve the run still counts as a plain delay: duration and event are already
    // stored, and in mode 0 AdvanceTime signals the event at the end.
    if (!blendCurveActive && !moveCurveActive && !cameraCurveActive)
        return 0;
    ESpriteParam param;
    GetParameter(&param);
    if (!blendDegreeCurve.IsEmpty()) {
        SetSpriteTransparency(DegreeOf(blendDegreeCurve.Front()));
        // Reads the block again, since SetParameter below would otherwise write back a copy taken
        // before the degree changed.
        GetParameter(&param);
    }
    if (!colorCurve.IsEmpty())
        param.rgbColorParam1 = colorCurve.Front();
    if (!positionCurve.IsEmpty()) {
        const Y3DFloatVector& p = positionCurve.Front();
        param.ptDstPos = {Coordinate(p.x, param.nFlags), Coordinate(p.y, param.nFlags)};
        param.rZOrder = p.z;
    }
    if (!angleCurve.IsEmpty())
        param.rRevAngle = float(angleCurve.Front());
    if (!scaleCurve.IsEmpty()) {
        param.rHorzUnit = scaleCurve.Front().x;
        param.rVertUnit = scaleCurve.Front().y;
    }
    SetParameter(param);
    // At the start the camera is set only when all three curves have points, because the present
    // camera is not read here to fill a gap.
    if (!cameraPositionCurve.IsEmpty() && !cameraGazeCurve.IsEmpty() &&
        !cameraAngleCurve.IsEmpty())
        Set3DViewCamera(cameraPositionCurve.Front(), cameraGazeCurve.Front(),
                        cameraAngleCurve.Front());
    return 0;
}

// Jumps to the last point of each curve that has points, whatever the mode. AdvanceTime ends only
// mode 0 by itself, so this is also a way to bring a repeating run to rest.
int ZUNSprite::FinishActivation() {
    if (activationDuration <= 0)
        return 0;
    if (!blendDegreeCurve.IsEmpty()) {
        SetSpriteTransparency(DegreeOf(blendDegreeCurve.Back()));
        blendDegreeCurve.Clear();
    }
    if (!colorCurve.IsEmpty()) {
        ESpriteParam param;
        GetParameter(&param);
        param.rgbColorParam1 = colorCurve.Back();
        SetParameter(param);
        colorCurve.Clear();
    }
    blendCurveActive = false;

    // A fresh copy is needed here so that the final SetParameter keeps the degree and colour just
    // applied.
    ESpriteParam param;
    GetParameter(&param);
    if (!positionCurve.IsEmpty()) {
        const Y3DFloatVector& p = positionCurve.Back();
        param.ptDstPos = {Coordinate(p.x, param.nFlags), Coordinate(p.y, param.nFlags)};
        param.rZOrder = p.z;
    }
    if (!angleCurve.IsEmpty())
        param.rRevAngle = float(angleCurve.Back());
    if (!scaleCurve.IsEmpty()) {
        param.rHorzUnit = scaleCurve.Back().x;
        param.rVertUnit = scaleCurve.Back().y;
    }
    positionCurve.Clear();
    angleCurve.Clear();
    scaleCurve.Clear();
    SetParameter(param);
    moveCurveActive = false;

    if (!cameraPositionCurve.IsEmpty() || !cameraGazeCurve.IsEmpty() ||
        !cameraAngleCurve.IsEmpty()) {
        // An empty curve keeps the camera's present value for its part.
        Y3DFloatVector eye{}, gaze{};
        double angle = 0.0;
        Get3DViewCamera(&eye, &gaze, &angle);
        if (!cameraPositionCurve.IsEmpty())
            eye = cameraPositionCurve.Back();
        if (!cameraGazeCurve.IsEmpty())
            gaze = cameraGazeCurve.Back();
        if (!cameraAngleCurve.IsEmpty())
            angle = cameraAngleCurve.Back();
        Set3DViewCamera(eye, gaze, angle);
        UpdateRect(nullptr);
    }
    cameraCurveActive = false;

    // Signalled only after the end values are in place, so a thread waiting on the event does not
    // wake to a half-finished sprite.
    SignalAndForget(activationEvent);
    activationDuration = 0;
    activationMode = 0;
    return 0;
}

// Stops the run where it stands: no end values are applied and the curves keep their points. The
// event is signalled all the same, which releases a waiter.
int ZUNSprite::CancelActivationRun() {
    if (activationDuration > 0) {
        activationDuration = 0;
        blendCurveActive = moveCurveActive = cameraCurveActive = false;
        SignalAndForget(activationEvent);
    }
    return 0;
}

std::int32_t ZUNSprite::AdvanceTime(std::uint32_t milliseconds) {
    // The script's timer procedure runs before the activation state is read, so a run it starts or
    // cancels already counts in this tick.
    InvokeProcedure(timerProcedureRef, 0, {std::int32_t(milliseconds)});
    if (activationDuration > 0) {
        const std::int64_t duration = activationDuration;
        // Adding as unsigned avoids signed overflow; a sum past the 32-bit signed range comes out
        // negative and is clamped to 0 further down.
        std::int64_t t = std::int32_t(std::uint32_t(activationTime) + milliseconds);
        activationTime = std::int32_t(t);
        if (activationMode == 1) {
            // Keeps only the place within the current pass: with a duration of 1000, a time of
            // 2300 becomes 300.
            t %= duration;
            activationTime = std::int32_t(t);
        } else if (activationMode == 2) {
            // Even passes run forward and odd ones backward. With a duration of 1000, a time of
            // 1300 gives q = 1 and r = 300, so the curves are read at 700.
            const std::int64_t q = t / duration, r = t % duration;
            if (q % 2 == 0) {
                activationTime = std::int32_t(r);
                t = r;
            } else {
                // The stored time keeps the extra duration so that the next tick still knows it is
                // on the way back; t holds the mirrored place.
                activationTime = std::int32_t(duration + r);
                t = duration - r;
            }
        }
        // A time wrapped below 0 counts from the start.
        t = (GetAnimationFlags() & kCurvesAdvance) ? std::clamp<std::int64_t>(t, 0, duration)
                                                   : duration;
        // Each segment gets an equal share of p, however long it lasts. With lengths 100 and 300,
        // a time of 250 leaves 150 in the second, so p = (150/300 + 1) / 2 = 0.75. While the
        // kCurvesAdvance flag is clear, t equals the duration and p is 1, so a run in mode 0 ends
        // at this tick.
        double p = 0.0;
        if (t >= duration) {
            p = 1.0;
        } else {
            std::int64_t rest = t;
            const auto segments = double(activationSegments.size());
            for (std::size_t i = 0; i < activationSegments.size(); ++i) {
                const std::int64_t length = activationSegments[i];
                // A segment of length 0 never passes this test, so it is skipped and never divided
                // by.
                if (rest < length) {
                    p = (double(rest) / double(length) + double(i)) / segments;
                    break;
                }
                rest -= length;
            }
        }

        if (blendCurveActive) {
            double degree = 0.0;
            if (EvaluateCurve(blendDegreeCurve, p, degree)) {
                const std::int32_t value = DegreeOf(degree);
                // Setting only a changed value spares the sprite needless updates when rounding
                // gives the same degree as before.
                if (value != GetSpriteTransparency())
                    SetSpriteTransparency(value);
            }
            if (!colorCurve.IsEmpty()) {
                ESpriteParam param;
                GetParameter(&param);
                std::uint32_t colour = param.rgbColorParam1;
                if (EvaluateCurve(colorCurve, p, colour) && colour != param.rgbColorParam1) {
                    param.rgbColorParam1 = colour;
                    SetParameter(param);
                }
            }
        }
        if (moveCurveActive) {
            ESpriteParam param;
            GetParameter(&param);
            // The untouched copy in param serves for the comparison below: a move too small to
            // change the rounded coordinates, with the other values equal, sets nothing.
            ESpriteParam next = param;
            Y3DFloatVector point{};
            if (EvaluateCurve(positionCurve, p, point)) {
                next.ptDstPos = {Coordinate(point.x, param.nFlags),
                                 Coordinate(point.y, param.nFlags)};
                next.rZOrder = point.z;
            }
            double angle = 0.0;
            if (EvaluateCurve(angleCurve, p, angle))
                next.rRevAngle = float(angle);
            ECurvePoint2D units{};
            if (EvaluateCurve(scaleCurve, p, units)) {
                next.rHorzUnit = units.x;
                next.rVertUnit = units.y;
            }
            if (next.ptDstPos.x != param.ptDstPos.x || next.ptDstPos.y != param.ptDstPos.y ||
                next.rZOrder != param.rZOrder || next.rRevAngle != param.rRevAngle ||
                next.rHorzUnit != param.rHorzUnit || next.rVertUnit != param.rVertUnit)
                SetParameter(next);
        }
        if (cameraCurveActive) {
            Y3DFloatVector eye{}, gaze{};
            double angle = 0.0;
            // Starting from the present camera lets a part without a usable curve keep its value.
            Get3DViewCamera(&eye, &gaze, &angle);
            // A cubic Bezier segment needs four control points, so a shorter curve is passed over.
            if (cameraPositionCurve.GetCount() > 3)
                EvaluateCurve(cameraPositionCurve, p, eye);
            if (cameraGazeCurve.GetCount() > 3)
                EvaluateCurve(cameraGazeCurve, p, gaze);
            if (cameraAngleCurve.GetCount() > 3)
                EvaluateCurve(cameraAngleCurve, p, angle);
            Set3DViewCamera(eye, gaze, angle);
        }
        // Comes after the values for p = 1 have been applied, so the event announces a sprite
        // already at its end.
        if (activationMode == 0 && t >= duration) {
            SignalAndForget(activationEvent);
            blendCurveActive = moveCurveActive = cameraCurveActive = false;
            activationDuration = 0;
            // The curves are cleared in groups because a braced list of pointers needs one common
            // type. Emptying them keeps a later StartActivation from applying their first points
            // again.
            for (auto* curve : {&blendDegreeCurve, &angleCurve, &cameraAngleCurve})
                curve->Clear();
            for (auto* curve : {&positionCurve, &cameraPositionCurve, &cameraGazeCurve})
                curve->Clear();
            colorCurve.Clear();
            scaleCurve.Clear();
            activationSegments.clear();
        }
    }
    // The frame animation gets the same milliseconds, after the activation has placed the sprite.
    return EAnimationSprite::AdvanceTime(milliseconds);
}
