// Keeping linked scroll bars in step with a control that scrolls by itself.
#pragma once

class ESpriteInterface;

// The scroll bars linked to `control`, or to `holder` (an interface that hands its scroll
// slots to the control; null for none), take the range and position of their target again
// when theirs differ. The bars sit beside the control or beside an interface around it.
// Each is unlinked first, so that taking the values does not call back into the target.
void RelinkScrollBarsOf(ESpriteInterface* control, ESpriteInterface* holder = nullptr);
