// The killrank usage text, as both the parser tests and the binary's tests
// expect it byte for byte.
#pragma once

#include <string>

// Joins adjacent literals into one string, in which spaces and the final newline count. Two
// literals end without a newline, after "--json, " and after "mem_available_kb,", so each runs on
// into the next and prints as one long line; a newline added there would change the text. Being
// const at namespace scope, the string has internal linkage, so several source files can include
// it without a duplicate definition at link time.
const std::string killrank_usage =
    "usage: killrank [common options] [app options]\n"
    "app options: --logic --selftest --top (common options come first; --logic ... is verbatim)\n"
    "console words: -n N, --top N, --why, --cgroup PATH, --cgroups, --wide, --json, "
    "--prometheus FILE (see --logic run --help)\n"
    "common options:\n"
    "  --help                 show this help and exit 0 (no GUI)\n"
    "  --version              print app name + version and exit 0\n"
    "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
    "  --theme=<name>         same; PANELKIT_THEME env fallback, CLI wins\n"
    "  --geometry WxH         window size, 200x150..7680x4320\n"
    "  --fullscreen           fullscreen window\n"
    "  --screenshot FILE.png  capture own window after settle, then exit\n"
    "  --verbose / --quiet    log verbosity\n"
    "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
    "                         PANELKIT_RENDER_MODE env fallback)\n"
    "  --prerender            retained + warm caches on first frame\n"
    "  --logging FILE.csv     CSV log (append; header timestamp,app,event,mem_available_kb,"
    "mem_free_kb,swap_free_kb)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
