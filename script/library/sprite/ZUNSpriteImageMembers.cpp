// The Sprite's members for its image, its back colour and dynamic mode, the Z and stereo
// buffers, the 3-D view camera, the screen position and the draw context's flag words.
#include "script/library/sprite/ZUNSpriteHandlers.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"

#include "image/DAVImageFormat.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/values/ZUNReal.h"

#include <cstdlib>

namespace zunsprite {
namespace {

// The handlers return these messages as their answer in place of pushing a result, and do so
// before the sprite is changed.
const char* const kNoResource = "引数に Resource オブジェクトが指定されていません。";
const char* const kNoCamera = "カメラ座標が指定されていません。";
const char* const kNoGaze = "注視点座標が指定されていません。";
const char* const kNoReal = "引数に Real オブジェクトが指定されていません。";

// The depth image of a Z buffer.
constexpr std::uint32_t kZBufferBits = 32;

// The stereo view record a View3DInfo describes; false when the argument is none.
bool ReadViewInfo(EPtrArray* arguments, unsigned index, EView3DInfo* out) {
    // Leaves *out as it was when the argument is no View3DInfo, so a caller must not use the
    // record after false.
    ZUNStructure* info = StructureArgument(arguments, index, u"View3DInfo");
    if (!info)
        return false;
    *out = EView3DInfo{};
    // Each member falls back to a fixed default, not to the sprite's present setting: a View3DInfo
    // holding only zFocus = 300 gives 300, 5.0 and 0.0.
    out->zFocus = info->GetReal(u"zFocus", 512.0);
    out->xParallax = info->GetReal(u"xParallax", 5.0);
    out->zOffset = info->GetReal(u"zOffset", 0.0);
    return true;
}

// The effective camera, or the one a sprite without camera starts from.
struct Camera {
    // These defaults place the camera at the origin looking along +z. Position and gaze differ, so
    // there is a viewing direction even before a camera is set.
    Y3DFloatVector position{0, 0, 0};
    Y3DFloatVector gaze{0, 0, 1.0f};
    double angle = 0;
    bool present = false;
};

// The engine fills locals first and they are copied only on success, so a sprite without a camera
// yields the defaults above with present false. Set3DViewCamera uses the result as defaults,
// Get3DViewCamera also tests present.
Camera CurrentCamera(ZUNSprite& self) {
    Camera camera;
    Y3DFloatVector position{}, gaze{};
    double angle = 0;
    if (self.Get3DViewCamera(&position, &gaze, &angle)) {
        camera.position = position;
        camera.gaze = gaze;
        camera.angle = angle;
        camera.present = true;
    }
    return camera;
}

// A member the structure lacks comes from defaults, so a partial vector moves only some axes: with
// defaults (1, 2, 3) and a structure holding only x = 5 the result is (5, 2, 3). Script reals are
// doubles and are narrowed to float here.
Y3DFloatVector ReadVector(ZUNStructure* vector, const Y3DFloatVector& defaults) {
    return Y3DFloatVector{float(vector->GetReal(u"x", defaults.x)),
                          float(vector->GetReal(u"y", defaults.y)),
                          float(vector->GetReal(u"z", defaults.z))};
}

void WriteVector(ZUNStructureInterface* vector, const Y3DFloatVector& value) {
    vector->SetReal(u"x", value.x);
    vector->SetReal(u"y", value.y);
    vector->SetReal(u"z", value.z);
}

} // namespace

// Answers an ImageInfo filled from the first source that has an image: the loaded animation, the
// animation being played, then the sprite's own image. With no image at all the structure is still
// answered, with no member set here; the integer 0 means the structure itself could not be
// created.
const char* GetInfo(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNStructureInterface* info = MachineOf(context)->CreateStructureInterface(u"ImageInfo");
    if (!info)
        return PushInteger(context, 0);
    // The loaded animation, else the one the sprite plays.
    auto* animation =
        self.resourceObject
            ? static_cast<DAVAnimation*>(self.resourceObject->DynamicCast("DAVAnimation"))
            : nullptr;
    // A loaded animation that has no image counts as none, so the playing one gets its turn.
    if (!animation || !animation->GetImageInfo())
        animation = self.GetAnimation();
    const DAVImageInfo* image = animation ? animation->GetImageInfo() : nullptr;
    if (!image) {
        // Clearing animation matters for the branch below: otherwise an animation without images
        // could supply the frame count and hot spot for the sprite's own image.
        animation = nullptr;
        image = self.GetImageInfo();
    }
    if (image) {
        // ImageSize is signed, so its magnitude is taken, after widening to 64 bits because the
        // lowest 32-bit value has no positive 32-bit counterpart.
        const std::int64_t bytes = std::abs(std::int64_t(image->ImageSize));
        info->SetInteger(u"nFormatType", std::int32_t(image->Format));
        info->SetInteger(u"nImageWidth", image->Width);
        info->SetInteger(u"nImageHeight", image->Height);
        info->SetInteger(u"nBitsPerPixel", std::int32_t(image->BitsPerPixel));
        // Frame count and hot spot belong to an animation; for a plain own image those members are
        // left as the structure was created.
        if (animation) {
            info->SetInteger(u"nFrameCount", std::int32_t(animation->GetImageCount()));
            info->SetInteger(u"xHotSpot", animation->GetHotSpot().x);
            info->SetInteger(u"yHotSpot", animation->GetHotSpot().y);
            // The total takes every frame to be as large as the described image: 16384 bytes and
            // 10 frames give 163840.
            info->SetInteger(u"nResourceBytes",
                             std::int32_t(bytes * std::int64_t(animation->GetImageCount())));
        } else {
            info->SetInteger(u"nResourceBytes", std::int32_t(bytes));
        }
    }
    return context->PushResult(info->GetObject());
}

// Answers 0 whether or not there was anything to release.
const char* Release(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        // The redraw is requested before the release, while the sprite still has the image that
        // gives it its area on screen.
        self.UpdateRect(nullptr);
        self.ReleaseResource();
    }
    return PushInteger(context, 0);
}

// A negative frame, the default, attaches the whole animation and ignores the Rect; frame 0 or
// higher copies that one image, or the Rect's part of it. Once the arguments pass, the old image
// is gone and the answer is 0, even if the Resource holds no animation.
const char* AttachImage(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t frame = -1;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 4))
        return error;
    ZUNResource* resource =
        DynamicCastToResource(ZUNContextCore::GetObjectArgument(arguments, 1, u"Resource"));
    if (!resource)
        return kNoResource;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&frame, arguments, 2, -1))
        return error;
    ZUNStructure* part = StructureArgument(arguments, 3, u"Rect");

    // The lock is held to the end of the function, so release, attachment and parameter change
    // appear as one step to other holders of the lock.
    ZUNFirstWindowNestedLock lock;
    self.UpdateRect(nullptr);
    self.ReleaseResource();
    auto* animation =
        resource->resourceObject
            ? static_cast<DAVAnimation*>(resource->resourceObject->DynamicCast("DAVAnimation"))
            : nullptr;
    if (!animation)
        return PushInteger(context, 0);
    // The Resource and frame number are recorded only once an animation is found, and after the
    // old image has been released.
    self.imageRef.SetReferent(static_cast<ZUNObject*>(resource), context);
    self.imageFrame = frame;
    if (frame < 0) {
        self.AttachAnimation(animation);
        return PushInteger(context, 0);
    }
    DAVImageInfo* image = animation->GetImage(std::uint32_t(frame));
    // Edges are inclusive, hence the - 1: a 640 by 480 image gives {0, 0, 639, 479}. A frame the
    // animation does not supply leaves image null, and then nothing is copied.
    if (part)
        self.imagePart = ReadRect(part, 0);
    else if (image)
        self.imagePart = RECT{0, 0, image->Width - 1, image->Height - 1};
    if (image)
        self.DuplicateImage(image, &self.imagePart);
    // The animation's hot spot is measured in the whole image, so it becomes the rotation centre
    // only when no part was cut out. The parameters are read first so that the others keep their
    // values.
    if (!part) {
        ESpriteParam param;
        self.GetParameter(&param);
        param.ptRevCenter = animation->GetHotSpot();
        self.SetParameter(param);
    }
    return PushInteger(context, 0);
}

// A size the engine cannot make, or one that is negative, answers 1 and leaves the sprite
// without an own image; only a made image keeps the parameters it is re-created from.
const char* CreateSprite(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t format = 0, width = 0, height = 0;
    if (const char* error = Count(arguments, 4, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&format, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&width, arguments, 2, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&height, arguments, 3, 0))
        return error;
    // All three integers are read before this point, so a bad argument returns with the old image
    // still in place.
    ZUNFirstWindowNestedLock lock;
    self.ReleaseResource();
    // Grey images take 8 bits a pixel; any other format number is passed on with 32.
    const std::uint32_t bits = format == ImageKindGrey ? 8 : 32;
    // The sign tests come first, so a negative size never reaches the engine; a zero size does,
    // and the engine decides on it.
    if (width < 0 || height < 0 || !self.CreateImage(std::uint32_t(format), width, height, bits, 0))
        return PushInteger(context, 1);
    self.createdFormat = format;
    self.createdWidth = width;
    self.createdHeight = height;
    return PushInteger(context, 0);
}

// The colour's bits pass unchanged through the cast, so a script value of -1 arrives as
// 0xFFFFFFFF. Any nonzero second argument turns the fill on.
const char* SetBackColor(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t colour = 0, fill = 0;
    if (const char* error = Count(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&colour, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&fill, arguments, 2, 0))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        self.SetBackColor(std::uint32_t(colour), fill != 0);
    }
    return PushInteger(context, 0);
}

const char* EnableDynamicMode(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t enable = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&enable, arguments, 1, 0))
        return error;
    // Declared outside the block so that the previous mode outlives the lock. A script can keep
    // the answer and pass it back later to restore the mode.
    bool previous = false;
    {
        ZUNFirstWindowNestedLock lock;
        previous = self.EnableDynamicMode(enable != 0);
    }
    return PushTruth(context, previous);
}

// 1 when no Z buffer could be made: the sprite has no image or memory ran out.
const char* CreateZBuffer(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    bool made = false;
    {
        ZUNFirstWindowNestedLock lock;
        if (self.GetImageInfo())
            self.CreateZBuffer();
        // Success is judged by the buffer present afterwards, not by a result of the creating
        // call: it must have an image of exactly 32 bits a pixel.
        const DAVImageInfo* depth = self.GetZBuffer()->GetImageInfo();
        made = depth && depth->BitsPerPixel == kZBufferBits;
    }
    return PushInteger(context, made ? 0 : 1);
}

// Answers 0 even when the sprite had no Z buffer.
const char* DeleteZBuffer(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        self.DeleteZBuffer();
    }
    return PushInteger(context, 0);
}

const char* CreateStereoBuffer(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    EView3DInfo view;
    // The view is read before the lock is taken, so a wrong argument type returns without touching
    // the sprite.
    if (!ReadViewInfo(arguments, 1, &view))
        return kWrongType;
    QORRESULT result = QOR_SUCCESS;
    {
        ZUNFirstWindowNestedLock lock;
        result = self.CreateStereoBuffer(view);
    }
    // Any engine failure is reduced to 1; the script does not see which one it was.
    return PushInteger(context, result == QOR_SUCCESS ? 0 : 1);
}

// Replaces the whole view record: a member left out goes back to ReadViewInfo's default, so
// changing xParallax alone also resets zFocus to 512 unless the script supplies it again.
const char* SetStereoViewInfo(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    EView3DInfo view;
    if (!ReadViewInfo(arguments, 1, &view))
        return kWrongType;
    {
        ZUNFirstWindowNestedLock lock;
        self.SetStereoViewInfo(view);
    }
    return PushInteger(context, 0);
}

const char* DeleteStereoBuffer(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    {
        ZUNFirstWindowNestedLock lock;
        self.DeleteStereoBuffer();
    }
    return PushInteger(context, 0);
}

const char* Set3DViewCamera(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    // The count includes slot 0, ahead of the script's arguments: 3 means two vectors, 4 adds the
    // angle.
    if (const char* error = Count(arguments, 3, 4))
        return error;
    // The present camera supplies whatever the arguments omit. With a camera at (0, 0, -100), a
    // position holding only x = 10 gives (10, 0, -100), and a missing angle stays as it is.
    const Camera current = CurrentCamera(self);
    ZUNStructure* position = StructureArgument(arguments, 1, u"Vector");
    if (!position)
        return kNoCamera;
    ZUNStructure* gaze = StructureArgument(arguments, 2, u"Vector");
    if (!gaze)
        return kNoGaze;
    double angle = 0;
    if (const char* error = ZUNContextCore::GetRealArgument(&angle, arguments, 3, current.angle))
        return error;
    self.Set3DViewCamera(ReadVector(position, current.position), ReadVector(gaze, current.gaze),
                         angle);
    return PushInteger(context, 0);
}

const char* Enable3DViewCamera(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t enable = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&enable, arguments, 1, 0))
        return error;
    // Takes no lock here, like the other camera, screen position and flag members below.
    self.Enable3DViewCamera(enable != 0);
    return PushInteger(context, 0);
}

// Without a camera the arguments are not looked at.
const char* Get3DViewCamera(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, 3, 4))
        return error;
    const Camera current = CurrentCamera(self);
    if (!current.present)
        return PushInteger(context, 0);
    ZUNStructure* position = StructureArgument(arguments, 1, u"Vector");
    if (!position)
        return kNoCamera;
    ZUNStructure* gaze = StructureArgument(arguments, 2, u"Vector");
    if (!gaze)
        return kNoGaze;
    // The reference is followed to the Real behind it, so that the assignment below reaches the
    // caller's object.
    ZUNReal* angle = DynamicCastToReal(ZUNReference::Follow(RawArgument(arguments, 3)));
    if (!angle)
        return kNoReal;
    // Writing starts only after all three targets have been checked; a wrong third argument
    // therefore leaves both vectors untouched.
    WriteVector(position, current.position);
    WriteVector(gaze, current.gaze);
    angle->value = current.angle;
    // -1 is this member's true, against 0 when there is no camera.
    return PushInteger(context, -1);
}

const char* GetScreenPosition(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNStructureInterface* vector = MachineOf(context)->CreateStructureInterface(u"Vector");
    if (!vector)
        return PushInteger(context, 0);
    // The server's own position is read by qualified name, and its three floats are copied into
    // the new structure, so later moves do not alter what the script received.
    WriteVector(vector, *self.ESpriteServer::GetScreenPosition());
    return context->PushResult(vector->GetObject());
}

const char* SetScreenPosition(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    double values[3] = {0, 0, 0};
    if (const char* error = Count(arguments, 4, ZUN_EXACT_COUNT))
        return error;
    // Slot i + 1 holds coordinate i. All three are read before the sprite is moved, so an error in
    // z does not leave x and y applied.
    for (unsigned i = 0; i < 3; ++i)
        if (const char* error = ZUNContextCore::GetRealArgument(&values[i], arguments, i + 1, 0))
            return error;
    self.SetScreenPosition(Y3DFloatVector{float(values[0]), float(values[1]), float(values[2])});
    return PushInteger(context, 0);
}

const char* GetDrawFunctionFlags(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The unsigned word is pushed as a signed integer with the same bits: 0x80000000 reads as
    // -2147483648, and passing that back to SetDrawFunctionFlags restores it.
    return PushInteger(context, std::int32_t(self.GetDrawFunctionFlags()));
}

const char* SetDrawFunctionFlags(ZUNSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t flags = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&flags, arguments, 1, 0))
        return error;
    // The word is handed over whole, with no merging here; to change one bit, a script reads the
    // flags, alters them and sets the result.
    self.SetDrawFunctionFlags(std::uint32_t(flags));
    return PushInteger(context, 0);
}

// The render flags are a separate word from the draw flags, with the same signed view of the bits.
const char* GetRenderFunctionFlags(ZUNSprite& self, ZUNContextCore* context,
                                   EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushInteger(context, std::int32_t(self.GetRenderFunctionFlags()));
}

const char* SetRenderFunctionFlags(ZUNSprite& self, ZUNContextCore* context,
                                   EPtrArray* arguments) {
    std::int32_t flags = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&flags, arguments, 1, 0))
        return error;
    // As with the draw flags, an error in the argument returns before the word is touched.
    self.SetRenderFunctionFlags(std::uint32_t(flags));
    return PushInteger(context, 0);
}

} // namespace zunsprite
