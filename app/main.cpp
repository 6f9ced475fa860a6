// The killrank entry: thread-safe Xlib first, then the common options, then
// one of the logic commands, the console tool or the window.
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/apply_options.h"
#include "app/killrank_app.h"
#include "gui/main_window.h"
#include "ranking/console.h"
#include "ranking/example.h"
#include "runtime/options.h"

namespace {

int print_and_exit_code(const ConsoleRun &run)
{
    print_console_run(run);
    return run.exit_code;
}

// `args` are the application arguments, starting with "--logic".
int run_logic_command(const std::vector<std::string> &args)
{
    const std::string command = args.size() > 1 ? args[1] : "";
    if (command == "mock")
        return print_and_exit_code(example_ranking());
    if (command == "selftest")
        return print_and_exit_code(run_console({"--selftest"}));
    if (command == "run")
        return print_and_exit_code(run_console({args.begin() + 2, args.end()}));
    fputs("killrank: unknown logic command\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Before any other Xlib call: the window's worker shares the connection.
    XInitThreads();
    CommonOptions &opts = common_options();
    int parsed = parse_common_options(argc, argv, killrank_declaration(), opts);
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    apply_common_options(opts);

    // The program name followed by the application's arguments; kept for the
    // life of the process.
    static std::vector<std::string> app_argv;
    app_argv.assign(1, argc > 0 ? argv[0] : "killrank"); // an in-process driver may call again
    app_argv.insert(app_argv.end(), opts.app_args.begin(), opts.app_args.end());
    const std::vector<std::string> args(app_argv.begin() + 1, app_argv.end());

    if (!args.empty() && args[0] == "--logic")
        return run_logic_command(args);
    if (!args.empty())
        return print_and_exit_code(run_console(args));
    if (getenv("DISPLAY"))
        return gui_main(opts, killrank_declaration());
    return print_and_exit_code(run_console({}));
}
