// The MessageSprite's 16 script members, after the Resource's and the Sprite's in its index
// space. Each handler checks and reads its arguments first, then calls the message sprite
// under the first window's lock where it changes the output or the tree.
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/sprite/ZUNMessageSprite.h"
#include "script/library/sprite/ZUNResourceManager.h"
#include "script/library/sprite/ZUNSpriteMemberSupport.h"
#include "script/runtime/machine/ZUNContext.h"

#include <iterator>

namespace {

using Handler = ZUNLibraryHandler<ZUNMessageSprite>;
using zunsprite::Count;
using zunsprite::FullWindowLock;
using zunsprite::PushInteger;
using zunsprite::PushTruth;

// The answer CallMemberFunction gives by itself to a negative index. The shared binding in
// kMembers gets this text and the next one for the calls it has to refuse.
const char* const kUnknownMember =
    "MessageSprite 型の定義されていないメンバ関数を呼び出そうとしています。";
const char* const kInvalidMember =
    "MessageSprite 型の定義されていないメンバ関数を呼び出そうとしました。";
const char* const kNoResourceManager = "引数に ResourceManager オブジェクトが指定されていません。";

// Returns nullptr on success and an error text otherwise. The handlers hand that text back
// unchanged, and they all do so before taking a lock, so a bad argument neither waits for the
// window nor changes the message.
const char* Integer(std::int32_t* out, EPtrArray* arguments, unsigned index,
                    std::int32_t defaultValue) {
    return ZUNContextCore::GetIntegerArgument(out, arguments, index, defaultValue);
}

const char* Real(double* out, EPtrArray* arguments, unsigned index, double defaultValue) {
    return ZUNContextCore::GetRealArgument(out, arguments, index, defaultValue);
}

// An omitted argument is read with the empty text as its default. The copy goes by length, so a
// zero unit inside the text does not cut it short, and the fallback keeps a null buffer from
// reaching assign.
const char* Text(std::u16string* out, EPtrArray* arguments, unsigned index) {
    EWideString text;
    if (const char* error = ZUNContextCore::GetStringArgument(&text, arguments, index, u""))
        return error;
    out->assign(text.GetBuffer() ? text.GetBuffer() : u"", std::size_t(text.GetLength()));
    return nullptr;
}

const char* CreateMessage(ZUNMessageSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t width = 0, height = 0, clip = 0;
    // The counts include slot 0, which is not one of the script's arguments: 3 means width and
    // height are required, and 5 leaves room for the rectangle at index 3 and the clip switch at
    // index 4.
    if (const char* error = Count(arguments, 3, 5))
        return error;
    if (const char* error = Integer(&width, arguments, 1, 0))
        return error;
    if (const char* error = Integer(&height, arguments, 2, 0))
        return error;
    if (const char* error = Integer(&clip, arguments, 4, 0))
        return error;
    RECT area{};
    const RECT* given = nullptr;
    if (ZUNStructure* rect = zunsprite::StructureArgument(arguments, 3, u"Rect")) {
        // Fields missing from the structure fall back to the whole area with inclusive edges: a
        // width of 640 and a height of 120 give 0, 0, 639, 119. Without a structure, given stays
        // null and CreateMessageArea receives no rectangle at all.
        area = RECT{rect->GetInteger(u"left", 0), rect->GetInteger(u"top", 0),
                    rect->GetInteger(u"right", width - 1), rect->GetInteger(u"bottom", height - 1)};
        given = &area;
    }
    ZUNFirstWindowNestedLock lock;
    return PushInteger(context, self.CreateMessageArea(width, height, given, clip != 0));
}

// The text is read into a local string before the lock is taken, so only the parsing itself holds
// up the window. The script receives ParseMessageText's own result as its answer.
const char* OutputMessage(ZUNMessageSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::u16string text;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = Text(&text, arguments, 1))
        return error;
    ZUNFirstWindowNestedLock lock;
    return PushInteger(context, self.ParseMessageText(text));
}

// A member without arguments that runs one operation under the full lock and answers 0.
template <int (ZUNMessageSprite::*operation)()>
const char* Locked(ZUNMessageSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    {
        // The inner scope gives the lock back before the answer is pushed. The operation's own int
        // result is dropped, so the script cannot learn from this answer how it went.
        FullWindowLock lock;
        (self.*operation)();
    }
    return PushInteger(context, 0);
}

const char* IsMessagePending(ZUNMessageSprite& self, ZUNContextCore* context,
                             EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The answer goes out as a truth value, unlike the integer results of the handlers around it.
    // The handler itself takes no window lock for this query.
    return PushTruth(context, self.IsOutputPending());
}

const char* AttachMessageStyle(ZUNMessageSprite& self, ZUNContextCore* context,
                               EPtrArray* arguments) {
    std::u16string name;
    if (const char* error = Count(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    // The manager is checked before the style name is read, so a call that is wrong in both
    // arguments reports the missing manager.
    auto* manager = DynamicCastToResourceManager(
        ZUNContextCore::GetObjectArgument(arguments, 1, u"ResourceManager"));
    if (!manager)
        return kNoResourceManager;
    if (const char* error = Text(&name, arguments, 2))
        return error;
    // The reference changes under the environment lock.
    self.messageManagerRef.SetReferent(manager, context);
    // Taken only once SetReferent has returned, so this guard is not held while the reference
    // changes. The same reference goes into the saved record, and CommitAllReference follows it
    // later to find the manager again.
    FullWindowLock lock;
    return PushInteger(context, self.AttachStyle(manager, name.c_str()));
}

const char* SetDefaultMsgSpeed(ZUNMessageSprite& self, ZUNContextCore* context,
                               EPtrArray* arguments) {
    std::int32_t interval = 0, duration = 0, speed = 256;
    // Interval and duration are required and speed may be left out, in which case 256 is passed
    // on. SetSpeed receives the values as the script gave them, with no range check here.
    if (const char* error = Count(arguments, 3, 4))
        return error;
    if (const char* error = Integer(&interval, arguments, 1, 0))
        return error;
    if (const char* error = Integer(&duration, arguments, 2, 0))
        return error;
    if (const char* error = Integer(&speed, arguments, 3, 256))
        return error;
    FullWindowLock lock;
    return PushInteger(context, self.SetSpeed(interval, duration, speed));
}

const char* SetMessageEffect(ZUNMessageSprite& self, ZUNContextCore* context,
                             EPtrArray* arguments) {
    // The array holds the defaults and receives the results. Each element is passed as its own
    // default, so trailing arguments that are left out keep the value set here: a call with 10 and
    // 20 alone ends as 10, 20, 1, 1, 0.
    double values[5] = {0.0, 0.0, 1.0, 1.0, 0.0};
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 6))
        return error;
    for (unsigned i = 0; i < 5; ++i)
        if (const char* error = Real(&values[i], arguments, i + 1, values[i]))
            return error;
    FullWindowLock lock;
    return PushInteger(context,
                       self.SetEffect(values[0], values[1], values[2], values[3], values[4]));
}

const char* SetShadowTransparency(ZUNMessageSprite& self, ZUNContextCore* context,
                                  EPtrArray* arguments) {
    std::int32_t transparency = 256;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 2))
        return error;
    // A call without an argument passes 256. The value goes to SetShadowAlpha without being
    // clamped here.
    if (const char* error = Integer(&transparency, arguments, 1, 256))
        return error;
    FullWindowLock lock;
    return PushInteger(context, self.SetShadowAlpha(transparency));
}

const char* SetFontBordering(ZUNMessageSprite& self, ZUNContextCore* context,
                             EPtrArray* arguments) {
    std::int32_t on = 0;
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, 2))
        return error;
    if (const char* error = Integer(&on, arguments, 1, 0))
        return error;
    FullWindowLock lock;
    // Any nonzero number turns the border on, negative ones included, and a call without an
    // argument turns it off.
    return PushInteger(context, self.SetBordering(on != 0));
}

const char* SetFontStyle(ZUNMessageSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    // The exact count refuses a style name given by the script; ApplyNamedStyle is reached from
    // here only with a null name.
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    FullWindowLock lock;
    return PushInteger(context, self.ApplyNamedStyle(nullptr));
}

const char* SetFontFace(ZUNMessageSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::u16string face;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = Text(&face, arguments, 1))
        return error;
    FullWindowLock lock;
    return PushInteger(context, self.SetFace(face.c_str()));
}

const char* SetFontColor(ZUNMessageSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t text = 0, shadow = 0;
    if (const char* error = Count(arguments, ZUN_ONE_ARGUMENT, 3))
        return error;
    if (const char* error = Integer(&text, arguments, 1, 0))
        return error;
    if (const char* error = Integer(&shadow, arguments, 2, 0))
        return error;
    FullWindowLock lock;
    // The casts keep the bit pattern, so a colour the script sees as -1 arrives as 0xFFFFFFFF.
    // Both flags are true whether or not a shadow was given, so a call with one argument passes 0
    // as the shadow colour.
    return PushInteger(context,
                       self.SetColors(std::uint32_t(text), true, std::uint32_t(shadow), true));
}

const char* GetCursorPos(ZUNMessageSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNStructureInterface* point = MachineOf(context)->CreateStructureInterface(u"Point");
    // If no Point structure can be made, the script gets the integer 0 instead of an object, and
    // the call does not count as an error.
    if (!point)
        return PushInteger(context, 0);
    // Both coordinates come from one copy of the pen position, so x and y belong to the same read.
    const POINT pen = self.GetPen();
    point->SetInteger(u"x", pen.x);
    point->SetInteger(u"y", pen.y);
    return context->PushResult(point->GetObject());
}

const char* MoveCursorPos(ZUNMessageSprite& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t x = 0, y = 0;
    if (const char* error = Count(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = Integer(&x, arguments, 1, 0))
        return error;
    if (const char* error = Integer(&y, arguments, 2, 0))
        return error;
    self.MovePen(x, y);
    // Both coordinates must be given, and the answer is 0 whatever position was asked for.
    return PushInteger(context, 0);
}

const char* GetCharacterCount(ZUNMessageSprite& self, ZUNContextCore* context,
                              EPtrArray* arguments) {
    if (const char* error = Count(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The window's thread drops sprites that scroll off the top: the count is read under
    // the lock it does that under.
    unsigned count = 0;
    {
        ZUNFirstWindowNestedLock lock;
        count = self.GetCharacterCount();
    }
    return PushInteger(context, count);
}

// The position in this table is the member's index after the base members, and it must match the
// position of the name in g_MemberNames. A new member goes into both tables at the same place; the
// numbers on the right are these local indexes.
constexpr Handler kHandlers[] = {
    &CreateMessage,                           // 0
    &OutputMessage,                           // 1
    &Locked<&ZUNMessageSprite::FinishOutput>, // 2 FlushMessage
    &Locked<&ZUNMessageSprite::ClearOutput>,  // 3 ClearMessage
    &IsMessagePending,                        // 4
    &AttachMessageStyle,                      // 5
    &SetDefaultMsgSpeed,                      // 6
    &SetMessageEffect,                        // 7
    &SetShadowTransparency,                   // 8
    &SetFontBordering,                        // 9
    &SetFontStyle,                            // 10
    &SetFontFace,                             // 11
    &SetFontColor,                            // 12
    &GetCursorPos,                            // 13
    &MoveCursorPos,                           // 14
    &GetCharacterCount,                       // 15
};
// Catches a handler added or dropped without the count being changed. It cannot catch two entries
// in the wrong order, which would run one member under another's name.
static_assert(std::size(kHandlers) == ZUN_MESSAGE_SPRITE_MEMBER_COUNT);

// Takes the address of the table pointer and not its value, because the pointer starts out null.
const ZUNClassMembers<ZUNMessageSprite> kMembers =
    MakeClassMembers(&ZUNMessageSprite::g_MemberTable, kHandlers, kUnknownMember, kInvalidMember);

// The Resource's and the Sprite's members come first.
unsigned BaseCount() {
    // Added up on each call, since the Resource's share comes from a function. With 10 resource
    // members and 20 sprite members, CreateMessage would have index 30 and FlushMessage index 32.
    return ZUNResource::IndexCount() + ZUN_SPRITE_MEMBER_COUNT;
}

} // namespace

ZUNStrTagArray* ZUNMessageSprite::g_MemberTable = nullptr;

// The closing nullptr marks the end of the list and has no handler, so this array is one entry
// longer than kHandlers.
const char16_t* const ZUNMessageSprite::g_MemberNames[] = {
    u"CreateMessage",
    u"OutputMessage",
    u"FlushMessage",
    u"ClearMessage",
    u"IsMessagePending",
    u"AttachMessageStyle",
    u"SetDefaultMsgSpeed",
    u"SetMessageEffect",
    u"SetShadowTransparency",
    u"SetFontBordering",
    u"SetFontStyle",
    u"SetFontFace",
    u"SetFontColor",
    u"GetCursorPos",
    u"MoveCursorPos",
    u"GetCharacterCount",
    nullptr,
};

const char* ZUNMessageSprite::QueryMemberFunction(ZUNContextCore* context, int* function,
                                                  const char16_t* name) {
    // The query and the call must use the same base count and the same base-first order. If one of
    // them changed alone, an index found by name would run a different handler.
    return QueryBaseFirst<ZUNSprite>(*this, kMembers, BaseCount(), context, function, name);
}

const char* ZUNMessageSprite::CallMemberFunction(ZUNContextCore* context, int function,
                                                 EPtrArray* arguments) {
    // A negative index is refused here, before the base count is compared with it or a base class
    // sees it.
    if (function < 0)
        return kUnknownMember;
    return CallBaseFirst<ZUNSprite>(*this, kMembers, BaseCount(), context, function, arguments);
}
