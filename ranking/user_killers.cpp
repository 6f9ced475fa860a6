// earlyoom and systemd-oomd: their settings and their rules; see
// user_killers.h. The numbers that encode each daemon's rule sit at the top.
#include "ranking/user_killers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <regex.h>
#include <sys/stat.h>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/files.h"
#include "base/text.h"
#include "ranking/process_scan.h"

namespace {

// earlyoom: --prefer/--avoid shift oom_score by 300, or VmRSS by 3 GiB
// (in kB) with --sort-by-rss; the -m upper bound is 99, -s allows 100.
constexpr int earlyoom_score_shift = 300;
constexpr long earlyoom_rss_shift_kb = 3145728;
constexpr double earlyoom_mem_percent_max = 99;
constexpr double earlyoom_swap_percent_max = 100;
static_assert(earlyoom_rss_shift_kb == 3L * 1024 * 1024, "3 GiB in kB");

// ---- earlyoom's command line ----

// "TERM[,KILL]": KILL defaults to TERM / 2; both within 0..upper.
bool parse_tuple(const std::string &text, double upper, double &term, double &kill,
                 std::string &error)
{
    // Without a comma, substr(0, npos) takes the whole text and the second part is never parsed.
    // "10" gives 10 and 5; "10,4" gives 10 and 4; "10,20" gives 10 and 10.
    size_t comma = text.find(',');
    std::string parts[2] = {text.substr(0, comma),
                            comma == std::string::npos ? "" : text.substr(comma + 1)};
    double values[2] = {0, 0};
    for (int i = 0; i < (comma == std::string::npos ? 1 : 2); i++) {
        char *end = nullptr;
        values[i] = strtod(parts[i].c_str(), &end);
        // The check on `end` refuses trailing text such as "10%", and isfinite refuses the "inf"
        // and "nan" that strtod accepts. An empty half, as in "10,", is an error too.
        if (parts[i].empty() || *end != '\0' || !std::isfinite(values[i]))
            return error = "conversion error in '" + parts[i] + "'", false;
        if (values[i] < 0 || values[i] > upper)
            return error = string_printf("value %g out of range 0..%g", values[i], upper), false;
    }
    // The results are written only once both halves have passed, so a failed parse leaves the
    // caller's levels alone.
    term = values[0];
    kill = comma == std::string::npos ? term / 2 : values[1];
    if (kill > term)
        kill = term; // earlyoom warns and lowers KILL to TERM
    return true;
}

// Short options that take a value, as earlyoom's getopt string has them.
bool short_takes_value(char c) { return strchr("msMSNrP", c) != nullptr; }

// Applies one option to `s`; `name` comes without its dashes and `value` is empty for a flag. The
// have_* marks record which levels were given explicitly, which earlyoom_trigger needs to choose
// between percentages and sizes.
bool apply_option(const std::string &name, const std::string &value, EarlyoomSettings &s,
                  std::string &error)
{
    std::string why;
    if (name == "m") {
        if (!parse_tuple(value, earlyoom_mem_percent_max, s.mem_term_percent,
                         s.mem_kill_percent, why))
            return error = "-m: " + why, false;
        s.have_m = true;
    } else if (name == "s") {
        if (!parse_tuple(value, earlyoom_swap_percent_max, s.swap_term_percent,
                         s.swap_kill_percent, why))
            return error = "-s: " + why, false;
        s.have_s = true;
    } else if (name == "M") {
        // Sizes are in KiB, so the percentage bounds do not apply; earlyoom_trigger later turns
        // them into a share of the machine's total.
        if (!parse_tuple(value, 1e18, s.mem_term_kib, s.mem_kill_kib, why))
            return error = "-M: " + why, false;
        s.have_mem_size = true;
    } else if (name == "S") {
        if (!parse_tuple(value, 1e18, s.swap_term_kib, s.swap_kill_kib, why))
            return error = "-S: " + why, false;
        s.have_swap_size = true;
    } else if (name == "prefer") {
        s.prefer = value;
    } else if (name == "avoid") {
        s.avoid = value;
    } else if (name == "ignore") {
        s.ignore = value;
    } else if (name == "ignore-root-user") {
        s.ignore_root_user = true;
    } else if (name == "sort-by-rss") {
        s.sort_by_rss = true;
    } else if (name == "dryrun") {
        s.dryrun = true;
    }
    return true; // the rest (-n, -d, -r, -p, -g, -N, ...) does not change whom or when
}

// Names whose value may stand in the next argument. The "--name=value" form is split by
// parse_earlyoom_args without asking here.
bool long_takes_value(const std::string &name)
{
    return name == "prefer" || name == "avoid" || name == "ignore" || name == "syslog-ident";
}

// ---- the victim ----


// At most 256 bytes and 16 repetition operators (*, +, ?, {).
bool modest_regexp(const std::string &pattern)
{
    if (pattern.size() > 256)
        return false;
    int repeats = 0;
    for (char c : pattern)
        repeats += c == '*' || c == '+' || c == '?' || c == '{';
    return repeats <= 16;
}

// Owns one compiled expression. `set` becomes true only after regcomp succeeded, so the destructor
// frees nothing that was never built. Do not copy an object that is set: both copies would free
// the same buffers.
struct Regex {
    regex_t re;
    bool set = false;
    ~Regex()
    {
        if (set)
            regfree(&re);
    }
    bool compile(const std::string &pattern, std::string &error)
    {
        // An empty pattern stands for an option that was not given: it compiles successfully, and
        // matches() then returns false for every name.
        if (pattern.empty())
            return true;
        // The expression comes from another process's command line: glibc's
        // regcomp can take gigabytes for a short run of repetitions
        // ("a+++...", "a{99}{99}"), so expressions beyond a plain name
        // filter's size or repetition count are refused unread.
        if (!modest_regexp(pattern))
            return error = "regexp too large to compile: '" + pattern.substr(0, 40) + "...'",
                   false;
        if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
            return error = "could not compile regexp '" + pattern + "'", false;
        set = true;
        return true;
    }
    bool matches(const std::string &s) const
    {
        // The search is not anchored, so "fire" matches "firefox" unless the pattern itself uses ^
        // or $.
        return set && regexec(&re, s.c_str(), 0, nullptr, 0) == 0;
    }
};

// ---- systemd-oomd ----

// "90%", "900‰", "9000‱" as a percentage; false when it does not parse.
bool parse_percent(const std::string &text, double &percent)
{
    struct Unit {
        const char *suffix;
        double per;
    };
    // `per` is how many of the unit make one percent: "900‰" is 900 / 10 = 90.
    static const Unit units[] = {{"%", 1}, {"\xe2\x80\xb0", 10}, {"\xe2\x80\xb1", 100}};
    for (const Unit &u : units) {
        size_t n = strlen(u.suffix);
        if (text.size() > n && text.compare(text.size() - n, n, u.suffix) == 0) {
            std::string number = text.substr(0, text.size() - n);
            char *end = nullptr;
            double v = strtod(number.c_str(), &end);
            // Written as !(v >= 0) so that NaN is refused along with negative numbers; the last
            // test caps the result at 100 percent.
            if (*end != '\0' || !(v >= 0) || v / u.per > 100)
                return false;
            percent = v / u.per;
            return true;
        }
    }
    return false;
}

// A systemd time span ("30s", "1min 30s", "20", "500ms") in seconds.
bool parse_time_span(const std::string &text, double &seconds)
{
    struct Unit {
        const char *name;
        double seconds;
    };
    static const Unit units[] = {{"usec", 1e-6}, {"us", 1e-6}, {"msec", 1e-3}, {"ms", 1e-3},
                                 {"seconds", 1}, {"second", 1}, {"sec", 1},     {"s", 1},
                                 {"minutes", 60}, {"minute", 60}, {"min", 60},  {"m", 60},
                                 {"hours", 3600}, {"hour", 3600}, {"hr", 3600}, {"h", 3600}};
    const char *p = text.c_str();
    double total = 0;
    bool any = false;
    // Each round reads one number with its optional unit and adds it to the total: "1min 30s"
    // gives 60 + 30 = 90.
    while (*p) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        char *end = nullptr;
        double v = strtod(p, &end);
        if (end == p || !(v >= 0) || !std::isfinite(v))
            return false;
        p = end;
        while (*p == ' ')
            p++;
        double per = 1; // a bare number is seconds
        for (const Unit &u : units) {
            size_t n = strlen(u.name);
            // A unit counts only when no further lowercase letter follows. Without this "m" would
            // match the start of "min" or "ms", and the order of the table would matter.
            if (strncmp(p, u.name, n) == 0 && !(p[n] >= 'a' && p[n] <= 'z')) {
                per = u.seconds;
                p += n;
                break;
            }
        }
        // An unknown unit leaves `p` on its letters with a factor of 1; the next round then finds
        // no number there and the whole text is refused, as with "5d".
        total += v * per;
        any = true;
    }
    // Empty or blank text has added nothing and is refused rather than read as 0 seconds.
    if (!any || !std::isfinite(total))
        return false;
    seconds = total;
    return true;
}

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// -1 stands for a missing file and for text such as "max" alike; callers that need a figure raise
// it to 0.
int64_t read_number_file(const std::string &path)
{
    std::string text;
    if (!read_small_file(path, text, 256) || text.empty())
        return -1;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    return end == text.c_str() ? -1 : v;
}

int64_t memory_stat_value(const std::string &path, const char *key)
{
    std::string text;
    if (!read_small_file(path, text))
        return -1;
    // The trailing space makes the whole key match: "pgscan " does not hit a line starting with
    // "pgscan_kswapd". Only line starts are compared.
    std::string want = std::string(key) + " ";
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, want.size(), want) == 0)
            return strtoll(text.c_str() + at + want.size(), nullptr, 10);
        at = text.find('\n', at);
        if (at == std::string::npos)
            break;
        at++;
    }
    return -1;
}

// Appends every cgroup it can list below `path`, each parent before its children and siblings by
// name, but not `path` itself. `owner_uid` is handed down unchanged, so preferences at any depth
// are judged against the owner of the cgroup the walk began at.
void collect_below(const std::string &mount_point, const std::string &path,
                   int64_t owner_uid, std::vector<OomdCandidate> &out)
{
    // The root is joined as an empty string, so that its children become "/a" and not "//a".
    std::string dir = mount_point + (path == "/" ? "" : path);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    // The names are collected and the directory closed before the recursion, so a deep tree does
    // not hold one open descriptor per level.
    std::vector<std::string> children;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string child = dir + "/" + e->d_name;
        struct stat st;
        if (stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            children.push_back(e->d_name);
    }
    closedir(d);
    std::sort(children.begin(), children.end());
    for (const std::string &name : children) {
        std::string child_path = (path == "/" ? "" : path) + "/" + name;
        std::string child_dir = dir + "/" + name;
        OomdCandidate c;
        c.path = child_path;
        c.preference = read_oomd_preference(child_dir, owner_uid);
        // A figure that cannot be read counts as 0, which keeps the cgroup in the list and its
        // comparisons simple.
        c.swap_bytes = std::max<int64_t>(read_number_file(child_dir + "/memory.swap.current"), 0);
        c.memory_bytes = std::max<int64_t>(read_number_file(child_dir + "/memory.current"), 0);
        c.pgscan = std::max<int64_t>(memory_stat_value(child_dir + "/memory.stat", "pgscan"), 0);
        out.push_back(c);
        collect_below(mount_point, child_path, owner_uid, out);
    }
}

} // namespace

bool parse_earlyoom_args(const std::vector<std::string> &args, EarlyoomSettings &out,
                         std::string &error)
{
    // Starts from the defaults, so options not given keep them. After an error `out` still holds
    // what the earlier arguments set. `args` must not contain the program's name; named_process
    // drops it.
    out = EarlyoomSettings();
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--")
            break;
        if (a.compare(0, 2, "--") == 0) {
            std::string name = a.substr(2), value;
            // Both "--prefer=x" and "--prefer x" are accepted; the second form consumes the
            // following argument, which is why `i` moves on.
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            } else if (long_takes_value(name)) {
                if (i + 1 >= args.size())
                    return error = "--" + name + " needs a value", false;
                value = args[++i];
            }
            if (!apply_option(name, value, out, error))
                return false;
            continue;
        }
        if (a.size() < 2 || a[0] != '-')
            continue; // earlyoom refuses extra arguments; nothing here depends on them
        // Walks a cluster of short options. Flags are applied one by one; the first option with a
        // value takes the rest of the argument, or the next argument when nothing is left. "-nm5"
        // is n, then m with "5"; "-m 5" gives the same value.
        for (size_t k = 1; k < a.size(); k++) {
            char c = a[k];
            if (!short_takes_value(c)) {
                apply_option(std::string(1, c), "", out, error);
                continue;
            }
            std::string value = a.substr(k + 1);
            if (value.empty()) {
                if (i + 1 >= args.size())
                    return error = std::string("-") + c + " needs a value", false;
                value = args[++i];
            }
            if (!apply_option(std::string(1, c), value, out, error))
                return false;
            // The remaining characters were the value, so they must not be read as further
            // options.
            break;
        }
    }
    return true;
}

EarlyoomTrigger earlyoom_trigger(const EarlyoomSettings &s, const MeminfoFigures &m)
{
    EarlyoomTrigger t;
    t.mem_term_percent = s.mem_term_percent;
    t.mem_kill_percent = s.mem_kill_percent;
    t.swap_term_percent = s.swap_term_percent;
    t.swap_kill_percent = s.swap_kill_percent;
    // Totals that are missing or negative become 0, and the tests for > 0 below then keep them out
    // of every division.
    double mem_total = static_cast<double>(std::max<long long>(m.mem_total_kb, 0));
    double swap_total = static_cast<double>(std::max<long long>(m.swap_total_kb, 0));
    // Sizes become percentages of the total: 819200 KiB on a MemTotal of 8192000 kB is 10%. Alone,
    // a size replaces the default percentage; with an explicit percentage as well, the lower of
    // the two applies.
    if (s.have_mem_size && mem_total > 0) {
        double term = 100 * s.mem_term_kib / mem_total, kill = 100 * s.mem_kill_kib / mem_total;
        t.mem_term_percent = s.have_m ? std::min(t.mem_term_percent, term) : term;
        t.mem_kill_percent = s.have_m ? std::min(t.mem_kill_percent, kill) : kill;
    }
    if (s.have_swap_size && swap_total > 0) {
        double term = 100 * s.swap_term_kib / swap_total, kill = 100 * s.swap_kill_kib / swap_total;
        t.swap_term_percent = s.have_s ? std::min(t.swap_term_percent, term) : term;
        t.swap_kill_percent = s.have_s ? std::min(t.swap_kill_percent, kill) : kill;
    }
    // The condition is worded before the figures are checked, so it is available even when
    // MemAvailable is not.
    t.condition = string_printf("MemAvailable <= %g%% and SwapFree <= %g%%", t.mem_term_percent,
                                t.swap_term_percent);
    if (mem_total <= 0 || m.mem_available_kb < 0)
        return t;
    t.mem_available_percent = 100.0 * static_cast<double>(m.mem_available_kb) / mem_total;
    // A machine without swap counts as 0% free, which meets any swap level from 0 up; memory alone
    // then decides.
    t.swap_free_percent =
        swap_total > 0 ? 100.0 * static_cast<double>(std::max<long long>(m.swap_free_kb, 0)) /
                             swap_total
                       : 0;
    t.acts_now = t.mem_available_percent <= t.mem_term_percent &&
                 t.swap_free_percent <= t.swap_term_percent;
    // Both must hold: what is left above each level has to be used up.
    double mem_left = static_cast<double>(m.mem_available_kb) - t.mem_term_percent * mem_total / 100;
    double swap_left = swap_total > 0 ? static_cast<double>(std::max<long long>(m.swap_free_kb, 0)) -
                                            t.swap_term_percent * swap_total / 100
                                      : 0;
    // A level already passed contributes 0 instead of reducing the other's share. For example,
    // 2000000 of 8000000 kB available at a 10% level leaves 1200000 kB; 600000 of 1000000 kB swap
    // free at 10% leaves 500000; the room is 1700000 kB in bytes.
    t.room_bytes = t.acts_now ? 0
                              : static_cast<int64_t>((std::max(mem_left, 0.0) +
                                                      std::max(swap_left, 0.0)) * 1024);
    return t;
}

bool pick_earlyoom_victim(const EarlyoomSettings &s,
                          const std::vector<EarlyoomCandidate> &candidates, int32_t self_pid,
                          EarlyoomVictim &out, std::string &error)
{
    out = EarlyoomVictim();
    Regex prefer, avoid, ignore;
    // All three expressions are compiled before a candidate is looked at, so a bad one fails the
    // call with no victim found.
    if (!prefer.compile(s.prefer, error) || !avoid.compile(s.avoid, error) ||
        !ignore.compile(s.ignore, error))
        return false;
    // earlyoom's victim starts at zero: a process must score above it.
    int64_t best_score = 0;
    long best_rss = 0;
    for (const EarlyoomCandidate &c : candidates) {
        // Pid 2 is the kernel's thread daemon and its children are kernel threads; init, the
        // caller's own process and processes without resident memory are passed over too.
        if (c.pid <= 2 || c.ppid == 2 || c.pid == self_pid || c.rss_kb <= 0)
            continue;
        if (s.ignore_root_user && c.uid == 0)
            continue;
        // An oom_score_adj of -1000 exempts a process from the kernel's killer, and it is exempt
        // here as well.
        if (ignore.matches(c.comm) || c.oom_score_adj == -1000)
            continue;
        int64_t score = c.oom_score;
        long rss = c.rss_kb;
        // A name matching both --prefer and --avoid gets 1 - 1 = 0, so the two cancel out.
        int shift = (prefer.matches(c.comm) ? 1 : 0) - (avoid.matches(c.comm) ? 1 : 0);
        // Only the figure sorted by is shifted; the other stays as read and breaks ties. By score,
        // an avoided process with 200 drops to -100 and cannot beat the starting 0.
        if (s.sort_by_rss)
            rss += shift * earlyoom_rss_shift_kb;
        else
            score += shift * earlyoom_score_shift;
        bool larger = s.sort_by_rss
                          ? (rss > best_rss || (rss == best_rss && score > best_score))
                          : (score > best_score || (score == best_score && rss > best_rss));
        // On a full tie the earlier candidate stays, so the result depends on the order of
        // `candidates`.
        if (!larger)
            continue;
        out.found = true;
        out.pid = c.pid;
        out.comm = c.comm;
        // The shifted figure, in kB when sorting by RSS and in score points otherwise; it can
        // differ from what /proc shows.
        out.badness = s.sort_by_rss ? rss : score;
        best_score = score;
        best_rss = rss;
    }
    return true;
}

// Builds the reading order for read_oomd_config, where later files override earlier ones: the main
// file first, then the drop-ins by file name, whichever directory they are in.
std::vector<std::string> oomd_config_files(const std::string &main_file,
                                           const std::vector<std::string> &dropin_dirs)
{
    std::vector<std::string> files{main_file};
    std::vector<std::pair<std::string, std::string>> dropins; // name, path
    for (const std::string &dir : dropin_dirs) {
        DIR *d = opendir(dir.c_str());
        if (!d)
            continue;
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".conf") != 0)
                continue;
            bool hidden = false;
            for (const auto &have : dropins)
                hidden = hidden || have.first == name;
            // A name already found in an earlier directory masks this one, so `dropin_dirs` must
            // be ordered from highest to lowest priority.
            if (!hidden)
                dropins.emplace_back(name, dir + "/" + name);
        }
        closedir(d);
    }
    // Names are unique by now, so the path in the pair never decides the order.
    std::sort(dropins.begin(), dropins.end());
    for (const auto &d : dropins)
        files.push_back(d.second);
    return files;
}

bool read_oomd_config(const std::vector<std::string> &files, OomdSettings &out,
                      std::string &error)
{
    // A value that does not parse makes the result false but does not stop the reading: the
    // setting keeps its previous value, later lines still apply, and `error` keeps the first
    // failure.
    bool ok = true;
    for (const std::string &path : files) {
        std::string text;
        if (!read_small_file(path, text))
            continue;
        // Reset for each file, so a section opened in one file does not run on into the next.
        bool in_oom = false;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            std::string line = trim(text.substr(start, end == std::string::npos
                                                           ? std::string::npos
                                                           : end - start));
            start = end == std::string::npos ? text.size() : end + 1;
            if (line.empty() || line[0] == '#' || line[0] == ';')
                continue;
            if (line[0] == '[') {
                in_oom = line == "[OOM]";
                continue;
            }
            size_t eq = line.find('=');
            if (!in_oom || eq == std::string::npos)
                continue;
            std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
            double v = 0;
            bool parsed = true;
            // The comma expression assigns only when the parse succeeded and then yields true, so
            // `parsed` is false only for a bad value. Keys other than these three are ignored.
            if (key == "SwapUsedLimit")
                parsed = parse_percent(value, v) && (out.swap_used_limit_percent = v, true);
            else if (key == "DefaultMemoryPressureLimit")
                parsed = parse_percent(value, v) && (out.pressure_limit_percent = v, true);
            else if (key == "DefaultMemoryPressureDurationSec")
                parsed = parse_time_span(value, v) && (out.pressure_duration_seconds = v, true);
            if (!parsed && ok) {
                error = path + ": cannot parse " + key + "=" + value;
                ok = false;
            }
        }
    }
    return ok;
}

// Goes through the dump line by line, remembering which list it is in. True means that at least
// one of the two headings was seen, even when no cgroup stands below it; false means the text is
// not such a dump.
bool parse_oomctl_dump(const std::string &text, OomdMonitored &out)
{
    out = OomdMonitored();
    enum { none, swap, pressure } section = none;
    bool any = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string raw = text.substr(start, end == std::string::npos ? std::string::npos
                                                                       : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::string line = trim(raw);
        if (line == "Swap Monitored CGroups:") {
            section = swap;
            any = true;
        } else if (line == "Memory Pressure Monitored CGroups:") {
            section = pressure;
            any = true;
        } else if (!raw.empty() && raw[0] != ' ' && raw[0] != '\t') {
            // Any other unindented line ends the current list. This needs the raw line, since
            // trimming removes the indentation, and it must come after the two headings are
            // tested.
            section = none;
        } else if (line.compare(0, 6, "Path: ") == 0 && section == swap) {
            out.swap_cgroups.push_back(line.substr(6));
        } else if (line.compare(0, 6, "Path: ") == 0 && section == pressure) {
            out.pressure_cgroups.push_back(line.substr(6));
            // Keeps pressure_limits the same length as pressure_cgroups: -1 holds the place until
            // a limit line for this path follows, and remains if that line is absent or does not
            // parse.
            out.pressure_limits.push_back(-1);
        } else if (line.compare(0, 23, "Memory Pressure Limit: ") == 0 && section == pressure &&
                   !out.pressure_limits.empty()) {
            double v = 0;
            if (parse_percent(line.substr(23), v))
                out.pressure_limits.back() = v;
        }
    }
    return any;
}

OomdSwapTrigger oomd_swap_trigger(const OomdSettings &s, const MeminfoFigures &m)
{
    OomdSwapTrigger t;
    t.condition = string_printf("memory used >= %g%% and swap used >= %g%%",
                                s.swap_used_limit_percent, s.swap_used_limit_percent);
    if (m.swap_total_kb <= 0 || m.mem_total_kb <= 0 || m.mem_available_kb < 0) {
        t.condition += " (no swap: never)";
        return t;
    }
    t.possible = true;
    // The rule is about use, the figures about what is free: used >= 90% is the same as free <=
    // 10%, so a limit of 90 gives 0.1 here. With 2000000 of 8000000 kB available, 1200000 kB of
    // memory are left.
    double free_share = (100 - s.swap_used_limit_percent) / 100;
    double mem_left = static_cast<double>(m.mem_available_kb) -
                      free_share * static_cast<double>(m.mem_total_kb);
    double swap_left = static_cast<double>(std::max<long long>(m.swap_free_kb, 0)) -
                       free_share * static_cast<double>(m.swap_total_kb);
    // Both conditions must hold, so both remainders have to be used up; one already below its
    // level adds 0.
    t.room_bytes = static_cast<int64_t>((std::max(mem_left, 0.0) + std::max(swap_left, 0.0)) * 1024);
    return t;
}

OomdPreference read_oomd_preference(const std::string &dir, int64_t monitored_owner_uid)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return OomdPreference::none;
    // The marks count only on a cgroup owned by root or by the owner of the monitored cgroup; on
    // one with any other owner they are ignored.
    if (st.st_uid != 0 && static_cast<int64_t>(st.st_uid) != monitored_owner_uid)
        return OomdPreference::none;
    char value[64];
    // Only the presence of the attribute is tested, its value is not looked at. Omit is asked
    // first and so wins when both are set.
    if (getxattr(dir.c_str(), "user.oomd_omit", value, sizeof value) >= 0)
        return OomdPreference::omit;
    if (getxattr(dir.c_str(), "user.oomd_avoid", value, sizeof value) >= 0)
        return OomdPreference::avoid;
    return OomdPreference::none;
}

std::vector<OomdCandidate> oomd_candidates(const std::string &mount_point,
                                           const std::string &path)
{
    std::vector<OomdCandidate> out;
    struct stat st;
    std::string dir = mount_point + (path == "/" ? "" : path);
    // When the owner cannot be read, 0 is used, and only marks on root's cgroups are then
    // honoured.
    int64_t owner = stat(dir.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_uid) : 0;
    collect_below(mount_point, path, owner, out);
    return out;
}

void oomd_reclaim_since(std::vector<OomdCandidate> &candidates,
                        const std::map<std::string, int64_t> &before)
{
    for (OomdCandidate &c : candidates) {
        auto it = before.find(c.path);
        // pgscan is a running counter, so the earlier reading is subtracted: 500 now and 300
        // before give 200. A cgroup that is new, or whose counter is lower than before, as after
        // being recreated under the same path, keeps its whole count.
        if (it != before.end() && it->second <= c.pgscan)
            c.pgscan -= it->second;
    }
}

// One pass that keeps the best candidate so far: preference first, then swap for the swap rule, or
// pgscan and then memory for the other. Equal candidates leave the earlier one in place, and ""
// means that none qualified.
std::string pick_oomd_victim(OomdRule rule, const std::vector<OomdCandidate> &candidates,
                             int64_t min_swap_bytes)
{
    const OomdCandidate *best = nullptr;
    for (const OomdCandidate &c : candidates) {
        if (c.preference == OomdPreference::omit)
            continue;
        // The swap must exceed the minimum; a cgroup exactly at it is not considered.
        if (rule == OomdRule::swap && c.swap_bytes <= min_swap_bytes)
            continue;
        if (!best) {
            best = &c;
            continue;
        }
        // The lower OomdPreference value wins whatever the usage, so the order of the enum's
        // values is part of this rule.
        if (c.preference != best->preference) {
            if (c.preference < best->preference)
                best = &c;
            continue;
        }
        bool better = rule == OomdRule::swap
                          ? c.swap_bytes > best->swap_bytes
                          : (c.pgscan > best->pgscan ||
                             (c.pgscan == best->pgscan && c.memory_bytes > best->memory_bytes));
        if (better)
            best = &c;
    }
    return best ? best->path : "";
}

std::vector<std::string> user_killer_names() { return {earlyoom_comm, "systemd-oomd"}; }

NamedProcess named_process(const std::string &proc_root, int32_t pid, const char *comm)
{
    NamedProcess named;
    named.pid = pid;
    named.comm = comm;
    std::string cmdline;
    // The result is not checked: a command line that cannot be read leaves `args` empty, and the
    // process is still reported with its pid and name.
    read_small_file(proc_root + "/" + std::to_string(pid) + "/cmdline", cmdline);
    size_t start = 0;
    bool program = true;
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        // The last argument may lack its closing NUL; it then runs to the end of the text.
        if (end == std::string::npos)
            end = cmdline.size();
        // The first string is the program itself and is dropped, leaving the form
        // parse_earlyoom_args expects. Empty arguments are kept, so that an option's empty value
        // does not shift the ones after it.
        if (!program)
            named.args.push_back(cmdline.substr(start, end - start));
        program = false;
        start = end + 1;
    }
    return named;
}

bool find_processes_named(const std::string &proc_root, const std::vector<std::string> &names,
                          std::vector<NamedProcess> &out)
{
    ProcessWalk walk;
    walk.proc_root = proc_root;
    // The walk is asked for names only; the command line is read just for the processes that
    // match.
    walk.fields = field_comm;
    return walk_processes(walk, [&](ScannedProcess &p) {
        if (std::find(names.begin(), names.end(), p.entry.comm) != names.end())
            out.push_back(named_process(proc_root, p.entry.pid, p.entry.comm));
    });
}

std::string find_in_path(const std::string &name, const std::string &path_list)
{
    size_t start = 0;
    while (start <= path_list.size()) {
        size_t end = path_list.find(':', start);
        if (end == std::string::npos)
            end = path_list.size();
        std::string dir = path_list.substr(start, end - start);
        // Empty entries in the list are skipped, not taken as the current directory as a shell
        // would.
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return "";
}

bool run_oomctl_dump(const std::string &oomctl_path, std::string &text, std::string &error,
                     int timeout_ms)
{
    text.clear();
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the program that is started; the copy dup2 puts on
    // descriptor 1 does not inherit the flag and stays open for its output.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return error = std::string("pipe: ") + strerror(errno), false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return error = std::string("fork: ") + strerror(errno), false;
    }
    if (pid == 0) {
        sigset_t none; // --watch blocks its stop signals; the child must not inherit that
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(fds[1], 1);
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0)
            dup2(null_fd, 2);
        const char *argv[] = {oomctl_path.c_str(), "dump", nullptr};
        execv(oomctl_path.c_str(), const_cast<char *const *>(argv));
        // Reached only when execv failed. _exit skips the exit handlers and stdio buffers
        // inherited from the parent, and 127 makes the parent report the dump as failed.
        _exit(127);
    }
    // The parent must give up its write end, or read would never see the end of the output after
    // the child exits.
    close(fds[1]);
    bool timed_out = false;
    for (;;) {
        struct pollfd p = {fds[0], POLLIN, 0};
        // The timeout applies to each wait for more output, starting anew after every read, and
        // not to the run as a whole.
        int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll error other than EINTR is handled like a timeout, so the child is killed in that
        // case too.
        if (ready <= 0) {
            timed_out = true;
            break;
        }
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Has to come before the wait below, which would otherwise block for as long as a silent child
    // keeps running.
    if (timed_out)
        kill(pid, SIGKILL);
    int status = 0;
    // The child is reaped on every path, timed out or not, so no zombie is left behind; a signal
    // arriving meanwhile only restarts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        return error = "oomctl dump did not answer", false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return error = "oomctl dump failed", false;
    return true;
}
