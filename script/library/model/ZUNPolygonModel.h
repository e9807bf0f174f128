// The script class "PolygonModel": a polygon model with bones that ModelJoints refer to. It
// is a script object and at the same time the renderer's bone model. Scripts load model
// files, build a model from a Resource's image (a flat image primitive or an image polygon),
// register surfaces and textures, add or rewrite meshes from the vertex data of Buffers, and
// move the model's bones through ModelJoint handles. It keeps what rebuilds it when a saved
// context is restored: the model file's name, or the image and the parameters of the image
// model.
#pragma once

#include "render/Y3DBonePolygonModel.h"
#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/values/ZUNReference.h"

#include <cstdint>

class ZUNContext;
class ZUNModelJoint;
class ZUNResource;
class ZUNStrTagArray;
struct DAVImageInfo;

// imageKind.
constexpr std::int32_t ZUN_IMAGE_MODEL_NONE = 0;
constexpr std::int32_t ZUN_IMAGE_MODEL_POLYGON = 2;
constexpr std::int32_t ZUN_IMAGE_MODEL_PRIMITIVE = 256;

// The most vertexes one primitive built from script buffers may have.
constexpr std::int64_t ZUN_MAX_SCRIPT_VERTEXES = std::int64_t{1} << 24;

// The image a Resource offers a model: image `frame` of its animation, else a Sprite's own
// image; null when it has neither.
DAVImageInfo* ResourceModelImage(ZUNResource* resource, std::int32_t frame);

class ZUNPolygonModel : public ZUNObject, public Y3DBonePolygonModel {
public:
    // One bone of the loaded model and the ModelJoint that acts for it.
    struct EBoneEntry {
        EWideString Name;
        ZUNModelJoint* Joint = nullptr;
        ~EBoneEntry();
    };

    ZUNPolygonModel();
    ~ZUNPolygonModel() override;

    QOR_DECLARE_CLASS_OF_TWO(ZUNPolygonModel, ZUNObject, Y3DBonePolygonModel)

    static ZUNObject* Create(ZUNContext* context);
    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];

    // ---- the object operations ----
    const char16_t* GetTypeName() const override { return u"PolygonModel"; }
    // A new, empty model: nothing is copied.
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    // -1 the image reference, which RelinkChildren places there.
    ZUNObject* GetElementAt(int index) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    // Rebuilds an image model from the Resource the image reference reaches.
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;

    // A model file by name: through the context's file services when there is one, else a
    // disk file; read only, existing files only. Null when it cannot be opened.
    virtual QORFileObject* OpenModelFile(const char16_t* name, ZUNContextCore* context);

    // ---- the engine model ----
    // The bone model's load; on success the bone table is rebuilt.
    QORRESULT LoadModel(QORFileObject* file) override;
    // Also ends the image model, lets its picture go and deletes the bone handles.
    void DeleteModel() override;

    // ---- what the members use ----
    // The file checked whole on a scratch model first, so that a file that fails leaves
    // this model as it was; then loaded. 0, or 1 for a file that is not a model.
    int LoadModelChecked(QORFileObject* file);
    // Opens, loads and closes; the name is remembered on success. 0, or 1.
    int LoadModelByName(const char16_t* name, ZUNContextCore* context);
    // The handle of the bone of that name, null when none.
    ZUNModelJoint* FindBone(const char16_t* name) const;
    // Every bone takes its handle's position (at single precision), then the bones bend
    // the model.
    void TransformBonesFromHandles();
    // The image models; 0 for success. The stored fields follow on success.
    int BuildImagePrimitive(ZUNResource* resource, std::int32_t frame, DAVImageInfo* image,
                            const RECT& rectangle, const float centre[2], const float scale[2]);
    int BuildImagePolygon(ZUNResource* resource, std::int32_t frame, DAVImageInfo* image,
                          const RECT& rectangle, const float centre[2],
                          const Y3DSurfaceAttribute& attribute, float parameter,
                          std::uint32_t word);
    // Another picture on the image model; the engine's answer, the stored fields following
    // on success.
    QORRESULT AttachImageModel(ZUNResource* resource, std::int32_t frame, DAVImageInfo* image,
                               const RECT& rectangle, const float centre[2]);

    // ---- state ----
    EPlainObjArray<EBoneEntry> bones; // sorted by name
    EWideString modelFileName;
    std::int32_t imageKind = ZUN_IMAGE_MODEL_NONE;
    ZUNReference imageRef;
    std::int32_t imageFrame = 0;
    RECT sourceRect{0, 0, 0, 0};
    float centre[2] = {0.0f, 0.0f};
    float scale[2] = {0.0f, 0.0f};
    // The image polygon's surface; its texture words are meaningless outside a build.
    Y3DSurfaceAttribute surface{};

private:
    // Takes a reference on the picture an image model shows (and lets the last one go), so
    // that a Resource that releases or replaces it leaves the model's texture whole.
    void HoldImage(DAVImageInfo* image);
    // What an image model keeps of the picture it was built or attached with.
    void KeepImage(ZUNResource* resource, std::int32_t frame, DAVImageInfo* image,
                   const RECT& rectangle, const float hotSpot[2]);
    void RebuildBoneTable();
    void AddBoneHandles(Y3DBoneJoint* bone, unsigned depth);

    DAVImageInfo* heldImage_ = nullptr;
};
