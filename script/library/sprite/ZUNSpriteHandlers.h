// The Sprite's member handlers, one family a file, gathered into the handler rows of
// ZUNSpriteMembers.cpp. Each checks and reads its arguments first, answering the binding's
// message with nothing changed, then drives the engine sprite and pushes one result.
#pragma once

#include "runtime/EPtrArray.h"

class ZUNSprite;
class ZUNContextCore;

#define ZUN_SPRITE_HANDLER(name) const char* name(ZUNSprite&, ZUNContextCore*, EPtrArray*)

namespace zunsprite {

// Image, back colour, dynamic mode, Z and stereo buffers, 3-D view, screen position, flags.
ZUN_SPRITE_HANDLER(GetInfo);
ZUN_SPRITE_HANDLER(Release);
ZUN_SPRITE_HANDLER(AttachImage);
ZUN_SPRITE_HANDLER(CreateSprite);
ZUN_SPRITE_HANDLER(SetBackColor);
ZUN_SPRITE_HANDLER(EnableDynamicMode);
ZUN_SPRITE_HANDLER(CreateZBuffer);
ZUN_SPRITE_HANDLER(DeleteZBuffer);
ZUN_SPRITE_HANDLER(CreateStereoBuffer);
ZUN_SPRITE_HANDLER(SetStereoViewInfo);
ZUN_SPRITE_HANDLER(DeleteStereoBuffer);
ZUN_SPRITE_HANDLER(Set3DViewCamera);
ZUN_SPRITE_HANDLER(Enable3DViewCamera);
ZUN_SPRITE_HANDLER(Get3DViewCamera);
ZUN_SPRITE_HANDLER(GetScreenPosition);
ZUN_SPRITE_HANDLER(SetScreenPosition);
ZUN_SPRITE_HANDLER(GetDrawFunctionFlags);
ZUN_SPRITE_HANDLER(SetDrawFunctionFlags);
ZUN_SPRITE_HANDLER(GetRenderFunctionFlags);
ZUN_SPRITE_HANDLER(SetRenderFunctionFlags);

// Tree, visibility, rectangle, position, depth, transparency, parameters, invalidation.
ZUN_SPRITE_HANDLER(GetParent);
ZUN_SPRITE_HANDLER(IsVisible);
ZUN_SPRITE_HANDLER(SetVisible);
ZUN_SPRITE_HANDLER(GetRectangle);
ZUN_SPRITE_HANDLER(MovePosition);
ZUN_SPRITE_HANDLER(GetPosition);
ZUN_SPRITE_HANDLER(GetTransparency);
ZUN_SPRITE_HANDLER(SetTransparency);
ZUN_SPRITE_HANDLER(SetZPosition);
ZUN_SPRITE_HANDLER(GetZPosition);
ZUN_SPRITE_HANDLER(GetParameter);
ZUN_SPRITE_HANDLER(SetParameter);
ZUN_SPRITE_HANDLER(CopyParameters);
ZUN_SPRITE_HANDLER(UpdateRect);
ZUN_SPRITE_HANDLER(Refresh);
ZUN_SPRITE_HANDLER(GetPriority);
ZUN_SPRITE_HANDLER(ChangePriority);
ZUN_SPRITE_HANDLER(AddSprite);
ZUN_SPRITE_HANDLER(DetachSprite);
ZUN_SPRITE_HANDLER(DetachAllSprite);

// Drawing into the own image.
ZUN_SPRITE_HANDLER(DrawImage);
ZUN_SPRITE_HANDLER(FillRect);
ZUN_SPRITE_HANDLER(DrawText);

// Child controls: IDs, enabling, texts, faces, images, hit tests, focus, capture, scrolling,
// buttons and commands.
ZUN_SPRITE_HANDLER(GetSpriteID);
ZUN_SPRITE_HANDLER(SetSpriteID);
ZUN_SPRITE_HANDLER(Enable);
ZUN_SPRITE_HANDLER(IsEnabled);
ZUN_SPRITE_HANDLER(GetSpriteText);
ZUN_SPRITE_HANDLER(SetSpriteText);
ZUN_SPRITE_HANDLER(SetSpriteFontFace);
ZUN_SPRITE_HANDLER(SetSpriteImage);
ZUN_SPRITE_HANDLER(IsHitSprite);
ZUN_SPRITE_HANDLER(GetSpriteAtPoint);
ZUN_SPRITE_HANDLER(GetFocus);
ZUN_SPRITE_HANDLER(SetFocus);
ZUN_SPRITE_HANDLER(KillFocus);
ZUN_SPRITE_HANDLER(MoveFocus);
ZUN_SPRITE_HANDLER(SetCapture);
ZUN_SPRITE_HANDLER(ReleaseCapture);
ZUN_SPRITE_HANDLER(GetVertScrollPos);
ZUN_SPRITE_HANDLER(SetVertScrollPos);
ZUN_SPRITE_HANDLER(GetVertScrollRange);
ZUN_SPRITE_HANDLER(SetVertScrollRange);
ZUN_SPRITE_HANDLER(GetHorzScrollPos);
ZUN_SPRITE_HANDLER(SetHorzScrollPos);
ZUN_SPRITE_HANDLER(GetHorzScrollRange);
ZUN_SPRITE_HANDLER(SetHorzScrollRange);
ZUN_SPRITE_HANDLER(IsButtonChecked);
ZUN_SPRITE_HANDLER(CheckButton);
ZUN_SPRITE_HANDLER(GetButtonViewStyle);
ZUN_SPRITE_HANDLER(SendCommand);

// Callbacks.
ZUN_SPRITE_HANDLER(SetHitTestProcedure);
ZUN_SPRITE_HANDLER(SetTimerProcedure);
ZUN_SPRITE_HANDLER(SetMouseInterface);
ZUN_SPRITE_HANDLER(SetKeyInterface);

// Animation flags, frame animation, alpha mask, blend degree, tone filter.
ZUN_SPRITE_HANDLER(ModifyAnimationFlags);
ZUN_SPRITE_HANDLER(BeginAnimation);
ZUN_SPRITE_HANDLER(EndAnimation);
ZUN_SPRITE_HANDLER(IsDuringAnimation);
ZUN_SPRITE_HANDLER(SetAlphaImage);
ZUN_SPRITE_HANDLER(GetBlendDegree);
ZUN_SPRITE_HANDLER(SetBlendDegree);
ZUN_SPRITE_HANDLER(AttachToneFilter);

// Curves and activation.
ZUN_SPRITE_HANDLER(SetBlendingEnvelope);
ZUN_SPRITE_HANDLER(SetBezierCurve);
ZUN_SPRITE_HANDLER(SetCameraCurve);
ZUN_SPRITE_HANDLER(BeginActivation);
ZUN_SPRITE_HANDLER(FlushActivation);
ZUN_SPRITE_HANDLER(CancelActivation);
ZUN_SPRITE_HANDLER(IsActivation);

} // namespace zunsprite

#undef ZUN_SPRITE_HANDLER
