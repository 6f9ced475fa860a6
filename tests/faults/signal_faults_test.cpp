// SIGTERM and SIGINT at each phase of the background worker, sent to the real
// killrank binary with its window open: while it waits for the next sample,
// while it samples every 2 ms, while it waits for the screenshot, while it
// captures the window, and twice at once. Each must end the process with
// status 0 within a few seconds (the main thread is still blocked in the
// event loop), leave a log of whole rows closed by exactly one shutdown row,
// and leave either a complete screenshot or none. Without the worker no
// handler exists and the signal's default action ends the process. SIGHUP
// makes a logging window reopen its log, as logrotate expects.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "tests/capture/png_decode.h"
#include "tests/e2e/e2e_util.h"
#include "tests/faults/fault_util.h"
#include "tests/x11/xvfb.h"

namespace {

struct TempDir {
    std::string path = make_temp_dir();
    ~TempDir() { remove_tree(path); }
};

struct Phase {
    const char *name;
    bool logging;
    const char *interval; // null: the default
    bool screenshot;
    int ready_samples;    // rows to wait for before the signal
    int extra_delay_ms;   // then this long
    int signals;
};

const Phase phases[] = {
    {"waiting for the next sample", true, nullptr, false, 1, 0, 1},
    {"sampling every 2 ms", true, "0.002", false, 50, 0, 1},
    {"waiting for the screenshot", true, nullptr, true, 1, 200, 1},
    {"capturing the window", true, "0.05", true, 1, 2100, 1},
    {"two signals at once", true, "0.01", false, 3, 0, 2},
};

void run_phase(const Phase &p, int signo, const std::string &dir)
{
    std::string log = dir + "/m.csv", shot = dir + "/shot.png";
    remove(log.c_str());
    remove(shot.c_str());
    std::vector<std::string> args = {"--logging", log};
    if (p.interval)
        args.insert(args.end(), {"--interval", p.interval});
    if (p.screenshot)
        args.insert(args.end(), {"--screenshot", shot});
    Child child;
    ASSERT_TRUE(spawn_window(child, args));
    ASSERT_TRUE(wait_until(child, [&] { return whole_samples(log) >= p.ready_samples; }, 10000))
        << child.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(p.extra_delay_ms));
    for (int i = 0; i < p.signals; i++)
        kill(child.pid, signo);
    auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_exit(child, 5000), 0) << child.err;
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));

    MetricsLogShape shape;
    std::string why;
    ASSERT_TRUE(parse_metrics_log(read_file(log), shape, why)) << why;
    EXPECT_EQ(shape.shutdowns, 1);
    EXPECT_GE(shape.samples, p.ready_samples);
    if (file_exists(shot)) {
        // The capture was already under way: it finishes whole.
        DecodedPng png;
        std::string error;
        EXPECT_TRUE(decode_png(shot, png, error)) << error;
        EXPECT_EQ(child.err, "screenshot written to " + shot + "\n");
    } else {
        EXPECT_EQ(child.err, "");
    }
}

} // namespace

TEST(SignalFaults, StopAtEveryPhaseOfTheWorker)
{
    TempDir dir;
    for (int signo : {SIGTERM, SIGINT}) {
        for (const Phase &p : phases) {
            SCOPED_TRACE(std::string(strsignal(signo)) + " " + p.name);
            run_phase(p, signo, dir.path);
        }
    }
}

TEST(SignalFaults, WithoutTheWorkerTheDefaultActionEndsTheProcess)
{
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) { // a plain window has no log to reopen
        SCOPED_TRACE(strsignal(signo));
        Child child;
        ASSERT_TRUE(spawn_window(child, {}));
        ASSERT_TRUE(wait_until(
            child, [&] { return child.out.find("postgres first to die") != std::string::npos; },
            10000));
        kill(child.pid, signo);
        EXPECT_EQ(wait_exit(child, 5000), 128 + signo);
    }
}

// logrotate's two ways with a logging window. Moved away and SIGHUP sent:
// the window goes on, the file at the path gets the header and the next
// rows, the moved file no rows after that. Copied and truncated in place:
// the header comes back before the next row. A stop then ends the new file
// with its shutdown row.
TEST(SignalFaults, HangupReopensTheLogAfterARotation)
{
    TempDir dir;
    const std::string log = dir.path + "/m.csv", rotated = dir.path + "/m.csv.1";
    Child child;
    ChildGuard guard{child};
    ASSERT_TRUE(spawn_window(child, {"--logging", log, "--interval", "0.02"}));
    ASSERT_TRUE(wait_until(child, [&] { return whole_samples(log) >= 2; }, 10000)) << child.err;

    ASSERT_EQ(rename(log.c_str(), rotated.c_str()), 0);
    kill(child.pid, SIGHUP);
    ASSERT_TRUE(wait_until(child, [&] { return whole_samples(log) >= 1; }, 10000)) << child.err;
    const std::string old_after_reopen = read_file(rotated);
    ASSERT_TRUE(wait_until(child, [&] { return whole_samples(log) >= 5; }, 10000)) << child.err;
    EXPECT_TRUE(alive(child));
    EXPECT_EQ(read_file(rotated), old_after_reopen);
    MetricsLogShape shape;
    std::string why;
    ASSERT_TRUE(parse_metrics_log(old_after_reopen, shape, why)) << why;
    EXPECT_GE(shape.samples, 2);
    EXPECT_EQ(shape.shutdowns, 0);

    // Under the writers' lock, so that the truncation cannot fall between
    // the window's look at the size and its row (copytruncate takes no lock
    // and may lose that one header; this test is about every other row).
    int fd = open(log.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    ASSERT_TRUE(wait_until(child, [&] { return whole_samples(log) >= 2; }, 10000))
        << read_file(log).substr(0, 200);
    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_exit(child, 5000), 0) << child.err;
    EXPECT_EQ(child.err, "");
    ASSERT_TRUE(parse_metrics_log(read_file(log), shape, why)) << why;
    EXPECT_TRUE(shape.ends_with_shutdown);
}

// Without any signal: a log deleted under the window is made again at its
// path by the next row, and one cut inside its header (under the writers'
// lock, as in the rotation above) gets its whole header back, so that a
// later run can still append to it.
TEST(SignalFaults, ALogDeletedOrCutUnderTheWindowIsRepairedByTheNextRow)
{
    TempDir dir;
    const std::string log = dir.path + "/m.csv";
    Child child;
    ChildGuard guard{child};
    ASSERT_TRUE(spawn_killrank(child, {"--logging", log, "--interval", "0.02"}));
    ASSERT_TRUE(wait_until(child, [&] { return whole_samples(log) >= 2; }, 10000)) << child.err;

    ASSERT_EQ(unlink(log.c_str()), 0);
    EXPECT_TRUE(wait_until(child, [&] { return whole_samples(log) >= 2; }, 10000))
        << "the rows went on into the deleted file";

    int fd = open(log.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(ftruncate(fd, 9), 0); // "timestamp"
    close(fd);
    EXPECT_TRUE(wait_until(child, [&] { return whole_samples(log) >= 2; }, 10000))
        << read_file(log).substr(0, 200);
    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_exit(child, 5000), 0) << child.err;
    EXPECT_EQ(child.err, "");
    MetricsLogShape shape;
    std::string why;
    ASSERT_TRUE(parse_metrics_log(read_file(log), shape, why)) << why;
    EXPECT_TRUE(shape.ends_with_shutdown);
}
