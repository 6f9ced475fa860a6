// run_console on arbitrary argument words, over a fixed fake /proc, with any
// log or metrics file confined to a private directory. Every result must be
// one of the shapes the console tool can produce: the help text, the version
// line, the table header followed by the first rows of the full ranking (and
// the self-test verdict; with --why its columns and the closing count line;
// with --wide the user, unit and command line columns; --headroom's actors,
// with or without them),
// one JSON object, nothing but a metrics file written, or an error with exit
// code 2 and no report. The same words give the same result twice in a row
// (the scan's duration in the JSON aside). Error lines hold printable ASCII
// only, whatever bytes the words had.
#include <dirent.h>
#include <unistd.h>

#include "base/utf8_text.h"
#include "fuzz/fuzz_support.h"
#include "report/console.h"
#include "report/console_log.h"

namespace {

struct Reference {
    std::vector<std::string> table;     // header, then every process, ranked
    std::vector<std::string> why_table; // the same with the --why columns
    std::vector<std::string> wide_table, why_wide_table; // and with --wide
    std::string why_count_line;         // the line before the last of every --why table
    std::string why_first_line;         // its last line: who acts first
    std::vector<std::string> headroom;  // --headroom: header, then every actor
    std::vector<std::string> headroom_wide; // the same with --wide
    std::string help, version, selftest_line;
};

std::vector<std::string> lines_of(const std::string &out)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t nl = out.find('\n', start);
        lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::string work_dir;

const Reference &reference()
{
    static const Reference ref = [] {
        Reference r;
        r.table = lines_of(run_console({"-n", "100000"}).out);
        r.why_table = lines_of(run_console({"--why", "-n", "100000"}).out);
        r.why_first_line = r.why_table.back();
        r.why_table.pop_back();
        r.why_count_line = r.why_table.back();
        r.why_table.pop_back();
        r.wide_table = lines_of(run_console({"--wide", "-n", "100000"}).out);
        r.why_wide_table = lines_of(run_console({"--why", "--wide", "-n", "100000"}).out);
        r.why_wide_table.pop_back(); // the closing lines, as --why's
        r.why_wide_table.pop_back();
        r.headroom = lines_of(run_console({"--headroom", "-n", "100000"}).out);
        r.headroom_wide = lines_of(run_console({"--headroom", "--wide", "-n", "100000"}).out);
        r.help = run_console({"--help"}).out;
        r.version = run_console({"--version"}).out;
        r.selftest_line = lines_of(run_console({"--selftest"}).out).back();
        return r;
    }();
    return ref;
}

std::string joined(const std::vector<std::string> &words)
{
    std::string s;
    for (const std::string &w : words)
        s += "[" + w + "] ";
    return s;
}

void check_table(const std::string &out, const std::string &note)
{
    const Reference &ref = reference();
    std::vector<std::string> lines = lines_of(out);
    FUZZ_CHECK(!lines.empty(), note);
    // --why: its own columns and a closing count line; --wide its own.
    bool why = lines[0] == ref.why_table[0] || lines[0] == ref.why_wide_table[0];
    bool wide = lines[0] == ref.wide_table[0] || lines[0] == ref.why_wide_table[0];
    const std::vector<std::string> &table = why ? (wide ? ref.why_wide_table : ref.why_table)
                                                : (wide ? ref.wide_table : ref.table);
    if (why) {
        FUZZ_CHECK(lines.size() >= 3 && lines.back() == ref.why_first_line, note);
        lines.pop_back();
        FUZZ_CHECK(lines.back() == ref.why_count_line, note);
        lines.pop_back();
    }
    FUZZ_CHECK(lines[0] == table[0], note);
    size_t rows = lines.size() - 1;
    if (lines.back().compare(0, 13, "selftest: ok ") == 0) {
        FUZZ_CHECK(lines.back() == ref.selftest_line, note);
        rows--;
        FUZZ_CHECK(rows == std::min<size_t>(3, table.size() - 1), note);
    }
    FUZZ_CHECK(rows < table.size(), note);
    for (size_t i = 1; i <= rows; i++)
        FUZZ_CHECK(lines[i] == table[i], note + "\n  row " + lines[i]);
}

bool has_word(const std::vector<std::string> &words, const char *word)
{
    for (const std::string &w : words)
        if (w == word)
            return true;
    return false;
}

// --history reads this machine's real kernel log, which the fake /proc does
// not hold: its table or JSON is checked for shape only (the parser has a
// target of its own), and a log that cannot be read is a status-1 failure.
bool check_history(const std::string &out, const std::string &note)
{
    std::vector<std::string> lines = lines_of(out);
    if (lines.empty())
        return false;
    if (out[0] == '{') {
        FUZZ_CHECK(lines.size() == 1 && lines[0].back() == '}', note);
        return true;
    }
    if (lines[0].compare(0, 25, "TIME                 KIND") != 0)
        return false;
    for (const std::string &line : lines)
        for (char c : line)
            FUZZ_CHECK(c >= 0x20 && c <= 0x7e, note + "\n  raw byte in " + line);
    return true;
}

bool has_prometheus_word(const std::vector<std::string> &words)
{
    for (const std::string &w : words)
        if (w == "--prometheus" || w.compare(0, 13, "--prometheus=") == 0)
            return true;
    return false;
}

// A run that printed nothing wrote its metrics file into the work directory.
void check_metrics_written(const std::string &note)
{
    bool found = false;
    if (DIR *d = opendir(work_dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string text;
            if (read_file(work_dir + "/" + e->d_name, text) &&
                text.compare(0, 35, "# HELP killrank_process_oom_score o") == 0) {
                FUZZ_CHECK(valid_utf8(text) == text && text.back() == '\n', note);
                found = true;
            }
        }
        closedir(d);
    }
    FUZZ_CHECK(found, note + "\n  no metrics file");
}

// One object on one line, valid UTF-8, with the scan's figures (or the actors).
void check_json(const std::string &out, const std::string &note)
{
    FUZZ_CHECK(out.find('\n') == out.size() - 1 && out.compare(out.size() - 2, 2, "}\n") == 0,
               note);
    FUZZ_CHECK(valid_utf8(out) == out, note);
    FUZZ_CHECK(out.find("\"processes_scanned\":") != std::string::npos ||
                   out.compare(0, 11, "{\"actors\":[") == 0,
               note);
}

// --headroom: the header and the first actors of the full list (a --why
// line after them names the first); with --wide the victims' columns.
bool check_headroom(const std::string &out, const std::string &note)
{
    const Reference &ref = reference();
    std::vector<std::string> lines = lines_of(out);
    if (lines.empty() || (lines[0] != ref.headroom[0] && lines[0] != ref.headroom_wide[0]))
        return false;
    const std::vector<std::string> &all =
        lines[0] == ref.headroom[0] ? ref.headroom : ref.headroom_wide;
    if (lines.back().compare(0, 14, "first to act: ") == 0)
        lines.pop_back();
    FUZZ_CHECK(lines.size() <= all.size(), note);
    for (size_t i = 1; i < lines.size(); i++)
        FUZZ_CHECK(lines[i] == all[i], note + "\n  row " + lines[i]);
    return true;
}

// The run's output with the scan's duration in a JSON object left out.
std::string without_duration(std::string out)
{
    size_t at = out.find("\"scan_seconds\":");
    if (at != std::string::npos)
        out.erase(at, out.find_first_of(",}", at) - at);
    return out;
}

void check_run(const ConsoleRun &run, const std::vector<std::string> &words,
               const std::string &note)
{
    const Reference &ref = reference();
    const bool history = has_word(words, "--history");
    // The fake /proc has processes; only the real kernel log can fail a run.
    FUZZ_CHECK(run.exit_code == 0 || run.exit_code == 2 || (history && run.exit_code == 1), note);
    FUZZ_CHECK(run.out.empty() || run.out.back() == '\n', note);
    for (const std::string &line : run.err) {
        FUZZ_CHECK(!line.empty() && line.size() <= 8191, note);
        for (char c : line)
            FUZZ_CHECK(c >= 0x20 && c <= 0x7e, note + "\n  raw byte in " + line);
    }
    for (const std::string &line : lines_of(run.out))
        FUZZ_CHECK(line.size() <= 8191, note);
    if (run.exit_code == 1) {
        FUZZ_CHECK(run.out.empty() && !run.err.empty(), note);
        return;
    }
    if (run.exit_code == 2) {
        FUZZ_CHECK(run.out.empty(), note);
        FUZZ_CHECK(!run.err.empty(), note);
        FUZZ_CHECK(run.err.back().compare(0, 10, "killrank: ") == 0, note);
        return;
    }
    FUZZ_CHECK(run.err.empty() || (run.err.size() == 1 &&
                                   run.err[0].compare(0, 27, "killrank: console options: ") == 0),
               note);
    if (run.out == ref.help || run.out == ref.version)
        return;
    if (run.out.empty() && has_prometheus_word(words))
        return check_metrics_written(note);
    if (history && check_history(run.out, note))
        return;
    if (!run.out.empty() && run.out[0] == '{')
        return check_json(run.out, note);
    if (check_headroom(run.out, note))
        return;
    check_table(run.out, note);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    set_console_proc_root(fake_proc_root());
    set_console_columns(0); // --wide cuts nothing: the same lines on any terminal
    work_dir = fuzz_temp_dir("console");
    if (chdir(work_dir.c_str()) != 0)
        abort();
    reference();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words = split_words(data, size);
    confine_paths(words);
    const std::vector<std::string> copy = words;
    ConsoleRun first = run_console(words);
    FUZZ_CHECK(words == copy, "the caller's words changed");
    std::string note = "words " + joined(words);
    check_run(first, words, note);
    // The same words give the same result twice, but for --history: the
    // machine's kernel log may grow between the two runs.
    ConsoleRun second = run_console(words);
    FUZZ_CHECK(has_word(words, "--history") ||
                   (without_duration(second.out) == without_duration(first.out) &&
                    second.err == first.err && second.exit_code == first.exit_code),
               note + "\n  the second run differs");
    console_log_shutdown();
    empty_dir(work_dir);
    return 0;
}
