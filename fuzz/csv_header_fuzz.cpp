// The header checks of both CSV logs on arbitrary existing files. A refused
// file is never changed; an accepted one keeps every byte it had and only
// gains whole rows at its end (after a newline that ends a cut-off last line,
// and after the header when the file was empty).
#include <cctype>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "report/console_log.h"
#include "runtime/metrics_log.h"

namespace {

// An accepted file that was not empty must start with this text. It names eight columns, so the
// expected rows have seven commas: timestamp, app and event, then five empty figures.
const std::string console_header =
    "timestamp,app,event,processes_total,processes_running,processes_sleeping,"
    "processes_zombie,threads_total";
// Six columns, so a whole row has five commas even when fewer values were given.
const std::string metrics_header =
    "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb";

// Both checks put their file here under a fixed name, and write_file truncates it, so no content
// carries over from one input to the next.
std::string work_dir;

// "YYYY-MM-DDTHH:MM:SSZ" then `rest`, then a newline; advances `pos`.
bool take_row(const std::string &s, size_t &pos, const std::string &rest)
{
    // A d stands for one digit and other characters for themselves. Only the shape is tested, so
    // 9999-99-99T99:99:99Z would pass too.
    const char *shape = "dddd-dd-ddTdd:dd:ddZ";
    for (size_t i = 0; shape[i]; i++, pos++) {
        if (pos >= s.size())
            return false;
        // The cast is needed because isdigit is undefined for negative values, which bytes from
        // 0x80 up may be as plain char.
        bool digit = isdigit(static_cast<unsigned char>(s[pos]));
        if (shape[i] == 'd' ? !digit : s[pos] != shape[i])
            return false;
    }
    // The compared part is clipped at the end of `s`, so a row that is cut short or lacks its
    // newline fails here instead of being read past the end.
    if (s.compare(pos, rest.size() + 1, rest + "\n") != 0)
        return false;
    pos += rest.size() + 1;
    return true;
}

// What an accepted log may add after the original bytes.
void check_appended(const std::string &before, const std::string &after, const std::string &header,
                    const std::vector<std::string> &rows, const std::string &note)
{
    FUZZ_CHECK(after.compare(0, before.size(), before) == 0, note + "\n  original bytes changed");
    size_t pos = before.size();
    if (before.empty()) {
        FUZZ_CHECK(after.compare(0, header.size() + 1, header + "\n") == 0, note);
        pos = header.size() + 1;
    } else {
        // Only the beginning is compared, so a file holding just the header without its newline
        // counts as the log's own; the next check then wants the missing newline.
        FUZZ_CHECK(before.compare(0, header.size(), header) == 0, note + "\n  foreign file taken");
        if (before.back() != '\n') {
            FUZZ_CHECK(pos < after.size() && after[pos] == '\n', note + "\n  row glued to a line");
            pos++;
        }
    }
    for (const std::string &row : rows)
        FUZZ_CHECK(take_row(after, pos, row), note + "\n  bad row at " + std::to_string(pos));
    // Every byte must be accounted for, so a repeated header or an extra row fails here.
    FUZZ_CHECK(pos == after.size(), note + "\n  trailing bytes");
}

void check_console_log(const std::string &content)
{
    const std::string path = work_dir + "/log.csv";
    write_file(path, content);
    ConsoleRun run;
    bool ok = console_log_sample(path, run);
    // The shutdown has to come before the file is read back, because the last expected row is the
    // shutdown row.
    console_log_shutdown();
    std::string after;
    read_file(path, after);
    if (!ok) {
        FUZZ_CHECK(after == content, "console log: a refused file was changed");
        FUZZ_CHECK(run.exit_code == 2 && run.err.size() == 1, "console log: bad refusal");
        return;
    }
    check_appended(content, after, console_header,
                   {",killrank,sample,,,,,", ",killrank,shutdown,,,,,"}, "console log");
}

void check_metrics_log(const std::string &content)
{
    const std::string path = work_dir + "/metrics.csv";
    write_file(path, content);
    std::string error;
    bool ok;
    {
        MetricsLog log;
        ok = log.open(path, "killrank", {"mem_available_kb", "mem_free_kb", "swap_free_kb"},
                      error);
        if (ok) {
            std::lock_guard<std::mutex> lock(metrics_mutex());
            // Two values for three columns: the expected row ",killrank,sample,1,-2," ends in a
            // comma, its third value left empty. The lock is held for this call and released
            // before shut_down.
            log.append_row({"1", "-2"}, "sample");
        }
        if (ok)
            log.shut_down();
    }
    std::string after;
    read_file(path, after);
    if (!ok) {
        FUZZ_CHECK(after == content, "metrics log: a refused file was changed");
        FUZZ_CHECK(!error.empty(), "metrics log: refusal without a reason");
        return;
    }
    check_appended(content, after, metrics_header, {",killrank,sample,1,-2,", ",killrank,shutdown,,,"},
                   "metrics log");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    work_dir = fuzz_temp_dir("csv");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Both logs get the same bytes, so content starting with one log's header is also a foreign
    // file for the other.
    std::string content(reinterpret_cast<const char *>(data), size);
    check_console_log(content);
    check_metrics_log(content);
    return 0;
}
