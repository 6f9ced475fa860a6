// The common option parser. parse_common_options walks the arguments once,
// left to right; each argument is matched by parse_one against the options in
// a fixed order, and the finishing step then looks up the environment theme.
// It fills CommonOptions and nothing else: applying them to rendering is the
// application's step after a successful parse.
#include "runtime/options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace {

// What parse_common_options does after an argument: next_arg goes on, stop_ok returns 1 and
// stop_error returns 2, both skipping the environment theme. end_scan hands the current argument
// and the rest to the application unread, then still runs finish.
enum ParseStep { next_arg, stop_ok, stop_error, end_scan };

// Matches "--theme" and "--theme=x" but not "--themes", which therefore falls through to the
// application's options or the unknown-option error.
bool is_option(const std::string &arg, const char *name)
{
    return arg == name || starts_with(arg, std::string(name) + "=");
}

// The state of one walk. i is the argument being read; an option that takes its value from the
// next argument leaves i on that value, and the loop's increment then steps past it. opts is the
// caller's object, so fields set before a usage error stay set.
struct Parser {
    int argc;
    const char *const *argv;
    const AppDeclaration &app;
    CommonOptions &opts;
    int i = 1;

    // Reports a usage error with the full usage text.
    ParseStep error(const std::string &message) const;
};

ParseStep Parser::error(const std::string &message) const
{
    usage_error(message, common_usage(app.name, app.option_line, app.log_columns));
    return stop_error;
}

// Answers with the list of themes on stderr in place of the usage text that Parser::error prints.
ParseStep unknown_theme(const std::string &name)
{
    fprintf(stderr, "error: unknown theme '%s'\n", printable_text(name).c_str());
    list_themes(stderr);
    return stop_error;
}

// Used for the command line and the environment alike. An unknown name leaves opts.theme as it
// was; of several --theme options the last one wins.
ParseStep select_theme(CommonOptions &opts, const std::string &name)
{
    const Theme *theme = find_theme(name);
    if (!theme)
        return unknown_theme(name);
    opts.theme = theme;
    return next_arg;
}

ParseStep parse_theme(Parser &p, const std::string &arg)
{
    // is_option let through only "--theme" or "--theme=...", so 8, the length of "--theme=", is
    // within the string.
    if (arg != "--theme")
        return select_theme(p.opts, arg.substr(8));
    // Bare means last on the line or followed by a word starting with "--": "--theme --fullscreen"
    // lists the themes and stops. A word with a single dash is taken as a theme name.
    if (p.i + 1 >= p.argc || starts_with(p.argv[p.i + 1], "--")) {
        list_themes(stdout);
        return stop_ok;
    }
    return select_theme(p.opts, p.argv[++p.i]);
}

// One "%d" field: leading blanks, an optional sign, at least one digit. A
// value outside the int range does not convert (where "%d" would wrap).
bool scan_int(const char *&s, int32_t &value)
{
    while (isspace(static_cast<unsigned char>(*s)))
        s++;
    const char *start = s;
    if (*s == '+' || *s == '-')
        s++;
    // Checked before strtol, which returns 0 for text without digits. On failure s may already be
    // past blanks and a sign, so a caller must give up and not try again from s.
    if (!isdigit(static_cast<unsigned char>(*s)))
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    long v = strtol(start, &end, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    s = end;
    value = static_cast<int32_t>(v);
    return true;
}

// One offset of a geometry's "+X+Y" part as XParseGeometry reads it: the
// "+" or "-" that says which edge it counts from, then an integer with an
// optional sign of its own and at least one digit, no blanks ("+-5" is 5
// pixels left of the left edge).
bool scan_offset(const char *&s, int32_t &value, bool &from_end)
{
    if (*s != '+' && *s != '-')
        return false;
    from_end = *s++ == '-';
    // scan_int skips leading blanks itself, so "+ 5" has to be refused here.
    if (isspace(static_cast<unsigned char>(*s)))
        return false;
    int32_t v = 0;
    // INT_MIN has no positive counterpart in 32 bits, so negating it below would overflow.
    if (!scan_int(s, v) || v == INT_MIN)
        return false;
    // "-5" gives -5 from the far edge, "+-5" gives -5 from the near edge, and "--5" gives 5 from
    // the far edge.
    value = from_end ? -v : v;
    return true;
}

// "WxH" read as "%dx%d%c" reads it (nothing else may follow the height but
// the offsets), within 200x150..7680x4320; then an optional "+X+Y" (either
// sign for each), both offsets or none.
bool parse_geometry(const std::string &text, CommonOptions &opts)
{
    const char *s = text.c_str();
    int32_t w = 0, h = 0, x = 0, y = 0;
    bool x_from_end = false, y_from_end = false;
    // The order matters: each step moves s on for the next, and the first failure returns before s
    // is read again.
    if (!scan_int(s, w) || *s++ != 'x' || !scan_int(s, h))
        return false;
    // "800x600+10-0" gives x 10 from the left and y 0 from the bottom. The sign of a zero is lost
    // in the number, so the from_end flags must carry it.
    bool position = *s == '+' || *s == '-';
    if (position && (!scan_offset(s, x, x_from_end) || !scan_offset(s, y, y_from_end)))
        return false;
    if (*s != '\0')
        return false;
    if (w < 200 || w > 7680 || h < 150 || h > 4320)
        return false;
    // Stored only after every check has passed, so a refused geometry leaves opts unchanged. A
    // later --geometry without offsets clears has_position again.
    opts.width = w;
    opts.height = h;
    opts.has_position = position;
    opts.x = x;
    opts.y = y;
    opts.x_from_end = x_from_end;
    opts.y_from_end = y_from_end;
    return true;
}

ParseStep parse_geometry_option(Parser &p)
{
    std::string value;
    if (!option_value(p.argc, p.argv, p.i, value))
        return p.error("--geometry needs WxH");
    if (!parse_geometry(value, p.opts))
        return p.error("invalid --geometry '" + value + "' (want WxH, 200x150..7680x4320)");
    return next_arg;
}

// Value options whose only check is "present and not empty".
ParseStep parse_text_option(Parser &p, std::string &field, const char *missing)
{
    std::string value;
    if (!option_value(p.argc, p.argv, p.i, value) || value.empty())
        return p.error(missing);
    field = value;
    return next_arg;
}

ParseStep parse_logging(Parser &p)
{
    // An application without log columns is refused before the value is looked at, so the message
    // is the same with or without a file.
    if (p.app.log_columns.empty())
        return p.error("--logging not supported by this app");
    return parse_text_option(p, p.opts.logging, "--logging needs a file");
}

ParseStep parse_interval(Parser &p)
{
    if (p.app.log_columns.empty())
        return p.error("--interval not supported by this app (logging is N/A, see README)");
    std::string value;
    if (!option_value(p.argc, p.argv, p.i, value))
        return p.error("--interval needs seconds");
    char *end = nullptr;
    double v = strtod(value.c_str(), &end);
    // Text left after the number, as in "5s", is refused. An empty value converts to 0 and fails
    // the second test, which is written as a negation so that NaN fails too.
    if (*end != '\0' || !(v > 0))
        return p.error("invalid --interval '" + value + "' (must be a number > 0)");
    p.opts.interval = v;
    p.opts.interval_given = true;
    return next_arg;
}

ParseStep parse_render_mode(Parser &p)
{
    std::string value;
    if (!option_value(p.argc, p.argv, p.i, value) || value.empty())
        return p.error("--render-mode needs immediate|dirty|retained");
    if (value != "immediate" && value != "dirty" && value != "retained" && value != "prerender")
        return p.error("invalid --render-mode '" + value + "' (want immediate|dirty|retained)");
    p.opts.render_mode_name = value;
    return next_arg;
}

// A name must match whole unless it ends in "=": "--top=" accepts "--top=5" but not "--top", so an
// application that wants both forms declares both.
bool is_app_option(const AppDeclaration &app, const std::string &arg)
{
    for (const std::string &name : app.option_names) {
        if (arg == name)
            return true;
        if (!name.empty() && name.back() == '=' && starts_with(arg, name))
            return true;
    }
    return false;
}

// Common options are tested first, so an application option of the same name never reaches
// app_args. On next_arg, p.i is on the last argument used.
ParseStep parse_one(Parser &p)
{
    const std::string arg = p.argv[p.i];
    CommonOptions &o = p.opts;
    // Nothing after this word is parsed here: in "--logic --help" the --help goes to the
    // application.
    if (arg == "--logic")
        return end_scan;
    if (arg == "--help" || arg == "-h") {
        fputs(common_usage(p.app.name, p.app.option_line, p.app.log_columns).c_str(), stdout);
        return stop_ok;
    }
    if (arg == "--version") {
        printf("%s %s\n", p.app.name.c_str(), p.app.version.c_str());
        return stop_ok;
    }
    if (is_option(arg, "--theme"))
        return parse_theme(p, arg);
    if (is_option(arg, "--geometry"))
        return parse_geometry_option(p);
    if (arg == "--fullscreen") {
        o.fullscreen = true;
        return next_arg;
    }
    if (is_option(arg, "--screenshot"))
        return parse_text_option(p, o.screenshot, "--screenshot needs a file");
    if (arg == "--verbose" || arg == "--quiet") {
        o.verbosity = arg == "--verbose" ? 1 : -1;
        return next_arg;
    }
    if (is_option(arg, "--logging"))
        return parse_logging(p);
    if (is_option(arg, "--interval"))
        return parse_interval(p);
    if (arg == "--prerender") {
        o.prerender = true;
        return next_arg;
    }
    if (is_option(arg, "--render-mode"))
        return parse_render_mode(p);
    // Words that do not start with "--", single-dash ones included, pass through unchecked. That
    // is how the separate value of an application option gets into app_args, right after its name.
    if (starts_with(arg, "--") && !is_app_option(p.app, arg))
        return p.error("unknown option " + arg);
    o.app_args.push_back(arg);
    return next_arg;
}

// The environment counts only when the command line chose no theme; unset or empty is ignored. An
// unknown name there fails the start with 2, as on the command line.
int finish(CommonOptions &o)
{
    const char *env = getenv("PANELKIT_THEME");
    if (!o.theme && env && *env && select_theme(o, env) == stop_error)
        return 2;
    return 0;
}

} // namespace

CommonOptions &common_options()
{
    static CommonOptions options;
    return options;
}

bool option_value(int argc, const char *const *argv, int &i, std::string &value)
{
    // The first "=" splits the argument, so "--logging=a=b" yields "a=b". "--logging=" succeeds
    // with an empty value; callers that need text must test for that.
    const char *eq = strchr(argv[i], '=');
    if (eq) {
        value = eq + 1;
        return true;
    }
    if (i + 1 >= argc)
        return false;
    // Taken whatever it looks like, even if it starts with "--".
    value = argv[++i];
    return true;
}

int usage_error(const std::string &message, const std::string &usage)
{
    // The message may quote a word given: shown without its control bytes.
    fprintf(stderr, "error: %s\n%s", printable_text(message).c_str(), usage.c_str());
    return 2;
}

std::string common_usage(const std::string &app_name, const std::string &option_line,
                         const std::vector<std::string> &log_columns)
{
    std::string u = "usage: " + app_name + " [common options] [app options]\n";
    if (!option_line.empty())
        u += option_line + "\n";
    u += "common options:\n"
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
         "  --prerender            retained + warm caches on first frame\n";
    // The same list that makes parse_logging and parse_interval refuse their options selects this
    // ending of the help.
    if (log_columns.empty())
        return u + "  --logging/--interval   not supported by this app: one-shot file/content\n"
                   "operation, no sampled state (see README)\n";
    u += "  --logging FILE.csv     CSV log (append; header timestamp,app,event";
    for (const std::string &c : log_columns)
        u += "," + c;
    return u + ")\n  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
}

int parse_common_options(int argc, const char *const *argv, const AppDeclaration &app,
                         CommonOptions &opts)
{
    Parser p{argc, argv, app, opts};
    for (; p.i < argc; p.i++) {
        ParseStep step = parse_one(p);
        if (step == stop_ok)
            return 1;
        if (step == stop_error)
            return 2;
        if (step == end_scan) {
            // p.i still points at the argument that ended the scan, so that word is passed on too.
            for (; p.i < argc; p.i++)
                opts.app_args.push_back(argv[p.i]);
            break;
        }
    }
    return finish(opts);
}
