// The common command line every PANELKIT application shares: one parser,
// its usage text and its usage errors. Start with parse_common_options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/themes.h"

struct CommonOptions {
    const Theme *theme = nullptr;     // chosen theme (command line, else PANELKIT_THEME)
    int32_t width = 0;                // requested window width in pixels, 0 = default
    int32_t height = 0;               // requested window height in pixels, 0 = default
    // --geometry WxH+X+Y: where the window opens, as XParseGeometry reads the
    // offsets: from the screen's left (top) edge after "+", from its right
    // (bottom) edge after "-", which the *_from_end flags say.
    bool has_position = false;
    int32_t x = 0, y = 0;
    bool x_from_end = false, y_from_end = false;
    bool fullscreen = false;
    std::string screenshot;           // PNG path; non-empty: capture the window and exit
    int32_t verbosity = 0;            // 1 --verbose, -1 --quiet
    std::string logging;              // CSV metrics log path; non-empty opens it in window mode
    double interval = 5.0;            // metrics sample interval, seconds
    bool interval_given = false;      // --interval was given (the window's refresh takes it)
    std::string render_mode_name;     // --render-mode as given; empty = not given
    bool prerender = false;
    std::vector<std::string> app_args; // every argument not consumed, in order
};

// The one process-wide instance.
CommonOptions &common_options();

// What an application declares to the parser.
struct AppDeclaration {
    std::string name;                     // "killrank"
    std::string version;                  // printed by --version
    std::string option_line;              // usage lines for the app's own options, joined by "\n"; may be empty
    std::vector<std::string> option_names; // app options; a name ending in "=" matches as a prefix
    std::vector<std::string> log_columns;  // metrics-log value columns; empty = no logging
};

// Parses argv (program name first) into `opts`, and touches nothing else: the
// application applies the theme, render mode and rounded style afterwards.
// 0: go on; 1: help, version or theme listing printed, exit 0; 2: usage
// error reported on stderr, exit 2.
int parse_common_options(int argc, const char *const *argv, const AppDeclaration &app,
                         CommonOptions &opts);

// The full usage text, 16 lines for killrank.
std::string common_usage(const std::string &app_name, const std::string &option_line,
                         const std::vector<std::string> &log_columns);

// Writes "error: <message>\n<usage>" to stderr and returns 2.
int usage_error(const std::string &message, const std::string &usage);

// The value of a value-taking option at argv[i]: after the first "=" if the
// argument has one, else the next argument (consumed: i advances), else none.
bool option_value(int argc, const char *const *argv, int &i, std::string &value);
