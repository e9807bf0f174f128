// A home and XDG folders of the test's own for the installer's scripts, the old values
// put back at the end.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ScopedSetupHome {
public:
    // Sets all four variables at once, so no folder is looked up under the user's real home.
    explicit ScopedSetupHome(const std::string& home) {
        const std::pair<const char*, std::string> values[] = {
            {"HOME", home},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_RUNTIME_DIR", home}};
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // A variable that was not set is kept as nullopt and not as an empty text, so the
            // destructor can unset it again. The value is copied before setenv, which may
            // invalidate getenv's pointer.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, value.c_str(), 1);
        }
    }
    ~ScopedSetupHome() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    ScopedSetupHome(const ScopedSetupHome&) = delete;
    ScopedSetupHome& operator=(const ScopedSetupHome&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};
