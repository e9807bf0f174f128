// The model as a script object: construction, assignment and operators, the checked model
// load and the bone handles, the image models, and the rebuild after a context is loaded.
#include "script/library/model/ZUNPolygonModel.h"

#include "image/DAVImage.h"
#include "image/DAVImageInfo.h"
#include "runtime/EnvironmentLock.h"
#include "runtime/QORFileObject.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/model/ZUNModelJoint.h"
#include "script/library/resource/ZUNResource.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/runtime/object/ZUNContextCore.h"

#include <memory>

// Gives the engine's bone model its life as a script object. A load is tried on a scratch model,
// then done for real, after which a name-sorted table of joint handles is built over the engine's
// bones; scripts move the handles, and TransformBonesFromHandles copies their positions back
// before the bend. Image models are built by the engine first, and the resource, frame, rectangle
// and centre are recorded after success. CommitAllReference uses that record to build the image
// model again once its reference can be followed. DeleteModel is the common way back to an empty
// model, and its order matters because handles point at bones.
ZUNStrTagArray* ZUNPolygonModel::g_MemberTable = nullptr;

namespace {

constexpr char kBadAssignment[] = "PolygonModel への定義されていない代入です。";
constexpr char kNoOperator[] = "PolygonModel の定義されていない演算子です。";
constexpr char kNoComparison[] = "PolygonModel の定義されていない比較です。";

// Read, shared for reading, existing files only.
constexpr int kOpenModelFile = QOR_FILE_READ | QOR_FILE_SHARE_READ;

} // namespace

// An animation settles the answer alone: frame 3 asks it for image 3, a negative frame gives null,
// and neither case falls back to a sprite's image. The sprite is tried only when the resource
// holds no animation, and then the frame is not used.
DAVImageInfo* ResourceModelImage(ZUNResource* resource, std::int32_t frame) {
    if (!resource)
        return nullptr;
    auto* animation =
        resource->resourceObject
            ? static_cast<DAVAnimation*>(resource->resourceObject->DynamicCast("DAVAnimation"))
            : nullptr;
    if (animation)
        return frame >= 0 ? animation->GetImage(std::uint32_t(frame)) : nullptr;
    if (ZUNSprite* sprite = DynamicCastToSprite(resource))
        return sprite->GetImageInfo();
    return nullptr;
}

// The entry owns its handle, so emptying the bone table with DeleteAll deletes the handles as
// well.
ZUNPolygonModel::EBoneEntry::~EBoneEntry() {
    delete static_cast<ZUNObject*>(Joint);
}

ZUNPolygonModel::ZUNPolygonModel() = default;

ZUNPolygonModel::~ZUNPolygonModel() {
    // The handles and the model's views of the picture go before the picture itself.
    DeleteModel();
    // Changes to the image reference are made under the environment lock, as in KeepImage.
    EnvironmentLockGuard guard;
    imageRef.Detach();
}

ZUNObject* ZUNPolygonModel::Create(ZUNContext*) {
    return new ZUNPolygonModel;
}

ZUNObject* ZUNPolygonModel::Duplicate() {
    return new ZUNPolygonModel;
}

// Assignment is refused like the operators below: the message is the whole effect, and neither
// object is changed.
const char* ZUNPolygonModel::Move(ZUNContextCore*, ZUNObject*) {
    return kBadAssignment;
}

const char* ZUNPolygonModel::UnaryOperate(ZUNContextCore*, int) {
    return kNoOperator;
}

const char* ZUNPolygonModel::Operate(ZUNContextCore*, int, ZUNObject*) {
    return kNoOperator;
}

const char* ZUNPolygonModel::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return kNoComparison;
}

// The -1 must agree with the indexInParent that RelinkChildren gives the reference; the model has
// no other element.
ZUNObject* ZUNPolygonModel::GetElementAt(int index) {
    return index == -1 ? &imageRef : nullptr;
}

void ZUNPolygonModel::RelinkChildren() {
    imageRef.RelinkChildren();
    imageRef.parent = this;
    imageRef.indexInParent = -1;
}

QORFileObject* ZUNPolygonModel::OpenModelFile(const char16_t* name, ZUNContextCore* context) {
    return OpenScriptFile(name, context, kOpenModelFile);
}

// ---- the engine model and its bones ----

QORRESULT ZUNPolygonModel::LoadModel(QORFileObject* file) {
    // The table is rebuilt after success only, since the handles keep plain pointers to the bones
    // this load creates.
    const QORRESULT result = Y3DBonePolygonModel::LoadModel(file);
    if (result == QOR_SUCCESS)
        RebuildBoneTable();
    return result;
}

// Handles go first because their boundJoint points at bones the engine call deletes. The held
// picture goes last, after the engine has dropped the model that shows it. Clearing imageKind also
// makes a later CommitAllReference return without a rebuild. The image reference and modelFileName
// are left as they are.
void ZUNPolygonModel::DeleteModel() {
    bones.DeleteAll();
    Y3DBonePolygonModel::DeleteModel();
    imageKind = ZUN_IMAGE_MODEL_NONE;
    HoldImage(nullptr);
}

void ZUNPolygonModel::HoldImage(DAVImageInfo* image) {
    // Holding the same picture again must not take a second reference, as just one is released
    // later.
    if (image == heldImage_)
        return;
    // A record that counts no references (a view) cannot be held.
    if (image && AddRefImageBuffer(image) != 0)
        image = nullptr;
    // The new picture already has its reference at this point, so the old one can be let go
    // without a gap.
    if (heldImage_)
        ReleaseImageBuffer(heldImage_);
    heldImage_ = image;
}

int ZUNPolygonModel::LoadModelChecked(QORFileObject* file) {
    if (!file)
        return 1;
    // The model may begin in the middle of a file, so the position is remembered instead of
    // assuming 0: a model starting at byte 100 is read twice from byte 100.
    const std::uint64_t start = file->GetLargePosition();
    {
        // The inner block ends the scratch model before the real load begins.
        Y3DBonePolygonModel scratch;
        if (scratch.LoadModel(file) != QOR_SUCCESS)
            return 1;
    }
    // Without this seek the second load would start where the first one stopped reading.
    if (file->SeekLarge(std::int64_t(start), QOR_SEEK_BEGIN) != start)
        return 1;
    return LoadModel(file) == QOR_SUCCESS ? 0 : 1;
}

int ZUNPolygonModel::LoadModelByName(const char16_t* name, ZUNContextCore* context) {
    // The pointer closes the file on each way out, whether or not the load succeeds.
    std::unique_ptr<QORFileObject> file(OpenModelFile(name, context));
    if (!file)
        return 1;
    const int result = LoadModelChecked(file.get());
    if (result == 0)
        modelFileName = name;
    return result;
}

// Mind the case of the names: Bones is the engine's list of root bones, bones is the table of
// handles. Roots count as depth 1.
void ZUNPolygonModel::RebuildBoneTable() {
    bones.DeleteAll();
    for (unsigned i = 0; i < Bones.GetCount(); ++i)
        if (Y3DBoneJoint* bone = Bones.GetAt(i))
            AddBoneHandles(bone, 1);
}

void ZUNPolygonModel::AddBoneHandles(Y3DBoneJoint* bone, unsigned depth) {
    auto entry = std::make_unique<EBoneEntry>();
    entry->Name = bone->Name.GetBuffer() ? bone->Name.GetBuffer() : u"";
    entry->Joint = new ZUNModelJoint;
    entry->Joint->boundJoint = bone;
    // The search answers a place in the sorted order even when no name matches, so it serves as
    // the insertion point; a negative answer means the front.
    const int at = bones.SearchSortedName(entry->Name);
    // InsertAt answers 0 on success, when the table takes the entry over. On failure the
    // unique_ptr still owns it and frees it together with its handle.
    if (bones.InsertAt(unsigned(at < 0 ? 0 : at), entry.get()) == 0)
        entry.release();
    // The reader refuses deeper trees; the bound keeps this walk safe on its own.
    if (depth >= Y3D_BONE_MAX_DEPTH)
        return;
    // A sub-joint that is not a bone is skipped along with what hangs below it.
    for (unsigned i = 0; i < bone->SubJoints.GetCount(); ++i)
        if (auto* sub = static_cast<Y3DBoneJoint*>(
                bone->SubJoints.GetAt(i) ? bone->SubJoints.GetAt(i)->DynamicCast("Y3DBoneJoint")
                                         : nullptr))
            AddBoneHandles(sub, depth + 1);
}

ZUNModelJoint* ZUNPolygonModel::FindBone(const char16_t* name) const {
    const EWideString wanted(name ? name : u"");
    const int at = bones.SearchSortedName(wanted);
    EBoneEntry* entry = at >= 0 ? bones.GetAt(unsigned(at)) : nullptr;
    // The search alone proves nothing, as it may return the place where the name would go; only an
    // equal name is a hit.
    if (!entry || WideStringCompare(entry->Name.GetBuffer() ? entry->Name.GetBuffer() : u"",
                                    wanted.GetBuffer() ? wanted.GetBuffer() : u"") != 0)
        return nullptr;
    return entry->Joint;
}

void ZUNPolygonModel::TransformBonesFromHandles() {
    for (unsigned i = 0; i < bones.GetCount(); ++i) {
        EBoneEntry* entry = bones.GetAt(i);
        if (!entry || !entry->Joint || !entry->Joint->boundJoint)
            continue;
        ZUNModelJoint& handle = *entry->Joint;
        // The detour through float rounds the coordinate: a handle at 0.1 moves the bone to about
        // 0.10000000149.
        handle.boundJoint->Translation = {double(float(handle.GetX())),
                                          double(float(handle.GetY())),
                                          double(float(handle.GetZ()))};
    }
    // Runs after the loop, so the bend sees the new positions of the whole skeleton.
    Y3DBonePolygonModel::TransformAccordingAsBone();
}

// ---- image models ----

void ZUNPolygonModel::KeepImage(ZUNResource* resource, std::int32_t frame, DAVImageInfo* image,
                                const RECT& rectangle, const float hotSpot[2]) {
    HoldImage(image);
    {
        EnvironmentLockGuard guard;
        imageRef.SetReferent(resource, nullptr);
    }
    imageFrame = frame;
    sourceRect = rectangle;
    centre[0] = hotSpot[0], centre[1] = hotSpot[1];
}

int ZUNPolygonModel::BuildImagePrimitive(ZUNResource* resource, std::int32_t frame,
                                         DAVImageInfo* image, const RECT& rectangle,
                                         const float hotSpot[2], const float size[2]) {
    if (CreateImagePrimitive(image, &rectangle, hotSpot, size) != QOR_SUCCESS)
        return 1;
    // Recorded after the engine's call, because a DeleteModel during it would let the picture go
    // and reset imageKind.
    KeepImage(resource, frame, image, rectangle, hotSpot);
    imageKind = ZUN_IMAGE_MODEL_PRIMITIVE;
    scale[0] = size[0], scale[1] = size[1];
    return 0;
}

int ZUNPolygonModel::BuildImagePolygon(ZUNResource* resource, std::int32_t frame,
                                       DAVImageInfo* image, const RECT& rectangle,
                                       const float hotSpot[2],
                                       const Y3DSurfaceAttribute& attribute, float parameter,
                                       std::uint32_t word) {
    Y3DSurfaceAttribute record = attribute;
    // The textures are set on a copy, since the caller's attribute is const and need not name this
    // picture.
    record.Textures[0] = record.MipTextures[0] = image;
    if (CreateImagePolygon(image, &rectangle, hotSpot, &record, parameter, &word) != QOR_SUCCESS)
        return 1;
    KeepImage(resource, frame, image, rectangle, hotSpot);
    imageKind = ZUN_IMAGE_MODEL_POLYGON;
    surface = record;
    return 0;
}

QORRESULT ZUNPolygonModel::AttachImageModel(ZUNResource* resource, std::int32_t frame,
                                            DAVImageInfo* image, const RECT& rectangle,
                                            const float hotSpot[2]) {
    const QORRESULT answer = AttachImagePolygon(image, &rectangle, hotSpot);
    if (answer != QOR_SUCCESS)
        return answer;
    // imageKind and scale are not touched, so the model keeps the kind it was built with.
    KeepImage(resource, frame, image, rectangle, hotSpot);
    return QOR_SUCCESS;
}

const char* ZUNPolygonModel::CommitAllReference(ZUNContextCore* context) {
    // Comes first because the reference has to be restored before it can be followed to its
    // Resource.
    if (const char* message = imageRef.CommitAllReference(context))
        return message;
    ZUNResource* resource = DynamicCastToResource(ZUNReference::Follow(&imageRef));
    // Nothing to rebuild is a normal outcome, not an error: null means no message.
    if (imageKind == ZUN_IMAGE_MODEL_NONE || !resource)
        return nullptr;
    DAVImageInfo* image = ResourceModelImage(resource, imageFrame);
    if (!image)
        return nullptr;
    // The rebuild goes through the model's DeleteModel, which clears what it stored.
    const std::int32_t frame = imageFrame;
    const RECT rectangle = sourceRect;
    const float hotSpot[2] = {centre[0], centre[1]};
    const float size[2] = {scale[0], scale[1]};
    const Y3DSurfaceAttribute record = surface;
    if (imageKind == ZUN_IMAGE_MODEL_PRIMITIVE)
        BuildImagePrimitive(resource, frame, image, rectangle, hotSpot, size);
    else
        BuildImagePolygon(resource, frame, image, rectangle, hotSpot, record, 0.0f, 0);
    // Written back without looking at the build's result, so the record survives a rebuild that
    // fails.
    imageFrame = frame;
    sourceRect = rectangle;
    centre[0] = hotSpot[0], centre[1] = hotSpot[1];
    scale[0] = size[0], scale[1] = size[1];
    return nullptr;
}
