// Input filter settings from any description: the document's root and every element
// under it are read as settings. Entries must come out sorted without duplicates, and
// settings written and read once more must write and read back the same.
#include "display/EInputFilter.h"

#include "DescriptionFuzzing.h"

#include <string>
#include <vector>

namespace {

struct Settings {
    unsigned flags = 0;
    int joysticks = 0;
    std::vector<std::u16string> entries;
    bool operator==(const Settings&) const = default;
};

std::u16string Key(const EInputEvent& event) {
    std::u16string key;
    for (int value : {event.Device, event.DeviceNumber, event.KeyNumber})
        key += char16_t(value) + std::u16string(1, char16_t(value >> 16)) + u'|';
    return key + std::u16string(event.Command.GetBuffer() ? event.Command.GetBuffer() : u"",
                                event.Command.GetLength());
}

Settings Take(EInputFilter& filter) {
    Settings settings{filter.GetFlags(), filter.GetJoystickCount(), {}};
    EInputEvent input, output, previous;
    for (unsigned i = 0; filter.GetFilterAt(i, &input, &output); ++i) {
        if (i && EInputEvent::Compare(previous, input) >= 0)
            std::abort();
        previous = input;
        settings.entries.push_back(Key(input) + u'>' + Key(output));
    }
    return settings;
}

// Settings written and read again.
Settings RoundTrip(EInputFilter& filter) {
    EDescription parent;
    if (filter.WriteSettings(&parent) != 0)
        std::abort();
    EInputFilter again;
    if (again.ReadSettings(&parent) != 0)
        std::abort();
    return Take(again);
}

void Check(EDescription* element) {
    EInputFilter filter;
    if (filter.ReadSettings(element) != 0)
        return;
    Take(filter);
    EInputFilter once;
    EDescription parent;
    filter.WriteSettings(&parent);
    once.ReadSettings(&parent);
    const Settings first = Take(once);
    if (RoundTrip(once) != first)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    descriptionfuzz::CheckRootAndChildren(data, size, Check);
    return 0;
}
