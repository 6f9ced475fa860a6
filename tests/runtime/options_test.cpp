// The common option parser: argument vectors against the result, the exact
// standard output and error, and the fields and settings it leaves behind.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/runtime/usage_text.h"
#include "app/apply_options.h"
#include "app/killrank_app.h"
#include "render/render_mode.h"
#include "render/rounded_style.h"
#include "runtime/options.h"

namespace {

const AppDeclaration &killrank_app = killrank_declaration();

// The empty last list means no log columns, which is what makes the parser refuse --logging and
// --interval for this app. "--open" is declared as the app's own option.
const AppDeclaration plain_app{"viewer", "2.3", "", {"--open"}, {}};

// Takes over the file and closes it. The rewind is needed because the writes, made through a
// duplicated descriptor, left the shared offset at the end.
std::string read_back(FILE *f)
{
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

struct Parsed {
    // 0 means go on and start, 1 means the request was served (help, version or theme list), and 2
    // means a usage error.
    int result;
    std::string out, err;
    CommonOptions opts;
};

// Runs the parser, then the options step, on fresh process-wide settings
// with fd 1 and 2 captured.
Parsed parse(const std::vector<std::string> &args, const char *env_theme = nullptr,
             const AppDeclaration &app = killrank_app)
{
    // These settings belong to the process, so each run resets them; otherwise a theme or mode
    // applied by one case would show up in the next.
    set_active_theme(nullptr);
    render_mode() = RenderMode::retained;
    rounded_style() = RoundedStyle();
    unsetenv("PANELKIT_ROUNDED");
    // A null pointer removes the variable while "" sets it to an empty value; the tests use both.
    if (env_theme)
        setenv("PANELKIT_THEME", env_theme, 1);
    else
        unsetenv("PANELKIT_THEME");

    // The program name stays "killrank" even for plain_app, so the "viewer" in that app's output
    // has to come from its declaration. No null pointer ends the vector; argc alone marks its end.
    std::vector<const char *> argv{"killrank"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    // Anything still buffered belongs to the real streams. Without this flush it would be written
    // after the dup2 calls and end up in the captured text.
    fflush(stdout);
    fflush(stderr);
    FILE *out = tmpfile(), *err = tmpfile();
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    Parsed p;
    p.result = parse_common_options(static_cast<int>(argv.size()), argv.data(), app, p.opts);
    // The parser fills the record and nothing else; the entry's options
    // step then applies it, as it does after every successful parse.
    EXPECT_EQ(active_theme(), nullptr);
    EXPECT_EQ(render_mode(), RenderMode::retained);
    EXPECT_FALSE(rounded_style().enabled);
    // A failed or already served parse applies nothing, so its settings stay at the reset values.
    if (p.result == 0)
        apply_common_options(p.opts);
    // Flushed while fd 1 and 2 still point at the temporary files; after the restore, the buffered
    // output would go to the terminal and the capture would miss it.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    // Keeps the variable from leaking into later tests in the same process.
    unsetenv("PANELKIT_THEME");
    p.out = read_back(out);
    p.err = read_back(err);
    return p;
}

// The expected list comes from list_themes itself, so the cases check when and on which stream it
// appears, and adding a theme does not break them.
std::string listing()
{
    FILE *f = tmpfile();
    list_themes(f);
    return read_back(f);
}

// Option mistakes print the message and then the whole usage text. An unknown theme prints the
// theme list instead, so those cases do not use this helper.
std::string usage_err(const std::string &message) { return "error: " + message + "\n" + killrank_usage; }

std::string label(const std::vector<std::string> &args)
{
    // The brackets keep empty arguments visible: {"--geometry", ""} becomes "[--geometry][]".
    std::string s;
    for (const std::string &a : args)
        s += "[" + a + "]";
    return s;
}

} // namespace

TEST(CommonOptions, ResultAndExactOutput)
{
    const std::string themes = listing();
    // Arguments are handled from left to right and the first one that ends the parse decides:
    // "--help --bogus" succeeds with 1, "--bogus --help" fails with 2. A bare --theme, or one
    // followed by a word starting with "--", lists the themes, while "-x" is taken as a theme
    // name. The environment theme is looked at only after the arguments, and only if no --theme
    // was given. After --logic the rest belongs to the app, so that --help is not served.
    const struct {
        std::vector<std::string> args;
        const char *env_theme;
        int result;
        std::string out, err;
    } cases[] = {
        {{}, nullptr, 0, "", ""},
        {{"--help", "--bogus"}, nullptr, 1, killrank_usage, ""},
        {{"-h"}, nullptr, 1, killrank_usage, ""},
        {{"--version", "--help"}, nullptr, 1, "killrank 1.0.0\n", ""},
        {{"--bogus", "--help"}, nullptr, 2, "", usage_err("unknown option --bogus")},
        {{"--theme"}, nullptr, 1, themes, ""},
        {{"--theme", "--verbose"}, nullptr, 1, themes, ""},
        {{"--theme", "-x"}, nullptr, 2, "", "error: unknown theme '-x'\n" + themes},
        {{"--theme="}, nullptr, 2, "", "error: unknown theme ''\n" + themes},
        {{"--theme", "Nord"}, nullptr, 2, "", "error: unknown theme 'Nord'\n" + themes},
        {{"--theme", "bad", "--theme", "nord"}, nullptr, 2, "", "error: unknown theme 'bad'\n" + themes},
        {{"-n", "3"}, "bogus", 2, "", "error: unknown theme 'bogus'\n" + themes},
        {{"--theme", "nord"}, "bogus", 0, "", ""},
        {{"--help"}, "bogus", 1, killrank_usage, ""}, // served before the environment is read
        {{"--logic", "--help"}, "bogus", 2, "", "error: unknown theme 'bogus'\n" + themes},
        {{"--geometry"}, nullptr, 2, "", usage_err("--geometry needs WxH")},
        {{"--geometry", "--fullscreen"}, nullptr, 2, "",
         usage_err("invalid --geometry '--fullscreen' (want WxH, 200x150..7680x4320)")},
        {{"--screenshot"}, nullptr, 2, "", usage_err("--screenshot needs a file")},
        {{"--screenshot="}, nullptr, 2, "", usage_err("--screenshot needs a file")},
        {{"--logging"}, nullptr, 2, "", usage_err("--logging needs a file")},
        {{"--logging="}, nullptr, 2, "", usage_err("--logging needs a file")},
        {{"--interval"}, nullptr, 2, "", usage_err("--interval needs seconds")},
        {{"--render-mode"}, nullptr, 2, "", usage_err("--render-mode needs immediate|dirty|retained")},
        {{"--render-mode="}, nullptr, 2, "", usage_err("--render-mode needs immediate|dirty|retained")},
        {{"--render-mode", "fast"}, nullptr, 2, "",
         usage_err("invalid --render-mode 'fast' (want immediate|dirty|retained)")},
        {{"--topx"}, nullptr, 2, "", usage_err("unknown option --topx")},
        {{"--"}, nullptr, 2, "", usage_err("unknown option --")},
        {{"--fullscreen=1"}, nullptr, 2, "", usage_err("unknown option --fullscreen=1")},
        {{"--verbose=1"}, nullptr, 2, "", usage_err("unknown option --verbose=1")},
        {{"--bogus", "--geometry"}, nullptr, 2, "", usage_err("unknown option --bogus")},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.args, c.env_theme);
        EXPECT_EQ(p.result, c.result) << label(c.args);
        EXPECT_EQ(p.out, c.out) << label(c.args);
        EXPECT_EQ(p.err, c.err) << label(c.args);
    }
}

TEST(CommonOptions, GeometryAcceptsExactlyTheRange)
{
    // A leading space or plus sign is accepted before a number, but nothing may follow one except
    // the lower-case x or the end. Both limits are inclusive. The large values test wrapping:
    // 4294967496 is 2^32 + 200 and 4294967446 is 2^32 + 150, so cut to 32 bits they would pass as
    // the smallest legal width and height.
    const struct {
        const char *value;
        int width, height; // 0: rejected
    } cases[] = {
        {"200x150", 200, 150},   {"7680x4320", 7680, 4320}, {" 800x600", 800, 600},
        {"+800x600", 800, 600},  {"800x 600", 800, 600},   {"199x150", 0, 0},
        {"200x149", 0, 0},       {"7681x600", 0, 0},       {"800x4321", 0, 0},
        {"800X600", 0, 0},       {"800x600x", 0, 0},       {"800x600 ", 0, 0},
        {"800 x600", 0, 0},      {"x600", 0, 0},           {"800x", 0, 0},
        {"", 0, 0},              {"-800x600", 0, 0},
        {"4294967496x600", 0, 0}, // outside int: invalid, not 200 wide
        {"800x4294967446", 0, 0}, {"99999999999999999999x600", 0, 0},
    };
    for (const auto &c : cases) {
        // Both spellings have to behave alike, for the empty value too: "--geometry=" and
        // "--geometry" followed by "" are invalid sizes, not missing values.
        for (bool joined : {false, true}) {
            std::vector<std::string> args =
                joined ? std::vector<std::string>{std::string("--geometry=") + c.value}
                       : std::vector<std::string>{"--geometry", c.value};
            Parsed p = parse(args);
            if (c.width) {
                EXPECT_EQ(p.result, 0) << label(args);
                EXPECT_EQ(p.opts.width, c.width) << label(args);
                EXPECT_EQ(p.opts.height, c.height) << label(args);
            } else {
                EXPECT_EQ(p.result, 2) << label(args);
                EXPECT_EQ(p.err, usage_err(std::string("invalid --geometry '") + c.value +
                                           "' (want WxH, 200x150..7680x4320)"))
                    << label(args);
                // A rejected size leaves the width at its default of 0, so no half-read size stays
                // in the record.
                EXPECT_EQ(p.opts.width, 0) << label(args);
            }
        }
    }
}

// A position after the size, as XParseGeometry reads "+X+Y": "-" counts
// from the right or bottom edge, each offset may carry a sign of its own,
// and both offsets or none must follow. The size's own rules stay.
TEST(CommonOptions, GeometryTakesAnOptionalPosition)
{
    // The first sign picks the edge and the number after it may have its own. "+-5" is -5 from the
    // left. With "-" the number is negated: "-15" gives -15, "--5" gives 5 and "-+7" gives -7, all
    // counted from the far edge. "-0" shows why the from_end flags are needed, since a plain 0
    // cannot carry the sign.
    const struct {
        const char *value;
        bool valid;
        int x, y;
        bool x_from_end, y_from_end;
    } cases[] = {
        {"800x600+10+20", true, 10, 20, false, false},
        {"800x600-0-0", true, 0, 0, true, true},
        {"800x600-15+0", true, -15, 0, true, false},
        {"800x600+-5+7", true, -5, 7, false, false},
        {"800x600--5-+7", true, 5, -7, true, true},
        {" 800x 600+0+0", true, 0, 0, false, false},
        {"800x600+10", false, 0, 0, false, false},     {"800x600+10+", false, 0, 0, false, false},  {"800x600+ 10+20", false, 0, 0, false, false},
        {"800x600+10+20 ", false, 0, 0, false, false}, {"800x600+a+20", false, 0, 0, false, false}, {"800x600+10+20+30", false, 0, 0, false, false},
        {"100x600+10+20", false, 0, 0, false, false},  {"800x600x+1+1", false, 0, 0, false, false},
        {"800x600+99999999999+0", false, 0, 0, false, false},
    };
    for (const auto &c : cases) {
        Parsed p = parse({"--geometry", c.value});
        SCOPED_TRACE(c.value);
        if (!c.valid) {
            EXPECT_EQ(p.result, 2);
            EXPECT_EQ(p.err, usage_err(std::string("invalid --geometry '") + c.value +
                                       "' (want WxH, 200x150..7680x4320)"));
            // The position counts only if the whole value is valid; a good size with a bad tail
            // must not leave one behind.
            EXPECT_FALSE(p.opts.has_position);
            continue;
        }
        EXPECT_EQ(p.result, 0) << p.err;
        EXPECT_EQ(p.opts.width, 800);
        EXPECT_EQ(p.opts.height, 600);
        EXPECT_TRUE(p.opts.has_position);
        EXPECT_EQ(p.opts.x, c.x);
        EXPECT_EQ(p.opts.y, c.y);
        EXPECT_EQ(p.opts.x_from_end, c.x_from_end);
        EXPECT_EQ(p.opts.y_from_end, c.y_from_end);
    }
    // The last --geometry wins, its position too.
    Parsed p = parse({"--geometry", "800x600+10+20", "--geometry", "300x200"});
    EXPECT_EQ(p.result, 0);
    EXPECT_FALSE(p.opts.has_position);
}

TEST(CommonOptions, IntervalMustBeANumberAboveZero)
{
    // The whole value must be a number, so "5s" and "2 " fail while a leading space passes. "nan"
    // does parse as a number but is not above zero, so the range check has to turn it down.
    const struct {
        const char *value;
        double seconds; // 0: rejected
    } cases[] = {{"0.5", 0.5}, {"1e3", 1000}, {" 2", 2}, {"0", 0},   {"-1", 0},
                 {"5s", 0},    {"abc", 0},    {"", 0},   {"nan", 0}, {"2 ", 0}};
    for (const auto &c : cases) {
        Parsed p = parse({std::string("--interval=") + c.value});
        if (c.seconds > 0) {
            EXPECT_EQ(p.result, 0) << c.value;
            EXPECT_DOUBLE_EQ(p.opts.interval, c.seconds) << c.value;
        } else {
            EXPECT_EQ(p.result, 2) << c.value;
            // An empty --interval= is reported as an invalid value, unlike --logging= and
            // --screenshot=, which are reported as missing one.
            EXPECT_EQ(p.err, usage_err(std::string("invalid --interval '") + c.value +
                                       "' (must be a number > 0)"))
                << c.value;
        }
    }
}

TEST(CommonOptions, FieldsAndSettingsLeftBehind)
{
    using Check = std::function<void(const Parsed &)>;
    // The checks run after the options step, so they can compare the record with the process-wide
    // settings that came out of it.
    const struct {
        std::vector<std::string> args;
        const char *env_theme;
        Check check;
    } cases[] = {
        {{}, nullptr, [](const Parsed &p) {
             EXPECT_EQ(p.opts.theme, nullptr);
             EXPECT_EQ(active_theme(), nullptr);
             EXPECT_FALSE(rounded_style().enabled);
             EXPECT_TRUE(p.opts.app_args.empty());
             // The default sampling interval, in seconds, when no --interval is given.
             EXPECT_EQ(p.opts.interval, 5.0);
         }},
        {{"--theme", "nord"}, nullptr, [](const Parsed &p) {
             EXPECT_STREQ(p.opts.theme->id, "nord");
             EXPECT_EQ(active_theme(), p.opts.theme);
             // Applying a theme also turns the rounded style on; with no theme, as in the case
             // above, it stays off.
             EXPECT_TRUE(rounded_style().enabled);
         }},
        {{"--theme", "dracula"}, "nord", [](const Parsed &p) {
             // The command line beats the environment.
             EXPECT_STREQ(p.opts.theme->id, "dracula");
         }},
        {{}, "nord", [](const Parsed &p) {
             EXPECT_STREQ(p.opts.theme->id, "nord");
             EXPECT_EQ(active_theme(), p.opts.theme);
         }},
        {{}, "", [](const Parsed &p) { EXPECT_EQ(p.opts.theme, nullptr); }},
        {{"--theme=solarized-light", "--fullscreen", "--verbose", "--quiet"}, nullptr,
         [](const Parsed &p) {
             EXPECT_STREQ(p.opts.theme->id, "solarized-light");
             EXPECT_TRUE(p.opts.fullscreen);
             // The last of the two flags wins. They do not add up, or --verbose with --quiet would
             // give 0 and not -1.
             EXPECT_EQ(p.opts.verbosity, -1);
         }},
        {{"--quiet", "--verbose"}, nullptr, [](const Parsed &p) { EXPECT_EQ(p.opts.verbosity, 1); }},
        {{"--screenshot", "--fullscreen"}, nullptr, [](const Parsed &p) {
             // --screenshot takes the next argument whatever it looks like, so --fullscreen
             // becomes the file name and is not handled as an option.
             EXPECT_EQ(p.opts.screenshot, "--fullscreen");
             EXPECT_FALSE(p.opts.fullscreen);
         }},
        {{"--screenshot=a=b.png", "--logging", "x.csv", "--logging=y.csv", "--interval", "2"},
         nullptr, [](const Parsed &p) {
             // The value is split off at the first equals sign only, so file names may contain
             // one.
             EXPECT_EQ(p.opts.screenshot, "a=b.png");
             EXPECT_EQ(p.opts.logging, "y.csv");
             EXPECT_EQ(p.opts.interval, 2.0);
             EXPECT_TRUE(p.opts.app_args.empty());
         }},
        {{"--render-mode", "prerender"}, nullptr, [](const Parsed &p) {
             // "prerender" is not a mode of its own: the name is kept in the record and the
             // renderer runs as retained.
             EXPECT_EQ(p.opts.render_mode_name, "prerender");
             EXPECT_EQ(render_mode(), RenderMode::retained);
         }},
        {{"--render-mode", "immediate"}, nullptr,
         [](const Parsed &) { EXPECT_EQ(render_mode(), RenderMode::immediate); }},
        {{"--render-mode=dirty"}, nullptr,
         [](const Parsed &) { EXPECT_EQ(render_mode(), RenderMode::dirty); }},
        {{"--render-mode", "immediate", "--prerender"}, nullptr, [](const Parsed &p) {
             // --prerender overrides the mode named before it, so immediate ends up as retained.
             EXPECT_TRUE(p.opts.prerender);
             EXPECT_EQ(render_mode(), RenderMode::retained);
         }},
        {{"--top=5", "--selftest", "-n", "3", "plain", "--logic=mock", "--top"}, nullptr,
         [](const Parsed &p) {
             // Options of the app and plain words are passed on unchanged and in order, with
             // "--top=5" kept in one piece.
             EXPECT_EQ(p.opts.app_args, (std::vector<std::string>{"--top=5", "--selftest", "-n",
                                                                  "3", "plain", "--logic=mock",
                                                                  "--top"}));
         }},
        {{"--theme", "nord", "--logic", "run", "--theme", "x", "--bogus"}, nullptr,
         [](const Parsed &p) {
             // --logic hands everything after it to the app, itself included. The later "--theme
             // x" therefore does not replace nord, and --bogus is not an error.
             EXPECT_STREQ(p.opts.theme->id, "nord");
             EXPECT_EQ(p.opts.app_args,
                       (std::vector<std::string>{"--logic", "run", "--theme", "x", "--bogus"}));
         }},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.args, c.env_theme);
        EXPECT_EQ(p.result, 0) << label(c.args) << p.err;
        c.check(p);
    }
    // Puts the process-wide settings back, since the last case left its own applied for whatever
    // test runs next.
    set_active_theme(nullptr);
    render_mode() = RenderMode::retained;
    rounded_style() = RoundedStyle();
}

TEST(CommonOptions, AppWithoutLogColumns)
{
    Parsed help = parse({"--help"}, nullptr, plain_app);
    const std::string tail =
        "  --prerender            retained + warm caches on first frame\n"
        "  --logging/--interval   not supported by this app: one-shot file/content\n"
        "operation, no sampled state (see README)\n";
    const std::string head = "usage: viewer [common options] [app options]\ncommon options:\n";
    // The start and end are compared as literal text, because the full comparison below takes its
    // expected text from common_usage itself and would not notice a change in wording there.
    EXPECT_EQ(help.out.compare(0, head.size(), head), 0) << help.out;
    EXPECT_EQ(help.out.substr(help.out.size() - tail.size()), tail);
    EXPECT_EQ(help.out, common_usage("viewer", "", {}));

    Parsed version = parse({"--version"}, nullptr, plain_app);
    EXPECT_EQ(version.out, "viewer 2.3\n");

    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--logging", "x.csv"}, "--logging not supported by this app"},
        {{"--logging"}, "--logging not supported by this app"},
        {{"--interval", "5"}, "--interval not supported by this app (logging is N/A, see README)"},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.args, nullptr, plain_app);
        EXPECT_EQ(p.result, 2) << label(c.args);
        // Errors show the usage text of the app being parsed, here the viewer's.
        EXPECT_EQ(p.err, "error: " + c.message + "\n" + common_usage("viewer", "", {}))
            << label(c.args);
    }
    Parsed open = parse({"--open"}, nullptr, plain_app);
    EXPECT_EQ(open.opts.app_args, std::vector<std::string>{"--open"});
}

TEST(OptionValue, EqualsSignOrNextArgument)
{
    const char *argv[] = {"app", "--a=x=y", "--b=", "--c", "--d", "--e"};
    const int argc = 6;
    // `i` is both input and output. When the value is the next argument, i moves onto it (3
    // becomes 4) so the caller's loop skips it; with an equals sign it stays put. A next argument
    // that looks like an option, such as "--d", is still taken. Index 5 is the last argument, so
    // there is no value, while "--b=" does have one, though it is empty.
    const struct {
        int i;
        bool found;
        const char *value;
        int next_i;
    } cases[] = {{1, true, "x=y", 1}, {2, true, "", 2}, {3, true, "--d", 4}, {5, false, "", 5}};
    for (const auto &c : cases) {
        int i = c.i;
        std::string value;
        EXPECT_EQ(option_value(argc, argv, i, value), c.found) << c.i;
        EXPECT_EQ(value, c.value) << c.i;
        EXPECT_EQ(i, c.next_i) << c.i;
    }
}
