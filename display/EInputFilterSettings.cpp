// The filter's settings in a description: a "filter" element with the flags, the joy_mouse
// base, the joystick settings and one "key_assign" element per entry.
#include "display/EInputFilter.h"

#include "runtime/DebugTrace.h"
#include "runtime/EDescription.h"
#include "runtime/EStreamWideString.h"

#include "host/user.h"

#include <string>
#include <string_view>

namespace {

// Converts an input filter's settings to and from a description tree. ReadSettings clears the
// filter list, then parses the flags and thresholds and turns each complete input/output pair into
// a filter; WriteSettings walks the same state and builds the matching elements. Both go through
// ReadEvent and WriteEvent, whose key text is handled by ParseKey and KeyText, so a change to one
// spelling needs the same change on the other side. The name tables are shared by both directions.
struct FlagName {
    unsigned flag;
    const char16_t* name;
};
// In the order they are written.
constexpr FlagName kFlagNames[] = {
    {EInputFilter::kJoyMouse, u"joy_mouse"},     {EInputFilter::kStickMouse, u"stick_mouse"},
    {EInputFilter::kStickKey, u"stick_key"},     {EInputFilter::kTransparent, u"transparent"},
    {EInputFilter::kContextKey, u"context_key"},
};

// Indexed by the event's Device value: ReadEvent stores the matching index as the device and
// WriteEvent looks it up again, so the order must follow the device constants of EInputEvent.
constexpr const char16_t* kDeviceNames[] = {u"keyboard", u"mouse", u"joystick", u"command"};
// Shares its index with kDirectionKeys; for a joystick the index itself, 0 to 3, is the key
// number. Reordering one table alone would swap directions.
constexpr const char16_t* kDirectionNames[] = {u"up", u"down", u"left", u"right"};
constexpr int kDirectionKeys[] = {VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT};

constexpr int kDefaultMouseBaseX = 320;
constexpr int kDefaultMouseBaseY = 160;
constexpr int kDefaultMouseThreshold = 16;
constexpr double kDefaultJoystickThreshold = 0.01;
constexpr int kDefaultJoystickCount = 2;

// The result borrows the string's buffer, so the string must outlive it. A null buffer is replaced
// by an empty literal.
std::u16string_view View(const EWideString& text) {
    return {text.GetBuffer() ? text.GetBuffer() : u"", text.GetLength()};
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Each pass cuts one blank-separated word off the front. For " joy_mouse stick_key" the first pass
// has start 1 and end 10, then drops ten characters. Unknown words are ignored, and trailing
// blanks give an empty word that matches no name.
unsigned ParseFlags(std::u16string_view text) {
    unsigned flags = 0;
    while (!text.empty()) {
        size_t start = 0;
        while (start < text.size() && IsBlank(text[start]))
            ++start;
        size_t end = start;
        while (end < text.size() && !IsBlank(text[end]))
            ++end;
        for (const FlagName& flag : kFlagNames)
            if (text.substr(start, end - start) == flag.name)
                flags |= flag.flag;
        text.remove_prefix(end);
    }
    return flags;
}

EWideString FlagsText(unsigned flags) {
    EWideString text;
    for (const FlagName& flag : kFlagNames) {
        if (!(flags & flag.flag))
            continue;
        if (text.GetLength())
            text += u" ";
        text += flag.name;
    }
    // "normal" is not in kFlagNames, so ParseFlags reads it back as no flags.
    if (!text.GetLength())
        text = u"normal";
    return text;
}

int IntegerOf(std::u16string_view text) {
    // A view need not end in a null character, so the text is copied into a string that does
    // before c_str() is taken.
    EStreamWideString stream(EWideString(std::u16string(text).c_str()));
    return stream.NextInteger();
}

// The key number of a "key" text; false for a text that names none.
bool ParseKey(std::u16string_view key, int device, int* number, bool* direction) {
    key = Trim(key);
    *direction = false;
    // Bare direction names are tried first, as they contain no colon. "left" becomes 2 for a
    // joystick and VK_LEFT for other devices.
    for (int i = 0; i < 4; ++i) {
        if (key == kDirectionNames[i]) {
            *number = device == EInputEvent::kJoystick ? i : kDirectionKeys[i];
            *direction = true;
            return true;
        }
    }
    // Splits at the first colon only, so "ascii::" yields the value ":" and key number 58, while
    // "ascii: " is trimmed to an empty value and refused.
    const size_t colon = key.find(u':');
    if (colon == std::u16string_view::npos)
        return false;
    const std::u16string_view name = Trim(key.substr(0, colon));
    const std::u16string_view value = Trim(key.substr(colon + 1));
    if (name == u"button")
        *number = IntegerOf(value) + EInputEvent::kButton0;
    else if (name == u"code")
        *number = IntegerOf(value);
    else if (name == u"ascii" && !value.empty())
        *number = value.front();
    else
        return false;
    return true;
}

EWideString KeyText(const EInputEvent& event) {
    const int key = event.KeyNumber;
    if (event.Device == EInputEvent::kJoystick) {
        // Key numbers 0 to 3 are the joystick's directions; others are written relative to
        // kButton0, which ParseKey adds back.
        if (key >= 0 && key < 4)
            return EWideString(kDirectionNames[key]);
        return u"button:" + EWideString::FromInteger(key - EInputEvent::kButton0);
    }
    for (int i = 0; i < 4; ++i)
        if (key == kDirectionKeys[i])
            return EWideString(kDirectionNames[i]);
    // Virtual key codes of letters equal their capital ASCII codes, so 75 is written as "ascii:K"
    // and read back as 75.
    if (key >= 'A' && key <= 'Z') {
        const char16_t letter[] = {u'a', u's', u'c', u'i', u'i', u':', char16_t(key), 0};
        return EWideString(letter);
    }
    return u"code:" + EWideString::FromInteger(key);
}

EDescription* AddChild(EDescription* parent, const char16_t* tag) {
    EDescription* child = parent->CreateDescription();
    child->SetTag(tag);
    return parent->AddContent(child) == 0 ? child : nullptr;
}

} // namespace

int EInputFilter::ReadEvent(EDescription* element, EInputEvent* event) {
    const EWideString device = element->GetAttrString(u"device", u"keyboard");
    event->Device = EInputEvent::kKeyboard;
    // An unknown device name leaves the keyboard default in place. The device has to be settled
    // before the key, because ParseKey's direction numbers depend on it.
    for (int d = 0; d < 4; ++d)
        if (View(device) == kDeviceNames[d])
            event->Device = d;
    event->DeviceNumber = element->GetAttrInteger(u"device_number", 0);
    const EWideString key = element->GetAttrString(u"key", u"");
    int number = 0;
    bool direction = false;
    if (ParseKey(View(key), event->Device, &number, &direction)) {
        event->KeyNumber = number;
        if (direction)
            return 0;
    } else if (event->Device != EInputEvent::kCommand) {
        DebugTrace("キー指定が不正です。\n");
        return 1;
    }
    event->Command = element->GetAttrString(u"command", u"");
    return 0;
}

void EInputFilter::WriteEvent(EDescription* element, const EInputEvent& event) {
    // A device outside the name table is written as "keyboard" instead of indexing past its end.
    const int device = event.Device >= 0 && event.Device < 4 ? event.Device : 0;
    element->SetAttrString(u"device", kDeviceNames[device]);
    element->SetAttrInteger(u"device_number", event.DeviceNumber);
    element->SetAttrString(u"key", KeyText(event).GetBuffer());
    if (event.Command.GetLength())
        element->SetAttrString(u"command", event.Command.GetBuffer());
}

int EInputFilter::ReadSettings(EDescription* parent) {
    // The old filters go before the element is looked up, so a description without a "filter"
    // element returns 1 with the list already emptied.
    DeleteAllFilters();
    EDescription* filter = parent ? parent->GetContentWith(0, u"filter") : nullptr;
    if (!filter)
        return 1;
    // The view is used up within this expression; keeping it in a variable could outlive the
    // string it points into.
    flags_ = ParseFlags(View(filter->GetAttrString(u"flags", u"")));
    // Without the joy_mouse flag the mouse base is left as it was, matching WriteSettings, which
    // writes it only with that flag.
    if (flags_ & kJoyMouse)
        SetMouseBase(filter->GetAttrInteger(u"mouse_base_x", kDefaultMouseBaseX),
                     filter->GetAttrInteger(u"mouse_base_y", kDefaultMouseBaseY),
                     filter->GetAttrInteger(u"mouse_threshold", kDefaultMouseThreshold));
    SetJoystickThreshold(
        float(filter->GetAttrReal(u"joystick_threshold", kDefaultJoystickThreshold)));
    // A nonzero result means the count was refused, and the default of 2 is used.
    if (SetJoystickCount(filter->GetAttrInteger(u"joystick_count", kDefaultJoystickCount)) != 0)
        SetJoystickCount(kDefaultJoystickCount);
    int next = 0;
    // The call takes the position to search from and stores the next one in the same variable.
    while (EDescription* assign = filter->GetContentWith(unsigned(next), u"key_assign", &next)) {
        EDescription* input = assign->GetContentWith(0, u"input");
        EDescription* output = assign->GetContentWith(0, u"output");
        if (input && output) {
            EInputEvent in, out;
            ReadEvent(input, &in);
            ReadEvent(output, &out);
            AddFilter(in, out);
        }
        // A negative position ends the search; cast to unsigned it would become a huge index.
        if (next < 0)
            break;
    }
    return 0;
}

int EInputFilter::WriteSettings(EDescription* parent) {
    EDescription* filter = parent ? AddChild(parent, u"filter") : nullptr;
    if (!filter)
        return 0;
    filter->SetAttrString(u"flags", FlagsText(flags_).GetBuffer());
    if (flags_ & kJoyMouse) {
        filter->SetAttrInteger(u"mouse_base_x", mouseBaseX_);
        filter->SetAttrInteger(u"mouse_base_y", mouseBaseY_);
        filter->SetAttrInteger(u"mouse_threshold", mouseThreshold_);
    }
    filter->SetAttrReal(u"joystick_threshold", joystickThreshold_);
    filter->SetAttrInteger(u"joystick_count", GetJoystickCount());
    EInputEvent input, output;
    // Filters are written in index order until GetFilterAt returns false.
    for (unsigned i = 0; GetFilterAt(i, &input, &output); ++i) {
        EDescription* assign = AddChild(filter, u"key_assign");
        EDescription* in = assign ? AddChild(assign, u"input") : nullptr;
        EDescription* out = in ? AddChild(assign, u"output") : nullptr;
        // Null here means that creating any of the three elements failed, since each depends on
        // the one before. Writing stops, and entries already added stay in the description.
        if (!out)
            break;
        WriteEvent(in, input);
        WriteEvent(out, output);
    }
    return 0;
}
