// The real killrank binary (KILLRANK_BIN), run without DISPLAY: the logic
// commands, the common options in front of them, and the console sample log
// through --logic run --logging.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tests/runtime/usage_text.h"
#include "render/themes.h"
#include "tests/x11/xvfb.h"

// Runs the killrank binary as a child process and compares its exit status, standard output,
// standard error and log files with expected text. The tests but two go through run_killrank,
// which filters the environment, forks, redirects the child's descriptors, collects both pipes
// under a deadline and hands back a Result. The other two fork for themselves, one to keep many
// children alive at once and one to go through bash. Output that depends on the live machine is
// first reduced by rows_of or matched by pattern, the rest is compared byte for byte. KILLRANK_BIN
// has to be set.
extern char **environ;

namespace {

// The defaults are also what run_killrank returns when it cannot start a child, so a test that
// compares the status then fails instead of passing by accident.
struct Result {
    int status = -1; // exit status; -1 when killed
    int signal = 0;  // the signal that killed it
    std::string out, err;
    // Set by the parent's deadline, not by the child; the child is then sent SIGKILL, so status is
    // normally -1 as well.
    bool timed_out = false;
};

// Where the child's standard output goes instead of the pipe the test reads.
struct StdoutPlace {
    const char *path = nullptr; // a file such as /dev/full
    bool closed_pipe = false;   // a pipe whose reader has gone away
    // An ignored signal stays ignored across execve, so the child gets EPIPE from its write
    // instead of dying by SIGPIPE.
    bool ignore_sigpipe = false;
};

// The monotonic clock keeps a deadline right even if the wall clock is set while a child runs.
double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The environment without DISPLAY and the toolkit's variables, plus `extra`.
std::vector<std::string> child_env(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        // The lengths 8 and 9 include the '=' and the '_', so DISPLAY must match as a whole name
        // while PANELKIT_ matches as a prefix: DISPLAYS=1 would stay, PANELKIT_THEME=nord goes.
        if (v.compare(0, 8, "DISPLAY=") != 0 && v.compare(0, 9, "PANELKIT_") != 0)
            env.push_back(v);
    }
    // Added after the filter, so a test can put DISPLAY or a PANELKIT_ variable back without a
    // second entry of the same name.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Does a single read per call. At the end of the stream, or on an error other than EINTR, it
// closes fd and sets the caller's variable to -1, which the callers' loops take as finished; after
// EINTR the descriptor stays open for another try.
void drain(int &fd, std::string &into)
{
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
    }
}

// Blocks until the child has ended and been reaped. The arguments and environment are laid out
// before the fork, so the child only has to redirect descriptors and exec.
Result run_killrank(const std::vector<std::string> &args,
                    const std::vector<std::string> &extra_env = {}, double timeout = 30,
                    const StdoutPlace &place = {})
{
    Result r;
    const char *bin = getenv("KILLRANK_BIN");
    if (!bin) {
        ADD_FAILURE() << "KILLRANK_BIN is not set (run through ctest)";
        return r;
    }
    std::vector<std::string> env = child_env(extra_env);
    std::vector<char *> argv{const_cast<char *>(bin)}, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // These pointers reach into the strings of env, so env must stay alive and unchanged until
    // execve has been called.
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return r;
    // Done before the fork, so that neither process holds a read end; one left open anywhere would
    // let the child's writes succeed.
    if (place.closed_pipe) {
        close(out[0]); // no reader left: the child's writes fail with EPIPE
        out[0] = open("/dev/null", O_RDONLY); // read at once as the end of an empty output
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Standard input is empty, so a child that reads it gets the end of file instead of
        // waiting on a terminal.
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (place.path)
            out[1] = open(place.path, O_WRONLY);
        if (place.ignore_sigpipe)
            signal(SIGPIPE, SIG_IGN);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execve(bin, argv.data(), envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // The parent must give up its write ends, or the reads below would never see the end of the
    // output.
    close(out[1]);
    close(err[1]);
    int fds[2] = {out[0], err[0]};
    double deadline = now_seconds() + timeout;
    // Both pipes are served in one loop, since a child that fills one pipe while the parent waits
    // only on the other would hang.
    while (fds[0] >= 0 || fds[1] >= 0) {
        int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
        if (left_ms <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            // Leaves descriptors open; the loop after this one closes those that are not yet -1.
            break;
        }
        // poll skips an entry with a negative descriptor and clears its revents, so a finished
        // stream needs no special case.
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // A timeout or an interrupted call goes back to the top, where the time left is worked out
        // anew.
        if (poll(p, 2, left_ms) <= 0)
            continue;
        // The end of a pipe can be reported as POLLHUP without POLLIN, so that must lead to drain
        // too, or the loop would spin until the deadline.
        for (int i = 0; i < 2; i++)
            if (fds[i] >= 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                drain(fds[i], i == 0 ? r.out : r.err);
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit and a death by signal exclude each other, so at most one of status and signal moves
    // away from its default.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

// Timestamps become "TS" and the five counts of a sample row (the live
// machine's, checked in the ranking tests) "COUNTS".
std::string rows_of(const std::string &text)
{
    static const std::regex ts("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z,killrank,");
    // Needs exactly five unsigned numbers and the newline.
    // "2024-01-01T00:00:00Z,killrank,sample,210,2,208,0,900" becomes "TS,killrank,sample,COUNTS",
    // while a torn or short row keeps its digits and fails the comparison.
    static const std::regex counts(",killrank,sample(,[0-9]+){5}\n");
    return std::regex_replace(std::regex_replace(text, ts, "TS,killrank,"), counts,
                              ",killrank,sample,COUNTS\n");
}

// Takes the expected listing from list_themes itself, by way of a temporary file because that
// function writes to a FILE, so the tests hold no copy of the theme names.
std::string theme_listing()
{
    FILE *f = tmpfile();
    list_themes(f);
    // Moves back to the start and makes the switch from writing to reading the same stream valid.
    rewind(f);
    std::string s;
    char buf[512];
    while (fgets(buf, sizeof buf, f))
        s += buf;
    fclose(f);
    return s;
}

// Text after the last newline is dropped: "a\nb" gives one line, "a", and an empty text gives
// none. Tests that count lines therefore count finished lines only.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// Brackets keep the word boundaries visible in a failure message: {"-n", "3"} prints as [-n][3].
std::string label(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args)
        s += "[" + a + "]";
    return s;
}

const std::string example =
    "PID    COMMAND              SCORE    ADJ     RSS kB  RISK\n"
    "4211   postgres               640     +0    1843200  FIRST TO DIE\n"
    "4212   redis-server           260     +0     524288  high\n"
    "4213   nginx                   75   -100      65536  medium\n"
    "4214   sshd                    12  -1000       8192  low\n"
    "example OOM ranking, postgres first to die\n";

// Ends in a newline; tests that need the bare header cut the last character off.
const std::string H = "timestamp,app,event,processes_total,processes_running,"
                      "processes_sleeping,processes_zombie,threads_total\n";
const std::string S = "TS,killrank,sample,COUNTS\n";
// The five empty fields stand in for the counts, so a shutdown row has the same eight columns as
// the header.
const std::string D = "TS,killrank,shutdown,,,,,\n";

const char *const table_header = "PID    COMMAND              SCORE    ADJ     RSS kB  RISK";
// The command column is 20 printable ASCII characters, so a control byte in a process name fails
// the match. ADJ must carry a sign even for zero, as in +0.
const std::regex table_row("[0-9]+ +[ -~]{20} +-?[0-9]+ +[+-][0-9]+ +[0-9]+  "
                           "(FIRST TO DIE|high|medium|low)");

} // namespace

// Pins which words win. Words after a finished command are ignored, a bad PANELKIT_THEME fails
// even the mock command unless --theme is given, and --version answers differently in front of and
// after --logic run. Control bytes in a rejected word must come back as '?', so a message cannot
// drive the terminal. The width 4294967496 is 2^32 + 200, which would pass as 200 if it were cut
// to 32 bits.
TEST(Cli, CommandsGiveExactOutputAndStatus)
{
    const std::string listing = theme_listing();
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--logic", "mock"}, {}, 0, example, ""},
        {{"--logic", "mock", "extra", "--bogus"}, {}, 0, example, ""},
        {{"--theme", "nord", "--render-mode", "dirty", "--logic", "mock"}, {}, 0, example, ""},
        {{"--logic"}, {}, 2, "", "killrank: unknown logic command\n"},
        {{"--logic", "bogus"}, {}, 2, "", "killrank: unknown logic command\n"},
        {{"--logic", "Mock"}, {}, 2, "", "killrank: unknown logic command\n"},
        {{"--logic=mock"}, {}, 2, "", "killrank: unknown option --logic=mock\n"},
        {{"--top"}, {}, 2, "", "killrank: unknown option --top\n"},
        {{"--help"}, {}, 0, killrank_usage, ""},
        {{"-h", "--bogus"}, {}, 0, killrank_usage, ""},
        {{"--version"}, {}, 0, "killrank 1.0.0\n", ""},
        {{"--theme"}, {}, 0, listing, ""},
        {{"--bogus"}, {}, 2, "", "error: unknown option --bogus\n" + killrank_usage},
        {{"--bogus\x1b]0;x\x07"}, {}, 2, "", "error: unknown option --bogus?]0;x?\n" + killrank_usage},
        {{"-n", "1", "--bo\x9bgus"}, {}, 2, "", "error: unknown option --bo?gus\n" + killrank_usage},
        {{"--logic", "run", "\x1b[2J"}, {}, 2, "", "killrank: unknown option ?[2J\n"},
        {{"-n", "3"}, {"PANELKIT_THEME=\x1b[2J"}, 2, "", "error: unknown theme '?[2J'\n" + listing},
        {{"--geometry", "4294967496x600", "-n", "1"}, {}, 2, "",
         "error: invalid --geometry '4294967496x600' (want WxH, 200x150..7680x4320)\n" + killrank_usage},
        {{"--logic", "run", "--version"}, {}, 0, "killrank 0.1.0\n", ""},
        {{"--logic", "run", "--theme", "nord"}, {},
         2, "", "killrank: error: console-only app: GUI option --theme is not supported\n"},
        {{"--logic", "run", "--interval", "5s"}, {},
         2, "", "killrank: error: invalid --interval '5s' (want seconds > 0)\n"},
        {{"-n", "3"}, {"PANELKIT_THEME=bogus"}, 2, "", "error: unknown theme 'bogus'\n" + listing},
        {{"--logic", "mock"}, {"PANELKIT_THEME=Nord"}, 2, "", "error: unknown theme 'Nord'\n" + listing},
        {{"--theme", "nord", "--logic", "mock"}, {"PANELKIT_THEME=bogus"}, 0, example, ""},
    };
    for (const auto &c : cases) {
        Result r = run_killrank(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << label(c.args);
        EXPECT_EQ(r.out, c.out) << label(c.args);
        EXPECT_EQ(r.err, c.err) << label(c.args);
    }
}

TEST(Cli, ConsoleHelpIsReachedOnlyThroughLogicRun)
{
    Result r = run_killrank({"--logic", "run", "--help"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_of(r.out);
    // The eleven lines of the console tool's help, then the cgroup words,
    // the output words, the history word, then --headroom and --watch.
    ASSERT_EQ(lines.size(), 24u) << r.out;
    // Only the first line of each group is compared; together with the total of 24 the indexes fix
    // the group sizes: 11, then 5, 3, 2 and 3 lines.
    EXPECT_EQ(lines[0], "killrank - top processes by OOM score (who the kernel kills first)");
    EXPECT_EQ(lines[10], "  --verbose / --quiet    common-option diagnostics");
    EXPECT_EQ(lines[11], "who really dies first:");
    EXPECT_EQ(lines[16], "machine-readable output:");
    EXPECT_EQ(lines[19], "what already died:");
    EXPECT_EQ(lines[21], "how soon, and who acts first:");
}

// The processes are those of the live machine, so the test checks the header, the pattern of each
// row and an upper limit on rows instead of exact text.
TEST(Cli, LiveTablesHaveTheirShape)
{
    std::string dir = make_temp_dir();
    const struct {
        std::vector<std::string> args;
        size_t max_rows;
        bool selftest;
    } cases[] = {
        {{}, 10, false},
        {{"-n", "3"}, 3, false},
        {{"--top", "3"}, 3, false},
        {{"--quiet", "-n", "2"}, 2, false},
        {{"--logic", "run"}, 10, false},
        {{"--logic", "run", "-n", "1"}, 1, false},
        {{"--logic", "selftest", "-n", "5"}, 3, true},
        {{"--selftest"}, 3, true},
    };
    for (const auto &c : cases) {
        Result r = run_killrank(c.args);
        EXPECT_EQ(r.status, 0) << label(c.args) << r.err;
        EXPECT_EQ(r.err, "") << label(c.args);
        std::vector<std::string> lines = lines_of(r.out);
        // An assertion, because the code below uses the first and last line and subtracts one from
        // the size.
        ASSERT_GE(lines.size(), 2u) << label(c.args) << r.out;
        EXPECT_EQ(lines[0], table_header) << label(c.args);
        if (c.selftest) {
            EXPECT_TRUE(std::regex_match(lines.back(),
                                         std::regex("selftest: ok \\([0-9]+ processes, top score "
                                                    "-?[0-9]+\\)")))
                << lines.back();
            // With the verdict removed, what is left is the header and the rows, as in the other
            // cases.
            lines.pop_back();
        }
        EXPECT_LE(lines.size() - 1, c.max_rows) << label(c.args);
        for (size_t i = 1; i < lines.size(); i++)
            EXPECT_TRUE(std::regex_match(lines[i], table_row)) << label(c.args) << lines[i];
    }
    remove_tree(dir);
}

// Common options that only the window uses are named on standard error when
// a console run ignores them, with the way to log a console run.
TEST(Cli, WindowOnlyWordsOnTheConsolePathAreNamed)
{
    std::string dir = make_temp_dir();
    const std::string log = dir + "/x.csv";
    // Builds the expected note for one word; cases join several in the order the program must
    // print them.
    auto ignored = [](const char *word) {
        return std::string("killrank: note: ") + word +
               " applies to the window only; this console run ignores it\n";
    };
    // Expected once, after the other notes, and only in cases where --logging stood in front of a
    // console run.
    const std::string how = "killrank: note: to log a console run, put the words after --logic "
                            "run: killrank --logic run --logging FILE.csv [-n N ...]\n";
    // The theme cases show that the note depends on the value too: --theme nord is named when the
    // environment says dracula or nothing, but not when it already says nord.
    const struct {
        std::vector<std::string> args;
        std::string err;
        std::vector<std::string> env;
    } cases[] = {
        {{"--logging", log, "-n", "0"}, ignored("--logging") + how, {}},
        {{"--theme", "nord", "--top=2"}, ignored("--theme"), {}},
        {{"--theme", "nord", "-n", "3"}, ignored("--theme"), {"PANELKIT_THEME=dracula"}},
        {{"-n", "3"}, "", {"PANELKIT_THEME=nord"}}, // the environment's theme is no word given
        {{"--theme", "nord", "-n", "3"}, "", {"PANELKIT_THEME=nord"}},
        {{"--logging", log, "--interval", "2", "-n", "0"},
         ignored("--logging") + ignored("--interval") + how, {}},
        {{"--logging", log, "--logic", "run", "-n", "0"}, ignored("--logging") + how, {}},
        {{"--geometry", "800x600", "--fullscreen", "-n", "0"},
         ignored("--geometry") + ignored("--fullscreen"), {}},
        {{"--render-mode", "dirty"}, ignored("--render-mode"), {}},
        {{"--logging", log, "--logic", "mock"}, "", {}}, // the example is no console run
    };
    for (const auto &c : cases) {
        Result r = run_killrank(c.args, c.env);
        EXPECT_EQ(r.err, c.err) << label(c.args);
        EXPECT_EQ(r.status, 0) << label(c.args);
        // at() throws on empty output, which gtest reports as a failure of this test instead of
        // reading past the end.
        EXPECT_EQ(lines_of(r.out).at(0), c.args.back() == "mock" ? lines_of(example)[0]
                                                                  : table_header)
            << label(c.args);
    }
    // --logging in front of the app arguments belongs to the window's metrics log.
    EXPECT_FALSE(file_exists(log));
    remove_tree(dir);
}

TEST(Cli, ConsoleLogThroughLogicRun)
{
    std::string dir = make_temp_dir();
    const std::string metrics = "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb\n"
                                "2024-01-01T00:00:00Z,killrank,sample,1,2,3\n";
    // A header with a Windows line end must be accepted and left as it is, with the new rows after
    // it ending in a plain newline.
    const std::string crlf = H.substr(0, H.size() - 1) + "\r\n";
    // Covers what the log may hold beforehand. Missing directories are created, an empty file gets
    // a header, and an unfinished last line is ended before the new rows, so "half,a,row" stays a
    // line of its own. A file with another header is refused and must not change.
    const struct {
        const char *name;
        const char *before; // null: the file does not exist
        int status;
        std::string after, err;
    } cases[] = {
        {"new/sub/log.csv", nullptr, 0, H + S + D, ""},
        {"lf.csv", H.c_str(), 0, H + S + D, ""},
        {"crlf.csv", crlf.c_str(), 0, crlf + S + D, ""},
        {"empty.csv", "", 0, H + S + D, ""},
        {"partial.csv", "timestamp,app,event,processes_total,processes_running,"
                        "processes_sleeping,processes_zombie,threads_total\nhalf,a,row",
         0, H + "half,a,row\n" + S + D, ""},
        {"metrics.csv", metrics.c_str(), 2, metrics,
         "killrank: error: logging file $P exists with different header 'timestamp,app,event,"
         "mem_available_kb,mem_free_kb,swap_free_kb', expected '" + H.substr(0, H.size() - 1) +
             "'; refusing to append/truncate\n"},
    };
    for (const auto &c : cases) {
        const std::string path = dir + "/" + c.name;
        if (c.before)
            write_file(path, c.before);
        Result r = run_killrank({"--logic", "run", "--logging", path, "-n", "1"});
        EXPECT_EQ(r.status, c.status) << c.name;
        std::string err = c.err;
        // $P stands for the log's path, which is known only once the temporary directory exists.
        if (err.find("$P") != std::string::npos)
            err.replace(err.find("$P"), 2, path);
        EXPECT_EQ(r.err, err) << c.name;
        // A refused file is compared raw, since rows_of would rewrite its timestamp and the check
        // is that no byte changed.
        EXPECT_EQ(c.status == 0 ? rows_of(read_file(path)) : read_file(path), c.after) << c.name;
        // With -n 1 a good run prints the header and one row; a refused one prints nothing on
        // standard output.
        EXPECT_EQ(lines_of(r.out).size(), c.status == 0 ? 2u : 0u) << c.name;
    }
    remove_tree(dir);
}

TEST(Cli, ConsoleLogToAFifoDoesNotBlock)
{
    std::string dir = make_temp_dir();
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The order matters. Opening a FIFO for reading with O_NONBLOCK returns without a writer, and
    // with this reader in place the child's open for writing need not wait. The rows then sit in
    // the pipe's buffer until the child has ended.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Result r = run_killrank({"--logic", "run", "--logging", fifo, "-n", "1"}, {}, 15);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string got;
    char buf[4096];
    ssize_t n;
    // The child was the only writer and is gone, so read returns 0 after the last row instead of
    // EAGAIN.
    while ((n = read(reader, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(reader);
    EXPECT_EQ(rows_of(got), H + S + D);
    remove_tree(dir);
}

// /dev/full can be opened but refuses each write with ENOSPC, so this reaches the write error and
// not the open error. The empty standard output shows that no table is printed once the log has
// failed.
TEST(Cli, ConsoleLogWriteFailureIsAFailure)
{
    Result r = run_killrank({"--logic", "run", "--logging", "/dev/full"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "killrank: error: cannot write logging file /dev/full: No space left on device\n");
}

// DISPLAY is present here, though no display can be opened through it, and that alone selects the
// window; the same empty command line without DISPLAY prints the table in
// LiveTablesHaveTheirShape.
TEST(Cli, NoArgumentsWithAnUnusableDisplayTriesTheWindow)
{
    Result r = run_killrank({}, {"DISPLAY="});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "killrank: cannot open display\n");
}

// Every way of printing: what did not reach standard output is a write
// error with status 1 (unless the run failed already); a reader that went
// away is not told so.
TEST(Cli, LostStandardOutputIsAnError)
{
    const std::vector<std::vector<std::string>> commands = {
        {"-n", "100"},          {"--help"},         {"--version"},
        {"--theme"},            {"--logic", "mock"}, {"--logic", "run", "--help"},
        {"--logic", "selftest"}, {"--top", "3"},
    };
    const std::string full = std::string("killrank: write error: ") + strerror(ENOSPC) + "\n";
    for (const std::vector<std::string> &args : commands) {
        StdoutPlace dev_full;
        dev_full.path = "/dev/full";
        Result r = run_killrank(args, {}, 30, dev_full);
        EXPECT_EQ(r.status, 1) << label(args);
        EXPECT_EQ(r.err, full) << label(args);

        StdoutPlace gone;
        // With SIGPIPE ignored the child lives on to see the failed write and must report it by
        // status alone.
        gone.closed_pipe = gone.ignore_sigpipe = true;
        r = run_killrank(args, {}, 30, gone);
        EXPECT_EQ(r.status, 1) << label(args);
        EXPECT_EQ(r.err, "") << label(args);

        gone.ignore_sigpipe = false; // as under `| head`: the signal ends it quietly
        r = run_killrank(args, {}, 30, gone);
        // The child is ended by the signal's default action, so there is no exit status to
        // compare, only the signal.
        EXPECT_EQ(r.signal, SIGPIPE) << label(args);
        EXPECT_EQ(r.err, "") << label(args);
    }
    // A failure keeps its own status and message; nothing was lost on stdout.
    StdoutPlace dev_full;
    // Both commands fail before printing to standard output, so the full device must not turn
    // their status 2 into 1 or add a second message.
    dev_full.path = "/dev/full";
    Result r = run_killrank({"--logic", "bogus"}, {}, 30, dev_full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "killrank: unknown logic command\n");
    r = run_killrank({"--logic", "run", "--bogus"}, {}, 30, dev_full);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "killrank: unknown option --bogus\n");
}

// Console runs started together against one log, as cron jobs are: the
// header is written once and every row is whole, in every round.
TEST(Cli, ParallelRunsShareOneConsoleLog)
{
    const char *bin = getenv("KILLRANK_BIN");
    ASSERT_NE(bin, nullptr);
    std::string dir = make_temp_dir();
    const std::string log = dir + "/c.csv";
    const int runs = 30;
    const std::regex row("TS,killrank,(sample,COUNTS|shutdown,,,,,)"); // counts as rows_of leaves them
    // A race may not show in a single try, so the whole start is repeated.
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round begins without the file, so the children also compete to create it and write
        // its header.
        remove(log.c_str());
        std::vector<pid_t> pids;
        // All children are started before the first wait, so that their runs can overlap.
        for (int i = 0; i < runs; i++) {
            pid_t pid = fork();
            if (pid == 0) {
                int devnull = open("/dev/null", O_RDWR);
                // Only standard output is thrown away; a child's error message still reaches the
                // test's own output.
                dup2(devnull, 1);
                unsetenv("DISPLAY");
                execl(bin, bin, "--logic", "run", "--logging", log.c_str(), "-n", "0",
                      static_cast<char *>(nullptr));
                _exit(127);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        std::vector<std::string> lines = lines_of(rows_of(read_file(log)));
        // One header and two rows per run, a sample and a shutdown: 1 + 2 * 30 = 61 lines.
        ASSERT_EQ(lines.size(), 1u + 2 * runs) << read_file(log);
        EXPECT_EQ(lines[0] + "\n", H);
        int samples = 0;
        for (size_t i = 1; i < lines.size(); i++) {
            EXPECT_TRUE(std::regex_match(lines[i], row)) << "line " << i + 1 << " " << lines[i];
            samples += lines[i] == S.substr(0, S.size() - 1);
        }
        // Since each row is either a sample or a shutdown, 30 samples among the 60 rows leave
        // exactly 30 shutdowns.
        EXPECT_EQ(samples, runs);
    }
    remove_tree(dir);
}

// The README's example of status 141, run as written through bash with
// killrank on the PATH and SIGPIPE at its default, as in a login shell.
TEST(Cli, ReadmeExampleOfStatus141GivesIt)
{
    const char *src = getenv("KILLRANK_SOURCE_DIR");
    const char *bin = getenv("KILLRANK_BIN");
    ASSERT_TRUE(src && bin) << "run through ctest";
    std::string readme = read_file(std::string(src) + "/README.md");
    // The leading newline ties the match to the start of a table row, so the number elsewhere in
    // the text is not taken.
    size_t row = readme.find("\n| 141 |");
    ASSERT_NE(row, std::string::npos);
    // The command is the first piece between backquotes after the start of that row.
    size_t from = readme.find('`', row), to = readme.find('`', from + 1);
    ASSERT_NE(to, std::string::npos);
    std::string command = readme.substr(from + 1, to - from - 1);
    // Each replacement removes a backslash, so the search ends: "a \| b" becomes "a | b".
    for (size_t at; (at = command.find("\\|")) != std::string::npos;)
        command.replace(at, 2, "|"); // the table's escaped pipe
    std::string bindir = bin;
    // Cuts the file name off to leave the directory for PATH, so the path in KILLRANK_BIN must
    // contain a slash.
    bindir.erase(bindir.rfind('/'));
    // PIPESTATUS[0] is the status of the pipeline's first command, where $? would give the last
    // one's. Bash reports a death by signal as 128 plus its number, and SIGPIPE is 13, hence 141.
    // The echo must follow directly, as the next command overwrites the array.
    std::string script = "PATH=" + bindir + ":$PATH; " + command + "; echo ${PIPESTATUS[0]}";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Must happen before the exec: a shell started with SIGPIPE ignored passes that on to its
        // commands, and killrank would then not die by the signal.
        signal(SIGPIPE, SIG_DFL);
        dup2(out[1], 1);
        close(out[0]);
        unsetenv("DISPLAY");
        execlp("bash", "bash", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string printed;
    int fd = out[0];
    // Runs until drain sets fd to -1, that is, until bash and whatever else holds the pipe's write
    // end have closed it.
    while (fd >= 0)
        drain(fd, printed);
    int status = 0;
    waitpid(pid, &status, 0);
    // Compares everything written to the pipe, so the documented command must itself leave nothing
    // on standard output.
    EXPECT_EQ(printed, "141\n") << command;
}
