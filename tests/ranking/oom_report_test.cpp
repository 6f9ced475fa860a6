// The kernel log's records and the OOM reports in them. The fixtures in
// oom_reports/ are reports captured on this machine (linux7.3, from
// /dev/kmsg and from syslog(2)) and reports of older kernels written from
// those versions' format strings in mm/oom_kill.c and mm/memcontrol.c.
#include <gtest/gtest.h>
#include <map>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ranking/kernel_log.h"
#include "ranking/oom_report.h"
#include "tests/x11/xvfb.h"

namespace {

std::string fixture(const std::string &name)
{
    const char *src = getenv("KILLRANK_SOURCE_DIR");
    std::string text = read_file(std::string(src ? src : ".") + "/tests/ranking/oom_reports/" + name);
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

// One /dev/kmsg record per line, as the reads return them.
std::vector<LogRecord> kmsg_records(const std::string &text)
{
    std::vector<LogRecord> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        LogRecord r;
        EXPECT_TRUE(parse_kmsg_record(line, r)) << line;
        out.push_back(r);
    }
    return out;
}

std::vector<LogRecord> records_of(const std::string &name)
{
    std::string text = fixture(name);
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".kmsg") == 0
               ? kmsg_records(text)
               : parse_syslog_text(text);
}

OomHistory parse_fixture(const std::string &name) { return parse_oom_reports(records_of(name)); }

LogRecord kernel_line(const std::string &text, int64_t usec = 1)
{
    LogRecord r;
    r.usec = usec;
    r.level = 6;
    r.facility = 0;
    r.text = text;
    return r;
}

} // namespace

TEST(KernelLog, KmsgRecords)
{
    const struct {
        std::string raw;
        bool ok;
        uint64_t seq;
        int64_t usec;
        int level, facility;
        bool continuation;
        std::string text;
    } cases[] = {
        {"6,12,3456,-;hello world", true, 12, 3456, 6, 0, false, "hello world"},
        // Dictionary lines after the message are not part of it.
        {"6,13,1,-;pci 0000:00:01.0\n SUBSYSTEM=pci\n DEVICE=+pci:0000:00:01.0\n", true, 13, 1,
         6, 0, false, "pci 0000:00:01.0"},
        // Bytes the kernel escaped come back as they were; a lone backslash stays.
        {"4,14,2,-;name \\x1b[31mred\\x5c \\x0a end \\xZZ", true, 14, 2, 4, 0, false,
         "name \x1b[31mred\\ \n end \\xZZ"},
        {"14,15,3,-;written by a user", true, 15, 3, 6, 1, false, "written by a user"},
        {"4,16,4,+;,cpuset=/", true, 16, 4, 4, 0, true, ",cpuset=/"},
        {"6,17,5,-,caller=T42;with a caller id", true, 17, 5, 6, 0, false, "with a caller id"},
        {"6,18,6,-;", true, 18, 6, 6, 0, false, ""},
        {"6,18,6,-", false, 0, 0, 0, 0, false, ""},
        {"6,18;text", false, 0, 0, 0, 0, false, ""},
        {"x,1,2,-;text", false, 0, 0, 0, 0, false, ""},
        {"6,1,99999999999999999999999,-;too large", false, 0, 0, 0, 0, false, ""},
        {"34359738374,1,2,-;a priority no kernel writes", false, 0, 0, 0, 0, false, ""},
        {"", false, 0, 0, 0, 0, false, ""},
    };
    for (const auto &c : cases) {
        LogRecord r;
        ASSERT_EQ(parse_kmsg_record(c.raw, r), c.ok) << c.raw;
        if (!c.ok)
            continue;
        EXPECT_EQ(r.seq, c.seq) << c.raw;
        EXPECT_EQ(r.usec, c.usec) << c.raw;
        EXPECT_EQ(r.level, c.level) << c.raw;
        EXPECT_EQ(r.facility, c.facility) << c.raw;
        EXPECT_EQ(r.continuation, c.continuation) << c.raw;
        EXPECT_EQ(r.text, c.text) << c.raw;
    }
}

TEST(KernelLog, SyslogText)
{
    std::vector<LogRecord> r = parse_syslog_text("<6>[  229.328293] first line\n"
                                                 "<3>[123456.000001] second\n"
                                                 "<4>no stamp here\n"
                                                 "  a line without a prefix\n"
                                                 "<14>[    1.000000] from user space\n"
                                                 "<6>[  1.5] odd stamp\n");
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].usec, 229328293);
    EXPECT_EQ(r[0].level, 6);
    EXPECT_EQ(r[0].text, "first line");
    EXPECT_EQ(r[1].usec, 123456000001);
    EXPECT_EQ(r[1].level, 3);
    EXPECT_EQ(r[2].usec, -1);
    EXPECT_EQ(r[2].text, "no stamp here");
    EXPECT_TRUE(r[3].continuation);
    EXPECT_EQ(r[3].text, "  a line without a prefix");
    EXPECT_EQ(r[4].facility, 1);
    EXPECT_EQ(r[5].usec, -1); // not the kernel's "%5lu.%06lu": kept in the text
    EXPECT_EQ(r[5].text, "[  1.5] odd stamp");
}

TEST(KernelLog, VmstatOomKills)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/vmstat", "nr_free_pages 100\noom_kill 7\nnr_foo 3\n");
    write_file(dir + "/old", "nr_free_pages 100\n");
    int64_t n = -1;
    std::string error;
    EXPECT_TRUE(read_vmstat_oom_kills(dir + "/vmstat", n, error));
    EXPECT_EQ(n, 7);
    EXPECT_FALSE(read_vmstat_oom_kills(dir + "/old", n, error));
    EXPECT_NE(error.find("no oom_kill"), std::string::npos);
    EXPECT_FALSE(read_vmstat_oom_kills(dir + "/missing", n, error));
    remove_tree(dir);
}

// Every report, one field table: what each kernel's format gives.
TEST(OomReport, FormatsOfEachKernel)
{
    const std::string memcg73 =
        "/process_api/26a36de4f35d8fad3e78332ace10cb23/killrank-oom-test-6623";
    const struct {
        const char *file;
        OomKind kind;
        std::string domain, task_memcg;
        int32_t pid, asked_pid;
        std::string name, asked_by, message;
        int64_t uid, anon, file_kb, shmem, pgtables;
        bool adj_known;
        int32_t adj;
        int64_t limit_kb;
        size_t tasks;
        bool reaped;
        int64_t usec;
    } cases[] = {
        {"memcg_v1_linux7.3.kmsg", OomKind::memcg, memcg73, memcg73, 6627, 6750, "e2e_oom",
         "e2e_oom", "Memory cgroup out of memory", 0, 103152, 1240, 0, 256, true, 0, 204800, 3,
         false, 229328729},
        {"memcg_v1_linux7.3.syslog", OomKind::memcg,
         "/process_api/26a36de4f35d8fad3e78332ace10cb23/killrank-oom-test-17920",
         "/process_api/26a36de4f35d8fad3e78332ace10cb23/killrank-oom-test-17920", 17970, 18443,
         "e2e_oom", "e2e_oom", "Memory cgroup out of memory", 0, 103148, 1228, 0, 260, true, 0,
         204800, 3, false, 328599611},
        {"memcg_group_linux6.1.kmsg", OomKind::memcg, "/job.slice/job", "/job.slice/job", 1499,
         1500, "worker", "worker", "Memory cgroup out of memory", 0, 35000, 1000, 0, 116, true,
         0, 65536, 3, true, 61000000066},
        {"machine_linux5.4.kmsg", OomKind::machine, "", "/user.slice", 900, 900, "stress",
         "stress", "Out of memory", 1000, 1918000, 2000, 0, -1, true, 0, -1, 3, true, 100000026},
        // 4.19: the summary in two records with a driver's line between them.
        {"memcg_linux4.19.kmsg", OomKind::memcg, "/box", "/box/inner", 4243, 4244, "hog-child",
         "hog", "Memory cgroup out of memory", 1000, 31000, 1000, 0, -1, true, 0, 102400, 3,
         false, 7000000022},
        // Before 4.19 no summary: the kind from "Task in", or from the root
        // cpuset and no nodemask; uid and adjustment from the dump row.
        {"machine_linux4.14.syslog", OomKind::machine, "", "", 8856, 8858, "a.out", "a.out",
         "Out of memory", 1000, 88, 0, 3520160, -1, true, 0, -1, 3, true, 279384017},
        {"memcg_linux4.9.syslog", OomKind::memcg, "/leaker", "/leaker", 2746, 2746, "leaker",
         "leaker", "Memory cgroup out of memory", -1, 521176, 1208, 0, -1, false, 0, 524288, 0,
         false, 5000100091},
    };
    for (const auto &c : cases) {
        OomHistory h = parse_fixture(c.file);
        ASSERT_EQ(h.kills.size(), 1u) << c.file;
        EXPECT_EQ(h.partial, 0) << c.file;
        const OomKill &k = h.kills[0];
        EXPECT_EQ(k.kind, c.kind) << c.file;
        EXPECT_EQ(k.domain, c.domain) << c.file;
        EXPECT_EQ(k.task_memcg, c.task_memcg) << c.file;
        EXPECT_EQ(k.pid, c.pid) << c.file;
        EXPECT_EQ(k.name, c.name) << c.file;
        EXPECT_EQ(k.asked_by, c.asked_by) << c.file;
        EXPECT_EQ(k.asked_by_pid, c.asked_pid) << c.file;
        EXPECT_EQ(k.message, c.message) << c.file;
        EXPECT_EQ(k.uid, c.uid) << c.file;
        EXPECT_EQ(k.anon_rss_kb, c.anon) << c.file;
        EXPECT_EQ(k.file_rss_kb, c.file_kb) << c.file;
        EXPECT_EQ(k.shmem_rss_kb, c.shmem) << c.file;
        EXPECT_EQ(k.pgtables_kb, c.pgtables) << c.file;
        EXPECT_EQ(k.adj_known, c.adj_known) << c.file;
        EXPECT_EQ(k.oom_score_adj, c.adj) << c.file;
        EXPECT_EQ(k.limit_kb, c.limit_kb) << c.file;
        EXPECT_EQ(k.tasks.size(), c.tasks) << c.file;
        EXPECT_EQ(k.reaped, c.reaped) << c.file;
        EXPECT_EQ(k.usec, c.usec) << c.file;
    }
}

TEST(OomReport, TaskDumpColumnsAndGroups)
{
    // nr_ptes and nr_pmds (4.14): page-table pages; pgtables_bytes later.
    OomHistory old = parse_fixture("machine_linux4.14.syslog");
    ASSERT_EQ(old.kills.size(), 1u);
    const TaskDumpRow &udevd = old.kills[0].tasks[0];
    EXPECT_EQ(udevd.pid, 511);
    EXPECT_EQ(udevd.name, "systemd-udevd");
    EXPECT_EQ(udevd.rss, 128);
    EXPECT_EQ(udevd.pgtable_pages, 25);
    EXPECT_EQ(udevd.oom_score_adj, -1000);
    EXPECT_EQ(old.kills[0].score, 935);

    OomHistory h = parse_fixture("machine_linux5.4.kmsg");
    ASSERT_EQ(h.kills.size(), 1u);
    const TaskDumpRow &tool = h.kills[0].tasks[2];
    EXPECT_EQ(tool.name, "my tool");
    EXPECT_EQ(tool.pgtables_bytes, 118784);
    EXPECT_EQ(tool.oom_score_adj, 500);
    EXPECT_EQ(tool.uid, 1000);

    // The group: the victim's cgroup, and the two others killed with it (the
    // victim met again in the group's walk is not counted twice).
    OomHistory g = parse_fixture("memcg_group_linux6.1.kmsg");
    ASSERT_EQ(g.kills.size(), 1u);
    EXPECT_EQ(g.kills[0].group, "/job.slice/job");
    EXPECT_EQ(g.kills[0].group_killed, 2);
    EXPECT_EQ(g.kills[0].swap_limit_kb, 0);
    EXPECT_EQ(g.earliest_usec, 61000000000);

    // The 4.19 report names the chosen task, whose child died in its place.
    OomHistory c = parse_fixture("memcg_linux4.19.kmsg");
    ASSERT_EQ(c.kills.size(), 1u);
    EXPECT_EQ(c.kills[0].chosen_pid, 4242);
    EXPECT_EQ(c.kills[0].memsw_limit_kb, -1); // printed unlimited
}

TEST(OomReport, ReportsInOneLogNewestLast)
{
    std::vector<LogRecord> all;
    for (const char *f : {"memcg_linux4.19.kmsg", "machine_linux5.4.kmsg",
                          "memcg_group_linux6.1.kmsg"}) {
        std::vector<LogRecord> r = records_of(f);
        all.insert(all.end(), r.begin(), r.end());
    }
    OomHistory h = parse_oom_reports(all);
    ASSERT_EQ(h.kills.size(), 3u);
    EXPECT_EQ(h.kills[0].pid, 4243);
    EXPECT_EQ(h.kills[1].pid, 900);
    EXPECT_EQ(h.kills[2].pid, 1499);
    EXPECT_EQ(h.kills[1].group, ""); // a group belongs to its own kill only
    EXPECT_EQ(h.partial, 0);
}

// Reports cut short, or not the kernel's: skipped (and counted when they
// are a real report's pieces), never completed by guessing.
TEST(OomReport, PartialAndForeignReports)
{
    const std::string invoked =
        "x invoked oom-killer: gfp_mask=0xcc0(GFP_KERNEL), order=0, oom_score_adj=0";
    const std::string summary = "oom-kill:constraint=CONSTRAINT_NONE,nodemask=(null),cpuset=/,"
                                "mems_allowed=0,global_oom,task_memcg=/,task=x,pid=5,uid=0";
    const std::string killed = "Out of memory: Killed process 5 (x) total-vm:100kB, "
                               "anon-rss:50kB, file-rss:4kB, shmem-rss:0kB, UID:0 pgtables:8kB "
                               "oom_score_adj:0";
    const std::string other = "Out of memory: Killed process 6 (y) total-vm:100kB, "
                              "anon-rss:50kB, file-rss:4kB, shmem-rss:0kB, UID:0 pgtables:8kB "
                              "oom_score_adj:0";
    const struct {
        const char *what;
        std::vector<std::string> lines;
        size_t kills;
        int partial;
    } cases[] = {
        {"whole", {invoked, summary, killed}, 1, 0},
        {"the log ends before the kill line", {invoked, summary}, 0, 1},
        // The head rate-limited: the kill line alone is a kill (see HeadlessKills).
        {"the kill line without its report", {killed}, 1, 0},
        {"a kill line cut short", {invoked, summary, killed.substr(0, 60)}, 0, 1},
        {"a report cut by the next one", {invoked, summary, invoked, summary, killed}, 1, 1},
        {"nothing to kill", {invoked, "Out of memory and no killable processes...\n"}, 0, 0},
        {"the same kill line twice: one death", {invoked, summary, killed, killed}, 1, 0},
        {"a kill line without a head after a whole report",
         {invoked, summary, killed, other}, 2, 0},
    };
    for (const auto &c : cases) {
        std::vector<LogRecord> records;
        for (const std::string &l : c.lines)
            records.push_back(kernel_line(l));
        OomHistory h = parse_oom_reports(records);
        EXPECT_EQ(h.kills.size(), c.kills) << c.what;
        EXPECT_EQ(h.partial, c.partial) << c.what;
    }
    // A user may write anything to /dev/kmsg; only the kernel's records count.
    std::vector<LogRecord> forged;
    for (const std::string &l : {invoked, summary, killed}) {
        forged.push_back(kernel_line(l));
        forged.back().facility = 1;
    }
    OomHistory h = parse_oom_reports(forged);
    EXPECT_TRUE(h.kills.empty());
    EXPECT_EQ(h.partial, 0);
}

// The kernel prints a report's head at most ten times in five seconds; a
// kill after that logs its kill line alone. Each such line is a kill with
// what the line tells (the kind from its message) and nothing guessed: no
// domain, no asker, no dump, no replay. The whole report before them keeps
// its own kill line, listed once.
TEST(OomReport, HeadlessKills)
{
    OomHistory h = parse_fixture("memcg_ratelimited_linux6.1.kmsg");
    EXPECT_EQ(h.partial, 0);
    ASSERT_EQ(h.kills.size(), 3u);
    const struct {
        int32_t pid;
        std::string name;
        bool headless;
        OomKind kind;
        std::string domain, asked_by, message;
        int64_t uid, anon, shmem, pgtables;
        int32_t adj;
        size_t tasks;
        bool reaped;
        uint64_t seq;
        int64_t usec;
    } cases[] = {
        {17800, "e2e_oom", false, OomKind::memcg, "/oom.slice/a", "e2e_oom",
         "Memory cgroup out of memory", 0, 62000, 0, 180, 0, 2, true, 310, 80000000066},
        {17844, "e2e_oom", true, OomKind::memcg, "", "", "Memory cgroup out of memory", 0, 63232,
         0, 180, 0, 0, true, 312, 81500000000},
        {2101, "stress", true, OomKind::machine, "", "", "Out of memory", 1000, 1990000, 16,
         3960, 200, 0, false, 314, 82250000000},
    };
    for (size_t i = 0; i < 3; i++) {
        const auto &c = cases[i];
        const OomKill &k = h.kills[i];
        EXPECT_EQ(k.pid, c.pid) << i;
        EXPECT_EQ(k.name, c.name) << i;
        EXPECT_EQ(k.headless, c.headless) << i;
        EXPECT_EQ(k.kind, c.kind) << i;
        EXPECT_EQ(k.domain, c.domain) << i;
        EXPECT_EQ(k.asked_by, c.asked_by) << i;
        EXPECT_EQ(k.message, c.message) << i;
        EXPECT_EQ(k.uid, c.uid) << i;
        EXPECT_EQ(k.anon_rss_kb, c.anon) << i;
        EXPECT_EQ(k.shmem_rss_kb, c.shmem) << i;
        EXPECT_EQ(k.pgtables_kb, c.pgtables) << i;
        EXPECT_TRUE(k.adj_known) << i;
        EXPECT_EQ(k.oom_score_adj, c.adj) << i;
        EXPECT_EQ(k.tasks.size(), c.tasks) << i;
        EXPECT_EQ(k.reaped, c.reaped) << i;
        EXPECT_EQ(k.seq, c.seq) << i;
        EXPECT_EQ(k.usec, c.usec) << i;
    }
    EXPECT_EQ(h.kills[1].task_memcg, "");
    EXPECT_EQ(h.kills[1].limit_kb, -1);
    EXPECT_EQ(h.kills[1].chosen_pid, 0);
    EXPECT_EQ(h.kills[1].asked_by_pid, -1);
    Replay none = replay_task_dump(h.kills[1], ReplayTotals{});
    EXPECT_EQ(none.verdict, ReplayVerdict::none);
    EXPECT_EQ(none.why, "only the kill line is in the log (its report's head was rate-limited "
                        "or is gone)");
    EXPECT_EQ(replay_task_dump(h.kills[0], ReplayTotals{}).verdict, ReplayVerdict::same);

    // Older kill lines name no reason: the kind stays unknown.
    std::vector<LogRecord> old = {kernel_line("Killed process 9 (z) total-vm:8kB, anon-rss:4kB, "
                                              "file-rss:0kB")};
    OomHistory o = parse_oom_reports(old);
    ASSERT_EQ(o.kills.size(), 1u);
    EXPECT_EQ(o.kills[0].kind, OomKind::unknown);
    EXPECT_FALSE(o.kills[0].adj_known);
    EXPECT_EQ(o.kills[0].uid, -1);
}

// Names are any bytes: one that holds the very words the parser looks for
// still ends where the kernel's own text begins.
TEST(OomReport, HostileNames)
{
    std::vector<LogRecord> r;
    r.push_back(kernel_line("a) total-vm:1kB invoked oom-killer:  invoked oom-killer: "
                            "gfp_mask=0xcc0(GFP_KERNEL), order=0, oom_score_adj=0"));
    r.push_back(kernel_line("oom-kill:constraint=CONSTRAINT_MEMCG,nodemask=(null),cpuset=/,"
                            "mems_allowed=0,oom_memcg=/a,task=b,task_memcg=/a,task=x,pid=1,"
                            "uid=2,task=\x1b[2J,pid=77,uid=1001"));
    r.push_back(kernel_line("Memory cgroup out of memory: Killed process 77 (\x1b[2J) total-vm:9kB) "
                            "total-vm:5000kB, anon-rss:4000kB, file-rss:0kB, shmem-rss:0kB, "
                            "UID:1001 pgtables:8kB oom_score_adj:0"));
    OomHistory h = parse_oom_reports(r);
    ASSERT_EQ(h.kills.size(), 1u);
    const OomKill &k = h.kills[0];
    EXPECT_EQ(k.asked_by, "a) total-vm:1kB invoked oom-killer: ");
    EXPECT_EQ(k.name, "\x1b[2J) total-vm:9kB");
    EXPECT_EQ(k.total_vm_kb, 5000);
    EXPECT_EQ(k.domain, "/a,task=b");
    EXPECT_EQ(k.task_memcg, "/a,task=x,pid=1,uid=2");
    EXPECT_EQ(k.uid, 1001);
    EXPECT_EQ(k.chosen_pid, 77);
}

// The replay of each task dump with killrank's badness.
TEST(OomReport, ReplayOfTheTaskDump)
{
    ReplayTotals small;       // 2 GiB, no swap
    small.ram_pages = 524288;
    ReplayTotals large = small; // 8 GiB: "my tool"'s +500 outweighs stress
    large.ram_pages = 2097152;
    const struct {
        const char *file;
        ReplayTotals totals;
        ReplayVerdict verdict;
        int32_t first_pid;
        int64_t first_badness, total_pages;
        const char *why_has;
    } cases[] = {
        {"memcg_v1_linux7.3.kmsg", small, ReplayVerdict::same, 6627, 26098 + 64, 51200,
         "highest badness"},
        {"memcg_group_linux6.1.kmsg", small, ReplayVerdict::same, 1499, 9000 + 29, 16384,
         "highest badness"},
        {"machine_linux5.4.kmsg", small, ReplayVerdict::same, 900, 480000 + 964, 524288,
         "highest badness"},
        {"machine_linux5.4.kmsg", large, ReplayVerdict::differs, 901, 10000 + 29 + 500 * 2097,
         2097152, "picks pid 901"},
        {"memcg_linux4.19.kmsg", small, ReplayVerdict::differs, 4242, 16000 + 53, 25600,
         "child 4243 in its place"},
        {"machine_linux4.14.syslog", small, ReplayVerdict::same, 8856, 880062 + 1734, 524288,
         "highest badness"},
        {"memcg_linux4.9.syslog", small, ReplayVerdict::none, 0, 0, 0, "vm.oom_dump_tasks"},
    };
    for (const auto &c : cases) {
        OomHistory h = parse_fixture(c.file);
        ASSERT_EQ(h.kills.size(), 1u) << c.file;
        Replay r = replay_task_dump(h.kills[0], c.totals);
        EXPECT_EQ(r.verdict, c.verdict) << c.file << ": " << r.why;
        EXPECT_NE(r.why.find(c.why_has), std::string::npos) << c.file << ": " << r.why;
        if (c.verdict == ReplayVerdict::none)
            continue;
        EXPECT_EQ(r.total_pages, c.total_pages) << c.file;
        ASSERT_FALSE(r.ranked.empty()) << c.file;
        EXPECT_EQ(r.ranked[0].row.pid, c.first_pid) << c.file;
        EXPECT_EQ(r.ranked[0].badness, c.first_badness) << c.file;
    }
}

TEST(OomReport, ReplayTiesAndNeverPicked)
{
    OomKill k;
    k.pid = 20;
    k.kind = OomKind::machine;
    k.dump_seen = true;
    auto row = [](int32_t pid, int64_t rss, int32_t adj) {
        TaskDumpRow r;
        r.pid = r.tgid = pid;
        r.rss = rss;
        r.pgtables_bytes = 0;
        r.swapents = 0;
        r.oom_score_adj = adj;
        r.name = "t";
        return r;
    };
    ReplayTotals t;
    t.ram_pages = 1000000;
    // Equal badness: the kernel keeps the later one of its walk; killrank
    // ranks it first and says the victim shares the top.
    k.tasks = {row(10, 500, 0), row(20, 500, 0)};
    Replay r = replay_task_dump(k, t);
    EXPECT_EQ(r.verdict, ReplayVerdict::same);
    EXPECT_EQ(r.ranked[0].row.pid, 20);
    EXPECT_NE(r.why.find("shares the highest badness with 1"), std::string::npos) << r.why;
    // A victim of adjustment -1000 is one killrank's rule never picks.
    k.tasks = {row(10, 500, 0), row(20, 900, -1000)};
    r = replay_task_dump(k, t);
    EXPECT_EQ(r.verdict, ReplayVerdict::differs);
    EXPECT_NE(r.why.find("-1000"), std::string::npos) << r.why;
    EXPECT_TRUE(r.ranked.back().never);
    // A process whose leader exited: the summary names the process (12234),
    // the kill line and the dump the thread that holds its memory (12235).
    // It is the process the rule picks, not a child killed in its place.
    OomKill thread_kill = k;
    thread_kill.pid = 12235;
    thread_kill.chosen_pid = 12234;
    TaskDumpRow live = row(12235, 26536, 0);
    live.tgid = 12234;
    thread_kill.tasks = {live, row(12323, 23485, 0), row(12236, 3298, 0)};
    r = replay_task_dump(thread_kill, t);
    EXPECT_EQ(r.verdict, ReplayVerdict::same) << r.why;
    EXPECT_EQ(r.why.find("child"), std::string::npos) << r.why;
    // A victim missing from the dump.
    k.tasks = {row(10, 500, 0)};
    r = replay_task_dump(k, t);
    EXPECT_EQ(r.verdict, ReplayVerdict::differs);
    EXPECT_NE(r.why.find("not in the task dump"), std::string::npos) << r.why;
}

// Captured in the VM on Debian's 6.1 cloud kernel: a v2 cgroup at its
// limit, a v2 cgroup with memory.oom.group (whose walk meets the victim
// again), and the whole machine.
TEST(OomReport, ThreeKillsCapturedOnLinux61)
{
    OomHistory h = parse_fixture("vm_linux6.1.syslog");
    ASSERT_EQ(h.kills.size(), 3u);
    EXPECT_EQ(h.partial, 0);
    const struct {
        int32_t pid;
        OomKind kind;
        std::string domain, group;
        int group_killed;
        int64_t pgtables, limit_kb, swap_limit_kb;
    } want[] = {
        {89, OomKind::memcg, "/one", "", 0, 176, 65536, 0},
        {109, OomKind::memcg, "/grp", "/grp", 2, 96, 65536, 0},
        {113, OomKind::machine, "", "", 0, 900, -1, -1},
    };
    ReplayTotals guest; // the guest: 512 MiB, no swap
    guest.ram_pages = 120322;
    for (size_t i = 0; i < 3; i++) {
        const OomKill &k = h.kills[i];
        EXPECT_EQ(k.pid, want[i].pid) << i;
        EXPECT_EQ(k.kind, want[i].kind) << i;
        EXPECT_EQ(k.domain, want[i].domain) << i;
        EXPECT_EQ(k.group, want[i].group) << i;
        EXPECT_EQ(k.group_killed, want[i].group_killed) << i;
        EXPECT_EQ(k.pgtables_kb, want[i].pgtables) << i;
        EXPECT_EQ(k.limit_kb, want[i].limit_kb) << i;
        EXPECT_EQ(k.swap_limit_kb, want[i].swap_limit_kb) << i;
        EXPECT_EQ(k.asked_by_pid, want[i].pid) << i; // each hog asked for the page it died on
        EXPECT_EQ(replay_task_dump(k, guest).verdict, ReplayVerdict::same) << i;
    }
}

// The live kernel log read both ways: where /dev/kmsg cannot be opened,
// syslog(2) gives the same kills (the same victims at the same stamps).
TEST(KernelLog, SyslogFallbackReadsTheSameKills)
{
    KernelLog kmsg, syslog;
    std::string error;
    bool denied = false;
    if (!read_kernel_log(KernelLogSource{}, kmsg, error, denied))
        GTEST_SKIP() << "the kernel log cannot be read here: " << error;
    KernelLogSource fallback;
    fallback.kmsg_path = "/nonexistent/kmsg";
    if (!read_kernel_log(fallback, syslog, error, denied))
        GTEST_SKIP() << "syslog(2) cannot be read here: " << error;
    EXPECT_EQ(kmsg.source, "/dev/kmsg");
    EXPECT_EQ(syslog.source, "syslog(2)");
    ASSERT_FALSE(syslog.records.empty());
    OomHistory a = parse_oom_reports(kmsg.records), b = parse_oom_reports(syslog.records);
    // Other OOMs may move the ring buffer between the two reads, and
    // syslog(2) hands out the buffer's text, whose first line may be cut:
    // every kill both saw is the same kill. Where one read kept only the
    // oldest kill's line, its report's head gone, that kill has no head there.
    size_t matched = 0;
    for (const OomKill &kb : b.kills) {
        for (const OomKill &ka : a.kills) {
            if (ka.usec != kb.usec)
                continue;
            matched++;
            EXPECT_EQ(ka.pid, kb.pid) << ka.usec;
            EXPECT_EQ(ka.name, kb.name) << ka.usec;
            if (ka.headless || kb.headless)
                continue;
            EXPECT_EQ(ka.domain, kb.domain) << ka.usec;
            EXPECT_EQ(ka.tasks.size(), kb.tasks.size()) << ka.usec;
        }
    }
    if (!a.kills.empty() && !b.kills.empty()) {
        EXPECT_GT(matched, 0u);
    }

    // Neither source: the error names the path and is not a refusal.
    fallback.try_syslog = false;
    EXPECT_FALSE(read_kernel_log(fallback, syslog, error, denied));
    EXPECT_FALSE(denied);
    EXPECT_EQ(error, "/nonexistent/kmsg: No such file or directory");
}

// Handed over one by one (the history view never holds the log whole), the
// records are the ones a read that keeps them gets, and none is kept.
TEST(KernelLog, RecordsHandedOverAreTheOnesKept)
{
    KernelLog kept, handed;
    std::string error;
    bool denied = false;
    if (!read_kernel_log(KernelLogSource{}, kept, error, denied))
        GTEST_SKIP() << "the kernel log cannot be read here: " << error;
    std::vector<LogRecord> seen;
    ASSERT_TRUE(read_kernel_log(KernelLogSource{}, handed, error, denied,
                                [&seen](const LogRecord &r) { seen.push_back(r); }));
    EXPECT_TRUE(handed.records.empty());
    EXPECT_EQ(handed.source, "/dev/kmsg");
    ASSERT_FALSE(seen.empty());
    // New records may come, old ones go, between the two reads: those both
    // read are the same.
    std::map<uint64_t, const LogRecord *> by_seq;
    for (const LogRecord &r : kept.records)
        by_seq[r.seq] = &r;
    size_t both = 0;
    for (const LogRecord &r : seen) {
        auto it = by_seq.find(r.seq);
        if (it == by_seq.end())
            continue;
        both++;
        EXPECT_EQ(r.text, it->second->text) << r.seq;
        EXPECT_EQ(r.usec, it->second->usec) << r.seq;
        EXPECT_EQ(r.facility, it->second->facility) << r.seq;
    }
    EXPECT_GT(both, 0u);
}

// The summary's constraint gives the kind; its pieces may reach the log as
// records of their own, with other messages between them (the cgroup path
// printed by a call of its own, a fragment flagged '+' by kernels before
// 4.9). Where the domain never arrives, the cgroup of "Memory cgroup stats
// for" names it.
TEST(OomReport, SummaryKindsAndFragments)
{
    const std::string invoked =
        "x invoked oom-killer: gfp_mask=0xcc0(GFP_KERNEL), order=0, oom_score_adj=0";
    const std::string killed = "Memory cgroup out of memory: Killed process 5 (x) total-vm:1kB, "
                               "anon-rss:1kB, file-rss:0kB, shmem-rss:0kB";
    const std::string head = "oom-kill:constraint=CONSTRAINT_MEMCG,nodemask=(null),cpuset=/,"
                             "mems_allowed=0";
    const std::string tail = ",task=x,pid=5,uid=7";
    const std::string driver = "e1000e: eth0 NIC Link is Up";
    const struct {
        const char *what;
        std::vector<std::string> lines;
        std::vector<bool> plus; // the '+' flag of each line; none when empty
        OomKind kind;
        std::string domain;
        int64_t uid;
    } cases[] = {
        {"machine", {invoked, "oom-kill:constraint=CONSTRAINT_NONE,nodemask=(null),cpuset=/,"
                              "mems_allowed=0,global_oom,task_memcg=/" + tail, killed},
         {}, OomKind::machine, "", 7},
        {"cpuset", {invoked, "oom-kill:constraint=CONSTRAINT_CPUSET,nodemask=(null),cpuset=/a,"
                             "mems_allowed=1,global_oom,task_memcg=/" + tail, killed},
         {}, OomKind::cpuset, "", 7},
        {"mempolicy", {invoked, "oom-kill:constraint=CONSTRAINT_MEMORY_POLICY,nodemask=1,"
                                "cpuset=/,mems_allowed=0-1,global_oom,task_memcg=/" + tail, killed},
         {}, OomKind::mempolicy, "", 7},
        {"unknown constraint", {invoked, "oom-kill:constraint=CONSTRAINT_NEW,global_oom" + tail,
                                "Out of memory: Killed process 5 (x) total-vm:1kB, anon-rss:1kB, "
                                "file-rss:0kB"},
         {}, OomKind::unknown, "", 7},
        {"path in its own record, a driver between",
         {invoked, head + ",oom_memcg=", driver, "/box", ",task_memcg=", "/box/in", tail, killed},
         {}, OomKind::memcg, "/box", 7},
        {"fragments flagged '+'",
         {invoked, head, ",oom_memcg=", "/box", ",task_memcg=/box" + tail, killed},
         {false, false, true, true, true, false}, OomKind::memcg, "/box", 7},
        {"the domain lost, the stats name it",
         {invoked, "Memory cgroup stats for /box:", head + ",oom_memcg=", killed},
         {}, OomKind::memcg, "/box", -1},
    };
    for (const auto &c : cases) {
        std::vector<LogRecord> records;
        for (size_t i = 0; i < c.lines.size(); i++) {
            records.push_back(kernel_line(c.lines[i]));
            records.back().continuation = !c.plus.empty() && c.plus[i];
        }
        OomHistory h = parse_oom_reports(records);
        ASSERT_EQ(h.kills.size(), 1u) << c.what;
        EXPECT_EQ(h.kills[0].kind, c.kind) << c.what;
        EXPECT_EQ(h.kills[0].domain, c.domain) << c.what;
        EXPECT_EQ(h.kills[0].uid, c.uid) << c.what;
        EXPECT_EQ(h.partial, 0) << c.what;
    }
}
