// The console tool. run_console is two passes over the words: the first
// takes the log, interval and verbosity options (and rejects GUI options),
// the second the -n (or --top) count, --selftest, the cgroup words (--why,
// --cgroup, --cgroups), the output words (--json, --prometheus) and
// --history (report/history.h: the OOM kills in the kernel log); help and
// version sit between them. The log step follows the report (see
// run_console_words), and every error line leaves with its control bytes
// made '?', as the table's names are. A
// live table comes from one of the three rankings of ranked_scan.h
// (report_machine, report_cgroup, report_cgroups); the fixed example still
// goes through report_ranking.
#include "report/console.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>
#include <ctime>

#include "base/clock.h"
#include "report/console_log.h"
#include "report/console_output.h"
#include "report/oom_notes.h"
#include "report/history.h"
#include "report/wide_columns.h"
#include "ranking/process_counts.h"
#include "ranking/ranked_scan.h"

namespace {

std::string proc_root = "/proc";
int columns_override = -1; // set_console_columns

const char *const help_tail =
    "common console options:\n"
    "  --help                 show this help and exit 0\n"
    "  --version              print app name + version and exit 0\n"
    "  --logging FILE.csv     CSV log, append (header timestamp,app,event,processes_total,"
    "processes_running,processes_sleeping,processes_zombie,threads_total)\n"
    "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n"
    "  --verbose / --quiet    common-option diagnostics\n"
    "who really dies first:\n"
    "  --why                  add the memory and adjustment shares and the memory cgroup\n"
    "  --cgroup PATH          rank memory cgroup PATH as its own OOM does (self: this one)\n"
    "  --cgroups              memory cgroups with a limit, least room left first\n"
    "  --wide                 add USER, UNIT/CONTAINER and the command line (last)\n";

struct ConsoleSettings {
    std::string log_path;          // empty: no log
    double interval = 5.0;         // seconds; only reported
    int verbosity = 0;             // 1 --verbose, -1 --quiet
    int top = 10;
    bool selftest = false;
    bool why = false;              // --why: the columns that explain each score
    bool wide = false;             // --wide: user, unit or container, and command line
    bool cgroups = false;          // --cgroups: one row per limited memory cgroup
    bool cgroup_given = false;     // --cgroup PATH: rank that cgroup's OOM
    std::string cgroup;
    int cgroup_words = 0;          // --cgroup words given; more than one is refused
    int prometheus_words = 0;      // --prometheus words given; likewise
    OutputRequest output;          // --json, --prometheus FILE
    bool history = false;          // --history: the OOM kills in the kernel log
    bool headroom = false;         // --headroom: who acts first, room, victim
    bool watch = false;            // --watch[=S]: the view again every S seconds
    double watch_seconds = 2;
    std::vector<std::string> rest; // words for the second pass
    int columns = 0;               // the terminal's width for --wide; 0 not a terminal
    RankedScan *counted = nullptr; // the console log's counts, taken by the ranking's walk
    RankedScan *seen = nullptr;    // ConsoleSession::seen
    std::vector<std::string> *cgroup_paths = nullptr; // ConsoleSession::cgroup_paths
};

// The width of the terminal on standard output, 0 when it is none.
int terminal_columns()
{
    if (columns_override >= 0)
        return columns_override;
    struct winsize ws;
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0)
        return 0;
    return ws.ws_col;
}

// The console log's counts from a ranking's own walk, when it ran, and the
// caller's copy of the ranking.
void pass_counts(const ConsoleSettings &s, const RankedScan &scan)
{
    if (s.counted && scan.counted) {
        s.counted->counts = scan.counts;
        s.counted->counted = true;
    }
    if (s.seen)
        *s.seen = scan;
}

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
    value = words[++i];
    return 1;
}

// Whole text consumed, not NaN, finite up to 1e308, greater than 0.
bool valid_interval(const std::string &text, double &seconds)
{
    char *end = nullptr;
    double v = strtod(text.c_str(), &end);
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
    for (const std::string &w : words)
        if (w == "--help" || w == "-h" || w == "--version")
            return true;
    return false;
}

// True when a help or version word among the remaining ones ended the run.
bool served_help_or_version(const ConsoleSettings &s, ConsoleRun &run)
{
    for (const std::string &w : s.rest) {
        if (w == "--version") {
            run.out = console_version_line;
            return true;
        }
        if (w == "--help" || w == "-h") {
            run.out.clear();
            console_usage(run.out);
            run.out += help_tail;
            output_help(run.out);
            history_help(run.out);
            headroom_help(run.out);
            return true;
        }
    }
    return false;
}

// Words that cannot all be served: two cgroups or two files where a run has
// one, a cgroup's ranking and the list of cgroups, a verdict on a list that
// has none. (-n given twice stays the last one's count, as it always was.)
bool no_conflicting_words(const ConsoleSettings &s, ConsoleRun &run)
{
    if (s.cgroup_words > 1)
        return fail(run, 2, "killrank: error: --cgroup given twice (one memory cgroup per run)");
    if (s.prometheus_words > 1)
        return fail(run, 2, "killrank: error: --prometheus given twice (one file per run)");
    if (s.cgroup_given && s.cgroups)
        return fail(run, 2, "killrank: error: --cgroup cannot be combined with --cgroups");
    if (s.selftest && s.cgroups)
        return fail(run, 2, "killrank: error: --selftest cannot be combined with --cgroups");
    return true;
}

bool second_pass(ConsoleSettings &s, ConsoleRun &run)
{
    for (size_t i = 0; i < s.rest.size(); i++) {
        const std::string &w = s.rest[i];
        if (w == "--selftest") {
            s.selftest = true;
        } else if ((w == "-n" || w == "--top") && i + 1 < s.rest.size()) {
            s.top = atoi_clamped(s.rest[++i]); // beyond the int range: the largest count
        } else if (starts_with(w, "--top=")) {
            s.top = atoi_clamped(w.substr(6)); // the common parser lets --top= through too
        } else if (w == "--why") {
            s.why = true;
        } else if (w == "--wide") {
            s.wide = true;
        } else if (w == "--cgroups") {
            s.cgroups = true;
        } else if (w == "--history") {
            s.history = true;
        } else if (w == "--headroom") {
            s.headroom = true;
        } else if (w == "--watch" || starts_with(w, "--watch=")) {
            std::string value = w == "--watch" ? "2" : w.substr(8);
            if (!valid_interval(value, s.watch_seconds))
                return fail(run, 2, string_printf("killrank: error: invalid --watch '%s' "
                                                  "(want seconds > 0)", value.c_str()));
            s.watch = true;
        } else if (int got = take_value(s.rest, i, "--cgroup", s.cgroup); got != 0) {
            if (got < 0 || s.cgroup.empty())
                return fail(run, 2, "killrank: error: --cgroup needs a memory cgroup path");
            s.cgroup_given = true;
            s.cgroup_words++;
        } else if (int got = take_output_word(s.rest, i, s.output, run); got != 0) {
            if (got < 0)
                return false;
            if (w == "--prometheus" || starts_with(w, "--prometheus="))
                s.prometheus_words++;
        } else {
            return fail(run, 2, string_printf("killrank: unknown option %s", w.c_str()));
        }
    }
    return no_conflicting_words(s, run);
}

// Any byte outside printable ASCII becomes '?': process names are chosen by
// any user, and the table goes to an operator's terminal.
std::string printable_name(const char *comm) { return printable_text(comm); }

// Six digits hold every PID the classic pid_max allows; wider PIDs
// (pid_max up to 4194304) widen the column for the table they are in.
int widen_for_pid(int width, int32_t pid)
{
    return std::max(width, static_cast<int>(string_printf("%d", pid).size()));
}

// The table's columns besides the six: CGSCORE (a cgroup's OOM: the score
// the kernel would give there, which the rows are ranked by, next to SCORE,
// which stays the one /proc reports) and the --why columns after RISK.
struct TableShape {
    int width = 6;        // of the PID column
    bool cgscore = false; // --cgroup
    bool why = false;     // --why
    bool wide = false;    // --wide: wide_columns after all others
};

std::string table_header(const TableShape &t)
{
    std::string cg = t.cgscore ? " CGSCORE" : "";
    std::string tail;
    if (t.why)
        tail = string_printf(" %8s %8s  %s", "MEM/1000", "ADJ/1000",
                             t.wide ? string_printf("%-24s", "MEMCG").c_str() : "MEMCG");
    if (t.wide)
        tail += wide_header;
    std::string risk = tail.empty() ? "RISK" : string_printf("%-20s", "RISK");
    return string_printf("%-*s %-20s %5s%s %6s %10s  %s%s\n", t.width, "PID", "COMMAND", "SCORE",
                         cg.c_str(), "ADJ", "RSS kB", risk.c_str(), tail.c_str());
}

// The six columns with `score` as SCORE; `cgscore` (the CGSCORE column, or
// "") after it and `tail` (the --why columns) after the label.
void append_row(ConsoleRun &run, const ProcessEntry &e, int32_t score, const char *risk,
                int width, const std::string &cgscore = "", const std::string &tail = "")
{
    std::string label = tail.empty() ? risk : string_printf("%-20s", risk);
    run.out += string_printf("%-*d %-20.20s %5d%s %+6d %10ld  %s%s\n", width, e.pid,
                             printable_name(e.comm).c_str(), score, cgscore.c_str(),
                             e.oom_score_adj, e.rss_kb, label.c_str(), tail.c_str());
}

// The RISK text and the --why columns of one ranked row: the memory and
// adjustment shares of the total in thousandths, and the memory cgroup.
// SCORE is the reported score; a cgroup's ranking adds its own as CGSCORE.
void append_ranked_row(ConsoleRun &run, const RankedProcess &r, const RankedScan &scan,
                       const TableShape &t)
{
    const char *label = row_risk(r, scan.scale);
    std::string cgscore = t.cgscore ? string_printf(" %7d", r.score) : "";
    std::string wide = t.wide ? wide_text(wide_fields(r, r.memcg)) : "";
    if (!t.why) {
        append_row(run, r.entry, r.entry.oom_score, label, t.width, cgscore, wide);
        return;
    }
    std::string risk = label, mem = "-", adj = "-";
    if (r.close_call)
        risk += " ~";
    if (r.badness.never != NeverPicked::none) {
        risk = std::string("never: ") + never_picked_text(r.badness.never);
    } else if (scan.total_pages > 0) {
        mem = string_printf("%lld", static_cast<long long>(thousandths_of(
                                        r.badness.memory_pages, scan.total_pages)));
        adj = string_printf("%+lld", static_cast<long long>(thousandths_of(
                                         r.badness.adj_pages, scan.total_pages)));
    }
    std::string memcg = r.memcg.empty() ? "-" : printable_name(r.memcg.c_str());
    if (t.wide) // the cgroup is no longer last: cut to its column
        memcg = string_printf("%-24s", cut_middle(memcg, 24).c_str());
    append_row(run, r.entry, r.entry.oom_score, risk.c_str(), t.width, cgscore,
               string_printf(" %8s %8s  %s", mem.c_str(), adj.c_str(), memcg.c_str()) + wide);
}

// Said on standard error, never in the table: a ranking that may miss
// processes must not pass for a complete one.
void note_incomplete_scan(ConsoleRun &run, const RankedScan &scan)
{
    if (!scan.hidepid.empty())
        run.err.push_back(string_printf("killrank: %s is mounted with hidepid=%s: processes "
                                        "of other users may be missing from the ranking",
                                        proc_root.c_str(), scan.hidepid.c_str()));
    if (scan.unreadable > 0)
        run.err.push_back(string_printf("killrank: %d of %d processes could not be read; the "
                                        "ranking is incomplete",
                                        scan.unreadable, scan.scanned));
}

// The OOM sysctls that override the ranking: always on standard error.
void note_oom_settings(ConsoleRun &run, const RankedScan &scan, bool machine_wide)
{
    for (const std::string &note : oom_setting_notes(scan.settings, machine_wide))
        run.err.push_back("killrank: " + note);
}

void append_ranked_table(ConsoleRun &run, const RankedScan &scan, const ConsoleSettings &s)
{
    TableShape t;
    for (const RankedProcess &r : scan.top)
        t.width = widen_for_pid(t.width, r.entry.pid);
    t.cgscore = s.cgroup_given;
    t.why = s.why;
    t.wide = s.wide;
    size_t from = run.out.size();
    run.out += table_header(t);
    for (const RankedProcess &r : scan.top)
        append_ranked_row(run, r, scan, t);
    if (s.wide)
        fit_to_terminal(run.out, from, s.columns);
}

// --wide: who the shown rows are, read for them alone after the ranking.
void identify_shown(std::vector<RankedProcess> &rows, const ConsoleSettings &s)
{
    UserNames users;
    if (s.wide)
        identify_rows(rows, proc_root, users);
}

// --why's closing lines: what the rows alone cannot tell.
void append_why_notes(ConsoleRun &run, const RankedScan &scan, const ConsoleSettings &s,
                      bool machine_wide)
{
    if (!s.why)
        return;
    for (const RankedProcess &r : scan.top)
        if (r.close_call) {
            run.out += close_call_line();
            break;
        }
    if (machine_wide && !scan.oom_group.empty())
        run.out += group_kill_line(printable_name(scan.oom_group.c_str()));
    for (const std::string &note : oom_setting_notes(scan.settings, machine_wide))
        run.out += note + "\n";
}

// The closing line of --why; processes that exited while they were read are
// named only when there were some.
std::string scan_count_line(const RankedScan &scan)
{
    std::string line = string_printf("%d processes scanned, %d could not be read", scan.scanned,
                                     scan.unreadable);
    if (scan.vanished > 0)
        line += string_printf(", %d vanished during the scan", scan.vanished);
    return line + "\n";
}

void append_scan_count(ConsoleRun &run, const RankedScan &scan, const ConsoleSettings &s)
{
    if (s.why)
        run.out += scan_count_line(scan);
}

void append_selftest(ConsoleRun &run, const RankedScan &scan, const ConsoleSettings &s)
{
    if (!s.selftest)
        return;
    if (scan.in_scope == 0 || scan.top.empty()) {
        run.err.push_back("selftest: no processes");
        run.exit_code = 1;
        return;
    }
    // Rows whose files were all refused prove nothing.
    if (scan.unreadable >= scan.scanned) {
        run.err.push_back("selftest: no process could be read");
        run.exit_code = 1;
        return;
    }
    run.out += string_printf("selftest: ok (%d processes, top score %d)\n", scan.in_scope,
                             scan.top[0].score);
}

ScanPlaces live_places()
{
    ScanPlaces places;
    places.proc_root = proc_root;
    return places;
}

HeadroomPlaces live_headroom_places()
{
    HeadroomPlaces places;
    places.scan = live_places();
    return places;
}

// The last line of --why: who acts first and whom it takes, from the walk
// the table was ranked by. The kernel's victim is the first pickable row of
// the machine's top ten: the shown rows give it unless -n shows fewer and
// none of them can be picked, which alone takes a walk of its own.
void append_first_actor(ConsoleRun &run, const MachineAndCgroups &ranked, int top)
{
    HeadroomReport report;
    std::string error;
    bool known = top >= 10 || static_cast<int>(ranked.ranking.top.size()) < top;
    for (const RankedProcess &r : ranked.ranking.top)
        known = known || r.badness.never == NeverPicked::none;
    bool gathered;
    if (known) {
        MachineAndCgroups ten = ranked; // the victim is looked for in the top ten alone
        if (ten.ranking.top.size() > 10)
            ten.ranking.top.resize(10);
        gathered = gather_headroom_from(live_headroom_places(), ten, report, error);
    } else {
        gathered = gather_headroom(live_headroom_places(), report, error);
    }
    if (gathered)
        run.out += first_actor_line(report);
}

void report_headroom(ConsoleRun &run, const ConsoleSettings &s, ConsoleSession &session)
{
    HeadroomReport report;
    std::string error;
    if (!gather_headroom(live_headroom_places(), report, error, &session.rooms)) {
        fail(run, 1, "killrank: /proc: " + error);
        return;
    }
    note_room_samples(session.rooms, session.now_seconds, report);
    if (s.wide) { // who the victims are: read for the shown rows alone
        UserNames users;
        identify_victims(report, proc_root, s.top, users);
    }
    if (s.output.json) {
        run.out += headroom_json(report, s.top);
        return;
    }
    size_t from = run.out.size();
    run.out += headroom_table(report, s.top, s.wide);
    if (s.wide)
        fit_to_terminal(run.out, from, s.columns);
    if (s.why)
        run.out += first_actor_line(report);
    note_incomplete_scan(run, report.scan);
}

void report_machine(ConsoleRun &run, const ConsoleSettings &s)
{
    RankRequest req;
    req.top = s.top;
    req.want_memcg = s.why || s.wide;
    req.want_counts = s.counted != nullptr;
    // --why ends with who acts first: the limited cgroups and the user-space
    // killers come out of the same walk.
    MachineAndCgroups both;
    bool ranked;
    if (s.why) {
        req.find_named = user_killer_names();
        req.every_if_named = earlyoom_comm;
        ranked = rank_machine_and_cgroups(req, live_places(), both);
    } else {
        ranked = rank_machine(req, live_places(), both.ranking);
    }
    RankedScan &scan = both.ranking;
    pass_counts(s, scan);
    if (!ranked) {
        // The self-test's own words for a tree that lists nothing.
        if (s.selftest && scan.run_error == no_process_directories)
            fail(run, 1, "selftest: no processes");
        else
            fail(run, 1, "killrank: " + printable_name(scan.run_error.c_str()));
        return;
    }
    identify_shown(scan.top, s);
    append_ranked_table(run, scan, s);
    append_selftest(run, scan, s);
    append_scan_count(run, scan, s);
    append_why_notes(run, scan, s, true);
    note_incomplete_scan(run, scan);
    note_oom_settings(run, scan, true);
    if (s.why)
        append_first_actor(run, both, s.top);
}

void report_cgroup(ConsoleRun &run, const ConsoleSettings &s)
{
    RankRequest req;
    req.top = s.top;
    req.want_memcg = true;
    req.want_counts = s.counted != nullptr;
    RankedScan scan;
    std::string error;
    bool ranked = rank_cgroup(req, live_places(), s.cgroup, scan, error);
    pass_counts(s, scan);
    if (!ranked) {
        if (!scan.run_error.empty())
            fail(run, 1, "killrank: " + printable_name(scan.run_error.c_str()));
        else
            fail(run, 2, "killrank: error: --cgroup: " + error);
        return;
    }
    identify_shown(scan.top, s);
    append_ranked_table(run, scan, s);
    if (scan.cgroup.path != scan.asked_cgroup)
        run.out += domain_line(printable_name(scan.asked_cgroup.c_str()),
                               printable_name(scan.cgroup.path.c_str()));
    if (!scan.oom_group.empty())
        run.out += group_kill_line(printable_name(scan.oom_group.c_str()));
    append_selftest(run, scan, s);
    append_scan_count(run, scan, s);
    append_why_notes(run, scan, s, false);
    note_incomplete_scan(run, scan);
    note_oom_settings(run, scan, false);
}

std::string kb_text(int64_t bytes)
{
    return bytes < 0 ? "?" : string_printf("%lld", static_cast<long long>(bytes / 1024));
}

void report_cgroups(ConsoleRun &run, const ConsoleSettings &s)
{
    RankedScan scan;
    std::vector<CgroupRanking> cgroups;
    std::string error;
    bool ranked = rank_cgroups(live_places(), scan, cgroups, error, s.counted != nullptr);
    pass_counts(s, scan);
    if (!ranked) {
        if (!scan.run_error.empty())
            fail(run, 1, "killrank: " + printable_name(scan.run_error.c_str()));
        else
            fail(run, 2, "killrank: error: --cgroups: " + error);
        return;
    }
    size_t from = run.out.size();
    std::string dies_first = s.wide ? string_printf("%-24s%s", "DIES FIRST", wide_header)
                                    : "DIES FIRST";
    run.out += string_printf("%-40s %12s %12s %6s %9s %5s %12s  %-20s  %s\n", "MEMCG",
                             "USAGE kB", "LIMIT kB", "USE%", "OOM KILLS", "GROUP", "ROOM kB",
                             "DOMAIN", dies_first.c_str());
    long rows = std::min<long>(s.top, static_cast<long>(cgroups.size()));
    for (long i = 0; i < rows; i++) {
        CgroupRanking &c = cgroups[i];
        if (s.cgroup_paths)
            s.cgroup_paths->push_back(c.info.path);
        std::string share = c.info.usage_bytes < 0 || c.info.limit_bytes <= 0
                                ? "?"
                                : string_printf("%.1f%%", 100.0 * c.info.usage_bytes /
                                                              c.info.limit_bytes);
        std::string kills = c.info.oom_kills < 0 ? "?" : std::to_string(c.info.oom_kills);
        std::string first = c.has_first ? string_printf("%d %s", c.first.entry.pid,
                                                        printable_name(c.first.entry.comm).c_str())
                                        : "-";
        if (s.wide) { // the victim's user and command line, the row's unit or container
            std::vector<RankedProcess> one{c.has_first ? c.first : RankedProcess{}};
            if (c.has_first)
                identify_shown(one, s);
            first = string_printf("%-24s", cut_middle(first, 24).c_str()) +
                    wide_text(wide_fields(one[0], c.info.path));
        }
        run.out += string_printf("%-40s %12s %12s %6s %9s %5s %12s  %-20s  %s\n",
                                 cut_middle(c.info.path, 40).c_str(), // JSON has the whole path
                                 kb_text(c.info.usage_bytes).c_str(),
                                 kb_text(c.info.limit_bytes).c_str(), share.c_str(),
                                 kills.c_str(), c.info.oom_group == 1 ? "yes" : "no",
                                 kb_text(std::max<int64_t>(c.room_bytes, 0)).c_str(),
                                 cut_middle(c.domain, 20).c_str(), first.c_str());
    }
    if (s.wide)
        fit_to_terminal(run.out, from, s.columns);
    if (cgroups.empty()) // an empty table must not read as a view that failed
        run.out += "no memory cgroup with processes has a memory limit\n";
    if (s.why)
        run.out += scan_count_line(scan);
    note_incomplete_scan(run, scan);
    note_oom_settings(run, scan, false);
}

// The sample row's counts, taken by a walk of their own: for a run whose
// report walked no /proc of its own (--history).
std::string log_counts()
{
    ProcessCounts counts;
    return count_processes(counts, proc_root) ? count_fields(counts) : ",,,,";
}

// --json and --prometheus in place of the table.
void report_output(ConsoleRun &run, const ConsoleSettings &s)
{
    OutputChoice what;
    what.top = s.top;
    what.selftest = s.selftest;
    what.cgroups = s.cgroups;
    what.cgroup_given = s.cgroup_given;
    what.cgroup = s.cgroup;
    what.counted = s.counted;
    run_output(run, s.output, what, live_places());
}

// --history with -n, --why and --json; the words that rank live processes
// do not go with it.
void report_history_words(ConsoleRun &run, const ConsoleSettings &s)
{
    const char *other = s.selftest       ? "--selftest"
                        : s.cgroups      ? "--cgroups"
                        : s.cgroup_given ? "--cgroup"
                        : s.output.prometheus ? "--prometheus"
                                              : nullptr;
    if (other) {
        fail(run, 2, string_printf("killrank: error: --history cannot be combined with %s", other));
        return;
    }
    HistoryPlaces places;
    places.vmstat = proc_root + "/vmstat";
    places.meminfo = proc_root + "/meminfo";
    HistoryShape shape;
    shape.top = s.top;
    shape.why = s.why;
    shape.json = s.output.json;
    shape.wide = s.wide;
    size_t from = run.out.size();
    report_history(run, shape, places);
    if (s.wide && !s.output.json)
        fit_to_terminal(run.out, from, s.columns);
}

// The report the words ask for, after the second pass.
void run_report(ConsoleRun &run, ConsoleSettings &s, ConsoleSession &session)
{
    if (s.selftest)
        s.top = 3;
    session.watch = s.watch;
    session.watch_seconds = s.watch_seconds;
    session.json = s.output.json;
    if (s.headroom && (s.history || s.cgroups || s.cgroup_given)) {
        fail(run, 2, "killrank: error: --headroom cannot be combined with --history, --cgroups "
                     "or --cgroup");
        return;
    }
    s.seen = session.seen;
    s.cgroup_paths = session.cgroup_paths;
    if (s.history)
        report_history_words(run, s);
    else if (s.headroom && !s.output.prometheus)
        report_headroom(run, s, session);
    else if (s.output.any())
        report_output(run, s);
    else if (s.cgroups)
        report_cgroups(run, s);
    else if (s.cgroup_given)
        report_cgroup(run, s);
    else
        report_machine(run, s);
}

// Every word is checked before the log is touched, and the log's row is
// only written when the report found no usage error either (a --cgroup path
// that names no cgroup is one): a run refused for its words logs no sample.
// The report is made first and kept aside; the row's counts come from the
// ranking's own walk (a walk of their own when the report had none), and a
// log that cannot be written fails the run without its report. A metrics
// file (--prometheus) is then already written.
ConsoleRun run_console_words(const std::vector<std::string> &words, ConsoleSession &session)
{
    ConsoleRun run;
    ConsoleSettings s;
    bool help_seen = has_help_or_version(words);
    if (!first_pass(words, s, run))
        return run;
    if (help_seen && served_help_or_version(s, run))
        return run;
    if (s.verbosity == 1)
        run.err.push_back(string_printf("killrank: console options: logging=%s interval=%gs "
                                        "verbosity=1",
                                        s.log_path.empty() ? "off" : s.log_path.c_str(),
                                        s.interval));
    if (!second_pass(s, run))
        return run;
    if (s.wide)
        s.columns = terminal_columns();
    if (s.log_path.empty()) {
        run_report(run, s, session);
        return run;
    }
    RankedScan counted;
    s.counted = &counted;
    ConsoleRun report = run;
    run_report(report, s, session);
    if (report.exit_code == 2)
        return report;
    std::string counts = counted.counted ? count_fields(counted.counts) : log_counts();
    if (!console_log_sample(s.log_path, run, counts))
        return run;
    return report;
}
} // namespace

const char console_version_line[] = "killrank 0.1.0\n";

void set_console_proc_root(const std::string &root) { proc_root = root; }

void set_console_columns(int columns) { columns_override = columns; }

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
    ConsoleSession session;
    session.now_seconds = console_clock_seconds();
    return run_console(words, session);
}

double console_clock_seconds()
{
    static const timespec start = monotonic_now();
    return seconds_between(start, monotonic_now());
}

ConsoleRun run_console(const std::vector<std::string> &words, ConsoleSession &session)
{
    ConsoleRun run = run_console_words(words, session);
    for (std::string &line : run.err)
        line = printable_text(line);
    return run;
}

void report_ranking(ConsoleRun &run, std::vector<ProcessEntry> &entries, int top, bool selftest,
                    bool live)
{
    rank_entries(entries);
    bool doubled = live && kernel_uses_doubled_scale();
    long rows = std::min<long>(top, static_cast<long>(entries.size()));
    TableShape t;
    for (long i = 0; i < rows; i++)
        t.width = widen_for_pid(t.width, entries[i].pid);
    run.out += table_header(t);
    for (long i = 0; i < rows; i++) {
        const ProcessEntry &e = entries[i];
        append_row(run, e, e.oom_score, risk_label(classic_oom_score(e.oom_score, doubled)),
                   t.width);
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
    if (fflush(stdout) != 0 && write_errno == 0)
        write_errno = errno;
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
