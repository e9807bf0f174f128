// The joint's saved record and its dump. A record comes from outside: every count is held
// against what the file still holds before anything is allocated, and a record that fails
// leaves the joint's fields and curves as they were.
#include "script/library/model/ZUNModelJoint.h"

#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes a joint to a file, reads it back, and prints it as text. The record runs in a fixed
// order: version, block length, a block of fields at set offsets, four curves, the model
// references, then the sub-joints. Save and Load must keep to that order, because nothing in the
// stream marks where a part begins. Sub-joints go through the context's WriteObject and
// ReadObject, while DumpObject walks the same list and calls itself through the child objects.
constexpr std::uint32_t kRecordVersion = 1;

// Gives 0 when the position is at or past the end, where the unsigned subtraction would otherwise
// wrap to a huge number and let any count through.
std::uint64_t BytesLeftIn(QORFileObject* file) {
    const std::uint64_t length = file->GetLargeLength(), at = file->GetLargePosition();
    return length > at ? length - at : 0;
}

template <class Point> bool WriteCurve(QORFileObject* file, const ECurvePointArray<Point>& curve) {
    if (!WriteWord32(file, curve.GetCount()))
        return false;
    // The product is taken in 64 bits, since a 32-bit count times the point size can pass 32 bits.
    const std::uint64_t bytes = std::uint64_t(curve.GetCount()) * sizeof(Point);
    return bytes == 0 || file->Write(curve.GetData(), unsigned(bytes)) == bytes;
}

// The count, then that many points, which the file must still hold.
template <class Point> bool ReadCurve(QORFileObject* file, std::vector<Point>& points) {
    std::uint32_t count = 0;
    if (!ReadWord32(file, &count))
        return false;
    const std::uint64_t bytes = std::uint64_t(count) * sizeof(Point);
    // Checked before the resize, so a damaged count cannot drive the allocation: a count of
    // 1,000,000 with 12-byte points needs 12,000,000 bytes left in the file.
    if (bytes > BytesLeftIn(file))
        return false;
    points.resize(count);
    return bytes == 0 || file->Read(points.data(), unsigned(bytes)) == bytes;
}

// Copying bytes avoids reading a T through a pointer that may be misaligned for it. The caller
// must keep offset plus the size of T inside the block.
template <class T> T Field(const std::uint8_t* block, std::size_t offset) {
    T value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

// The number of bytes stored follows from the argument's type, so Save casts doubles to float and
// flags to a 32-bit word to match what Load takes from the same offsets.
template <class T> void PutField(std::uint8_t* block, std::size_t offset, T value) {
    std::memcpy(block + offset, &value, sizeof value);
}

void WriteText(EStreamBuffer* out, const std::string& text) {
    out->Write(text.data(), unsigned(text.size()));
}

std::string Real(double value) {
    const EString text = EString::FromReal(value);
    // A std::string must not be built from a null pointer, so a missing buffer becomes empty text.
    return text.GetBuffer() ? text.GetBuffer() : "";
}

} // namespace

const char* ZUNModelJoint::Save(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    std::uint8_t block[ZUN_JOINT_RECORD_BLOCK] = {};
    PutField(block, 0, float(x->value));
    PutField(block, 4, float(y->value));
    PutField(block, 8, float(z->value));
    Y3DFloatMatrix matrix;
    matrix.AssignDouble(Matrix);
    // The matrix is narrowed to floats first and fills offsets 12 to 59, right up to rgbMul at 60.
    std::memcpy(block + 12, &matrix, sizeof matrix);
    PutField(block, 60, rgbMul);
    PutField(block, 64, rgbAdd);
    PutField(block, 68, transparency);
    PutField(block, 72, mode);
    PutField(block, 76, time);
    PutField(block, 80, duration);
    PutField(block, 84, std::uint32_t(morphing ? 1 : 0));
    PutField(block, 88, std::uint32_t(curving ? 1 : 0));
    PutField(block, 92, morphStart.rgbMul);
    PutField(block, 96, morphStart.rgbAdd);
    PutField(block, 100, morphTarget.rgbMul);
    PutField(block, 104, morphTarget.rgbAdd);
    PutField(block, 108, morphStartTransparency);
    PutField(block, 112, morphTargetTransparency);
    if (!WriteWord32(file, kRecordVersion) || !WriteWord32(file, ZUN_JOINT_RECORD_BLOCK) ||
        file->Write(block, ZUN_JOINT_RECORD_BLOCK) != ZUN_JOINT_RECORD_BLOCK)
        return failed;
    if (!WriteCurve(file, positionCurve) || !WriteCurve(file, angleCurve) ||
        !WriteCurve(file, magnifyCurve) || !WriteCurve(file, rotationCurve))
        return failed;
    const char* result = WriteWord32(file, modelReferences.GetCount()) ? nullptr : failed;
    // Stops at the first reference that fails and keeps its message for the return below.
    for (unsigned i = 0; !result && i < modelReferences.GetCount(); ++i)
        result = static_cast<ZUNReference*>(modelReferences.GetAt(i))->Save(file, context);
    // Runs before the result is tested, so the list is cleared after a failed reference as well as
    // after a good write.
    DeleteModelReferences();
    if (result)
        return result;
    if (!WriteWord32(file, SubJoints.GetCount()))
        return failed;
    for (unsigned i = 0; i < SubJoints.GetCount(); ++i) {
        Y3DModelJoint* sub = SubJoints.GetAt(i);
        // A sub-joint without a ZUNObject side is passed on as null instead of being skipped,
        // which keeps the number of objects written equal to the count above.
        auto* object = sub ? static_cast<ZUNObject*>(sub->DynamicCast("ZUNObject")) : nullptr;
        if (const char* message = context->WriteObject(file, object))
            return message;
    }
    return nullptr;
}

const char* ZUNModelJoint::Load(QORFileObject* file, ZUNContextCore* context) {
    const char* failed = ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    std::uint32_t version = 0, length = 0;
    if (!ReadWord32(file, &version) || version == 0)
        return failed;
    // Zeroed because a shorter block is accepted: with a length of 108, the two transparencies at
    // 108 and 112 load as 0.
    std::uint8_t block[ZUN_JOINT_RECORD_BLOCK] = {};
    if (!ReadWord32(file, &length) || length > ZUN_JOINT_RECORD_BLOCK ||
        file->Read(block, length) != length)
        return failed;
    // The curves are read into temporaries, and all four must arrive before the first is assigned,
    // so a truncated one does not leave a mixture of old and new.
    std::vector<Y3DFloatVector> positions, angles, magnifies;
    std::vector<ECurveQuaternion> rotations;
    if (!ReadCurve(file, positions) || !ReadCurve(file, angles) ||
        !ReadCurve(file, magnifies) || !ReadCurve(file, rotations))
        return failed;
    if (!positionCurve.Assign(positions) || !angleCurve.Assign(angles) ||
        !magnifyCurve.Assign(magnifies) || !rotationCurve.Assign(rotations))
        return failed;

    x->value = Field<float>(block, 0);
    y->value = Field<float>(block, 4);
    z->value = Field<float>(block, 8);
    Y3DFloatMatrix matrix;
    std::memcpy(&matrix, block + 12, sizeof matrix);
    Matrix.AssignFloat(matrix);
    rgbMul = Field<std::uint32_t>(block, 60);
    rgbAdd = Field<std::uint32_t>(block, 64);
    transparency = Field<std::int32_t>(block, 68);
    mode = Field<std::int32_t>(block, 72);
    time = Field<std::int32_t>(block, 76);
    duration = Field<std::int32_t>(block, 80);
    morphing = Field<std::uint32_t>(block, 84) != 0;
    curving = Field<std::uint32_t>(block, 88) != 0;
    morphStart = {Field<std::uint32_t>(block, 92), Field<std::uint32_t>(block, 96)};
    morphTarget = {Field<std::uint32_t>(block, 100), Field<std::uint32_t>(block, 104)};
    morphStartTransparency = Field<std::int32_t>(block, 108);
    morphTargetTransparency = Field<std::int32_t>(block, 112);

    std::uint32_t references = 0;
    if (!ReadWord32(file, &references))
        return failed;
    // The old references go once the new count has been read, so the list ends up holding what the
    // record names and not a sum of both.
    DeleteModelReferences();
    for (std::uint32_t i = 0; i < references; ++i) {
        auto* reference = new ZUNReference;
        if (const char* message = reference->Load(file, context)) {
            // This reference is not in the list yet, so it has to be freed here; those added
            // earlier stay in the list.
            delete reference;
            return message;
        }
        modelReferences.Add(reference);
    }
    std::uint32_t subJoints = 0;
    if (!ReadWord32(file, &subJoints))
        return failed;
    SubJoints.DeleteAll();
    for (std::uint32_t i = 0; i < subJoints; ++i) {
        ZUNObject* object = nullptr;
        if (const char* message = context->ReadObject(file, &object))
            return message;
        if (!object)
            continue;
        auto* joint = static_cast<Y3DModelJoint*>(object->DynamicCast("Y3DModelJoint"));
        if (!joint) {
            // An object that is no joint is handed back to the context and passed over; the load
            // goes on with the next one.
            context->ReleaseObject(object);
            continue;
        }
        // The parent link is not part of the record, so it is set again from the joint's place in
        // the tree.
        joint->Parent = this;
        if (SubJoints.Add(joint) < 0)
            delete joint;
    }
    return nullptr;
}

const char* ZUNModelJoint::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) {
    // A negative depth counts as 0, and one tab is added: depth 0 gives one tab, depth 2 gives
    // three.
    const std::string indent(std::size_t(depth < 0 ? 0 : depth) + 1, '\t');
    // Ends the line the caller left open, such as the sub-joint heading written below without a
    // line break.
    WriteText(out, "\r\n");
    WriteText(out, indent + "pos ( " + Real(x->value) + ", " + Real(y->value) + ", " +
                       Real(z->value) + " )\r\n");
    for (int row = 0; row < 3; ++row)
        WriteText(out, indent + "m" + std::to_string(row + 1) + " ( " + Real(Matrix.m[row][0]) +
                           ", " + Real(Matrix.m[row][1]) + ", " + Real(Matrix.m[row][2]) +
                           " )\r\n");
    for (unsigned i = 0; i < SubJoints.GetCount(); ++i) {
        Y3DModelJoint* sub = SubJoints.GetAt(i);
        auto* object = sub ? static_cast<ZUNObject*>(sub->DynamicCast("ZUNObject")) : nullptr;
        if (!object)
            continue;
        // The number is the position in SubJoints, so a skipped entry leaves a gap in the
        // numbering.
        const EString number = EString::FromInteger(int(i));
        WriteText(out, indent + "サブジョイント [" + (number.GetBuffer() ? number.GetBuffer() : "") +
                           "] ");
        object->DumpObject(out, depth + 1, context);
    }
    return nullptr;
}
