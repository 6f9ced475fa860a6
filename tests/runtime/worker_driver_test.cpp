// The background worker with a real window: worker_driver runs as a child
// process on the test's Xvfb, and the tests watch its exit status, its
// standard error, the metrics log as rows arrive, and the screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/capture/png_decode.h"
#include "tests/x11/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

// ThreadSanitizer holds a signal back until the receiving thread next enters
// an intercepted call, about a second for a thread blocked in poll.
#if defined(__SANITIZE_THREAD__)
const double stop_latency_limit = 1.5;
#else
const double stop_latency_limit = 0.1;
#endif

const std::string header = "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb";
const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";
const std::regex sample_row(stamp + ",killrank,sample,-?[0-9]+,-?[0-9]+,-?[0-9]+");
const std::regex shutdown_row(stamp + ",killrank,shutdown,,,");

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::istringstream in(read_text(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

struct Driver {
    pid_t pid = -1;
    Clock::time_point started;
    std::string err_path;
    int status = -1;
    double ran = 0;      // seconds from spawn to exit
    double cpu = 0;      // user + system seconds of the child
    Clock::time_point ended;

    void spawn(const std::vector<std::string> &args, const std::string &dir)
    {
        err_path = dir + "/stderr.txt";
        started = Clock::now();
        pid = fork();
        if (pid == 0) {
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            std::vector<char *> argv = {const_cast<char *>(WORKER_DRIVER_BIN)};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    // Waits up to `limit` seconds; a driver still running then is killed.
    bool finish(double limit = 15)
    {
        while (seconds(Clock::now() - started) < limit) {
            struct rusage usage;
            pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid) {
                ended = Clock::now();
                ran = seconds(ended - started);
                cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                      usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }

    int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    std::string err() const { return read_text(err_path); }
};

bool has_exited(pid_t pid)
{
    siginfo_t info = {};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Watches a growing log and notes when each line arrived.
struct LineClock {
    std::string path;
    std::vector<double> arrivals; // seconds after `origin`
    Clock::time_point origin;

    // Until the log has `lines` lines, the driver has ended, or `limit` passed.
    void poll_until(const Driver &driver, size_t lines, double limit)
    {
        bool ended = false;
        while (!ended && arrivals.size() < lines && seconds(Clock::now() - origin) < limit) {
            ended = has_exited(driver.pid); // one more read after the end
            size_t now = read_lines(path).size();
            double at = seconds(Clock::now() - origin);
            while (arrivals.size() < now)
                arrivals.push_back(at);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

class WorkerDriverTest : public testing::Test {
protected:
    std::string dir = make_temp_dir();
    void TearDown() override { remove_tree(dir); }
};

TEST_F(WorkerDriverTest, ScreenshotTwoSecondsAfterStartThenExitZero)
{
    // The picture is the frame: whole also for a window never mapped, and
    // taken at a later look when the frame comes after the first.
    const struct {
        const char *name;
        std::vector<std::string> extra;
        double at_least; // seconds from spawn
    } cases[] = {
        {"default verbosity", {}, 2.0},
        {"quiet", {"--quiet"}, 2.0},
        {"never mapped", {"--unmapped"}, 2.0},
        {"frame after the first look", {"--frame-after-ms", "2050"}, 2.05},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bool quiet = c.extra.size() == 1 && c.extra[0] == "--quiet";
        std::string shot = dir + "/shots/window.png";
        std::vector<std::string> args = {"--screenshot", shot, "--pixel", "3366cc"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Driver driver;
        driver.spawn(args, dir);
        ASSERT_TRUE(driver.finish());
        EXPECT_EQ(driver.exit_code(), 0);
        EXPECT_EQ(driver.err(), quiet ? "" : "screenshot written to " + shot + "\n");
        EXPECT_GE(driver.ran, c.at_least);
        EXPECT_LT(driver.ran, 4.0);
        DecodedPng image;
        std::string error;
        ASSERT_TRUE(decode_png(shot, image, error)) << error;
        EXPECT_EQ(image.width, 240u);
        EXPECT_EQ(image.height, 180u);
        int wrong = 0;
        for (size_t i = 0; i < image.rgb.size(); i += 3)
            wrong += (image.rgb[i] << 16 | image.rgb[i + 1] << 8 | image.rgb[i + 2]) != 0x3366CC;
        EXPECT_EQ(wrong, 0);
        remove(shot.c_str());
    }
}

TEST_F(WorkerDriverTest, SamplesEveryHalfSecondUntilTheScreenshotTakesOver)
{
    std::string log = dir + "/m.csv", shot = dir + "/s.png";
    Driver driver;
    driver.spawn({"--screenshot", shot, "--logging", log, "--interval", "0.5"}, dir);
    LineClock clock{log, {}, driver.started};
    clock.poll_until(driver, 7, 8.0); // header, 4 samples, shutdown; a 5th sample would be line 7
    ASSERT_TRUE(driver.finish());
    EXPECT_EQ(driver.exit_code(), 0);
    EXPECT_EQ(driver.err(), "screenshot written to " + shot + "\n");
    std::vector<std::string> lines = read_lines(log);
    ASSERT_EQ(lines.size(), 6u) << read_text(log);
    EXPECT_EQ(lines[0], header);
    for (int i = 1; i <= 4; i++)
        EXPECT_TRUE(std::regex_match(lines[i], sample_row)) << lines[i];
    EXPECT_TRUE(std::regex_match(lines[5], shutdown_row)) << lines[5];
    ASSERT_GE(clock.arrivals.size(), 6u);
    // The first sample comes with the header; the others half a second apart.
    double first = clock.arrivals[1];
    EXPECT_LT(clock.arrivals[1] - clock.arrivals[0], 0.05);
    for (int i = 2; i <= 4; i++)
        EXPECT_NEAR(clock.arrivals[i] - first, 0.5 * (i - 1), 0.15) << "sample " << i;
    EXPECT_GE(clock.arrivals[5] - first, 1.95); // the shutdown row after the capture at 2 s
    EXPECT_TRUE(exists(shot));
}

TEST_F(WorkerDriverTest, StopSignalDuringAWaitWritesTheShutdownRowAndExitsZero)
{
    const struct {
        int signo;
        const char *interval; // long waits, including ones beyond any poll time-out
    } cases[] = {
        {SIGTERM, "1000"},
        {SIGINT, "3000000"},
        {SIGTERM, "1e19"},
        {SIGINT, "inf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signo)) + " interval " + c.interval);
        std::string log = dir + "/stop.csv";
        remove(log.c_str());
        Driver driver;
        driver.spawn({"--logging", log, "--interval", c.interval}, dir);
        LineClock clock{log, {}, driver.started};
        clock.poll_until(driver, 2, 5.0);
        ASSERT_EQ(clock.arrivals.size(), 2u) << "no first sample";
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the worker is in its wait
        Clock::time_point sent = Clock::now();
        kill(driver.pid, c.signo);
        ASSERT_TRUE(driver.finish());
        EXPECT_EQ(driver.exit_code(), 0);
        EXPECT_LT(seconds(driver.ended - sent), stop_latency_limit);
        EXPECT_LT(driver.cpu, 0.25); // the wait blocked: no busy polling
        EXPECT_EQ(driver.err(), "");
        std::vector<std::string> lines = read_lines(log);
        ASSERT_EQ(lines.size(), 3u) << read_text(log);
        EXPECT_TRUE(std::regex_match(lines[1], sample_row));
        EXPECT_TRUE(std::regex_match(lines[2], shutdown_row));
    }
}

TEST_F(WorkerDriverTest, TinyIntervalsSampleAtMostOncePerMillisecond)
{
    for (const char *interval : {"1e-20", "1e-320"}) {
        SCOPED_TRACE(interval);
        std::string log = dir + "/tiny.csv";
        remove(log.c_str());
        Driver driver;
        driver.spawn({"--logging", log, "--interval", interval}, dir);
        LineClock clock{log, {}, driver.started};
        clock.poll_until(driver, 2, 5.0);
        ASSERT_GE(clock.arrivals.size(), 2u);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(driver.pid, SIGTERM);
        ASSERT_TRUE(driver.finish());
        EXPECT_EQ(driver.exit_code(), 0);
        std::vector<std::string> lines = read_lines(log);
        size_t samples = lines.size() - 2;
        EXPECT_GE(samples, 50u);
        EXPECT_LE(double(samples), driver.ran * 1000); // the worker ran for less than that
        EXPECT_TRUE(std::regex_match(lines.back(), shutdown_row));
    }
}

TEST_F(WorkerDriverTest, ClosingTheWindowEndsTheLogOnceWhileTheWorkerLives)
{
    std::string log = dir + "/closed.csv";
    Driver driver;
    driver.spawn({"--logging", log, "--interval", "0.05", "--exit-after-ms", "600"}, dir);
    ASSERT_TRUE(driver.finish());
    EXPECT_EQ(driver.exit_code(), 0);
    EXPECT_EQ(driver.err(), "");
    std::vector<std::string> lines = read_lines(log);
    ASSERT_GE(lines.size(), 5u) << read_text(log);
    EXPECT_EQ(lines[0], header);
    for (size_t i = 1; i + 1 < lines.size(); i++)
        EXPECT_TRUE(std::regex_match(lines[i], sample_row)) << lines[i];
    EXPECT_TRUE(std::regex_match(lines.back(), shutdown_row));
}

TEST_F(WorkerDriverTest, FailedCapturesExitOneWithTheReasonAndNoFile)
{
    const struct {
        const char *name;
        std::vector<std::string> extra;
        std::string shot;  // empty: a file in the test directory
        std::string error;
        double at_least;   // seconds from spawn
    } cases[] = {
        // Three looks 300 ms apart, none finding a frame.
        {"never drawn", {"--no-frame"}, "", "screenshot is solid black after retries", 2.6},
        {"disk full", {}, "/dev/full", "cannot write screenshot /dev/full", 2.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string shot = c.shot.empty() ? dir + "/failed.png" : c.shot;
        std::string log = dir + "/failed.csv";
        remove(log.c_str());
        std::vector<std::string> args = {"--screenshot", shot, "--logging", log};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Driver driver;
        driver.spawn(args, dir);
        ASSERT_TRUE(driver.finish());
        EXPECT_EQ(driver.exit_code(), 1);
        EXPECT_EQ(driver.err(), "error: " + c.error + "\n");
        EXPECT_GE(driver.ran, c.at_least);
        if (c.shot.empty()) {
            EXPECT_FALSE(exists(shot));
        }
        std::vector<std::string> lines = read_lines(log);
        ASSERT_EQ(lines.size(), 3u) << read_text(log); // header, first sample, shutdown
        EXPECT_TRUE(std::regex_match(lines[2], shutdown_row));
    }
}

TEST_F(WorkerDriverTest, UnmappedWindowsAreCapturedWhileTheLoopWaitsEveryTime)
{
    // The main thread waits in XNextEvent on the connection the capture
    // shares. A window's read would be refused here; the frame's never is.
    // Several runs at once, since what goes wrong on a shared connection
    // depends on timing.
    std::vector<Driver> drivers(6);
    for (size_t i = 0; i < drivers.size(); i++) {
        std::string sub = dir + "/run" + std::to_string(i);
        mkdir(sub.c_str(), 0755);
        drivers[i].spawn({"--screenshot", sub + "/s.png", "--unmapped", "--quiet"}, sub);
    }
    for (size_t i = 0; i < drivers.size(); i++) {
        ASSERT_TRUE(drivers[i].finish());
        EXPECT_EQ(drivers[i].exit_code(), 0);
        EXPECT_EQ(drivers[i].err(), "");
        DecodedPng image;
        std::string error;
        ASSERT_TRUE(decode_png(dir + "/run" + std::to_string(i) + "/s.png", image, error)) << error;
        EXPECT_EQ(image.rgb[0] << 16 | image.rgb[1] << 8 | image.rgb[2], 0x3366CC);
    }
}

TEST_F(WorkerDriverTest, LogThatCannotBeUsedEndsWithStatusTwoAndTouchesNothing)
{
    std::string foreign = dir + "/foreign.csv";
    std::ofstream(foreign) << "timestamp,pid,comm\n1,2,3\n";
    const struct {
        std::string path, error;
    } cases[] = {
        {foreign, "error: logging file " + foreign +
                      " exists with different header 'timestamp,pid,comm', expected '" + header +
                      "'; refusing to append/truncate\n"},
        {dir, "error: cannot open logging file " + dir + ": Is a directory\n"},
    };
    for (const auto &c : cases) {
        std::string shot = dir + "/never.png";
        Driver driver;
        driver.spawn({"--logging", c.path, "--screenshot", shot}, dir);
        ASSERT_TRUE(driver.finish());
        EXPECT_EQ(driver.exit_code(), 2);
        EXPECT_EQ(driver.err(), c.error);
        EXPECT_LT(driver.ran, 1.5); // before any worker started
        EXPECT_FALSE(exists(shot));
    }
    EXPECT_EQ(read_text(foreign), "timestamp,pid,comm\n1,2,3\n");
}

TEST_F(WorkerDriverTest, WorkerThatCannotStartLeavesTheDefaultSignalActions)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit starves the sanitizer's own mappings";
#endif
    const std::string message =
        "error: cannot start the background worker: Resource temporarily unavailable\n";
    std::string shot = dir + "/never.png", log = dir + "/nothread.csv";
    // A screenshot that can never be taken ends the run as a failure.
    Driver screenshot;
    screenshot.spawn({"--screenshot", shot, "--starve-thread"}, dir);
    ASSERT_TRUE(screenshot.finish());
    EXPECT_EQ(screenshot.exit_code(), 1);
    EXPECT_EQ(screenshot.err(), message);
    EXPECT_FALSE(exists(shot));
    // Logging alone: the window stays, and SIGTERM ends it the default way
    // instead of setting a flag nobody reads.
    Driver logging;
    logging.spawn({"--logging", log, "--starve-thread"}, dir);
    for (int i = 0; i < 500 && logging.err() != message; i++) // told after the handlers went
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(logging.pid, SIGTERM);
    ASSERT_TRUE(logging.finish());
    EXPECT_TRUE(WIFSIGNALED(logging.status));
    EXPECT_EQ(WTERMSIG(logging.status), SIGTERM);
    EXPECT_EQ(logging.err(), message);
    EXPECT_EQ(read_text(log), header + "\n");
}

TEST_F(WorkerDriverTest, WithoutLoggingOrScreenshotSigintKeepsItsDefaultAction)
{
    Driver driver;
    driver.spawn({}, dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    kill(driver.pid, SIGINT);
    ASSERT_TRUE(driver.finish());
    EXPECT_TRUE(WIFSIGNALED(driver.status));
    EXPECT_EQ(WTERMSIG(driver.status), SIGINT);
}

} // namespace
