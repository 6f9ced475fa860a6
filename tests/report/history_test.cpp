// The history view over the report fixtures of tests/ranking/oom_reports:
// the table newest first with its last line, the --why replay lines, the
// JSON object read back by python3, the Prometheus kill figures, and the
// console words around --history.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "report/console.h"
#include "report/history.h"
#include "report/machine_output.h"
#include "tests/ranking/json_fields.h"
#include "tests/x11/xvfb.h"

namespace {

// Reads one kernel log fixture into records, one per line that parse_kmsg_record accepts; other
// lines are dropped. The path starts at KILLRANK_SOURCE_DIR, or at the current directory when that
// is not set. A missing or empty file is reported by name and then gives an empty list, since a
// function that returns a value can use EXPECT but not ASSERT.
std::vector<LogRecord> fixture_records(const std::string &name)
{
    const char *src = getenv("KILLRANK_SOURCE_DIR");
    std::string text = read_file(std::string(src ? src : ".") + "/tests/ranking/oom_reports/" + name);
    EXPECT_FALSE(text.empty()) << name;
    std::vector<LogRecord> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        LogRecord r;
        // Without a final newline nl is npos, and npos - pos is a huge count that substr cuts to
        // the end of the text. The last line is therefore still parsed, and pos then moves to
        // text.size() to end the loop.
        if (parse_kmsg_record(text.substr(pos, nl - pos), r))
            out.push_back(r);
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// Boot at 2026-12-24T12:00:00Z; the 5.4, 4.19 and 6.1 reports (100 s,
// 7000 s and 61000 s after boot), one report that the log ends in before its
// kill line, and a machine of 2 GiB.
HistoryView three_kills()
{
    // The files are joined in order of their times, so v.history.kills runs oldest first: [0] is
    // the 5.4 kill, [1] the 4.19 one and [2] the 6.1 one. Tests that edit kills by index depend on
    // this, while table rows and the JSON k0, k1, k2 run the other way.
    std::vector<LogRecord> all;
    for (const char *f : {"machine_linux5.4.kmsg", "memcg_linux4.19.kmsg",
                          "memcg_group_linux6.1.kmsg"}) {
        std::vector<LogRecord> r = fixture_records(f);
        all.insert(all.end(), r.begin(), r.end());
    }
    LogRecord cut;
    // 62000 s after boot, later than the 6.1 report at 61000 s, so the unfinished report is the
    // last thing in the log. It has a beginning but no kill line and must show up as one partial
    // report, not as a fourth kill.
    cut.usec = 62000000000;
    cut.facility = 0;
    cut.text = "x invoked oom-killer: gfp_mask=0xcc0(GFP_KERNEL), order=0, oom_score_adj=0";
    all.push_back(cut);
    HistoryView v;
    v.history = parse_oom_reports(all);
    v.source = "/dev/kmsg";
    // The LL is needed: 1798113600 fits a 32-bit int, but its product with 1000000 does not.
    v.boot_usec = 1798113600LL * 1000000;
    // Deliberately more than the three kills in the log, so that a test can tell the since-boot
    // counter from the number of reports found.
    v.oom_kills_total = 5;
    v.totals.ram_pages = 524288;
    return v;
}

// Splits text into lines without their newlines. A final newline adds no empty element, so the
// size of the result is the number of printed lines.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        out.push_back(text.substr(pos, nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

} // namespace

TEST(History, TableNewestFirstWithItsLastLine)
{
    HistoryView v = three_kills();
    std::vector<std::string> lines = lines_of(history_table(v, 10, false));
    // Six lines are the header, three kills, the note on the partial report and the line on the
    // log's extent. The index checks below need this size, hence ASSERT.
    ASSERT_EQ(lines.size(), 6u) << history_table(v, 10, false);
    EXPECT_EQ(lines[0].compare(0, 37, "TIME                 KIND      DOMAIN"), 0) << lines[0];
    // 6.1 group kill: boot + 61000.000066 s.
    EXPECT_EQ(lines[1],
              "2026-12-25T04:56:40Z memcg     /job.slice/job           1499 worker uid 0            "
              "36000 pt 116          +0  worker 1500            /job.slice/job +2");
    // 7000 s is 1 h 56 min 40 s after the noon boot, which gives 13:56:40. The 48 characters
    // compared cover the time, kind and domain columns; the rest of the row is not checked here.
    EXPECT_EQ(lines[2].compare(0, 48, "2026-12-24T13:56:40Z memcg     /box             "), 0)
        << lines[2];
    // 5.4 machine-wide: no domain, page tables not in its kill line.
    EXPECT_EQ(lines[3],
              "2026-12-24T12:01:40Z machine   -                        900 stress uid 1000          "
              "1920000 pt ?          +0  stress 900             -");
    EXPECT_EQ(lines[4], "1 partial OOM report(s) skipped: their beginning or kill line is not "
                        "in the log");
    // The log begins with the 5.4 report, 100 s after boot, hence 12:01:40. The 3 is counted from
    // the reports and the 5 comes from oom_kills_total.
    EXPECT_EQ(lines[5], "the kernel log (/dev/kmsg) goes back to 2026-12-24T12:01:40Z: 3 OOM "
                        "kill(s) in it, 5 since boot (/proc/vmstat oom_kill)");

    // -n counts rows from the newest; 0 leaves the header and the last lines.
    EXPECT_EQ(lines_of(history_table(v, 1, false)).size(), 4u);
    // With no rows left there are three lines: the header, the partial note and the extent line.
    // The row limit does not touch the counts in those last lines.
    EXPECT_EQ(lines_of(history_table(v, 0, false)).size(), 3u);
    // A negative total stands for a counter that could not be had: the since-boot part of the line
    // disappears instead of showing -1.
    v.oom_kills_total = -1;
    EXPECT_EQ(lines_of(history_table(v, 0, false)).back(),
              "the kernel log (/dev/kmsg) goes back to 2026-12-24T12:01:40Z: 3 OOM kill(s) in it");
    // A default view holds no records, so there is no first time to print and the line says the
    // log is empty.
    EXPECT_EQ(lines_of(history_table(HistoryView{}, 5, false)).back(), "the kernel log () is empty");
}

// --wide: each row ends with the victim's user (by its uid: the name, else
// the uid), the unit or container of its memory cgroup, and "-" for the
// command line of a process that is gone; the JSON kills gain the same keys.
TEST(History, WideNamesTheVictimsUserAndWorkload)
{
    HistoryView v = three_kills();
    // A reference, not a copy: the edits below change v itself, which both the table and the JSON
    // are then made from.
    std::vector<OomKill> &kills = v.history.kills; // oldest first: 5.4, 4.19, 6.1
    kills[2].task_memcg = "/system.slice/postgresql.service"; // uid 0
    kills[0].task_memcg = "/system.slice/docker-0123456789abcdef.scope";
    kills[0].uid = 3999999; // no name in any passwd
    kills[1].uid = -1;      // not in the report
    std::vector<std::string> lines = lines_of(history_table(v, 10, false, true));
    ASSERT_EQ(lines.size(), 6u);
    const std::string head = "TIME                 KIND      DOMAIN                   VICTIM      "
                             "                 RSS kB               ADJ  ASKED BY               ";
    EXPECT_EQ(lines[0], head + "GROUP                     USER         UNIT/CONTAINER            "
                               "       COMMAND LINE");
    EXPECT_EQ(lines[1],
              "2026-12-25T04:56:40Z memcg     /job.slice/job           1499 worker uid 0            "
              "36000 pt 116          +0  worker 1500            /job.slice/job +2         "
              "root         postgresql.service               -");
    // head ends where the GROUP column starts. That column is 26 characters wide, so skipping 24
    // leaves its last two spaces, then a dash each for user, workload and command line.
    EXPECT_EQ(lines[2].substr(head.size() + 24),
              "  -            -                                -");
    EXPECT_EQ(lines[3],
              "2026-12-24T12:01:40Z machine   -                        900 stress uid 3999999       "
              "1920000 pt ?          +0  stress 900             -                         "
              "3999999      docker:0123456789abcdef          -");
    EXPECT_EQ(lines[5].substr(0, 25), "the kernel log (/dev/kmsg");

    std::string problem;
    // Here k0 is kills[2] and k2 is kills[0], newest first. The JSON differs from the table for a
    // uid without a name: the table's USER column falls back to 3999999, while the JSON user is
    // null and the number stays in uid.
    std::map<std::string, std::string> f = json_fields(json_history(v, 10, true), problem);
    ASSERT_EQ(problem, "");
    const std::pair<const char *, const char *> keys[] = {
        {"k0.user", "\"root\""},     {"k0.cmdline", "null"},
        {"k0.unit", "\"postgresql.service\""}, {"k0.container", "null"},
        {"k1.user", "null"},         {"k2.user", "null"}, // no uid; a uid without a name
        {"k2.uid", "3999999"},       {"k2.container", "\"docker:0123456789abcdef\""},
    };
    for (const auto &[key, value] : keys)
        EXPECT_EQ(f[key], value) << key;
    // Without --wide the object is as it was.
    f = json_fields(json_history(v, 10), problem);
    // count() looks the keys up without creating them, unlike operator[], so the sum is zero just
    // when both are absent.
    EXPECT_EQ(f.count("k0.user") + f.count("k0.unit"), 0u);
}

// Checks the --why text by searching for whole blocks, so the order and alignment of the lines
// inside a block count, but not where the block stands in the table.
TEST(History, WhyReplaysEachDump)
{
    HistoryView v = three_kills();
    std::string out = history_table(v, 10, true);
    // The badness of 1499 can be worked out from its kill line: 35000 + 1000 + 0 kB of memory is
    // 9000 pages of 4 kB, and 116 kB of page tables is 29 more, which makes 9029. An adj of 0 adds
    // nothing. The limit of 16384 pages is 64 MiB.
    EXPECT_NE(out.find("    anon 35000 kB, file 1000 kB, shmem 0 kB, page tables 116 kB; Memory "
                       "cgroup out of memory; reaped by oom_reaper\n"
                       "    the kernel's first candidates, badness in pages of 16384 (the "
                       "cgroup's limit):\n"
                       "      1499    worker           badness 9029       adj    +0  killed\n"
                       "      1500    worker           badness 6024       adj    +0\n"
                       "      1498    sh               badness 513        adj    +0\n"
                       "    replay: same (the killed process has the highest badness)\n"),
              std::string::npos)
        << out;
    // On this older kernel the rule can agree with the kernel's choice of process and still name
    // another victim, because a child was killed in place of its parent. The replay says so but
    // still counts it as a difference.
    EXPECT_NE(out.find("    replay: differs (killrank's rule picks pid 4242 as the kernel did, "
                       "but the kernel killed its child 4243 in its place (kernels before 5.0))"),
              std::string::npos)
        << out;
    // Two rows of the 5.4 dump are pickable; sshd (-1000) is third.
    EXPECT_NE(out.find("      300     sshd             badness never      adj -1000\n"),
              std::string::npos)
        << out;
}

// Process names and cgroup paths are free text chosen by whoever runs the process. Control bytes,
// newlines and quotes in them must neither reach the terminal raw, nor start a new table line, nor
// break the JSON.
TEST(History, HostileNamesStayOnTheirRow)
{
    std::vector<LogRecord> r(3);
    r[0].text = "\x1b]0;pwned\x07 invoked oom-killer: gfp_mask=0xcc0(GFP_KERNEL), order=0, "
                "oom_score_adj=0";
    // The cgroup path holds a real newline. The literal is split after \x9b because a hex escape
    // takes in as many hex digits as follow, and would otherwise swallow the 31.
    r[1].text = "oom-kill:constraint=CONSTRAINT_MEMCG,nodemask=(null),cpuset=/,mems_allowed=0,"
                "oom_memcg=/a\nb,task_memcg=/a\nb,task=\x9b" "31m,pid=7,uid=0";
    r[2].text = "Memory cgroup out of memory: Killed process 7 (\x9b" "31m\"\\) total-vm:1kB, "
                "anon-rss:1kB, file-rss:0kB, shmem-rss:0kB, UID:0 pgtables:4kB oom_score_adj:0";
    for (LogRecord &x : r) {
        x.facility = 0;
        x.usec = 5;
    }
    HistoryView v;
    v.history = parse_oom_reports(r);
    ASSERT_EQ(v.history.kills.size(), 1u);
    std::string table = history_table(v, 5, true);
    EXPECT_EQ(lines_of(table).size(), 5u) << table; // header, row, detail, replay, last line
    // Byte 0x9b fails this test whether char is signed or not: as a signed value it is negative
    // and below 0x20, as an unsigned one it is above 0x7e.
    for (char c : table)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7e)) << static_cast<int>(c);
    EXPECT_NE(table.find("/a?b"), std::string::npos) << table;

    std::string problem;
    std::map<std::string, std::string> f = json_fields(json_history(v, 5), problem);
    ASSERT_EQ(problem, "");
    // The two outputs treat odd bytes differently. In JSON a lone 0x9b, which is not valid UTF-8,
    // becomes U+FFFD, and the quote and backslash are escaped. The newline in the domain survives
    // as \n, where the table shows a question mark.
    EXPECT_EQ(f["k0.comm"], "\"\\ufffd31m\\\"\\\\\"");
    EXPECT_EQ(f["k0.domain"], "\"/a\\nb\"");
}

TEST(History, JsonHasEveryField)
{
    HistoryView v = three_kills();
    std::string problem;
    std::map<std::string, std::string> f = json_fields(json_history(v, 10), problem);
    ASSERT_EQ(problem, "");
    EXPECT_EQ(f["source"], "\"/dev/kmsg\"");
    EXPECT_EQ(f["log_begins"], "\"2026-12-24T12:01:40Z\"");
    EXPECT_EQ(f["oom_kills_total"], "5");
    EXPECT_EQ(f["kills_in_log"], "3");
    EXPECT_EQ(f["partial_reports"], "1");
    EXPECT_EQ(f["k0.time"], "\"2026-12-25T04:56:40Z\"");
    // 1798113600 + 61000.000066: the microseconds are kept here, while the ISO time beside it
    // stops at whole seconds.
    EXPECT_EQ(f["k0.time_seconds"], "1798174600.000066");
    EXPECT_EQ(f["k0.kind"], "\"memcg\"");
    EXPECT_EQ(f["k0.domain"], "\"/job.slice/job\"");
    EXPECT_EQ(f["k0.pid"], "1499");
    EXPECT_EQ(f["k0.rss_kb"], "36000");
    EXPECT_EQ(f["k0.page_tables_kb"], "116");
    EXPECT_EQ(f["k0.group"], "\"/job.slice/job\"");
    EXPECT_EQ(f["k0.group_killed"], "2");
    EXPECT_EQ(f["k0.reaped"], "true");
    // The raw string needs the x delimiter because the text itself contains a closing parenthesis
    // followed by a quote, after GFP_KERNEL, which would end a plain R"( literal.
    EXPECT_EQ(f["k0.asked_by"], R"x({"comm": "worker", "gfp_mask": "0xcc0(GFP_KERNEL)", )x"
                                R"x("oom_score_adj": 0, "order": 0, "pid": 1500})x");
    EXPECT_NE(f["k0.replay"].find(R"("result": "same")"), std::string::npos) << f["k0.replay"];
    EXPECT_NE(f["k0.replay"].find(R"("total_pages": 16384)"), std::string::npos);
    EXPECT_EQ(f["k2.kind"], "\"machine\"");
    EXPECT_EQ(f["k2.domain"], "null");
    EXPECT_EQ(f["k2.page_tables_kb"], "null");
    EXPECT_EQ(f["k2.uid"], "1000");
    EXPECT_EQ(f["k1.score"], "636");
    EXPECT_NE(f["k1.replay"].find(R"("result": "differs")"), std::string::npos);
    // The log holds three kills, so k3 would mean that the partial report had been listed as one.
    EXPECT_EQ(f.count("k3.pid"), 0u);
    // -n limits the kills as it limits the rows.
    f = json_fields(json_history(v, 1), problem);
    EXPECT_EQ(f.count("k1.pid"), 0u);
    EXPECT_EQ(f["k0.pid"], "1499");
}

// Kills whose report head the kernel rate-limited: a row each, with what
// the kill line says and the rest unknown ("-", "?" and null as for any
// field a report leaves out); the whole report before them, one row.
TEST(History, KillLinesWithoutTheirHead)
{
    HistoryView v;
    v.history = parse_oom_reports(fixture_records("memcg_ratelimited_linux6.1.kmsg"));
    v.source = "/dev/kmsg";
    v.boot_usec = 1798113600LL * 1000000;
    std::string table = history_table(v, 10, true);
    std::vector<std::string> lines = lines_of(table);
    // One header, three lines for each of the two kills without a head (row, memory detail,
    // replay), six for the whole report, whose replay has candidates to list, and the last line: 1
    // + 3 + 3 + 6 + 1 = 14.
    ASSERT_EQ(lines.size(), 14u) << table;
    // The RSS is the sum of the parts on the detail line: 1990000 + 1500 + 16 = 1991516 kB. The
    // kind is known even without the head, while the asking process is not and shows as question
    // marks.
    EXPECT_EQ(lines[1],
              "2026-12-25T10:50:50Z machine   -                        2101 stress uid 1000         "
              "1991516 pt 3960     +200  ? ?                    -");
    EXPECT_EQ(lines[2], "    anon 1990000 kB, file 1500 kB, shmem 16 kB, page tables 3960 kB; Out of "
                        "memory");
    EXPECT_EQ(lines[3], "    replay: none (only the kill line is in the log (its report's head was "
                        "rate-limited or is gone))");
    EXPECT_EQ(lines[4],
              "2026-12-25T10:38:20Z memcg     -                        17844 e2e_oom uid 0          "
              "64444 pt 180          +0  ? ?                    -");
    // The whole report keeps its one row, its kill line not listed again.
    EXPECT_EQ(lines[7],
              "2026-12-25T10:13:20Z memcg     /oom.slice/a             17800 e2e_oom uid 0          "
              "63200 pt 180          +0  e2e_oom 17801          -");
    EXPECT_EQ(lines[12], "    replay: same (the killed process has the highest badness)");
    // oom_kills_total is not set in this view, so the line carries no since-boot figure.
    EXPECT_EQ(lines[13], "the kernel log (/dev/kmsg) goes back to 2026-12-25T10:13:20Z: 3 OOM "
                         "kill(s) in it");
    // A kill line without its beginning counts as a kill, not as a partial report; three_kills()
    // shows the opposite case, a beginning without a kill line.
    EXPECT_EQ(table.find("partial"), std::string::npos) << table;

    std::string problem;
    std::map<std::string, std::string> f = json_fields(json_history(v, 10), problem);
    ASSERT_EQ(problem, "");
    const std::pair<const char *, const char *> keys[] = {
        {"kills_in_log", "3"},       {"partial_reports", "0"},
        {"k1.pid", "17844"},         {"k1.comm", "\"e2e_oom\""},
        {"k1.kind", "\"memcg\""},    {"k1.domain", "null"},
        {"k1.task_memcg", "null"},   {"k1.asked_by", "null"},
        {"k1.group", "null"},        {"k1.memcg_limit_kb", "null"},
        {"k1.reaped", "true"},       {"k1.uid", "0"},
        {"k1.rss_kb", "64444"},      {"k1.oom_score_adj", "0"},
        {"k1.time", "\"2026-12-25T10:38:20Z\""}, {"k0.kind", "\"machine\""},
        {"k2.domain", "\"/oom.slice/a\""},
    };
    for (const auto &[key, value] : keys)
        EXPECT_EQ(f[key], value) << key;
    // What the table words as "replay: none" is a null result in the JSON, so a reader can tell
    // "could not be replayed" from "same" and "differs".
    EXPECT_NE(f["k1.replay"].find(R"("result": null)"), std::string::npos) << f["k1.replay"];
    EXPECT_NE(f["k2.replay"].find(R"("result": "same")"), std::string::npos) << f["k2.replay"];
    EXPECT_NE(f["k2.asked_by"].find(R"("pid": 17801)"), std::string::npos) << f["k2.asked_by"];
}

TEST(History, PrometheusKillFigures)
{
    HistoryView v = three_kills();
    std::vector<LastOomKill> last = last_kill_per_domain(v);
    // One entry per domain, in the order the domains first appear in kills, so the machine-wide
    // kill comes first, under the domain "-".
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0].domain, "-");
    EXPECT_EQ(last[0].kind, OomKind::machine);
    EXPECT_EQ(last[1].domain, "/box");
    EXPECT_DOUBLE_EQ(last[0].timestamp_seconds, 1798113600.0 + 100.000026);
    // A second kill in a domain moves its time forward only.
    v.history.kills.push_back(v.history.kills[0]);
    // The copy is last in the list but only 50 µs after boot, earlier than the first kill at
    // 100.000026 s. The figure must keep the greatest time, not the last one met.
    v.history.kills.back().usec = 50;
    EXPECT_DOUBLE_EQ(last_kill_per_domain(v)[0].timestamp_seconds, 1798113600.0 + 100.000026);

    // The scan passed below is empty, so the kill figures in the text come from this context
    // alone.
    OutputContext ctx;
    ctx.oom_kills_total = 5;
    ctx.last_kills = last;
    std::string text = prometheus_metrics(RankedScan{}, {}, ctx);
    EXPECT_NE(text.find("# TYPE killrank_oom_kills_total counter\nkillrank_oom_kills_total 5\n"),
              std::string::npos)
        << text;
    // The times must be written out in full to the microsecond; a shorter float format would round
    // ten-digit seconds. The second is 1798113600 + 7000.000022.
    EXPECT_NE(text.find("# TYPE killrank_last_oom_kill_timestamp_seconds gauge\n"
                        "killrank_last_oom_kill_timestamp_seconds{domain=\"-\",kind=\"machine\"} "
                        "1798113700.000026\n"
                        "killrank_last_oom_kill_timestamp_seconds{domain=\"/box\",kind=\"memcg\"} "
                        "1798120600.000022\n"),
              std::string::npos)
        << text;
    // Unread figures: the families without samples.
    std::string none = prometheus_metrics(RankedScan{}, {}, OutputContext{});
    // The leading newline and the trailing space or brace match a sample line but not the # TYPE
    // line, where the name follows other words.
    EXPECT_EQ(none.find("\nkillrank_oom_kills_total "), std::string::npos);
    EXPECT_EQ(none.find("\nkillrank_last_oom_kill_timestamp_seconds{"), std::string::npos);
}

TEST(History, IsoTimes)
{
    EXPECT_EQ(iso_utc(0), "1970-01-01T00:00:00Z");
    // The fraction is cut off, not rounded: 0.999999 s past 15:54:44 still prints as 44. A
    // negative time has no date and gives a question mark.
    EXPECT_EQ(iso_utc(1798127684999999), "2026-12-24T15:54:44Z");
    EXPECT_EQ(iso_utc(-1), "?");
}

TEST(History, ConsoleWords)
{
    // The message puts --history first wherever it stands among the words, as the --selftest case
    // shows. With =1 attached it is an unknown option, since it takes no value.
    const struct {
        std::vector<std::string> words;
        int code;
        const char *err;
    } cases[] = {
        {{"--history", "--cgroups"}, 2, "killrank: error: --history cannot be combined with --cgroups"},
        {{"--history", "--cgroup", "/x"}, 2, "killrank: error: --history cannot be combined with --cgroup"},
        {{"--selftest", "--history"}, 2, "killrank: error: --history cannot be combined with --selftest"},
        {{"--history", "--prometheus", "f.prom"}, 2,
         "killrank: error: --history cannot be combined with --prometheus"},
        {{"--history=1"}, 2, "killrank: unknown option --history=1"},
    };
    for (const auto &c : cases) {
        ConsoleRun run = run_console(c.words);
        EXPECT_EQ(run.exit_code, c.code) << c.err;
        // Exactly one message per refusal, and ASSERT stops the test before err[0] could be read
        // from an empty list.
        ASSERT_EQ(run.err.size(), 1u) << c.err;
        EXPECT_EQ(run.err[0], c.err);
        EXPECT_EQ(run.out, "");
    }
    ConsoleRun help = run_console({"--help"});
    EXPECT_NE(help.out.find("\nwhat already died:\n  --history "), std::string::npos) << help.out;
}
