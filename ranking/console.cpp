// The console tool. run_console is two passes over the words: the first
// takes the log, interval and verbosity options (and rejects GUI options),
// the second the -n (or --top) count and --selftest; help and version sit
// between them, and the log step comes before the second pass.
#include "ranking/console.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ranking/console_log.h"

namespace {

// Parses the command words, scans the process tree and builds the ranking table, collecting
// output, error lines and the exit code in a ConsoleRun instead of printing them. The parsing
// steps share one ConsoleSettings, filled by the first pass and completed by the second; when a
// pass returns false the run is over and its error is already recorded. report_ranking is separate
// from the scan, so it can format entries from elsewhere, and print_console_run does the actual
// writing. The proc root is state of the whole process: set_console_proc_root has to come before
// the run it is meant for.
std::string proc_root = "/proc";

const char *const help_tail =
    "common console options:\n"
    "  --help                 show this help and exit 0\n"
    "  --version              print app name + version and exit 0\n"
    "  --logging FILE.csv     CSV log, append (header timestamp,app,event,processes_total,"
    "processes_running,processes_sleeping,processes_zombie,threads_total)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n"
    "  --verbose / --quiet    common-option diagnostics\n";

// A repeated option overwrites the earlier value, so the last one wins.
struct ConsoleSettings {
    std::string log_path;          // empty: no log
    double interval = 5.0;         // seconds; only reported
    int verbosity = 0;             // 1 --verbose, -1 --quiet
    int top = 10;
    bool selftest = false;
    std::vector<std::string> rest; // words for the second pass
};

bool fail(ConsoleRun &run, int code, const std::string &line)
{
    run.err.push_back(line);
    run.exit_code = code;
    return false;
}

// "--theme" or "--theme=..." and the like; fills the bare option name.
bool is_gui_option(const std::string &word, std::string &name)
{
    static const char *const gui_options[] = {"--theme", "--geometry", "--fullscreen",
                                              "--screenshot"};
    for (const char *opt : gui_options) {
        // The "=" keeps longer names apart: --themes is not taken for --theme and ends up as an
        // unknown option.
        if (word == opt || starts_with(word, std::string(opt) + "=")) {
            name = opt;
            return true;
        }
    }
    return false;
}

// `--name VALUE` or `--name=VALUE`. 1: matched with a value, 0: not this
// option, -1: bare option as the last word.
int take_value(const std::vector<std::string> &words, size_t &i, const std::string &name,
               std::string &value)
{
    const std::string &w = words[i];
    if (starts_with(w, name + "=")) {
        value = w.substr(name.size() + 1);
        return 1;
    }
    if (w != name)
        return 0;
    if (i + 1 >= words.size())
        return -1;
    // Moves the caller's index onto the value, so that its loop does not read it as an option. The
    // next word is taken whatever it looks like: "--logging --help" names a file.
    value = words[++i];
    return 1;
}

// Whole text consumed, not NaN, finite up to 1e308, greater than 0.
bool valid_interval(const std::string &text, double &seconds)
{
    char *end = nullptr;
    double v = strtod(text.c_str(), &end);
    // Empty text leaves end at the terminator with v at 0, so only the last test refuses it.
    // Infinity fails the 1e308 limit.
    if (*end != '\0' || std::isnan(v) || v > 1e308 || !(v > 0))
        return false;
    seconds = v;
    return true;
}

bool first_pass_word(const std::vector<std::string> &words, size_t &i, ConsoleSettings &s,
                     ConsoleRun &run)
{
    const std::string &w = words[i];
    std::string name, value;
    if (is_gui_option(w, name))
        return fail(run, 2, string_printf("killrank: error: console-only app: GUI option %s "
                                          "is not supported", name.c_str()));
    int got = take_value(words, i, "--logging", value);
    if (got != 0) {
        // An empty path has to be refused here, because an empty log_path means no log.
        if (got < 0 || value.empty())
            return fail(run, 2, "killrank: error: --logging needs a file");
        s.log_path = value;
        return true;
    }
    got = take_value(words, i, "--interval", value);
    if (got != 0) {
        if (got < 0)
            return fail(run, 2, "killrank: error: --interval needs a value (seconds > 0)");
        if (!valid_interval(value, s.interval))
            return fail(run, 2, string_printf("killrank: error: invalid --interval '%s' "
                                              "(want seconds > 0)", value.c_str()));
        return true;
    }
    // Words not known here are no errors yet: they wait in rest for the help check and the second
    // pass.
    if (w == "--verbose")
        s.verbosity = 1;
    else if (w == "--quiet")
        s.verbosity = -1;
    else
        s.rest.push_back(w);
    return true;
}

bool first_pass(const std::vector<std::string> &words, ConsoleSettings &s, ConsoleRun &run)
{
    for (size_t i = 0; i < words.size(); i++)
        if (!first_pass_word(words, i, s, run))
            return false;
    return true;
}

bool has_help_or_version(const std::vector<std::string> &words)
{
    // Looks at the words as typed, so it may also see an option's value, as in "--logging --help";
    // served_help_or_version then decides on the remaining words alone.
    for (const std::string &w : words)
        if (w == "--help" || w == "-h" || w == "--version")
            return true;
    return false;
}

// True when a help or version word among the remaining ones ended the run.
bool served_help_or_version(const ConsoleSettings &s, ConsoleRun &run)
{
    // The first of the two in word order wins: "--version --help" prints only the version.
    for (const std::string &w : s.rest) {
        if (w == "--version") {
            run.out = console_version_line;
            return true;
        }
        if (w == "--help" || w == "-h") {
            run.out.clear();
            console_usage(run.out);
            run.out += help_tail;
            return true;
        }
    }
    return false;
}

bool second_pass(ConsoleSettings &s, ConsoleRun &run)
{
    // A trailing -n or --top without a count matches no branch and is reported as an unknown
    // option.
    for (size_t i = 0; i < s.rest.size(); i++) {
        const std::string &w = s.rest[i];
        if (w == "--selftest") {
            s.selftest = true;
        } else if ((w == "-n" || w == "--top") && i + 1 < s.rest.size()) {
            s.top = atoi_clamped(s.rest[++i]); // beyond the int range: the largest count
        } else if (starts_with(w, "--top=")) {
            s.top = atoi_clamped(w.substr(6)); // the common parser lets --top= through too
        } else {
            return fail(run, 2, string_printf("killrank: unknown option %s", w.c_str()));
        }
    }
    return true;
}

// Any byte outside printable ASCII becomes '?': process names are chosen by
// any user, and the table goes to an operator's terminal.
std::string printable_name(const char *comm)
{
    std::string s(comm);
    for (char &c : s)
        if (!is_printable_ascii(static_cast<unsigned char>(c)))
            c = '?';
    return s;
}

} // namespace

const char console_version_line[] = "killrank 0.1.0\n";

void set_console_proc_root(const std::string &root) { proc_root = root; }

void console_usage(std::string &out)
{
    out += "killrank - top processes by OOM score (who the kernel kills first)\n"
           "Usage: killrank [-n N] [--selftest]\n"
           "  -n N       show top N (default 10)\n"
           "  --selftest  show top 3 and verify scores, exit 0\n"
           "  --help      show this help\n";
}

ConsoleRun run_console(const std::vector<std::string> &words)
{
    ConsoleRun run;
    ConsoleSettings s;
    bool help_seen = has_help_or_version(words);
    // A bad logging, interval or GUI option ends the run even when help was asked for.
    if (!first_pass(words, s, run))
        return run;
    if (help_seen && served_help_or_version(s, run))
        return run;
    // The row is written before the remaining words are checked, so a run that then fails on an
    // unknown option has still logged a sample.
    if (!s.log_path.empty() && !console_log_sample(s.log_path, run))
        return run;
    if (s.verbosity == 1)
        run.err.push_back(string_printf("killrank: console options: logging=%s interval=%gs "
                                        "verbosity=1",
                                        s.log_path.empty() ? "off" : s.log_path.c_str(),
                                        s.interval));
    if (!second_pass(s, run))
        return run;
    if (s.selftest)
        s.top = 3;
    std::vector<ProcessEntry> entries;
    if (!scan_processes(entries, proc_root)) {
        // errno is the scan's; a call placed between the two could overwrite it.
        fail(run, 1, string_printf("killrank: /proc: %s", strerror(errno)));
        return run;
    }
    report_ranking(run, entries, s.top, s.selftest, true);
    return run;
}

// Ranks the caller's entries in place, then appends the table to run.out. With live false the
// kernel is not asked for its scale and the scores are treated as not doubled.
void report_ranking(ConsoleRun &run, std::vector<ProcessEntry> &entries, int top, bool selftest,
                    bool live)
{
    rank_entries(entries);
    bool doubled = live && kernel_uses_doubled_scale();
    run.out += string_printf("%-6s %-20s %5s %6s %10s  %s\n", "PID", "COMMAND", "SCORE", "ADJ",
                             "RSS kB", "RISK");
    // A top beyond the list shows all entries; zero or a negative count leaves just the heading.
    long rows = std::min<long>(top, static_cast<long>(entries.size()));
    for (long i = 0; i < rows; i++) {
        const ProcessEntry &e = entries[i];
        // Names are padded and cut to 20 characters to hold the columns. SCORE shows the entry's
        // own number, while the risk label is chosen from its classic equivalent.
        run.out += string_printf("%-6d %-20.20s %5d %+6d %10ld  %s\n", e.pid,
                                 printable_name(e.comm).c_str(), e.oom_score, e.oom_score_adj,
                                 e.rss_kb, risk_label(classic_oom_score(e.oom_score, doubled)));
    }
    if (!selftest)
        return;
    if (entries.empty()) {
        run.err.push_back("selftest: no processes");
        run.exit_code = 1;
        return;
    }
    run.out += string_printf("selftest: ok (%zu processes, top score %d)\n", entries.size(),
                             entries[0].oom_score);
}

bool print_console_run(const ConsoleRun &run, int &write_errno)
{
    write_errno = 0;
    if (fwrite(run.out.data(), 1, run.out.size(), stdout) != run.out.size())
        write_errno = errno;
    // fwrite may only fill the buffer, so a full disk or a closed pipe can first show up at the
    // flush. The earlier error is kept if both fail.
    if (fflush(stdout) != 0 && write_errno == 0)
        write_errno = errno;
    // Failures on stderr do not count towards the result.
    for (const std::string &line : run.err)
        fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
    return write_errno == 0;
}

void print_console_run(const ConsoleRun &run)
{
    int ignored; // the window's echo: a reader that went away must not matter
    print_console_run(run, ignored);
}
