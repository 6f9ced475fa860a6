// The window's scan thread without a window: requests folded into the scan
// that runs, other words kept as the one pending job, results handed over
// through the pipe, and the status a scan leaves. Runs under ThreadSanitizer
// too (make tsan).
#include <gtest/gtest.h>

#include <algorithm>
#include <poll.h>
#include <string>

#include "gui/live_scan.h"
#include "report/console.h"
#include "tests/ranking/fake_proc.h"

namespace {

// A tree big enough that a scan of it is still running when the next
// request comes a few microseconds later. The scores differ: equal ones would
// have their ages read from stat files this tree lacks.
struct BusyProc : FakeProc {
    explicit BusyProc(int count)
    {
        for (int i = 1; i <= count; i++)
            add(std::to_string(i), "p\n", (std::to_string(i) + "\n").c_str(),
                "0\n", "Name:\tp\nUmask:\t0022\nVmRSS:\t  100 kB\nThreads:\t1\n");
    }
};

ScanJob job(std::vector<std::string> words, bool echo = false)
{
    ScanJob j;
    j.words = std::move(words);
    j.echo = echo;
    return j;
}

TEST(LiveScan, ARequestWhileOneRunsIsFoldedOrWaitsAsTheOnePendingJob)
{
    BusyProc proc(2000);
    set_console_proc_root(proc.root);
    set_kernel_scale_override(0);
    LiveScan scan;
    std::string error;
    EXPECT_EQ(scan_wake_fd(scan), -1);
    ASSERT_TRUE(request_scan(scan, job({"-n", "3"}), error)) << error;
    EXPECT_GE(scan_wake_fd(scan), 0);
    EXPECT_TRUE(scan_busy(scan));
    // The same words again: answered by the running scan, its echo kept.
    ASSERT_TRUE(request_scan(scan, job({"-n", "3"}, true), error));
    // Other words twice: only the latest waits.
    ASSERT_TRUE(request_scan(scan, job({"-n", "1"}), error));
    ASSERT_TRUE(request_scan(scan, job({"-n", "2"}), error));

    std::vector<ScanResult> results;
    ScanResult r;
    while (results.size() < 3 && wait_scan_result(scan, results.empty() ? 20 : 0.3, r))
        results.push_back(std::move(r));
    ASSERT_EQ(results.size(), 2u) << "one result for the folded requests, one for the pending";
    EXPECT_EQ(results[0].job.words, (std::vector<std::string>{"-n", "3"}));
    EXPECT_TRUE(results[0].job.echo) << "the folded request asked for an echo";
    EXPECT_EQ(results[1].job.words, (std::vector<std::string>{"-n", "2"}));
    EXPECT_FALSE(results[1].job.echo);
    EXPECT_EQ(std::count(results[1].run.out.begin(), results[1].run.out.end(), '\n'), 3)
        << results[1].run.out;
    for (const ScanResult &done : results) {
        EXPECT_EQ(done.run.exit_code, 0);
        EXPECT_EQ(done.seen.scanned, 2000);
        EXPECT_EQ(done.seen.unreadable, 0);
        EXPECT_GT(done.seconds, 0);
    }
    EXPECT_FALSE(scan_busy(scan));
    pollfd p{scan_wake_fd(scan), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the pipe is empty once the results are taken";
    stop_live_scan(scan);
    set_console_proc_root("/proc");
    set_kernel_scale_override(-1);
}

// A save asked for while a scan runs waits apart: scans asked for after it
// neither replace it nor overwrite its result, it runs before them, and a
// second save while one waits is refused.
TEST(LiveScan, ASaveWaitsApartAndRunsNextUnlessOneAlreadyWaits)
{
    BusyProc proc(2000);
    set_console_proc_root(proc.root);
    set_kernel_scale_override(0);
    const std::string dir = make_temp_dir();
    LiveScan scan;
    std::string error;
    ASSERT_TRUE(request_scan(scan, job({"-n", "3"}), error)) << error;
    ScanJob save = job({"-n", "2"});
    save.save = true;
    save.save_path = dir + "/top.json";
    ASSERT_TRUE(request_scan(scan, save, error)) << error;
    ScanJob again = save;
    again.save_path = dir + "/again.json";
    EXPECT_FALSE(request_scan(scan, again, error));
    EXPECT_EQ(error, "a save is already under way");
    ASSERT_TRUE(request_scan(scan, job({"-n", "1"}), error));
    ASSERT_TRUE(request_scan(scan, job({"-n", "1"}), error));

    std::vector<ScanResult> results;
    ScanResult r;
    while (results.size() < 4 && wait_scan_result(scan, results.empty() ? 20 : 0.5, r))
        results.push_back(std::move(r));
    std::vector<std::vector<std::string>> words;
    for (const ScanResult &done : results)
        words.push_back(done.job.save ? save_words(done.job) : done.job.words);
    // The first scan's result may be taken over by the next scan's before the
    // loop looks; the save's never is.
    EXPECT_TRUE(words.back() == (std::vector<std::string>{"-n", "1"}));
    auto saved = std::find_if(results.begin(), results.end(),
                              [](const ScanResult &x) { return x.job.save; });
    ASSERT_NE(saved, results.end());
    EXPECT_EQ(std::count_if(results.begin(), results.end(),
                            [](const ScanResult &x) { return x.job.save; }),
              1);
    EXPECT_EQ(save_words(saved->job), (std::vector<std::string>{"-n", "2", "--json"}));
    EXPECT_TRUE(saved->saved) << saved->save_error;
    EXPECT_EQ(read_file(dir + "/top.json"), saved->run.out);
    EXPECT_EQ(saved->run.out.rfind("{\"kernel_release\":", 0), 0u) << saved->run.out;
    EXPECT_FALSE(file_exists(dir + "/again.json"));

    // A Prometheus save is the console's own --prometheus=FILE, one word.
    ScanJob prom = job({"--why"});
    prom.save = true;
    prom.save_format = SaveFormat::prometheus;
    prom.save_path = "-x.prom";
    EXPECT_EQ(save_words(prom), (std::vector<std::string>{"--why", "--prometheus=-x.prom"}));
    stop_live_scan(scan);
    remove_tree(dir);
    set_console_proc_root("/proc");
    set_kernel_scale_override(-1);
}

TEST(LiveScan, AFailedRunComesBackWithItsErrorAndNoCounts)
{
    std::string missing = make_temp_dir();
    set_console_proc_root(missing + "/none");
    LiveScan scan;
    std::string error;
    ASSERT_TRUE(request_scan(scan, job({}), error));
    ScanResult r;
    ASSERT_TRUE(wait_scan_result(scan, 20, r));
    EXPECT_EQ(r.run.exit_code, 1);
    ASSERT_EQ(r.run.err.size(), 1u);
    EXPECT_EQ(r.run.err[0].rfind("killrank: ", 0), 0u) << r.run.err[0];
    EXPECT_FALSE(r.seen.run_error.empty());
    set_console_proc_root("/proc");
    remove_tree(missing);
}

TEST(LiveScan, StatusSaysWhatTheScanSaw)
{
    const struct {
        long long n;
        const char *grouped;
    } counts[] = {{0, "0"},       {999, "999"},         {1000, "1,000"},
                  {10214, "10,214"}, {1234567, "1,234,567"}, {-4500, "-4,500"}};
    for (const auto &c : counts)
        EXPECT_EQ(grouped_count(c.n), c.grouped) << c.n;

    ScanResult r;
    r.seen.scanned = 10214;
    r.seen.unreadable = 3;
    r.seconds = 0.414;
    struct tm at = {};
    at.tm_year = 126;
    at.tm_mon = 11;
    at.tm_mday = 24;
    at.tm_hour = 14;
    at.tm_min = 5;
    at.tm_sec = 10;
    at.tm_isdst = -1;
    r.finished = mktime(&at);
    r.seen.scale = ScoreScale::classic;
    EXPECT_EQ(scanned_status(r),
              "Scanned 10,214 processes at 14:05:10 in 0.41 s; 3 unreadable; scores 0-1000");
    r.seen.scale = ScoreScale::doubled;
    EXPECT_EQ(scanned_status(r),
              "Scanned 10,214 processes at 14:05:10 in 0.41 s; 3 unreadable; scores 0-2000");
}

} // namespace
