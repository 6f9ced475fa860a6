// The JSON and Prometheus forms of hand-made rankings: every key and value as
// python3's json module reads it back (names with quotes, backslashes,
// control bytes and invalid UTF-8; unknown figures as null), and the exact
// exposition text, which promtool must accept.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

#include "report/console.h"
#include "report/machine_output.h"
#include "tests/ranking/fake_machine.h"
#include "tests/ranking/json_fields.h"
#include "tests/x11/xvfb.h"

namespace {

// Builds a ranked row whose figures agree with each other on a machine of 10000 pages of 4 KiB.
// Callers then overwrite single fields to make the unread or unpickable cases.
RankedProcess process(int32_t pid, const char *comm, int32_t score, int32_t adj, long rss_kb)
{
    RankedProcess r;
    r.entry.pid = pid;
    // snprintf cuts a name that is too long for the fixed comm array and still terminates it.
    snprintf(r.entry.comm, sizeof r.entry.comm, "%s", comm);
    r.entry.oom_score = score;
    r.entry.oom_score_adj = adj;
    r.entry.rss_kb = rss_kb;
    r.memory.rss_kb = rss_kb;
    r.memory.swap_kb = 8;
    r.memory.pte_kb = 4;
    r.memory.state = 'S';
    r.badness.never = NeverPicked::none;
    // rss_kb / 4 turns kB into 4 KiB pages, and the 3 are the swap and page tables set above: 8 kB
    // is two pages, 4 kB is one. For 20000 kB this gives 5003.
    r.badness.memory_pages = rss_kb / 4 + 3;
    // One point of adj is worth a thousandth of the total, here 10000 / 1000 = 10 pages, so adj
    // 300 adds 3000. A machine of another size would need another factor.
    r.badness.adj_pages = adj * 10;
    // For the first row 5003 + 3000 = 8003 pages, the number behind the badness ratio 0.8003 in
    // the Prometheus test.
    r.badness.points = r.badness.memory_pages + r.badness.adj_pages;
    r.score = score;
    // One off from the kernel's score on purpose of comparison: an output that mixed up the two
    // fields would show the wrong number.
    r.predicted_score = score + 1;
    return r;
}

// A machine of 10000 pages (40 MB RAM, no swap) with three ranked rows.
RankedScan small_machine()
{
    // The tests below spell out these figures in full, so a change here has to be carried into
    // their expected JSON and exposition text.
    RankedScan scan;
    scan.scale = ScoreScale::doubled;
    scan.page_size = 4096;
    scan.memory.ram_pages = 10000;
    scan.total_pages = 10000;
    // The scan counts need not match the three rows in top: seven processes were met, and top is
    // only the part that is shown. Scanned, unreadable and vanished differ so that swapped keys
    // are noticed.
    scan.scanned = 7;
    scan.unreadable = 2;
    scan.vanished = 3;
    scan.in_scope = 7;
    // The quote and backslash in the name, and the quotes in the cgroup path below, have to be
    // escaped in JSON and in Prometheus labels alike.
    scan.top.push_back(process(4211, "post\"gres\\", 1200, 300, 20000));
    scan.top.back().memcg = "/kubepods/pod\"a\"";
    // The hex escape \x01 ends at the "t", which is not a hex digit. The name holds a control
    // byte, a tab and DEL, and ranks second with no cgroup.
    scan.top.push_back(process(12, "\x01tab\there\x7f", 700, 0, 400));
    // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte sequence that the end of the name
    // cuts short. Each is replaced by one U+FFFD.
    RankedProcess init = process(1, "bad\xFF\xC3", 0, -1000, 100);
    // process() has already filled in page figures for this row; marking it as never picked must
    // make the JSON give null for them.
    init.badness.never = NeverPicked::adj_min;
    init.memory.swap_kb = -1; // not read
    // A zero byte is the unread state and comes out as null, not as an empty string.
    init.memory.state = '\0';
    scan.top.push_back(init);
    return scan;
}

// Gives promtool's exit status, 127 when the shell cannot find the program, and -1 when the pipe
// could not be opened or the shell was ended by a signal. What promtool prints is appended to
// output, which is not cleared first.
int run_promtool(const std::string &text, std::string &output)
{
    std::string dir = make_temp_dir();
    write_file(dir + "/m.prom", text);
    // The 2>&1 brings promtool's messages, and the shell's own "not found", into the same pipe.
    FILE *p = popen(("promtool check metrics < " + dir + "/m.prom 2>&1").c_str(), "r");
    char line[4096];
    while (p && fgets(line, sizeof line, p))
        output += line;
    // pclose waits for the command, so the directory can be removed right after it. Its result is
    // a wait status, which has to be unpacked with WIFEXITED and WEXITSTATUS before it is an exit
    // code.
    int status = p ? pclose(p) : -1;
    remove_tree(dir);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(MachineOutput, JsonRankingReadsBackKeyForKey)
{
    OutputContext ctx;
    ctx.kernel_release = "6.1.0-\"test\"";
    ctx.scan_seconds = 0.25;
    RankedScan scan = small_machine();
    // Who the rows are: a user and command line read, a container's cgroup,
    // and a row whose uid and command line could not be read.
    scan.top[0].uid = 0;
    // user_known says that the lookup was done, not that it found a name. Row 1 sets it too but
    // leaves user empty, and its "user" comes out as null.
    scan.top[0].who.user_known = true;
    scan.top[0].who.user = "root";
    scan.top[0].who.cmdline_read = true;
    scan.top[0].who.cmdline = "postgres -D \"/var\\db\" \x1b[2J";
    scan.top[1].uid = 4242;
    scan.top[1].who.user_known = true; // a uid without a passwd entry
    scan.top[1].who.cmdline_read = true;
    scan.top[1].memcg = "/system.slice/docker-0123456789ab.scope";
    // Two settings, one read and one not, show that a number and null are told apart per key.
    scan.settings.kill_allocating_task = 1; // panic_on_oom unread
    scan.oom_group = "/kubepods";
    // Rows 0 and 1 are marked and row 2 is left alone, so both values of close_call appear in the
    // output.
    scan.top[0].close_call = scan.top[1].close_call = true;
    std::string json = json_ranking(scan, ctx);
    ASSERT_EQ(json.back(), '\n');
    // The first newline must be the last byte: line breaks inside names have to be escaped so that
    // a reader can take the output line by line.
    EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
    std::string problem;
    std::map<std::string, std::string> got = json_fields(json, problem);
    ASSERT_EQ(problem, "");
    // The values are JSON text, so strings carry their quotes and numbers do not. Shares are of
    // total_pages, to the nearest thousandth: 5003 of 10000 is 500, 103 of 10000 is 10. In row 2
    // the page figures are null because it is never picked, while its rss_kb and scores stay.
    const std::map<std::string, std::string> want = {
        {"kernel_release", R"("6.1.0-\"test\"")"},
        {"score_scale", R"("doubled")"},
        {"page_size", "4096"},
        {"ram_total_kb", "40000"},
        {"swap_total_kb", "0"},
        {"total_pages", "10000"},
        {"processes_scanned", "7"},
        {"processes_unreadable", "2"},
        {"processes_vanished", "3"},
        {"processes_ranked", "7"},
        {"proc_hidepid", "null"},
        {"scan_seconds", "0.25"},
        {"oom_kill_allocating_task", "1"},
        {"panic_on_oom", "null"},
        {"oom_group_kill", R"("/kubepods")"},
        {"p0.pid", "4211"},
        {"p0.comm", R"("post\"gres\\")"},
        {"p0.state", R"("S")"},
        {"p0.oom_score", "1200"},
        {"p0.oom_score_adj", "300"},
        {"p0.rss_kb", "20000"},
        {"p0.swap_kb", "8"},
        {"p0.page_tables_kb", "4"},
        {"p0.risk", R"("FIRST TO DIE")"},
        {"p0.never_picked", "null"},
        {"p0.score", "1200"},
        {"p0.predicted_oom_score", "1201"},
        {"p0.memory_pages", "5003"},
        {"p0.adj_pages", "3000"},
        {"p0.badness_pages", "8003"},
        {"p0.memory_thousandths", "500"},
        {"p0.adj_thousandths", "300"},
        {"p0.cgroup", R"("/kubepods/pod\"a\"")"},
        {"p0.close_call", "true"},
        {"p0.uid", "0"},
        {"p0.user", R"("root")"},
        {"p0.cmdline", R"("postgres -D \"/var\\db\" \u001b[2J")"},
        {"p0.unit", "null"},
        {"p0.container", "null"},
        {"p1.pid", "12"},
        {"p1.comm", R"("\u0001tab\there\u007f")"},
        {"p1.state", R"("S")"},
        {"p1.oom_score", "700"},
        {"p1.oom_score_adj", "0"},
        {"p1.rss_kb", "400"},
        {"p1.swap_kb", "8"},
        {"p1.page_tables_kb", "4"},
        {"p1.risk", R"("medium")"}, // 700 on the doubled scale is 50
        {"p1.never_picked", "null"},
        {"p1.score", "700"},
        {"p1.predicted_oom_score", "701"},
        {"p1.memory_pages", "103"},
        {"p1.adj_pages", "0"},
        {"p1.badness_pages", "103"},
        {"p1.memory_thousandths", "10"},
        {"p1.adj_thousandths", "0"},
        {"p1.cgroup", R"("/system.slice/docker-0123456789ab.scope")"},
        {"p1.close_call", "true"},
        {"p1.uid", "4242"},
        {"p1.user", "null"},
        {"p1.cmdline", R"("")"}, // a kernel thread's
        {"p1.unit", R"("docker-0123456789ab.scope")"},
        {"p1.container", R"("docker:0123456789ab")"},
        {"p2.pid", "1"},
        {"p2.comm", R"("bad\ufffd\ufffd")"},
        {"p2.state", "null"},
        {"p2.oom_score", "0"},
        {"p2.oom_score_adj", "-1000"},
        {"p2.rss_kb", "100"},
        {"p2.swap_kb", "null"},
        {"p2.page_tables_kb", "4"},
        {"p2.risk", R"("low")"},
        {"p2.never_picked", R"("adj -1000")"},
        {"p2.score", "0"},
        {"p2.predicted_oom_score", "1"},
        {"p2.memory_pages", "null"},
        {"p2.adj_pages", "null"},
        {"p2.badness_pages", "null"},
        {"p2.memory_thousandths", "null"},
        {"p2.adj_thousandths", "null"},
        {"p2.cgroup", "null"},
        {"p2.close_call", "false"},
        {"p2.uid", "null"},
        {"p2.user", "null"},
        {"p2.cmdline", "null"},
        {"p2.unit", "null"},
        {"p2.container", "null"},
    };
    for (const auto &kv : want)
        EXPECT_EQ(got[kv.first], kv.second) << kv.first;
    // The loop above has inserted an empty entry for each wanted key that was missing, so a
    // difference in size here can only come from keys that want does not list.
    EXPECT_EQ(got.size(), want.size()) << "keys beyond those documented";
}

TEST(MachineOutput, JsonOfACgroupAndOfTheCgroupRows)
{
    RankedScan scan = small_machine();
    scan.cgroup.path = "/app";
    scan.cgroup.limited = true;
    // 200 MiB, or 209715200 bytes, still fits an int. The usage of 50 MiB below makes the
    // usage_ratio exactly 0.25.
    scan.cgroup.limit_bytes = 200 << 20;
    scan.cgroup.usage_bytes = 50 << 20;
    scan.cgroup.oom_kills = 3;
    // Two things share the name: this path goes out as the top-level oom_group_kill, while the
    // cgroup's own oom_group figure is left unread and is null in the object below.
    scan.oom_group = "/app";
    // The path asked for differs from the cgroup ranked, so the output has to carry both, as
    // requested_cgroup and inside cgroup.
    scan.asked_cgroup = "/app/web";
    OutputContext ctx;
    // Needed for the cgroup object. The ranking test above leaves it unset, and its exact key
    // count shows that no such key is written then.
    ctx.cgroup_ranking = true;
    std::string problem;
    std::map<std::string, std::string> got = json_fields(json_ranking(scan, ctx), problem);
    ASSERT_EQ(problem, "");
    // The nested object is compared as one string with its keys in alphabetical order. total_pages
    // comes from the scan, not from the limit, hence 10000 although 200 MiB would be 51200 pages.
    EXPECT_EQ(got["cgroup"], R"({"container": null, "failcnt": null, "limit_bytes": 209715200, )"
                             R"("oom_group": null, "oom_kills": 3, "path": "/app", )"
                             R"("swap_limit_bytes": null, "swap_unlimited": null, )"
                             R"("total_pages": 10000, "under_oom": null, "unit": null, )"
                             R"("usage_bytes": 52428800, "usage_ratio": 0.25})");
    EXPECT_EQ(got["oom_group_kill"], R"("/app")");
    EXPECT_EQ(got["requested_cgroup"], R"("/app/web")");
    EXPECT_EQ(got["p0.pid"], "4211");

    CgroupRanking limited;
    limited.info = scan.cgroup;
    limited.info.oom_group = 1;
    // The 200 MiB limit in 4 KiB pages: 209715200 / 4096 = 51200.
    limited.total_pages = 51200;
    limited.processes = 2;
    limited.first = scan.top[0];
    limited.has_first = true;
    // The domain is set apart from the cgroup's own path, so that oom_domain cannot pass by
    // repeating path.
    limited.domain = "/";
    // What is left below the limit: 200 MiB less the 50 MiB in use, 157286400 bytes.
    limited.room_bytes = 150 << 20;
    // A copy with three changes. Its first still holds the process taken from limited, so only
    // has_first keeps that process out of the output.
    CgroupRanking nobody = limited;
    nobody.info.path = "/empty\n";
    // An unread usage also takes the ratio with it; a share worked out from -1 would be a negative
    // number.
    nobody.info.usage_bytes = -1;
    nobody.has_first = false;
    got = json_fields(json_cgroups(scan, {limited, nobody}, OutputContext()), problem);
    ASSERT_EQ(problem, "");
    // The cgroup listing has no ranking of processes at its top level; each row carries only its
    // own count and its first victim.
    EXPECT_EQ(got.count("processes"), 0u);
    EXPECT_EQ(got["c0.path"], R"("/app")");
    EXPECT_EQ(got["c0.oom_group"], "true");
    EXPECT_EQ(got["c0.processes"], "2");
    EXPECT_EQ(got["c0.total_pages"], "51200");
    EXPECT_EQ(got["c0.oom_domain"], R"("/")");
    EXPECT_EQ(got["c0.room_bytes"], "157286400");
    // The first victim's shares are of the cgroup's total: 5003 of 51200 pages
    // (97.7 thousandths, shown to the nearest).
    EXPECT_NE(got["c0.dies_first"].find(R"("memory_thousandths": 98,)"), std::string::npos)
        << got["c0.dies_first"];
    EXPECT_EQ(got["c1.path"], R"("/empty\n")");
    EXPECT_EQ(got["c1.usage_bytes"], "null");
    EXPECT_EQ(got["c1.usage_ratio"], "null");
    EXPECT_EQ(got["c1.dies_first"], "null");
}

TEST(MachineOutput, PrometheusTextIsExactAndPassesPromtool)
{
    RankedScan scan = small_machine();
    // One process row keeps the expected text readable; the order of several rows is checked
    // further down.
    scan.top.resize(1);
    CgroupRanking cg;
    cg.info.path = "/kubepods/pod\"a\"";
    cg.info.limited = true;
    cg.info.limit_bytes = 1 << 30;
    // 3 << 28 is three quarters of 1 << 30, so the ratio prints exactly as 0.75. Both values still
    // fit an int.
    cg.info.usage_bytes = 3 << 28;
    cg.info.oom_kills = 2;
    cg.info.failcnt = 9;
    cg.info.under_oom = 1;
    // The same cgroup with its usage, kills, fail count and under_oom unread. Of all the families
    // only the limit gets a sample for it, since a -1 must never be written as if it were a
    // measurement.
    CgroupRanking unread = cg;
    unread.info.path = "/unread";
    unread.info.usage_bytes = -1;
    unread.info.oom_kills = -1;
    unread.info.failcnt = -1;
    unread.info.under_oom = -1;
    scan.oom_group = "/kubepods";
    // Zero is a real setting and gets a sample. The unread panic_on_oom keeps its HELP and TYPE
    // lines and nothing after them.
    scan.settings.kill_allocating_task = 0; // panic_on_oom unread: no sample
    OutputContext ctx;
    ctx.scan_seconds = 0.0125;
    std::string text = prometheus_metrics(scan, {cg, unread}, ctx);
    // In the raw string the backslashes are part of the expected text: the quote is written as \"
    // and the single backslash of the name as \\.
    const std::string labels = R"({pid="4211",comm="post\"gres\\",cgroup="/kubepods/pod\"a\""})";
    // The whole file, with families in a fixed order. Worked values: 8003 / 10000 pages is 0.8003,
    // and 20000 kB * 1024 is 20480000 bytes. Changing any help text, or adding or moving a family,
    // means changing this string. The last two families have no samples because ctx leaves them
    // unread.
    const std::string want =
        "# HELP killrank_process_oom_score oom_score of one of the top processes as the kernel "
        "reports it (0..1000, 0..2000 since Linux 5.9).\n"
        "# TYPE killrank_process_oom_score gauge\n"
        "killrank_process_oom_score" + labels + " 1200\n"
        "# HELP killrank_process_oom_score_adj oom_score_adj of one of the top processes "
        "(-1000..1000).\n"
        "# TYPE killrank_process_oom_score_adj gauge\n"
        "killrank_process_oom_score_adj" + labels + " 300\n"
        "# HELP killrank_process_badness_ratio The kernel's badness of one of the top processes "
        "(resident, swapped and page-table pages plus the adjustment's pages) as a share of the "
        "total it is ranked against; 0 when the kernel never picks it.\n"
        "# TYPE killrank_process_badness_ratio gauge\n"
        "killrank_process_badness_ratio" + labels + " 0.8003\n"
        "# HELP killrank_process_resident_memory_bytes Resident memory (VmRSS) of one of the top "
        "processes in bytes.\n"
        "# TYPE killrank_process_resident_memory_bytes gauge\n"
        "killrank_process_resident_memory_bytes" + labels + " 20480000\n"
        "# HELP killrank_process_predicted_oom_score oom_score of one of the top processes by "
        "the kernel's formula against the total it is ranked against (a cgroup's with --cgroup), "
        "on the scale the kernel reports.\n"
        "# TYPE killrank_process_predicted_oom_score gauge\n"
        "killrank_process_predicted_oom_score" + labels + " 1201\n"
        "# HELP killrank_process_rank Place of one of the top processes in the order the OOM "
        "killer would pick them (1 dies first).\n"
        "# TYPE killrank_process_rank gauge\n"
        "killrank_process_rank" + labels + " 1\n"
        "# HELP killrank_cgroup_memory_usage_bytes Memory usage of a memory cgroup with a limit, "
        "in bytes.\n"
        "# TYPE killrank_cgroup_memory_usage_bytes gauge\n"
        "killrank_cgroup_memory_usage_bytes{cgroup=\"/kubepods/pod\\\"a\\\"\"} 805306368\n"
        "# HELP killrank_cgroup_memory_limit_bytes Memory limit of a memory cgroup, in bytes.\n"
        "# TYPE killrank_cgroup_memory_limit_bytes gauge\n"
        "killrank_cgroup_memory_limit_bytes{cgroup=\"/kubepods/pod\\\"a\\\"\"} 1073741824\n"
        "killrank_cgroup_memory_limit_bytes{cgroup=\"/unread\"} 1073741824\n"
        "# HELP killrank_cgroup_memory_usage_ratio Memory usage of a memory cgroup as a share of "
        "its limit (1 = at the limit).\n"
        "# TYPE killrank_cgroup_memory_usage_ratio gauge\n"
        "killrank_cgroup_memory_usage_ratio{cgroup=\"/kubepods/pod\\\"a\\\"\"} 0.75\n"
        "# HELP killrank_cgroup_oom_kills_total Processes the OOM killer has killed in a memory "
        "cgroup so far: on v2 memory.events oom_kill, which counts kills in the cgroup and its "
        "descendants, each process of a group kill once; on v1 memory.oom_control oom_kill, "
        "counted in the victim's own cgroup, not in the one that ran out.\n"
        "# TYPE killrank_cgroup_oom_kills_total counter\n"
        "killrank_cgroup_oom_kills_total{cgroup=\"/kubepods/pod\\\"a\\\"\"} 2\n"
        "# HELP killrank_cgroup_memory_failcnt_total Times a v1 memory cgroup's usage hit its "
        "limit (memory.failcnt; counted in the cgroup that ran out).\n"
        "# TYPE killrank_cgroup_memory_failcnt_total counter\n"
        "killrank_cgroup_memory_failcnt_total{cgroup=\"/kubepods/pod\\\"a\\\"\"} 9\n"
        "# HELP killrank_cgroup_under_oom 1 while a v1 memory cgroup is in an OOM (under_oom of "
        "memory.oom_control), else 0.\n"
        "# TYPE killrank_cgroup_under_oom gauge\n"
        "killrank_cgroup_under_oom{cgroup=\"/kubepods/pod\\\"a\\\"\"} 1\n"
        "# HELP killrank_oom_group_kill 1 for the cgroup whose memory.oom.group makes the kernel "
        "kill all its processes (but for those at adj -1000) with the ranking's first pickable "
        "process.\n"
        "# TYPE killrank_oom_group_kill gauge\n"
        "killrank_oom_group_kill{cgroup=\"/kubepods\"} 1\n"
        "# HELP killrank_scan_processes Processes met by the scan.\n"
        "# TYPE killrank_scan_processes gauge\n"
        "killrank_scan_processes 7\n"
        "# HELP killrank_scan_unreadable_processes Processes whose /proc files the scan was "
        "refused (hidepid, permissions).\n"
        "# TYPE killrank_scan_unreadable_processes gauge\n"
        "killrank_scan_unreadable_processes 2\n"
        "# HELP killrank_scan_vanished_processes Processes that exited while the scan read them "
        "(left out of every other figure).\n"
        "# TYPE killrank_scan_vanished_processes gauge\n"
        "killrank_scan_vanished_processes 3\n"
        "# HELP killrank_scan_duration_seconds Wall time the scans behind this file took, in "
        "seconds.\n"
        "# TYPE killrank_scan_duration_seconds gauge\n"
        "killrank_scan_duration_seconds 0.0125\n"
        "# HELP killrank_oom_kill_allocating_task vm.oom_kill_allocating_task: when not 0 a "
        "machine-wide OOM kills the task that asked for memory, whatever the ranking.\n"
        "# TYPE killrank_oom_kill_allocating_task gauge\n"
        "killrank_oom_kill_allocating_task 0\n"
        "# HELP killrank_panic_on_oom vm.panic_on_oom: 1 a machine-wide OOM panics the machine "
        "instead of killing, 2 every OOM does, 0 none.\n"
        "# TYPE killrank_panic_on_oom gauge\n"
        "# HELP killrank_oom_kills_total Processes the OOM killer has killed since boot, "
        "machine-wide and in every cgroup (/proc/vmstat oom_kill).\n"
        "# TYPE killrank_oom_kills_total counter\n"
        "# HELP killrank_last_oom_kill_timestamp_seconds Wall-clock time of the newest OOM kill "
        "in the kernel log for each domain: the memory cgroup that ran out, or - with its kind "
        "(machine, cpuset, mempolicy).\n"
        "# TYPE killrank_last_oom_kill_timestamp_seconds gauge\n";
    EXPECT_EQ(text, want);

    // The rank samples follow the rows' order, so topk can follow the victims.
    RankedScan all = small_machine();
    // Uses all three rows, including the one that is never picked: it still gets a rank, the last.
    std::string ranks = prometheus_metrics(all, {}, ctx);
    for (size_t i = 0; i < all.top.size(); i++) {
        std::string sample = "killrank_process_rank{pid=\"" + std::to_string(all.top[i].entry.pid) +
                             "\",";
        size_t at = ranks.find(sample);
        // Fatal, because the position is used for cutting just below.
        ASSERT_NE(at, std::string::npos) << sample;
        // Takes what stands between the closing brace with its blank and the end of the line. The
        // search for "} " starts at the sample itself, so it finds the end of this row's labels;
        // the 2 skips the brace and the blank.
        EXPECT_EQ(ranks.substr(ranks.find("} ", at) + 2, ranks.find('\n', at) - ranks.find("} ", at) - 2),
                  std::to_string(i + 1));
    }

    // Every row of the small machine, with its control bytes and broken
    // UTF-8, and no cgroups at all: still a file promtool accepts.
    std::string output;
    int rc = run_promtool(prometheus_metrics(small_machine(), {}, ctx), output);
    // 127 is the shell's status for a command it cannot find. The skip comes after the exact
    // comparisons, so those run on machines without promtool too.
    if (rc == 127)
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    EXPECT_EQ(rc, 0) << output;
    // promtool can print remarks on metric names and help texts as well as errors, so an empty
    // output asks for more than the exit status does.
    EXPECT_EQ(output, "");
    rc = run_promtool(text, output);
    EXPECT_EQ(rc, 0) << output;
}

// The console words over fake machines of both cgroup versions: --cgroup
// with --json carries that cgroup's files, --cgroups --json its row and
// first victim, --prometheus the limited cgroup's samples and none for the
// unlimited root.
TEST(MachineOutput, CgroupFiguresOfBothVersionsReachTheOutputs)
{
    // One body for both versions; the few values that differ are worked out from v below, and all
    // the others must be the same.
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2}) {
        SCOPED_TRACE(v == CgroupVersion::v1 ? "v1" : "v2");
        FakeMachine m(v);
        // A limit of -1 means none, which keeps the root out of the limited cgroups.
        m.cgroup("/", -1);
        // Limit 200 MiB, usage 150 MiB, two kills, the group flag set and a fail count of 17. Both
        // versions get the same call, but the outputs may show only those figures that the version
        // has.
        m.cgroup("/pod", 200LL << 20, 150LL << 20, 2, 1, 17);
        m.process(1, "init", 0, 0, 8192, "/");
        // alpha's 102400 kB are 25600 pages. beta has 2560 pages, and its adj 100 adds about a
        // tenth of the 51200 pages, some 7700 in all. So alpha goes first inside /pod although its
        // oom_score of 683 is below beta's 734.
        m.process(100, "alpha", 683, 0, 102400, "/pod");
        m.process(101, "beta", 734, 100, 10240, "/pod");
        // The proc root and the scale are settings of the whole test process. A failed ASSERT
        // returns from the test body, and only a destructor still runs then.
        struct Seams { // back to the live machine also when an assertion ends the case
            explicit Seams(const std::string &root)
            {
                set_console_proc_root(root);
                // Fixes the score scale, so that the result does not depend on the kernel the test
                // runs on.
                set_kernel_scale_override(1);
            }
            // seams is declared after m and is therefore destroyed first: the console is back on
            // /proc before the fake machine goes away.
            ~Seams()
            {
                set_console_proc_root("/proc");
                set_kernel_scale_override(-1);
            }
        } seams(m.proc.root);

        std::string problem;
        ConsoleRun run = run_console({"--cgroup", "/pod", "--json"});
        EXPECT_EQ(run.exit_code, 0) << testing::PrintToString(run.err);
        std::map<std::string, std::string> f = json_fields(run.out, problem);
        ASSERT_EQ(problem, "");
        // The group flag exists on v2 only. On v1 it has to be null and not false, since there is
        // nothing to read.
        const std::string group = v == CgroupVersion::v2 ? "true" : "null";
        // v1 alone has a fail count and under_oom.
        const std::string failcnt = v == CgroupVersion::v1 ? "17" : "null";
        const std::string under_oom = v == CgroupVersion::v1 ? "false" : "null";
        // 157286400 / 209715200 is the ratio 0.75, and the limit is 51200 pages. A null swap limit
        // beside swap_unlimited true means that there is no limit, where two nulls would mean that
        // nothing is known.
        EXPECT_EQ(f["cgroup"], R"({"container": null, "failcnt": )" + failcnt +
                                   R"(, "limit_bytes": 209715200, "oom_group": )" + group +
                                   R"(, "oom_kills": 2, "path": "/pod", "swap_limit_bytes": null, )"
                                   R"("swap_unlimited": true, "total_pages": 51200, "under_oom": )" +
                                   under_oom +
                                   R"(, "unit": null, "usage_bytes": 157286400, "usage_ratio": 0.75})");
        // The kernel's victim there: the bigger process, though its score is lower.
        EXPECT_EQ(f["p0.pid"], "100");
        EXPECT_EQ(f["p0.cgroup"], "\"/pod\"");
        EXPECT_EQ(f["p1.pid"], "101");
        // init lives in the root cgroup, so only alpha and beta are ranked.
        EXPECT_EQ(f["processes_ranked"], "2");

        run = run_console({"--cgroups", "--json"});
        f = json_fields(run.out, problem);
        ASSERT_EQ(problem, "");
        EXPECT_EQ(f["c0.path"], "\"/pod\"");
        EXPECT_EQ(f.count("c1.path"), 0u); // the root has no limit
        EXPECT_NE(f["c0.dies_first"].find("\"pid\": 100,"), std::string::npos);

        std::string dir = make_temp_dir();
        run = run_console({"--prometheus", dir + "/m.prom", "-n", "2"});
        EXPECT_EQ(run.exit_code, 0) << testing::PrintToString(run.err);
        // The figures go to the file alone; nothing may be left on standard output.
        EXPECT_EQ(run.out, "");
        std::string text = read_file(dir + "/m.prom");
        // Each entry starts and ends with a newline, so it matches a complete sample line: no HELP
        // text, and no longer number that merely begins the same way.
        const char *const lines[] = {
            "\nkillrank_cgroup_memory_usage_bytes{cgroup=\"/pod\"} 157286400\n",
            "\nkillrank_cgroup_memory_limit_bytes{cgroup=\"/pod\"} 209715200\n",
            "\nkillrank_cgroup_memory_usage_ratio{cgroup=\"/pod\"} 0.75\n",
            "\nkillrank_cgroup_oom_kills_total{cgroup=\"/pod\"} 2\n",
            "\nkillrank_scan_processes 4\n", // with kthreadd
        };
        for (const char *line : lines)
            EXPECT_NE(text.find(line), std::string::npos) << line << text;
        // Process samples carry pid and comm before cgroup, so a brace directly followed by cgroup
        // is found only in the cgroup families. init's own samples with cgroup "/" do not disturb
        // the check.
        EXPECT_EQ(text.find("{cgroup=\"/\"}"), std::string::npos) << text;
        remove_tree(dir);
    }
}

// The unit and container labels on the process and cgroup series, present
// only where the cgroup path shows them; promtool accepts the result.
TEST(MachineOutput, PrometheusUnitAndContainerLabels)
{
    RankedScan scan = small_machine();
    // Keeps the two rows whose paths are set next: one inside a service, one in the root cgroup.
    scan.top.resize(2);
    scan.top[0].memcg = "/system.slice/foo.service";
    scan.top[1].memcg = "/";
    CgroupRanking pod;
    // The slice name writes the pod's uid with underscores; the container label expected below has
    // them turned back into dashes.
    pod.info.path = "/kubepods.slice/kubepods-pod5f1e2d3c_4b5a_6978_8796_a5b4c3d2e1f0.slice/"
                    "crio-0123456789ab.scope";
    pod.info.limited = true;
    pod.info.limit_bytes = 1 << 30;
    // Half of the limit, for the ratio 0.5 in the expected line.
    pod.info.usage_bytes = 1 << 29;
    pod.info.oom_kills = 0;
    std::string text = prometheus_metrics(scan, {pod}, OutputContext());
    // A service is no container, so the label set ends with unit and has no empty container label.
    EXPECT_NE(text.find("killrank_process_rank{pid=\"4211\",comm=\"post\\\"gres\\\\\","
                        "cgroup=\"/system.slice/foo.service\",unit=\"foo.service\"} 1\n"),
              std::string::npos)
        << text;
    size_t rank12 = text.find("killrank_process_rank{pid=\"12\",");
    ASSERT_NE(rank12, std::string::npos) << text;
    std::string line = text.substr(rank12, text.find('\n', rank12) - rank12);
    // The 14 characters are exactly ,cgroup="/"} 2. Ending in them proves that no label follows
    // cgroup and that the rank is 2.
    EXPECT_EQ(line.substr(line.size() - 14), ",cgroup=\"/\"} 2") << line; // no unit, no container
    // The unit is the last part of the path as it stands. The container label joins the pod's uid
    // and the id from the scope's name, with the crio- prefix given as cri-o.
    EXPECT_NE(text.find("killrank_cgroup_memory_usage_ratio{cgroup=\"" + pod.info.path +
                        "\",unit=\"crio-0123456789ab.scope\",container=\"kubepods:"
                        "5f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/cri-o:0123456789ab\"} 0.5\n"),
              std::string::npos)
        << text;
    std::string output;
    int rc = run_promtool(text, output);
    // As in the exact-text test, only promtool's verdict is skipped; the label checks above have
    // already run.
    if (rc == 127)
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    EXPECT_EQ(rc, 0) << output;
}
