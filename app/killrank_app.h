// What killrank declares to the common option parser: its name, version, the
// usage line of its own options, their names and its metrics-log columns.
#pragma once

#include "runtime/options.h"

// killrank's version, printed by --version as "killrank 1.0.0". Defined here
// only: CMakeLists.txt reads its project version from this line.
constexpr char killrank_version[] = "1.0.0";

inline const AppDeclaration &killrank_declaration()
{
    static const AppDeclaration app{
        "killrank",
        killrank_version,
        "app options: --logic --selftest --top (common options come first; --logic ... is "
        "verbatim)\n"
        "console words: -n N, --top N, --why, --cgroup PATH, --cgroups, --wide, --json, "
        "--prometheus FILE (see --logic run --help)",
        {"--logic", "--logic=", "--selftest", "--selftest=", "--top", "--top=", "--why",
         "--cgroup", "--cgroup=", "--cgroups", "--wide", "--json", "--prometheus", "--prometheus=",
         "--history", "--headroom", "--watch", "--watch=", "--example"},
        {"mem_available_kb", "mem_free_kb", "swap_free_kb"},
    };
    return app;
}
