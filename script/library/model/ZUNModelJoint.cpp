// The joint as a script object: construction with its position structure, copies and
// assignment, elements, the model references around a save, and adding the tree to a
// renderer.
#include "script/library/model/ZUNModelJoint.h"

#include "render/Y3DPolygonModel.h"
#include "render/Y3DRenderPolygon.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"

ZUNStrTagArray* ZUNModelJoint::g_MemberTable = nullptr;

namespace {

constexpr char kBadAssignment[] = "ModelJoint への不正な代入操作です。";
constexpr char kNoOperator[] = "ModelJoint の定義されていない演算子です。";
constexpr char kNoComparison[] = "ModelJoint の定義されていない比較です。";
constexpr char kIndexOutOfRange[] = "ModelJoint のサブジョイントの指標が範囲外です。";

// The program's Vector when it declares one with three Real members, else a plain structure
// of that name with three new Reals.
ZUNStructure* MakePosition(ZUNReal** x, ZUNReal** y, ZUNReal** z) {
    // All three members must be Reals; one missing or of another type rejects the whole structure.
    if (ZUNContext* context = GetGlobalContext()) {
        if (ZUNStructure* made = context->CreateStructureObject(u"Vector")) {
            *x = DynamicCastToReal(made->GetMember(u"x"));
            *y = DynamicCastToReal(made->GetMember(u"y"));
            *z = DynamicCastToReal(made->GetMember(u"z"));
            if (*x && *y && *z)
                return made;
            // A Vector without three Reals cannot carry a position.
            delete made;
        }
    }
    // The three pointers are all set anew here, since a rejected Vector may have left some of them
    // pointing into the structure just deleted.
    auto* plain = new ZUNStructure;
    plain->typeName = u"Vector";
    *x = new ZUNReal(0.0);
    *y = new ZUNReal(0.0);
    *z = new ZUNReal(0.0);
    plain->AddMember(u"x", *x);
    plain->AddMember(u"y", *y);
    plain->AddMember(u"z", *z);
    return plain;
}

// Recurses through the whole subtree and skips empty slots. The Parent of the joint passed in is
// not touched, so the top of a copied tree stays attached wherever it was.
void SetParents(Y3DModelJoint& joint) {
    for (unsigned i = 0; i < joint.SubJoints.GetCount(); ++i)
        if (Y3DModelJoint* sub = joint.SubJoints.GetAt(i)) {
            sub->Parent = &joint;
            SetParents(*sub);
        }
}

} // namespace

ZUNModelJoint::ZUNModelJoint() {
    position = MakePosition(&x, &y, &z);
}

ZUNModelJoint::~ZUNModelJoint() {
    // Only the structure is deleted; x, y and z are never deleted on their own and must not be
    // used after this.
    delete position;
    positionCurve.Clear();
    angleCurve.Clear();
    magnifyCurve.Clear();
    rotationCurve.Clear();
    DeleteModelReferences();
}

ZUNObject* ZUNModelJoint::Create(ZUNContext*) {
    return new ZUNModelJoint;
}

// Null for a null joint and for an engine joint that is not a script joint; callers use that
// answer to tell the two kinds apart.
ZUNModelJoint* ZUNModelJoint::FromEngine(Y3DModelJoint* joint) {
    return joint ? static_cast<ZUNModelJoint*>(joint->DynamicCast("ZUNModelJoint")) : nullptr;
}

double ZUNModelJoint::GetX() const {
    return x->value;
}
double ZUNModelJoint::GetY() const {
    return y->value;
}
double ZUNModelJoint::GetZ() const {
    return z->value;
}

// Writes the Reals as well as Translation, because UpdateTransform derives Translation from the
// Reals again and would overwrite a value set there alone.
void ZUNModelJoint::SetPosition(double px, double py, double pz) {
    x->value = px;
    y->value = py;
    z->value = pz;
    Translation = {px, py, pz};
}

// ---- copies and assignment ----

ZUNObject* ZUNModelJoint::DuplicateObject() {
    auto* copy = new ZUNModelJoint;
    copy->CopyJoint(*this);
    return copy;
}

// Returns a new joint of this class with nothing copied into it, unlike DuplicateObject, which
// fills its copy through CopyJoint.
Y3DModelJoint* ZUNModelJoint::DuplicateJoint() {
    return new ZUNModelJoint;
}

void ZUNModelJoint::CopyJoint(const Y3DModelJoint& source) {
    // The cast only satisfies FromEngine's parameter; the source is just read. Values go into the
    // existing Reals, so the position structure and the pointers to its members stay the same.
    if (ZUNModelJoint* joint = FromEngine(const_cast<Y3DModelJoint*>(&source))) {
        x->value = joint->x->value;
        y->value = joint->y->value;
        z->value = joint->z->value;
    }
    CopyFrom(source);
    // The engine's copies hang below no joint; the renderer places a joint from its parent,
    // so every copy is hung below the joint that holds it.
    SetParents(*this);
}

// Assigning a joint to itself changes nothing and succeeds; a source that is not a joint gets the
// error text.
const char* ZUNModelJoint::Move(ZUNContextCore* context, ZUNObject* source) {
    return context->ApplyToReached(source, kBadAssignment, [&](ZUNObject* reached) {
        ZUNModelJoint* other = DynamicCastToModelJoint(reached);
        if (!other)
            return kBadAssignment;
        if (other != this) {
            // While bound to another joint, an assignment passes only translation and matrix on to
            // that one, and this object's own fields and subjoints stay as they are.
            if (boundJoint) {
                boundJoint->Translation = other->Translation;
                boundJoint->Matrix = other->Matrix;
            } else {
                CopyJoint(*other);
            }
        }
        // The cast gives both returns of the lambda the same type; a bare nullptr would make its
        // return type ambiguous.
        return static_cast<const char*>(nullptr);
    });
}

// A joint has no operators: this, Operate and Compare answer with an error text whatever the
// operand, and Compare leaves its result unwritten.
const char* ZUNModelJoint::UnaryOperate(ZUNContextCore*, int) {
    return kNoOperator;
}

const char* ZUNModelJoint::Operate(ZUNContextCore*, int, ZUNObject*) {
    return kNoOperator;
}

const char* ZUNModelJoint::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return kNoComparison;
}

// ---- elements ----

const char* ZUNModelJoint::GetElementIndex(int* index, int subscript) {
    *index = subscript;
    // The unsigned cast lets one comparison refuse negatives too: -1 becomes 4294967295. An empty
    // slot is refused like an index past the end, though the index has been stored by then.
    if (unsigned(subscript) < SubJoints.GetCount() && SubJoints.GetAt(unsigned(subscript)))
        return nullptr;
    return kIndexOutOfRange;
}

ZUNObject* ZUNModelJoint::GetElementAt(int index) {
    // -1 is the index RelinkChildren gives the position structure; subjoints use their slot
    // numbers from 0.
    if (index == -1)
        return position;
    if (index < 0 || unsigned(index) >= SubJoints.GetCount())
        return nullptr;
    return FromEngine(SubJoints.GetAt(unsigned(index)));
}

// ---- colour ----

void ZUNModelJoint::SetColorAttributeValue(const Y3DColor* colour) {
    // Without a colour the pair becomes neutral, which AddToRenderer recognises as plain.
    rgbMul = colour ? colour->rgbMul : 0xFFFFFF;
    rgbAdd = colour ? colour->rgbAdd : 0;
}

void ZUNModelJoint::StartColorMorphing(const Y3DColor* target, std::int32_t targetTransparency) {
    // Starts from the current values, so a morph begun during another continues from the colour
    // reached. A null target keeps the colour and changes only the transparency.
    morphStart = {rgbMul, rgbAdd};
    morphStartTransparency = transparency;
    morphTarget = target ? *target : Y3DColor{rgbMul, rgbAdd};
    morphTargetTransparency = targetTransparency;
    morphing = true;
}

// ---- the engine joint ----

void ZUNModelJoint::UpdateTransform() {
    // Picks up what a script wrote into the Reals, before the base class update runs. Each value
    // is rounded to single precision: 0.1 becomes about 0.1000000015.
    Translation = {double(float(x->value)), double(float(y->value)), double(float(z->value))};
    Y3DModelJoint::UpdateTransform();
}

std::int32_t ZUNModelJoint::AddToRenderer(Y3DRenderPolygon* renderer) {
    const Y3DColor pair{rgbMul, rgbAdd};
    // The colour channels alone decide; the top byte is not looked at.
    const bool plain = (rgbMul & 0xFFFFFF) == 0xFFFFFF && (rgbAdd & 0xFFFFFF) == 0;
    // Null stands for the neutral colour; otherwise the pointer refers to a local and is good only
    // during this call.
    const Y3DColor* colour = plain ? nullptr : &pair;
    std::int32_t result = renderer->AddModel(this, colour, transparency, 0, 0);
    for (unsigned i = 0; i < SubJoints.GetCount(); ++i) {
        Y3DModelJoint* sub = SubJoints.GetAt(i);
        if (!sub)
            continue;
        std::int32_t answer;
        // A script joint adds itself and its subtree with its own colour and transparency; a plain
        // engine joint is added with those of this joint.
        if (ZUNModelJoint* joint = FromEngine(sub))
            answer = joint->AddToRenderer(renderer);
        else
            answer = renderer->AddModel(sub, colour, transparency, 0, 0);
        // A failure does not stop the remaining joints, and the last non-zero answer is returned:
        // 0, 3, 0, 5 gives 5.
        if (answer != 0)
            result = answer;
    }
    return result;
}

// ---- references of the model list ----

void ZUNModelJoint::DeleteModelReferences() {
    for (unsigned i = 0; i < modelReferences.GetCount(); ++i)
        delete static_cast<ZUNReference*>(modelReferences.GetAt(i));
    // Emptying the list after the deletes leaves no dangling pointers, so a repeated call finds
    // nothing to delete.
    modelReferences.RemoveAll();
}

void ZUNModelJoint::RelinkChildren() {
    position->parent = this;
    position->indexInParent = -1;
    position->RelinkChildren();
    // Dropping the earlier references first keeps a second call from listing each model twice.
    DeleteModelReferences();
    for (unsigned i = 0; i < Models.GetCount(); ++i) {
        Y3DPolygonModel* model = Models.GetAt(i);
        auto* object = model ? static_cast<ZUNObject*>(model->DynamicCast("ZUNObject")) : nullptr;
        // Empty slots and models that are not script objects get no reference, so the list can be
        // shorter than Models.
        if (!object)
            continue;
        auto* reference = new ZUNReference;
        reference->SetReferent(object, nullptr);
        modelReferences.Add(reference);
    }
    for (unsigned i = 0; i < SubJoints.GetCount(); ++i)
        if (ZUNModelJoint* joint = FromEngine(SubJoints.GetAt(i))) {
            joint->parent = this;
            // The slot number itself, gaps included, so that GetElementAt finds the same joint by
            // it.
            joint->indexInParent = std::int32_t(i);
            joint->RelinkChildren();
        }
}

const char* ZUNModelJoint::CommitAllReference(ZUNContextCore* context) {
    position->CommitAllReference(context);
    // The list is rebuilt purely from the references, in their order; RelinkChildren must have
    // made them beforehand, or Models ends up empty.
    Models.RemoveAll();
    for (unsigned i = 0; i < modelReferences.GetCount(); ++i) {
        auto* reference = static_cast<ZUNReference*>(modelReferences.GetAt(i));
        // Each reference is committed before it is followed; one that leads to no polygon model
        // adds nothing.
        reference->CommitAllReference(context);
        ZUNObject* target = ZUNReference::Follow(reference);
        if (auto* model = target ? static_cast<Y3DPolygonModel*>(
                                       target->DynamicCast("Y3DPolygonModel"))
                                 : nullptr)
            Models.Add(model);
    }
    // The references serve only between RelinkChildren and this point; from here on Models holds
    // the pointers directly.
    DeleteModelReferences();
    for (unsigned i = 0; i < SubJoints.GetCount(); ++i)
        if (ZUNModelJoint* joint = FromEngine(SubJoints.GetAt(i)))
            joint->CommitAllReference(context);
    return nullptr;
}
