// The worker's schedule, its wait and the stop handler, in process. The
// whole worker with a window is tested by worker_driver_test.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "runtime/worker.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();

double time_wait(double seconds)
{
    auto start = std::chrono::steady_clock::now();
    wait_or_wake(seconds);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Installs a fresh self-pipe for one test and restores the globals after.
class WakePipeTest : public testing::Test {
protected:
    int fds[2] = {-1, -1};
    void SetUp() override
    {
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        wake_pipe[0] = fds[0];
        wake_pipe[1] = fds[1];
        stop_requested = 0;
    }
    void TearDown() override
    {
        wake_pipe[0] = wake_pipe[1] = -1;
        close(fds[0]);
        close(fds[1]);
        stop_requested = 0;
    }
};

TEST(WorkerScheduleTest, NextSampleIsOneIntervalOnButNeverABurstOrAStandstill)
{
    const struct {
        double next_sample, elapsed, interval, expected;
    } cases[] = {
        {0.5, 0.5, 0.5, 1.0},      // on time
        {0.5, 0.6, 0.5, 1.0},      // a little late: the schedule holds
        {1.0, 1.5, 0.5, 2.0},      // a whole interval late: restart from now
        {1.0, 3.7, 0.5, 4.2},      // stalled for several intervals: one row, then a full interval
        {0.0, 0.0, 1e-320, 0.001}, // tiny intervals still advance, by 1 ms
        {5.0, 5.0, 1e-20, 5.001},
        {0.0, 0.0, 3000000, 3000000},
        {0.0, 0.0, inf, inf},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(next_sample_after(c.next_sample, c.elapsed, c.interval), c.expected)
            << c.next_sample << " " << c.elapsed << " " << c.interval;
}

TEST(WorkerScheduleTest, WaitGoesToTheNearestDeadlineAndIsNeverBelowAMillisecond)
{
    const struct {
        bool screenshot, logging;
        double next_sample, elapsed, expected;
    } cases[] = {
        {true, false, 0, 0.3, 1.7},
        {true, true, 2.5, 1.2, 0.8},   // screenshot comes before the next sample
        {true, true, 2.0, 1.5, 0.5},   // sample due with the screenshot: the capture wins
        {true, true, 1.5, 1.2, 0.3},   // sample first
        {false, true, 1.5, 1.2, 0.3},
        {false, true, 0.1 + 0.2, 0.3, 0.001}, // 0.30000000000000004: a sub-microsecond remainder
        {false, false, 0, 12.0, 3600},
        {false, true, 1e19, 5.0, 1e19},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(worker_wait(c.screenshot, c.logging, c.next_sample, c.elapsed), c.expected,
                    1e-9)
            << c.screenshot << c.logging << " " << c.next_sample << " " << c.elapsed;
}

TEST(WaitOrWakeTest, WaitsForTheTimeGivenWithoutAPipe)
{
    ASSERT_EQ(wake_pipe[0], -1);
    double took = time_wait(0.08);
    EXPECT_GE(took, 0.08);
    EXPECT_LT(took, 0.3);
    // Nothing to wait for: back at once, whatever the value.
    for (double seconds : {0.0, -1.0, -inf, std::nan(""), 1e-320, 1e-9})
        EXPECT_LT(time_wait(seconds), 0.01) << seconds;
}

void ignore_signal(int) {}

TEST(WaitOrWakeTest, InterruptedPollResumesForTheTimeLeft)
{
    struct sigaction action = {}, old;
    action.sa_handler = ignore_signal; // no SA_RESTART: poll fails with EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    pthread_t waiter = pthread_self();
    std::thread interrupter([waiter] {
        for (int i = 0; i < 3; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            pthread_kill(waiter, SIGUSR1);
        }
    });
    double took = time_wait(0.25);
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 0.5);
}

TEST_F(WakePipeTest, ByteInThePipeEndsAnyWaitAtOnce)
{
    char byte = 1;
    ASSERT_EQ(write(fds[1], &byte, 1), 1);
    // Huge and infinite waits must neither overflow the deadline nor spin.
    for (double seconds : {3600.0, 3000000.0, 1e19, inf})
        EXPECT_LT(time_wait(seconds), 0.05) << seconds;
}

TEST_F(WakePipeTest, HugeWaitBlocksUntilWokenFromAnotherThread)
{
    for (double seconds : {3000000.0, 1e19, inf}) {
        std::thread waker([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            on_stop_signal(SIGTERM);
        });
        double took = time_wait(seconds);
        waker.join();
        EXPECT_GE(took, 0.09) << seconds;
        EXPECT_LT(took, 0.5) << seconds;
        char drain[16];
        while (read(fds[0], drain, sizeof drain) > 0) {
        }
    }
}

TEST_F(WakePipeTest, StopHandlerSetsTheFlagWritesOneByteAndKeepsErrno)
{
    errno = EDOM;
    on_stop_signal(SIGINT);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(stop_requested, 1);
    char bytes[4];
    ASSERT_EQ(read(fds[0], bytes, sizeof bytes), 1);
    EXPECT_EQ(bytes[0], 1);
    // A full pipe makes the handler's write fail; errno must survive that too.
    char fill[4096] = {};
    while (write(fds[1], fill, sizeof fill) > 0) {
    }
    while (write(fds[1], fill, 1) > 0) {
    }
    errno = EDOM;
    on_stop_signal(SIGTERM);
    EXPECT_EQ(errno, EDOM);
}

} // namespace
