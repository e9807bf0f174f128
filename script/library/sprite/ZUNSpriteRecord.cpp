// The sprite's saved record, its commit after a load, its dump, and assignment. The record
// holds the sprite's state and references but no pixels: images, masks, filters, form pages
// and the place in the parent's tree come back from the referenced objects once the loaded
// context has bound its references. Counts and lengths a record gives are checked against
// what it still holds before anything is allocated, and a curve or string is stored only
// once it has been read whole.
#include "script/library/sprite/ZUNSprite.h"

#include "image/DAVImage.h"
#include "image/DAVImageInfo.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/QORResult.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/resource/ZUNToneFilter.h"
#include "script/library/sprite/ZUNResourceManager.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/library/window/ZUNWindowLock.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"
#include "runtime/EDescription.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kNotASprite = "Sprite への代入元オブジェクトが Sprite ではありません。";
// Written as the first word of a record; Load keeps the word it finds there in saveVersion.
constexpr std::uint32_t kSaveVersion = 1;
// Bits of the one input word in the record. An enabled sprite with wheel input but no key input
// saves 1 | 4 = 5, and Load tests the bits one by one to set the three states again. Changing a
// value changes the meaning of records already saved.
constexpr std::uint32_t kInputEnabled = 1, kKeyInput = 2, kWheelInput = 4;

const char* SaveFailed() {
    return ZUNMessage(ZUNMessageId::ObjectSaveFailed);
}

const char* LoadFailed() {
    return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
}

// A guard word that is not 0, or a count the record cannot hold.
const char* CorruptRecord() {
    return GetErrorMessage(QOR_FAILURE);
}

// Chains writes to the file and remembers the first failure: once ok_ is false, later calls write
// nothing, so one Ok() test at the end of a chain covers all of it. The references write to the
// file directly and do not see ok_, which is why Save tests Ok() before handing the file to one of
// them.
class Writer {
public:
    explicit Writer(QORFileObject* file) : file_(file) {}
    Writer& Word(std::uint32_t word) {
        ok_ = ok_ && WriteWord32(file_, word);
        return *this;
    }
    Writer& Bytes(const void* data, std::size_t size) {
        // An empty block succeeds without touching the file, so an empty curve or string may pass
        // a null data pointer. A short write counts as a failure.
        ok_ = ok_ && (size == 0 || file_->Write(data, unsigned(size)) == size);
        return *this;
    }
    // The length is in 16-bit units and no terminator is written: a text of 5 units takes a 4-byte
    // count and 10 bytes. Reader::Text relies on this layout.
    Writer& Text(const EWideString& text) {
        const std::uint32_t length = text.GetLength();
        return Word(length).Bytes(text.GetBuffer(), std::size_t(length) * 2);
    }
    // Writes the point count and then the raw memory of the points, so the record's layout follows
    // that of the Point type.
    template <class Point> Writer& Curve(const ECurvePointArray<Point>& curve) {
        return Word(curve.GetCount())
            .Bytes(curve.GetData(), std::size_t(curve.GetCount()) * sizeof(Point));
    }
    bool Ok() const { return ok_; }

private:
    QORFileObject* file_;
    bool ok_ = true;
};

// Counterpart of Writer, but without a remembered failure: each call reports its own, and the
// caller must stop at the first false. `corrupt` tells an impossible count from a read that came
// up short, and Load picks its error message by it.
class Reader {
public:
    explicit Reader(QORFileObject* file) : file_(file) {}
    bool Word(std::uint32_t* word) { return ReadWord32(file_, word); }
    bool Int(std::int32_t* value) {
        std::uint32_t word = 0;
        if (!Word(&word))
            return false;
        *value = std::int32_t(word);
        return true;
    }
    bool Bytes(void* data, std::size_t size) {
        return size == 0 || file_->Read(data, unsigned(size)) == size;
    }
    // A count of items of `size` bytes each that the rest of the record can hold; false
    // (and `corrupt`) for a negative one or one past the end.
    bool Count(std::uint32_t* count, std::size_t size) {
        if (!Word(count))
            return false;
        // The product is taken in 64 bits because it could wrap in 32: 0x40000000 items of 8 bytes
        // come to 0x200000000, whose low half is 0 and would pass as fitting.
        if (*count > 0x7FFFFFFFu || std::uint64_t(*count) * size > BytesLeft(file_)) {
            corrupt = true;
            return false;
        }
        return true;
    }
    bool Text(std::u16string* text) {
        std::uint32_t length = 0;
        if (!Count(&length, 2))
            return false;
        // The string is sized first and then filled in place, which is safe to do here because
        // Count has already held the length against the bytes left.
        text->assign(length, u'\0');
        return Bytes(text->data(), std::size_t(length) * 2);
    }
    template <class Point> bool Curve(ECurvePointArray<Point>* curve) {
        std::uint32_t count = 0;
        if (!Count(&count, sizeof(Point)))
            return false;
        std::vector<Point> points(count);
        if (!Bytes(points.data(), points.size() * sizeof(Point)))
            return false;
        // An Assign that returns false is accepted when the count is 0, so an empty curve in the
        // record does not fail the load.
        return curve->Assign(points) || count == 0;
    }

    bool corrupt = false;

private:
    QORFileObject* file_;
};

} // namespace

// ---- assignment ----

void ZUNSprite::CopyImageAndParameters(ZUNSprite& source) {
    // A source without an image skips this step, and just its parameters are taken over. They are
    // set after the image has been created, so they are what the sprite ends up with.
    if (const DAVImageInfo* image = source.GetImageInfo())
        CreateImageLike(image, 0);
    ESpriteParam param{};
    source.GetParameter(&param);
    SetParameter(param);
}

// The copy gets the image step and the parameters of CopyImageAndParameters and nothing else from
// here: callbacks, curves, references and the place in the tree are not carried over. The new
// object is handed to the caller.
ZUNObject* ZUNSprite::Duplicate() {
    auto* copy = new ZUNSprite;
    copy->CopyImageAndParameters(*this);
    return copy;
}

// Assignment from a script. The source may be a reference and is followed to its sprite. Assigning
// a sprite to itself copies nothing but still succeeds.
const char* ZUNSprite::Move(ZUNContextCore* context, ZUNObject* source) {
    ZUNSprite* other = DynamicCastToSprite(ZUNReference::Follow(source));
    if (!other)
        return kNotASprite;
    if (other != this) {
        // The lock covers the copying alone; its block ends before the source is released.
        zunsprite::FullWindowLock lock;
        CopyImageAndParameters(*other);
    }
    // The source is released on success, self-assignment included. On the error return above it is
    // left unreleased.
    context->ReleaseObject(source);
    return nullptr;
}

// ---- the record ----

const char* ZUNSprite::Save(QORFileObject* file, ZUNContextCore* context) {
    {
        // parentRef is brought up to date from the live tree just before saving, as the tree and
        // not the reference knows the current parent. A parent that is no ZUNSprite, or none at
        // all, is saved as an empty reference.
        ZUNSprite* parentSprite = nullptr;
        if (ESpriteServer* parent = GetParent())
            parentSprite = static_cast<ZUNSprite*>(parent->DynamicCast("ZUNSprite"));
        parentRef.SetReferent(parentSprite, context);
    }
    Writer out(file);
    const DAVImageInfo* zBuffer = GetZBuffer()->GetImageInfo();
    out.Word(kSaveVersion);
    if (!out.Ok())
        return SaveFailed();
    if (const char* message = parentRef.Save(file, context))
        return message;
    // The Z buffer is recorded by its format alone, with 0 for none. Load compares that word with
    // ZUN_SPRITE_Z_BUFFER_FORMAT and creates a new buffer on a match, so the depth values are not
    // kept.
    out.Word(std::uint32_t(createdFormat))
        .Word(std::uint32_t(createdWidth))
        .Word(std::uint32_t(createdHeight))
        .Word(zBuffer ? zBuffer->Format : 0)
        .Text(formPageName);
    if (!out.Ok())
        return SaveFailed();
    if (const char* message = resourceManagerRef.Save(file, context))
        return message;
    if (const char* message = ZUNResource::Save(file, context))
        return message;
    if (const char* message = childAttributes.Save(file, context))
        return message;
    if (const char* message = toneFilterRef.Save(file, context))
        return message;
    // A guard word of 0. Load expects it at exactly this point and reports a corrupt record for
    // any other value, which catches a reader and writer that have drifted apart. Two more follow,
    // one before the image frame and one at the very end.
    if (!out.Word(0).Ok())
        return SaveFailed();
    for (unsigned slot = 0; slot < ZUN_SPRITE_CALLBACK_COUNT; ++slot)
        if (const char* message = CallbackReference(ZUNSpriteCallback(slot)).Save(file, context))
            return message;

    const std::uint32_t input = (ESpriteInterface::IsEnabled() ? kInputEnabled : 0) |
                                (IsKeyInput() ? kKeyInput : 0) |
                                (IsWheelInput() ? kWheelInput : 0);
    ESpriteParam param{};
    GetParameter(&param);
    const Y3DFloatVector screen = *ESpriteServer::GetScreenPosition();
    Y3DFloatVector eye{}, gaze{};
    double angle = 0;
    GetOwn3DViewCamera(&eye, &gaze, &angle);
    // The order and width of these fields are the format itself. Load reads them back in the same
    // sequence with nothing to name them, so a field added, dropped or moved here needs the same
    // change there.
    out.Word(GetSpriteFlags())
        .Word(input)
        .Word(IsBackColorEnabled() ? 1 : 0)
        .Word(GetBackColor())
        .Word(IsDynamicModeEnabled() ? 1 : 0)
        .Word(std::uint32_t(GetPriority()))
        .Word(ESprite::IsVisible() ? 1 : 0)
        .Bytes(&param, sizeof param)
        .Word(std::uint32_t(alphaDegree))
        .Word(std::uint32_t(transparency))
        .Bytes(&screen, sizeof screen)
        .Word(GetDrawFunctionFlags())
        .Word(GetRenderFunctionFlags())
        .Text(GetSpriteID())
        .Word(Is3DViewCameraEnabled() ? 1 : 0)
        .Bytes(&eye, sizeof eye)
        .Bytes(&gaze, sizeof gaze)
        .Bytes(&angle, sizeof angle)
        .Word(0)
        .Word(std::uint32_t(imageFrame))
        .Bytes(&imagePart, sizeof imagePart);
    if (!out.Ok())
        return SaveFailed();
    if (const char* message = imageRef.Save(file, context))
        return message;
    if (const char* message = alphaImageRef.Save(file, context))
        return message;
    // The play state goes out as loop count, frame number, loop-back frame, end frame and end
    // time. Load takes these five words together as state[5], followed by activationTime.
    out.Word(std::uint32_t(GetLoopCount()))
        .Word(GetFrameNumber())
        .Word(std::uint32_t(GetLoopBackFrame()))
        .Word(std::uint32_t(GetEndFrame()))
        .Word(GetEndTime())
        .Word(std::uint32_t(activationTime))
        .Word(blendCurveActive ? 1 : 0)
        .Curve(blendDegreeCurve)
        .Curve(colorCurve)
        .Word(moveCurveActive ? 1 : 0)
        .Curve(positionCurve)
        .Curve(angleCurve)
        .Curve(scaleCurve)
        .Word(cameraCurveActive ? 1 : 0)
        .Curve(cameraPositionCurve)
        .Curve(cameraGazeCurve)
        .Curve(cameraAngleCurve)
        .Word(std::uint32_t(activationMode))
        .Word(std::uint32_t(activationDuration))
        .Word(std::uint32_t(activationSegments.size()))
        .Bytes(activationSegments.data(), activationSegments.size() * 4)
        .Word(0);
    return out.Ok() ? nullptr : SaveFailed();
}

// Reads the fields in the order Save wrote them. References are merely read here; whatever needs
// the objects behind them, such as attaching the image, the mask or the parent, waits for
// CommitAllReference. A failure returns at once, and fields already stored keep their loaded
// values.
const char* ZUNSprite::Load(QORFileObject* file, ZUNContextCore* context) {
    Reader in(file);
    // Called at the moment of failure, so it sees whether Count has set `corrupt` by then.
    auto failed = [&in] { return in.corrupt ? CorruptRecord() : LoadFailed(); };
    std::uint32_t version = 0;
    if (!in.Word(&version))
        return failed();
    saveVersion = std::int32_t(version);
    if (const char* message = parentRef.Load(file, context))
        return message;
    std::int32_t format = 0, width = 0, height = 0;
    std::uint32_t zFormat = 0;
    if (!in.Int(&format) || !in.Int(&width) || !in.Int(&height) || !in.Word(&zFormat))
        return failed();
    createdFormat = format;
    createdWidth = width;
    createdHeight = height;
    // A format of -1 or a side of 0 means there is no blank image to create.
    if (format != -1 && width != 0 && height != 0)
        CreateImage(std::uint32_t(format), width, height, 32, 0);
    if (zFormat == ZUN_SPRITE_Z_BUFFER_FORMAT)
        CreateZBuffer();
    std::u16string page;
    if (!in.Text(&page))
        return failed();
    formPageName = page.c_str();
    if (const char* message = resourceManagerRef.Load(file, context))
        return message;
    {
        // The Resource part's load releases the Resource's content only, not what the
        // sprite has read so far.
        loadingRecord_ = true;
        const char* message = ZUNResource::Load(file, context);
        // Cleared before the message is tested, so a failed Resource load does not leave the
        // sprite marked as loading.
        loadingRecord_ = false;
        if (message)
            return message;
    }
    if (const char* message = childAttributes.Load(file, context))
        return message;
    if (const char* message = toneFilterRef.Load(file, context))
        return message;
    std::uint32_t guard = 0;
    if (!in.Word(&guard))
        return failed();
    if (guard != 0)
        return CorruptRecord();
    for (unsigned slot = 0; slot < ZUN_SPRITE_CALLBACK_COUNT; ++slot)
        if (const char* message = CallbackReference(ZUNSpriteCallback(slot)).Load(file, context))
            return message;

    // This group is read into locals in full before the first setter runs, so a record that ends
    // inside it changes none of these settings.
    std::uint32_t flags = 0, input = 0, backEnabled = 0, backColour = 0, dynamic = 0,
                  visible = 0, drawFlags = 0, renderFlags = 0, camera = 0;
    std::int32_t priority = 0, degree = 0, kept = 0;
    ESpriteParam param{};
    Y3DFloatVector screen{}, eye{}, gaze{};
    double angle = 0;
    std::u16string id;
    if (!in.Word(&flags) || !in.Word(&input) || !in.Word(&backEnabled) || !in.Word(&backColour) ||
        !in.Word(&dynamic) || !in.Int(&priority) || !in.Word(&visible) ||
        !in.Bytes(&param, sizeof param) || !in.Int(&degree) || !in.Int(&kept) ||
        !in.Bytes(&screen, sizeof screen) || !in.Word(&drawFlags) || !in.Word(&renderFlags) ||
        !in.Text(&id) || !in.Word(&camera) || !in.Bytes(&eye, sizeof eye) ||
        !in.Bytes(&gaze, sizeof gaze) || !in.Bytes(&angle, sizeof angle))
        return failed();
    SetSpriteFlags(flags);
    ESpriteInterface::Enable((input & kInputEnabled) != 0);
    SetKeyInput((input & kKeyInput) != 0);
    SetWheelInput((input & kWheelInput) != 0);
    SetBackColor(backColour, backEnabled != 0);
    EnableDynamicMode(dynamic != 0);
    // The priority is set while loading and used again in CommitAllReference, which passes
    // GetPriority() when it adds the sprite to its parent.
    ChangePriority(priority);
    SetVisible(visible != 0);
    SetParameter(param);
    alphaDegree = degree;
    transparency = kept;
    SetScreenPosition(screen);
    SetDrawFunctionFlags(drawFlags);
    SetRenderFunctionFlags(renderFlags);
    SetSpriteID(id.c_str());
    Set3DViewCamera(eye, gaze, angle);
    Enable3DViewCamera((camera & 1) != 0);

    std::int32_t frame = 0;
    RECT part{};
    if (!in.Word(&guard))
        return failed();
    if (guard != 0)
        return CorruptRecord();
    if (!in.Int(&frame) || !in.Bytes(&part, sizeof part))
        return failed();
    // Kept until CommitAllReference, where a frame of 0 or more selects a single picture and a
    // negative one the whole animation.
    imageFrame = frame;
    imagePart = part;
    if (const char* message = imageRef.Load(file, context))
        return message;
    if (const char* message = alphaImageRef.Load(file, context))
        return message;
    std::uint32_t state[5] = {};
    std::int32_t time = 0;
    for (std::uint32_t& word : state)
        if (!in.Word(&word))
            return failed();
    if (!in.Int(&time))
        return failed();
    // The play state is put aside, not applied: the animation it belongs to is attached in
    // CommitAllReference, which then starts it with these numbers.
    loadedPlayState = {std::int32_t(state[0]), std::int32_t(state[1]), std::int32_t(state[2]),
                       std::int32_t(state[3]), std::int32_t(state[4])};
    activationTime = time;

    std::uint32_t active = 0;
    if (!in.Word(&active))
        return failed();
    blendCurveActive = active != 0;
    // The last read of each condition fetches the active flag of the next group, so `active` is
    // reused: here it holds the move curves' flag once both blending curves are in.
    if (!in.Curve(&blendDegreeCurve) || !in.Curve(&colorCurve) || !in.Word(&active))
        return failed();
    moveCurveActive = active != 0;
    if (!in.Curve(&positionCurve) || !in.Curve(&angleCurve) || !in.Curve(&scaleCurve) ||
        !in.Word(&active))
        return failed();
    cameraCurveActive = active != 0;
    if (!in.Curve(&cameraPositionCurve) || !in.Curve(&cameraGazeCurve) ||
        !in.Curve(&cameraAngleCurve))
        return failed();
    std::int32_t mode = 0, duration = 0;
    std::uint32_t segments = 0;
    if (!in.Int(&mode) || !in.Int(&duration) || !in.Count(&segments, 4))
        return failed();
    // Count has checked that the segments fit in the record, so the allocation is bounded by it.
    // The list replaces activationSegments after the read has succeeded.
    std::vector<std::uint32_t> times(segments);
    if (!in.Bytes(times.data(), times.size() * 4))
        return failed();
    activationMode = mode;
    activationDuration = duration;
    activationSegments = std::move(times);
    if (!in.Word(&guard))
        return failed();
    return guard != 0 ? CorruptRecord() : nullptr;
}

// ---- commit after loading ----

namespace {

// A String or an Integer kept under the tag, followed through references.
ZUNString* StringAt(ZUNHash& hash, const char16_t* tag) {
    // A negative index means the tag is absent. An absent tag and a value of another type both
    // give null, which ApplyChildAttributes takes as nothing to set.
    const int index = hash.FindTag(tag);
    ZUNHashPair* pair = index >= 0 ? hash.PairAt(unsigned(index)) : nullptr;
    return pair ? DynamicCastToString(ZUNReference::Follow(pair->value)) : nullptr;
}

// Writes the value just when it returns true, so the caller's variable keeps its previous content
// otherwise and may be used after a true result alone.
bool IntegerAt(ZUNHash& hash, const char16_t* tag, std::int64_t* value) {
    const int index = hash.FindTag(tag);
    ZUNHashPair* pair = index >= 0 ? hash.PairAt(unsigned(index)) : nullptr;
    ZUNInteger* integer = pair ? DynamicCastToInteger(ZUNReference::Follow(pair->value)) : nullptr;
    if (integer)
        *value = integer->value;
    return integer != nullptr;
}

} // namespace

// childAttributes maps a child's path to a Hash of its settings. An entry tagged with a path whose
// Hash holds "enabled" = 0 disables the sprite found there. Entries that are no Hash, or whose
// path leads to no sprite now, are skipped, and a setting that is absent leaves the child as it
// is.
void ZUNSprite::ApplyChildAttributes(ZUNResourceManager* manager) {
    for (unsigned i = 0; i < childAttributes.GetCount(); ++i) {
        ZUNHashPair* entry = childAttributes.PairAt(i);
        ZUNHash* attributes =
            entry ? DynamicCastToHash(ZUNReference::Follow(entry->value)) : nullptr;
        if (!attributes)
            continue;
        const std::u16string path(entry->Tag());
        ESpriteInterface* child = FindSpriteByPath(path.c_str(), true);
        if (!child)
            continue;
        // A String may have a null buffer, which is replaced by an empty text before it reaches
        // the child.
        if (ZUNString* text = StringAt(*attributes, u"text"))
            child->SetSpriteText(text->text.GetBuffer() ? text->text.GetBuffer() : u"");
        if (ZUNString* face = StringAt(*attributes, u"font"))
            child->SetSpriteFontFace(face->text.GetBuffer() ? face->text.GetBuffer() : u"");
        if (ZUNString* image = StringAt(*attributes, u"image")) {
            auto* control = static_cast<EAnimationSprite*>(child->DynamicCast("EAnimationSprite"));
            // Needs both an animation sprite and a manager; without either the image is skipped
            // and the other settings still apply.
            if (control && manager)
                ShowSkinImage(*manager, *control,
                              image->text.GetBuffer() ? image->text.GetBuffer() : u"");
        }
        std::int64_t value = 0;
        if (IntegerAt(*attributes, u"transparency", &value))
            child->SetTransparency(std::uint32_t(value));
        if (IntegerAt(*attributes, u"enabled", &value))
            child->Enable(value != 0);
        // The command comes last, so it runs on a child that already has its text, font, image,
        // transparency and enabled state.
        if (ZUNString* command = StringAt(*attributes, u"command"))
            RunCommandText(*child, command->text.GetBuffer() ? command->text.GetBuffer() : u"",
                           nullptr);
    }
}

// Second half of loading, run once the referenced objects exist. The Resource part and the
// references are committed first, because each later step follows one of them. Then come the
// image, the form page, the child settings, the filter, the mask and the parent, and the order
// matters where a later step builds on an earlier one.
const char* ZUNSprite::CommitAllReference(ZUNContextCore* context) {
    if (const char* message = ZUNResource::CommitAllReference(context))
        return message;
    const auto references = OwnReferences();
    for (std::size_t i = 0; i < references.size(); ++i) {
        // childAttributes is no entry of the reference list, so its turn is tied to a position:
        // just before the reference at index 4. Changing the order or length of what OwnReferences
        // returns moves that turn.
        if (i == 4)
            if (const char* message = childAttributes.CommitAllReference(context))
                return message;
        if (const char* message = references[i]->CommitAllReference(context))
            return message;
    }

    // Image.
    DAVAnimation* source = nullptr;
    // The image reference wins if it leads to a DAVAnimation, and the sprite's own resource is
    // then marked as nothing. If the cast fails, `source` is null and the sprite's own
    // resourceObject is tried instead.
    if (ZUNResource* image = DynamicCastToResource(ZUNReference::Follow(&imageRef));
        image && image->resourceObject &&
        (source = static_cast<DAVAnimation*>(image->resourceObject->DynamicCast("DAVAnimation"))))
        resourceKind = ZUN_RESOURCE_NOTHING;
    else if (resourceObject)
        source = static_cast<DAVAnimation*>(resourceObject->DynamicCast("DAVAnimation"));
    if (source) {
        // The loaded parameters are taken before the image is attached and set again afterwards,
        // so they hold whatever attaching does to them.
        ESpriteParam param{};
        GetParameter(&param);
        // With imageFrame 3 and a part of {0, 0, 64, 64}, that rectangle of frame 3 is duplicated.
        // With -1 the whole animation is attached and restarted from the loaded play state. A
        // frame the animation does not have leaves the image step undone.
        if (imageFrame >= 0) {
            if (DAVImageInfo* frame = source->GetImage(std::uint32_t(imageFrame)))
                DuplicateImage(frame, &imagePart);
        } else {
            AttachAnimation(source);
            BeginAnimation(loadedPlayState.loops, loadedPlayState.frame, loadedPlayState.endTime,
                           loadedPlayState.loopBack, loadedPlayState.endFrame);
        }
        SetParameter(param);
    }

    auto* manager = DynamicCastToResourceManager(ZUNReference::Follow(&resourceManagerRef));
    // Form page: it replaces what the image step attached; without its manager the page
    // cannot be built and the step is left out.
    if (formPageName.GetLength() != 0 && manager) {
        // The sprite ID, the parameters and the child settings are saved around BuildFormPage,
        // which works on this very sprite, so that the loaded values have the last word over those
        // of the page.
        const EWideString id = GetSpriteID();
        ESpriteParam param{};
        GetParameter(&param);
        ZUNHash kept;
        kept.MergeFrom(childAttributes);
        const std::u16string page(formPageName.GetBuffer());
        manager->BuildFormPage(this, page.c_str());
        SetParameter(param);
        SetSpriteID(id.GetBuffer());
        childAttributes.MergeFrom(kept);
        // Relinking follows the merge and comes before `kept` is emptied, as that Hash is local
        // and ends with this block.
        childAttributes.RelinkChildren();
        kept.RemoveAllElements(nullptr);
    }

    // Runs after the page is built because the paths are looked up among the children present at
    // this point, and those may come from the page.
    ApplyChildAttributes(manager);

    if (auto* filter = DynamicCastToToneFilter(ZUNReference::Follow(&toneFilterRef)))
        AttachToneFilterObject(filter);
    if (ZUNResource* mask = DynamicCastToResource(ZUNReference::Follow(&alphaImageRef));
        mask && mask->resourceObject) {
        // A mask resource that holds something other than a DAVImage is left out. The degree comes
        // from the record, where Load stored it in alphaDegree.
        if (auto* image = static_cast<DAVImage*>(mask->resourceObject->DynamicCast("DAVImage")))
            AttachAlphaImage(image->GetImageInfo(), alphaDegree);
    }
    // The sprite joins its parent last, when its image and settings are in place. It is skipped if
    // it already has a parent or if the reference leads back to itself, which would make it its
    // own child.
    if (ZUNSprite* parent = DynamicCastToSprite(ZUNReference::Follow(&parentRef));
        parent && parent != this && !GetParent()) {
        // The lock spans both the change to the tree and the UpdateRect that follows it.
        zunsprite::FullWindowLock lock;
        parent->AddSprite(GetPriority(), this);
        UpdateRect(nullptr);
    }
    return nullptr;
}

// ---- the dump ----

const char* ZUNSprite::DumpObject(EStreamBuffer* out, int depth, ZUNContextCore*) {
    // The text is gathered in one string and written with a single call. The first line has no
    // indent and the last no line break, leaving both to the caller.
    std::string text;
    const DAVImageInfo* image = GetImageInfo();
    if (image)
        text = "<画像サイズ = " + std::to_string(image->Width) + "x" +
               std::to_string(image->Height) + " " + std::to_string(image->BitsPerPixel) +
               "bpp>\r\n";
    else
        text = "<画像未設定>\r\n";
    // One tab more than the depth, with a negative depth taken as 0: depth 2 gives three tabs,
    // depth -1 gives one.
    const std::string indent(std::size_t(depth < 0 ? 0 : depth) + 1, '\t');
    if (resourceName.GetLength() != 0)
        text += indent + "ファイル = \"" + EString(resourceName.GetBuffer()).GetBuffer() + "\"\r\n";
    const POINT at = GetPosition();
    text += indent + "表示座標 = (" + std::to_string(at.x) + "," + std::to_string(at.y) + ")\r\n";
    text += indent + "透明度 = " + std::to_string(GetTransparency()) + "\r\n";
    text += indent + "表示優先度 = " + std::to_string(GetPriority());
    out->Write(text.data(), unsigned(text.size()));
    return nullptr;
}
