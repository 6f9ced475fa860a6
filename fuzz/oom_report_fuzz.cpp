// The kernel log readers and the OOM report parser on any bytes, then the
// history table and JSON over what they found. Input: syslog(2) text when it
// begins with '<', else /dev/kmsg records, one per line. Checks: every kill
// comes from a kernel record ("Killed process" with its pid and name, bytes
// the log holds, never made up), sizes are -1 or more, a replay of "same"
// has the victim in its dump, the table is printable ASCII lines and the
// JSON one line without a raw control byte, and a second parse agrees.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "ranking/kernel_log.h"
#include "ranking/oom_report.h"
#include "report/history.h"
#include "report/machine_output.h"

namespace {

std::vector<LogRecord> records_of(const std::string &text)
{
    if (!text.empty() && text[0] == '<')
        return parse_syslog_text(text);
    std::vector<LogRecord> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        LogRecord r;
        if (parse_kmsg_record(text.substr(pos, nl == std::string::npos ? nl : nl - pos), r))
            out.push_back(r);
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// The kill line the kill came from: a kernel record with its pid and name.
bool from_a_kill_line(const OomKill &k, const std::vector<LogRecord> &records)
{
    std::string said = "Killed process " + std::to_string(k.pid) + " (" + k.name + ")";
    for (const LogRecord &r : records)
        if (r.facility <= 0 && r.seq == k.seq && r.text.find(said) != std::string::npos)
            return true;
    return false;
}

void check_kill(const OomKill &k, const std::vector<LogRecord> &records)
{
    FUZZ_CHECK(k.pid > 0, "victim pid");
    FUZZ_CHECK(from_a_kill_line(k, records), "kill " + std::to_string(k.pid) + " not in the log");
    for (int64_t v : {k.total_vm_kb, k.anon_rss_kb, k.file_rss_kb, k.shmem_rss_kb, k.pgtables_kb,
                      k.uid, k.limit_kb})
        FUZZ_CHECK(v >= -1, "a size below -1");
    FUZZ_CHECK(k.group_killed >= 0, "group count");
    FUZZ_CHECK(k.group_killed == 0 || !k.group.empty(), "group kills without a group");
    ReplayTotals totals;
    totals.ram_pages = 1 << 20;
    Replay r = replay_task_dump(k, totals);
    FUZZ_CHECK((r.verdict == ReplayVerdict::none) == k.tasks.empty(), "replay without a dump");
    if (r.verdict == ReplayVerdict::same) {
        bool found = false;
        for (const ReplayCandidate &c : r.ranked)
            found = found || c.row.pid == k.pid || c.row.tgid == k.pid;
        FUZZ_CHECK(found, "same, but the victim is not in the dump");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<LogRecord> records = records_of(text);
    HistoryView view;
    view.history = parse_oom_reports(records);
    view.source = "fuzz";
    view.boot_usec = 1700000000LL * 1000000;
    for (const OomKill &k : view.history.kills)
        check_kill(k, records);
    FUZZ_CHECK(view.history.partial >= 0, "partial count");

    OomHistory again = parse_oom_reports(records);
    FUZZ_CHECK(again.kills.size() == view.history.kills.size() &&
                   again.partial == view.history.partial,
               "a second parse differs");

    std::string table = history_table(view, 100, true);
    FUZZ_CHECK(!table.empty() && table.back() == '\n', "table ends in a newline");
    for (char c : table)
        FUZZ_CHECK(c == '\n' || (c >= 0x20 && c <= 0x7e), "unprintable byte in the table");
    std::string json = json_history(view, 100);
    FUZZ_CHECK(json.size() >= 2 && json.front() == '{' && json.back() == '\n', "JSON object");
    for (size_t i = 0; i + 1 < json.size(); i++)
        FUZZ_CHECK(static_cast<unsigned char>(json[i]) >= 0x20, "raw control byte in the JSON");
    return 0;
}
