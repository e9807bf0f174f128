// Generated modules for the compiler's benchmarks: one statement template spelt for this
// compiler and for Lua 5.4, so that both read the same program.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace benchmodule {

// One statement form: $a is the variable assigned, $b $c $d variables read, $k a small
// constant. Later forms go at the end, so that earlier modules keep their text.
struct StatementForm {
    const char* script;
    const char* lua;
};

inline const std::vector<StatementForm>& AssignmentForms() {
    static const std::vector<StatementForm> forms = {
        {"$a := ($b + $c) * $k - $d / 2", "$a = ($b + $c) * $k - $d // 2"},
        {"$a := $b - $c * $k + $d", "$a = $b - $c * $k + $d"},
        {"$a := ($b xor $c) + $d mod $k", "$a = ($b ~ $c) + $d % $k"},
        {"$a := ($b shift_right $k) + ($c and $d)", "$a = ($b >> $k) + ($c & $d)"},
        {"$a := -$b + ~$c", "$a = -$b + ~$c"},
        {"$a := $b ? $c : -$d", "$a = ($b ~= 0) and $c or -$d"},
        {"$a := static_cast<Integer>($b) + lnot $c", "$a = $b + (($c == 0) and -1 or 0)"},
        {"$a := ($b < $c) ? $k : $d", "$a = ($b < $c) and $k or $d"},
    };
    return forms;
}

struct Module {
    std::string script;
    std::string lua;
};

inline std::string Fill(const char* form, const std::string& a, const std::string& b,
                        const std::string& c, const std::string& d, const std::string& k) {
    std::string text;
    for (const char* at = form; *at; ++at) {
        if (at[0] != '$' || !at[1]) {
            text += *at;
            continue;
        }
        const char key = *++at;
        text += key == 'a' ? a : key == 'b' ? b : key == 'c' ? c : key == 'd' ? d : k;
    }
    return text;
}

// `statements` assignments over `globals` Integer variables g0 .. (all set to 0 first), the
// forms taken in a fixed random order. The script module declares loose typing, since its
// variables are plain Integer globals of the image.
inline Module AssignmentModule(int statements, int globals) {
    Module module;
    module.script = "Option loose type\n";
    for (int i = 0; i < globals; ++i) {
        const std::string name = "g" + std::to_string(i);
        module.script += name + " := 0\n";
        module.lua += name + " = 0\n";
    }
    std::mt19937 random(89);
    const std::vector<StatementForm>& forms = AssignmentForms();
    auto variable = [&] { return "g" + std::to_string(random() % unsigned(globals)); };
    for (int i = 0; i < statements; ++i) {
        const StatementForm& form = forms[random() % forms.size()];
        const std::string a = variable(), b = variable(), c = variable(), d = variable();
        const std::string k = std::to_string(1 + random() % 7);
        module.script += Fill(form.script, a, b, c, d, k) + "\n";
        module.lua += Fill(form.lua, a, b, c, d, k) + "\n";
    }
    return module;
}

} // namespace benchmodule
