// The Sprite's member names and its handler rows, one a name in the same order. Indices
// below the Resource's count go to the Resource; a Sprite name hides the Resource's.
#include "host/kernel.h"
#include "runtime/QORResult.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/library/sprite/ZUNSpriteHandlers.h"

namespace {

const char* const kUnknownMember = "Sprite の定義されていないメンバ関数を呼び出そうとしています。";

constexpr ZUNLibraryHandler<ZUNSprite> kHandlers[] = {
    // Image, back colour, dynamic mode, Z and stereo buffers, 3-D view.
    &zunsprite::GetInfo, // 0 GetInfo
    &zunsprite::GetInfo, // 1 GetImageInfo
    &zunsprite::Release, // 2 Release
    &zunsprite::AttachImage, // 3 AttachImage
    &zunsprite::CreateSprite, // 4 CreateSprite
    &zunsprite::SetBackColor, // 5 SetBackColor
    &zunsprite::EnableDynamicMode, // 6 EnableDynamicMode
    &zunsprite::CreateZBuffer, // 7 CreateZBuffer
    &zunsprite::DeleteZBuffer, // 8 DeleteZBuffer
    &zunsprite::CreateStereoBuffer, // 9 CreateStereoBuffer
    &zunsprite::SetStereoViewInfo, // 10 SetStereoViewInfo
    &zunsprite::DeleteStereoBuffer, // 11 DeleteStereoBuffer
    &zunsprite::Set3DViewCamera, // 12 Set3DViewCamera
    &zunsprite::Enable3DViewCamera, // 13 Enable3DViewCamera
    &zunsprite::Get3DViewCamera, // 14 Get3DViewCamera
    &zunsprite::GetScreenPosition, // 15 GetScreenPosition
    &zunsprite::SetScreenPosition, // 16 SetScreenPosition
    &zunsprite::GetDrawFunctionFlags, // 17 GetDrawFunctionFlags
    &zunsprite::SetDrawFunctionFlags, // 18 SetDrawFunctionFlags
    &zunsprite::GetRenderFunctionFlags, // 19 GetRenderFunctionFlags
    &zunsprite::SetRenderFunctionFlags, // 20 SetRenderFunctionFlags
    // Tree, visibility, rectangle, position, depth, transparency, parameters, drawing.
    &zunsprite::GetParent, // 21 GetParent
    &zunsprite::IsVisible, // 22 IsVisible
    &zunsprite::SetVisible, // 23 SetVisible
    &zunsprite::GetRectangle, // 24 GetRectangle
    &zunsprite::MovePosition, // 25 MovePosition
    &zunsprite::GetPosition, // 26 GetPosition
    &zunsprite::GetTransparency, // 27 GetTransparency
    &zunsprite::SetTransparency, // 28 SetTransparency
    &zunsprite::SetZPosition, // 29 SetZPosition
    &zunsprite::GetZPosition, // 30 GetZPosition
    &zunsprite::GetParameter, // 31 GetParameter
    &zunsprite::SetParameter, // 32 SetParameter
    &zunsprite::CopyParameters, // 33 CopyParameters
    &zunsprite::UpdateRect, // 34 UpdateRect
    &zunsprite::Refresh, // 35 Refresh
    &zunsprite::GetPriority, // 36 GetPriority
    &zunsprite::ChangePriority, // 37 ChangePriority
    &zunsprite::AddSprite, // 38 AddSprite
    &zunsprite::DetachSprite, // 39 DetachSprite
    &zunsprite::DetachAllSprite, // 40 DetachAllSprite
    &zunsprite::DrawImage, // 41 DrawImage
    &zunsprite::FillRect, // 42 FillRect
    &zunsprite::DrawText, // 43 DrawText
    // Child controls, focus, capture, scrolling, buttons, commands.
    &zunsprite::GetSpriteID, // 44 GetSpriteID
    &zunsprite::SetSpriteID, // 45 SetSpriteID
    &zunsprite::Enable, // 46 Enable
    &zunsprite::IsEnabled, // 47 IsEnabled
    &zunsprite::GetSpriteText, // 48 GetSpriteText
    &zunsprite::SetSpriteText, // 49 SetSpriteText
    &zunsprite::SetSpriteFontFace, // 50 SetSpriteFontFace
    &zunsprite::SetSpriteImage, // 51 SetSpriteImage
    &zunsprite::IsHitSprite, // 52 IsHitSprite
    &zunsprite::GetSpriteAtPoint, // 53 GetSpriteAtPoint
    &zunsprite::GetFocus, // 54 GetFocus
    &zunsprite::SetFocus, // 55 SetFocus
    &zunsprite::KillFocus, // 56 KillFocus
    &zunsprite::MoveFocus, // 57 MoveFocus
    &zunsprite::SetCapture, // 58 SetCapture
    &zunsprite::ReleaseCapture, // 59 ReleaseCapture
    &zunsprite::GetVertScrollPos, // 60 GetVertScrollPos
    &zunsprite::SetVertScrollPos, // 61 SetVertScrollPos
    &zunsprite::GetVertScrollRange, // 62 GetVertScrollRange
    &zunsprite::SetVertScrollRange, // 63 SetVertScrollRange
    &zunsprite::GetHorzScrollPos, // 64 GetHorzScrollPos
    &zunsprite::SetHorzScrollPos, // 65 SetHorzScrollPos
    &zunsprite::GetHorzScrollRange, // 66 GetHorzScrollRange
    &zunsprite::SetHorzScrollRange, // 67 SetHorzScrollRange
    &zunsprite::IsButtonChecked, // 68 IsButtonChecked
    &zunsprite::CheckButton, // 69 CheckButton
    &zunsprite::GetButtonViewStyle, // 70 GetButtonViewStyle
    &zunsprite::SendCommand, // 71 SendCommand
    // Callbacks, frame animation, alpha mask, blending, curves, activation, tone filter.
    &zunsprite::SetHitTestProcedure, // 72 SetHitTestProcedure
    &zunsprite::SetTimerProcedure, // 73 SetTimerProcedure
    &zunsprite::SetMouseInterface, // 74 SetMouseInterface
    &zunsprite::SetKeyInterface, // 75 SetKeyInterface
    &zunsprite::ModifyAnimationFlags, // 76 ModifyAnimationFlags
    &zunsprite::BeginAnimation, // 77 BeginAnimation
    &zunsprite::EndAnimation, // 78 EndAnimation
    &zunsprite::IsDuringAnimation, // 79 IsDuringAnimation
    &zunsprite::SetAlphaImage, // 80 SetAlphaImage
    &zunsprite::GetBlendDegree, // 81 GetBlendDegree
    &zunsprite::SetBlendDegree, // 82 SetBlendDegree
    &zunsprite::SetBlendingEnvelope, // 83 SetBlendingEnvelope
    &zunsprite::SetBezierCurve, // 84 SetBezierCurve
    &zunsprite::SetCameraCurve, // 85 SetCameraCurve
    &zunsprite::BeginActivation, // 86 BeginActivation
    &zunsprite::FlushActivation, // 87 FlushActivation
    &zunsprite::CancelActivation, // 88 CancelActivation
    &zunsprite::IsActivation, // 89 IsActivation
    &zunsprite::AttachToneFilter, // 90 AttachToneFilter
};
static_assert(std::size(kHandlers) == ZUN_SPRITE_MEMBER_COUNT);

const ZUNClassMembers<ZUNSprite> kMembers =
    MakeClassMembers(&ZUNSprite::g_MemberTable, kHandlers, kUnknownMember, kUnknownMember);

} // namespace

ZUNStrTagArray* ZUNSprite::g_MemberTable = nullptr;

const char16_t* const ZUNSprite::g_MemberNames[] = {
    u"GetInfo",
    u"GetImageInfo",
    u"Release",
    u"AttachImage",
    u"CreateSprite",
    u"SetBackColor",
    u"EnableDynamicMode",
    u"CreateZBuffer",
    u"DeleteZBuffer",
    u"CreateStereoBuffer",
    u"SetStereoViewInfo",
    u"DeleteStereoBuffer",
    u"Set3DViewCamera",
    u"Enable3DViewCamera",
    u"Get3DViewCamera",
    u"GetScreenPosition",
    u"SetScreenPosition",
    u"GetDrawFunctionFlags",
    u"SetDrawFunctionFlags",
    u"GetRenderFunctionFlags",
    u"SetRenderFunctionFlags",
    u"GetParent",
    u"IsVisible",
    u"SetVisible",
    u"GetRectangle",
    u"MovePosition",
    u"GetPosition",
    u"GetTransparency",
    u"SetTransparency",
    u"SetZPosition",
    u"GetZPosition",
    u"GetParameter",
    u"SetParameter",
    u"CopyParameters",
    u"UpdateRect",
    u"Refresh",
    u"GetPriority",
    u"ChangePriority",
    u"AddSprite",
    u"DetachSprite",
    u"DetachAllSprite",
    u"DrawImage",
    u"FillRect",
    u"DrawText",
    u"GetSpriteID",
    u"SetSpriteID",
    u"Enable",
    u"IsEnabled",
    u"GetSpriteText",
    u"SetSpriteText",
    u"SetSpriteFontFace",
    u"SetSpriteImage",
    u"IsHitSprite",
    u"GetSpriteAtPoint",
    u"GetFocus",
    u"SetFocus",
    u"KillFocus",
    u"MoveFocus",
    u"SetCapture",
    u"ReleaseCapture",
    u"GetVertScrollPos",
    u"SetVertScrollPos",
    u"GetVertScrollRange",
    u"SetVertScrollRange",
    u"GetHorzScrollPos",
    u"SetHorzScrollPos",
    u"GetHorzScrollRange",
    u"SetHorzScrollRange",
    u"IsButtonChecked",
    u"CheckButton",
    u"GetButtonViewStyle",
    u"SendCommand",
    u"SetHitTestProcedure",
    u"SetTimerProcedure",
    u"SetMouseInterface",
    u"SetKeyInterface",
    u"ModifyAnimationFlags",
    u"BeginAnimation",
    u"EndAnimation",
    u"IsDuringAnimation",
    u"SetAlphaImage",
    u"GetBlendDegree",
    u"SetBlendDegree",
    u"SetBlendingEnvelope",
    u"SetBezierCurve",
    u"SetCameraCurve",
    u"BeginActivation",
    u"FlushActivation",
    u"CancelActivation",
    u"IsActivation",
    u"AttachToneFilter",
    nullptr,
};

const char* ZUNSprite::QueryMemberFunction(ZUNContextCore* context, int* function,
                                           const char16_t* name) {
    return QueryBaseFirst<ZUNResource>(*this, kMembers, ZUNResource::IndexCount(), context,
                                       function, name);
}

const char* ZUNSprite::CallMemberFunction(ZUNContextCore* context, int function,
                                          EPtrArray* arguments) {
    if (function < 0)
        return kUnknownMember;
    return CallBaseFirst<ZUNResource>(*this, kMembers, ZUNResource::IndexCount(), context, function,
                                      arguments);
}
