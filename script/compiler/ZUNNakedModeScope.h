// Naked mode for as long as the scope lives: helpers that write native code whatever mode
// the compiler is in (the naked call helpers, the gates between the modes) open one, and
// the compiler's mode is back as it was on every way out.
#pragma once

#include "script/compiler/ZUNCompiler.h"

class ZUNNakedModeScope {
public:
    explicit ZUNNakedModeScope(ZUNCompiler* compiler)
        : compiler_(compiler), wasNaked_(compiler->nakedMode) {
        compiler->nakedMode = true;
    }
    ~ZUNNakedModeScope() { compiler_->nakedMode = wasNaked_; }
    ZUNNakedModeScope(const ZUNNakedModeScope&) = delete;
    ZUNNakedModeScope& operator=(const ZUNNakedModeScope&) = delete;

private:
    ZUNCompiler* compiler_;
    bool wasNaked_;
};
