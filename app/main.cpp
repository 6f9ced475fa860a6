// The killrank entry: thread-safe Xlib first, then the common options, then
// one of the logic commands, the console tool or the window. Every way out
// but the window's ends in finish_output: a report that did not reach
// standard output, or a console log row that did not reach its file, is
// never passed off as a success.
#include <X11/Xlib.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/apply_options.h"
#include "app/killrank_app.h"
#include "gui/main_window.h"
#include "render/themes.h"
#include "report/console.h"
#include "report/console_log.h"
#include "report/example.h"
#include "report/watch.h"
#include "runtime/options.h"

namespace {

// As the GNU tools do: output that could not be written (a full disk,
// /dev/full, an I/O error) is "killrank: write error: <reason>" and status 1
// unless the run already failed. A reader that went away (EPIPE, with
// SIGPIPE ignored) is not told, but the run is no success either.
// `write_errno` is the error of an earlier write, 0 when there was none.
int finish_output(int status, int write_errno)
{
    if (fflush(stdout) != 0 && write_errno == 0)
        write_errno = errno;
    bool lost = write_errno != 0 || ferror(stdout);
    clearerr(stdout); // an in-process driver may run the entry again
    if (!lost)
        return status;
    if (write_errno == 0)
        fputs("killrank: write error\n", stderr); // the stream failed, the reason is gone
    else if (write_errno != EPIPE)
        fprintf(stderr, "killrank: write error: %s\n", strerror(write_errno));
    return status != 0 ? status : 1;
}

// Prints the run, then ends the console log itself (rather than leaving the
// shutdown row to the exit hook) so that a row that cannot be written is an
// error line and status 2.
int print_and_exit_code(const ConsoleRun &run)
{
    int write_errno = 0;
    print_console_run(run, write_errno);
    int status = run.exit_code;
    std::string log_error;
    if (!console_log_shutdown(log_error)) {
        fprintf(stderr, "%s\n", log_error.c_str());
        status = 2;
    }
    return finish_output(status, write_errno);
}

// The common options that only the window uses, as given: a console run
// ignores them, and says so rather than let a log the user asked for go
// unwritten in silence. A theme is the command line's unless PANELKIT_THEME
// names that same theme (which would have chosen it anyway).
std::vector<std::string> window_only_words(const CommonOptions &opts)
{
    std::vector<std::string> words;
    const char *env_theme = getenv("PANELKIT_THEME");
    if (opts.theme && !(env_theme && find_theme(env_theme) == opts.theme))
        words.push_back("--theme");
    if (!opts.logging.empty())
        words.push_back("--logging");
    if (opts.interval != CommonOptions().interval)
        words.push_back("--interval");
    if (opts.width != 0 || opts.height != 0)
        words.push_back("--geometry");
    if (opts.fullscreen)
        words.push_back("--fullscreen");
    if (!opts.screenshot.empty())
        words.push_back("--screenshot");
    if (!opts.render_mode_name.empty())
        words.push_back("--render-mode");
    if (opts.prerender)
        words.push_back("--prerender");
    return words;
}

void note_window_only_words(const CommonOptions &opts)
{
    bool logging = false;
    for (const std::string &w : window_only_words(opts)) {
        fprintf(stderr, "killrank: note: %s applies to the window only; this console run "
                        "ignores it\n", w.c_str());
        logging = logging || w == "--logging" || w == "--interval";
    }
    if (logging)
        fputs("killrank: note: to log a console run, put the words after --logic run: "
              "killrank --logic run --logging FILE.csv [-n N ...]\n", stderr);
}

// A console run, after the note on the common options it ignores; with
// --watch the view again every few seconds until a stop signal, the console
// log ended once at the end as for a single run.
int run_console_words(const CommonOptions &opts, const std::vector<std::string> &words)
{
    note_window_only_words(opts);
    ConsoleSession session;
    session.now_seconds = console_clock_seconds();
    ConsoleRun run = run_console(words, session);
    if (!session.watch || run.exit_code != 0)
        return print_and_exit_code(run);
    int write_errno = 0;
    int status = watch_console(words, session, run, write_errno);
    std::string log_error;
    if (!console_log_shutdown(log_error)) {
        fprintf(stderr, "%s\n", log_error.c_str());
        status = 2;
    }
    return finish_output(status, write_errno);
}

// `args` are the application arguments, starting with "--logic".
int run_logic_command(const CommonOptions &opts, const std::vector<std::string> &args)
{
    const std::string command = args.size() > 1 ? args[1] : "";
    if (command == "mock")
        return print_and_exit_code(example_ranking());
    if (command == "selftest")
        return print_and_exit_code(run_console({"--selftest"}));
    if (command == "run")
        return run_console_words(opts, {args.begin() + 2, args.end()});
    fputs("killrank: unknown logic command\n", stderr);
    return 2;
}

} // namespace

namespace {

int run_main(int argc, char **argv)
{
    // Before any other Xlib call: the window's worker shares the connection.
    XInitThreads();
    CommonOptions &opts = common_options();
    int parsed = parse_common_options(argc, argv, killrank_declaration(), opts);
    if (parsed != 0) // help, version or the theme listing were printed, or a usage error
        return finish_output(parsed == 1 ? 0 : 2, 0);
    apply_common_options(opts);

    // The program name followed by the application's arguments; kept for the
    // life of the process.
    static std::vector<std::string> app_argv;
    app_argv.assign(1, argc > 0 ? argv[0] : "killrank"); // an in-process driver may call again
    app_argv.insert(app_argv.end(), opts.app_args.begin(), opts.app_args.end());
    const std::vector<std::string> args(app_argv.begin() + 1, app_argv.end());

    if (!args.empty() && args[0] == "--logic")
        return run_logic_command(opts, args);
    // The one window word: open on the example ranking rather than a scan.
    if (args.size() == 1 && args[0] == "--example" && getenv("DISPLAY")) {
        WindowStart start;
        start.example = true;
        return gui_main(opts, killrank_declaration(), start);
    }
    if (!args.empty())
        return run_console_words(opts, args);
    if (getenv("DISPLAY"))
        return gui_main(opts, killrank_declaration());
    return run_console_words(opts, {});
}

} // namespace

// Memory that runs out anywhere below is a run-time failure like any other:
// one line, status 1, and the console log still gets its shutdown row (the
// unwinding has freed what the run held).
int main(int argc, char **argv)
{
    try {
        return run_main(argc, argv);
    } catch (const std::bad_alloc &) {
        fputs("killrank: out of memory\n", stderr);
        try {
            console_log_shutdown();
        } catch (const std::bad_alloc &) {
        }
        return 1;
    }
}
