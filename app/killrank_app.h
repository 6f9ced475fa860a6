// What killrank declares to the common option parser: its name, version, the
// usage line of its own options, their names and its metrics-log columns.
#pragma once

#include "runtime/options.h"

inline const AppDeclaration &killrank_declaration()
{
    static const AppDeclaration app{
        "killrank",
        "1.0.0",
        "app options: --logic --selftest --top (common options come first; --logic ... is "
        "verbatim)",
        {"--logic", "--logic=", "--selftest", "--selftest=", "--top", "--top="},
        {"mem_available_kb", "mem_free_kb", "swap_free_kb"},
    };
    return app;
}
