// The joint's activation: quaternions and matrices, the curves set by scripts, and the
// start, step and end of a timed run over the joint's tree.
#include "script/library/model/ZUNModelJoint.h"

#include <algorithm>
#include <cmath>

namespace {

// Runs a joint's timed activation. Scripts first store curves, which raises a flag per part; the
// start then puts the joint on the first points, each step blends every flagged part at the
// elapsed share of the duration, and the end applies the last points and clears the flags.
// Orientation is built in a fixed order: the rotation curve writes the matrix first, and the angle
// and magnify curves then build on it or on identity. Steps, finishing and the running test walk
// down the sub-joints, while a start of non-zero length concerns this joint alone.
constexpr double kSignThreshold = 1e-10;
// Below this length the division is left out, so an all-zero quaternion stays zero instead of
// turning into NaN.
constexpr double kLengthThreshold = 1e-32;

Y3DDoubleVector Widen(const Y3DFloatVector& v) {
    return {double(v.x), double(v.y), double(v.z)};
}

void MatrixOfQuaternion(const ECurveQuaternion& q, Y3DDoubleMatrix& out) {
    QuaternionToMatrix(q.q0, q.q1, q.q2, q.q3, out);
}

// One request per 64 bytes: 128 bytes ask at offsets 0 and 64.
void PrefetchBytes(const void* start, std::size_t bytes) {
    const auto* p = static_cast<const char*>(start);
    for (std::size_t offset = 0; offset < bytes; offset += 64)
        __builtin_prefetch(p + offset);
}

} // namespace

// The result is scaled by the squared length of the quaternion: (2, 0, 0, 0) gives 4 on the
// diagonal. A caller that wants a pure rotation must normalise first, as the activation step does.
void QuaternionToMatrix(double q0, double q1, double q2, double q3, Y3DDoubleMatrix& out) {
    const double s0 = q0 * q0, s1 = q1 * q1, s2 = q2 * q2, s3 = q3 * q3;
    out.m[0][0] = s0 + s1 - s2 - s3;
    out.m[0][1] = 2.0 * (q1 * q2 - q0 * q3);
    out.m[0][2] = 2.0 * (q0 * q2 + q1 * q3);
    out.m[1][0] = 2.0 * (q0 * q3 + q1 * q2);
    out.m[1][1] = s0 - s1 + s2 - s3;
    out.m[1][2] = 2.0 * (q2 * q3 - q0 * q1);
    out.m[2][0] = 2.0 * (q1 * q3 - q0 * q2);
    out.m[2][1] = 2.0 * (q0 * q1 + q2 * q3);
    out.m[2][2] = s0 - s1 - s2 + s3;
}

// The diagonal gives the squares of the four components, the other elements their signs. A quarter
// turn about Z has diagonal 0, 0, 1, so the squares are 0.5, 0, 0, 0.5; m[1][0] - m[0][1] is 2, so
// q3 stays positive at about 0.707.
void MatrixToQuaternion(const Y3DDoubleMatrix& matrix, double q[4]) {
    const auto& m = matrix.m;
    q[0] = (m[0][0] + m[1][1] + m[2][2] + 1.0) / 4.0;
    q[1] = (m[0][0] - m[1][1] - m[2][2] + 1.0) / 4.0;
    q[2] = (m[1][1] - m[0][0] - m[2][2] + 1.0) / 4.0;
    q[3] = (m[2][2] - m[0][0] - m[1][1] + 1.0) / 4.0;
    // Rounding can push a square slightly below zero, and its root would be NaN.
    for (int i = 0; i < 4; ++i)
        q[i] = std::sqrt(q[i] < 0.0 ? 0.0 : q[i]);
    // For a rotation these differences are 4*q0*q1, 4*q0*q2 and 4*q0*q3. Since q and -q are the
    // same rotation, q0 may be kept positive, and each difference then carries its component's
    // sign.
    if (q[0] >= kSignThreshold) {
        if (m[2][1] - m[1][2] < 0.0)
            q[1] = -q[1];
        if (m[0][2] - m[2][0] < 0.0)
            q[2] = -q[2];
        if (m[1][0] - m[0][1] < 0.0)
            q[3] = -q[3];
    } else if (q[1] >= kSignThreshold) {
        // At a half turn q0 vanishes and the differences with it, so the signs come from the sums
        // 4*q1*q2 and 4*q1*q3, with q1 kept positive.
        q[0] = 0.0;
        if (m[0][1] + m[1][0] < 0.0)
            q[2] = -q[2];
        if (m[0][2] + m[2][0] < 0.0)
            q[3] = -q[3];
    } else {
        // A half turn about an axis without an x part: only 4*q2*q3 is left to give a sign, with
        // q2 kept positive.
        q[0] = q[1] = 0.0;
        if (m[1][2] + m[2][1] < 0.0)
            q[3] = -q[3];
    }
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length >= kLengthThreshold)
        for (int i = 0; i < 4; ++i)
            q[i] /= length;
}

// ---- curves ----

bool ZUNModelJoint::SetCurves(const Y3DFloatVector* positionPoints, std::uint32_t positionCount,
                              const Y3DFloatVector* anglePoints, std::uint32_t angleCount,
                              const Y3DFloatVector* magnifyPoints, std::uint32_t magnifyCount) {
    bool stored = positionCurve.Assign(positionPoints, positionPoints ? positionCount : 0);
    // The call stands left of the && so that this curve is replaced even when an earlier one
    // failed.
    stored = angleCurve.Assign(anglePoints, anglePoints ? angleCount : 0) && stored;
    stored = magnifyCurve.Assign(magnifyPoints, magnifyPoints ? magnifyCount : 0) && stored;
    curving = true;
    return stored;
}

bool ZUNModelJoint::SetRotationCurve(const ECurveQuaternion* points, std::uint32_t count) {
    const bool stored = rotationCurve.Assign(points, points ? count : 0);
    rotating = true;
    return stored;
}

// The points given (null: that curve is passed over) move and turn the joint: the position,
// then the orientation from identity (unless already set) turned about Z, Y and X, then the
// magnification.
static void ApplyPoints(ZUNModelJoint& joint, const Y3DFloatVector* position,
                        const Y3DFloatVector* angle, const Y3DFloatVector* magnify,
                        bool matrixSet) {
    if (position)
        joint.SetPosition(position->x, position->y, position->z);
    // The turns and the magnification build on what the matrix holds, so without this reset they
    // would pile up from step to step. A position curve alone leaves the orientation untouched.
    if (!matrixSet && (angle || magnify))
        joint.Matrix.SetIdentity();
    if (angle) {
        joint.RevolveOnZ(angle->z);
        joint.RevolveOnY(angle->y);
        joint.RevolveOnX(angle->x);
    }
    if (magnify)
        joint.Matrix.MagnifyByVector(Widen(*magnify));
}

// The flags decide what a run does, so a duration with no part flagged moves nothing. Taking the
// first points here puts the joint in place before the first step.
void ZUNModelJoint::StartActivation(std::int32_t newDuration, std::int32_t newMode) {
    mode = newMode;
    duration = newDuration;
    time = 0;
    if (newDuration == 0) {
        // A run of no length ends at once, this joint's as well as its sub-joints'.
        CompleteOwnActivation();
        // The duration is already 0 here, so this call passes over the joint itself and only
        // reaches the sub-joints.
        FinishActivation();
        return;
    }
    bool matrixSet = false;
    // An empty rotation curve leaves matrixSet false, so the angle curve still starts from
    // identity.
    if (rotating && !rotationCurve.IsEmpty()) {
        MatrixOfQuaternion(rotationCurve.Front(), Matrix);
        matrixSet = true;
    }
    if (curving)
        ApplyPoints(*this, positionCurve.IsEmpty() ? nullptr : &positionCurve.Front(),
                    angleCurve.IsEmpty() ? nullptr : &angleCurve.Front(),
                    magnifyCurve.IsEmpty() ? nullptr : &magnifyCurve.Front(), matrixSet);
}

void ZUNModelJoint::CompleteOwnActivation() {
    if (morphing) {
        SetColorAttributeValue(&morphTarget);
        transparency = morphTargetTransparency;
        morphing = false;
    }
    bool matrixSet = false;
    if (rotating) {
        if (!rotationCurve.IsEmpty()) {
            MatrixOfQuaternion(rotationCurve.Back(), Matrix);
            matrixSet = true;
        }
        rotating = false;
    }
    if (curving) {
        ApplyPoints(*this, positionCurve.IsEmpty() ? nullptr : &positionCurve.Back(),
                    angleCurve.IsEmpty() ? nullptr : &angleCurve.Back(),
                    magnifyCurve.IsEmpty() ? nullptr : &magnifyCurve.Back(), matrixSet);
        curving = false;
    }
    duration = 0;
    mode = 0;
}

// A joint without a run keeps its flagged curves for a later start. Its sub-joints are visited all
// the same, since each has a duration of its own.
void ZUNModelJoint::FinishActivation() {
    if (duration > 0)
        CompleteOwnActivation();
    for (unsigned i = 0; i < SubJoints.GetCount(); ++i)
        if (ZUNModelJoint* joint = FromEngine(SubJoints.GetAt(i)))
            joint->FinishActivation();
}

// Modes 1 and 2 never finish by themselves, so such a run answers true until it is flushed or
// replaced.
bool ZUNModelJoint::IsActivationRunning() const {
    if (duration != 0 && (morphing || curving || rotating))
        return true;
    for (unsigned i = 0; i < SubJoints.GetCount(); ++i)
        if (const ZUNModelJoint* joint = FromEngine(SubJoints.GetAt(i)))
            if (joint->IsActivationRunning())
                return true;
    return false;
}

bool ZUNModelJoint::AdvanceActivation(std::int32_t elapsed) {
    bool changed = false;
    if (duration != 0 && (morphing || curving || rotating)) {
        // In 64 bits: twice the duration and the sums stay exact.
        const std::int64_t d = duration;
        const std::int64_t t = std::int64_t(time) + elapsed;
        std::int64_t used = t;
        bool finished = false;
        time = std::int32_t(t);
        // Reaching the duration exactly still counts as inside the run: with 100, a step to 100
        // shows the end, and only a later step beyond it finishes or wraps.
        if (d < t) {
            if (mode == 1) {
                // Starts over with the remainder kept: duration 100 and t 250 give 50, so no time
                // is lost at the wrap.
                used = t % d;
                time = std::int32_t(used);
            } else if (mode == 2) {
                // There and back within twice the duration: with 100, t 130 keeps time at 130 but
                // uses 70, and t 250 gives 50 for both.
                const std::int64_t r = t % (2 * d);
                time = std::int32_t(r);
                used = r > d ? 2 * d - r : r;
            } else {
                used = d;
                finished = true;
            }
        }
        if (morphing) {
            // Outside 0..256 only in a state no run reaches (a loaded record's, say).
            const auto f = std::int32_t(std::clamp<std::int64_t>(used * 256 / d, 0, 256));
            // The weights add up to 256: at 25 of 100, f is 64 and the start colour weighs 192.
            const std::uint32_t mul = AddPackedColors(ScalePackedColor(morphStart.rgbMul, 256 - f),
                                                      ScalePackedColor(morphTarget.rgbMul, f));
            const std::uint32_t add = AddPackedColors(ScalePackedColor(morphStart.rgbAdd, 256 - f),
                                                      ScalePackedColor(morphTarget.rgbAdd, f));
            const std::int64_t mixed = std::int64_t(morphStartTransparency) * (256 - f) +
                                       std::int64_t(morphTargetTransparency) * f;
            // Dividing by 256 drops the fraction: from 0 to 100 at f 64 the sum is 6400, which
            // gives 25.
            const auto degree = std::int32_t(std::uint32_t(mixed) >> 8);
            if (mul != rgbMul || add != rgbAdd || degree != transparency) {
                rgbMul = mul;
                rgbAdd = add;
                transparency = degree;
                changed = true;
            }
        }
        ECurveSegmentCache at(double(used) / double(d));
        bool matrixSet = false;
        if (rotating) {
            ECurveQuaternion blend{};
            // A curve too short for a blend keeps the joint's orientation.
            if (at.Evaluate(rotationCurve, blend)) {
                // A blend need not have unit length, and QuaternionToMatrix would turn the
                // difference into a scale.
                double q[4] = {blend.q0, blend.q1, blend.q2, blend.q3};
                const double length =
                    std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                if (length >= kLengthThreshold)
                    for (double& component : q)
                        component /= length;
                QuaternionToMatrix(q[0], q[1], q[2], q[3], Matrix);
                changed = true;
            }
            // Set even without a blend, or ApplyPoints would reset the kept orientation to
            // identity.
            matrixSet = true;
        }
        if (curving) {
            // A curve too short for the segment reached keeps its value.
            Y3DFloatVector points[3]{};
            bool have[3] = {false, false, false};
            const ECurvePointArray<Y3DFloatVector>* curves[3] = {&positionCurve, &angleCurve,
                                                                 &magnifyCurve};
            for (int i = 0; i < 3; ++i)
                if (!curves[i]->IsEmpty())
                    have[i] = at.Evaluate(*curves[i], points[i]);
            ApplyPoints(*this, have[0] ? &points[0] : nullptr, have[1] ? &points[1] : nullptr,
                        have[2] ? &points[2] : nullptr, matrixSet);
            changed = true;
        }
        // Cleared only after all parts have used the end position, so the last step still lands on
        // it.
        if (finished) {
            morphing = curving = rotating = false;
            duration = 0;
        }
    }
    // A tree's joints lie apart in memory: the step asks for the joint after next and the
    // next one's curves while it works on this one.
    const unsigned count = SubJoints.GetCount();
    ZUNModelJoint* next = count ? FromEngine(SubJoints.GetAt(0)) : nullptr;
    for (unsigned i = 0; i < count; ++i) {
        ZUNModelJoint* joint = next;
        if (i + 2 < count)
            PrefetchBytes(SubJoints.GetAt(i + 2), sizeof(ZUNModelJoint));
        next = i + 1 < count ? FromEngine(SubJoints.GetAt(i + 1)) : nullptr;
        if (next)
            next->PrefetchActivation();
        if (joint && joint->AdvanceActivation(elapsed))
            changed = true;
    }
    return changed;
}

void ZUNModelJoint::PrefetchActivation() const {
    for (const void* data : {static_cast<const void*>(positionCurve.GetData()),
                             static_cast<const void*>(angleCurve.GetData()),
                             static_cast<const void*>(magnifyCurve.GetData()),
                             static_cast<const void*>(rotationCurve.GetData())})
        if (data)
            PrefetchBytes(data, 128);
    for (const ZUNReal* real : {x, y, z})
        PrefetchBytes(real, 64);
}
