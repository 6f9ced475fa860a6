// The program under load. A scan while thousands of processes start and
// exit around it (with names full of control bytes) must give a well-formed
// table every time; and the window must keep answering clicks and the close
// request while the worker writes a metrics row every millisecond.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "report/console.h"
#include "tests/e2e/e2e_util.h"
#include "tests/faults/fault_util.h"
#include "tests/x11/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Forks short-lived processes until `count` have been started and the
// scanning side has closed `stop_fd`'s other end (or `seconds` have passed);
// exits with the number started, in thousands (so that it fits an exit
// status). Waiting for the scanner keeps the test about what it checks, scans
// during the churn, however slow a loaded machine makes either side.
[[noreturn]] void churn(long count, double seconds, int stop_fd)
{
    static const char *const names[] = {"a\nb", "\x1b[31mred", "tab\there", "\xc3\xa9t\xc3\xa9",
                                        "", "x y z", "0123456789abcde"};
    signal(SIGCHLD, SIG_DFL);
    Clock::time_point end =
        Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    long started = 0;
    bool stop = false;
    while (!(stop && started >= count) && Clock::now() < end) {
        for (int i = 0; i < 20; i++) {
            pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_NAME, names[(started + i) % 7]);
                if ((started + i) % 3 == 0)
                    usleep(2000);
                _exit(0);
            }
            if (pid > 0)
                started++;
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        char byte;
        stop = stop || read(stop_fd, &byte, 1) == 0; // end of file: the scanner has enough
    }
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    _exit(static_cast<int>(std::min<long>(started / 1000, 255)));
}

const char *const labels[] = {"FIRST TO DIE", "high", "medium", "low"};

// One table row as report_ranking prints it: "%-6d %-20.20s %5d %+6d %10ld  %s".
bool well_formed_row(const std::string &line, bool doubled, int &score, std::string &why)
{
    why = "row '" + line + "'";
    for (unsigned char c : line)
        if (c < 0x20 || c > 0x7e)
            return false;
    char *end = nullptr;
    long pid = strtol(line.c_str(), &end, 10);
    if (pid <= 0 || end == line.c_str())
        return false;
    size_t name_at = static_cast<size_t>(std::max<long>(end - line.c_str(), 6)) + 1;
    if (line.size() < name_at + 21 || line[name_at - 1] != ' ' || line[name_at + 20] != ' ')
        return false;
    int adj = 0;
    long rss = 0;
    char label[32] = {0};
    int n = sscanf(line.c_str() + name_at + 20, "%d %d %ld  %31[^\n]", &score, &adj, &rss, label);
    if (n != 4 || adj < -1000 || adj > 1000 || rss < 0)
        return false;
    return strcmp(label, risk_label(classic_oom_score(score, doubled))) == 0;
}

} // namespace

TEST(LoadFaults, ScanWhileThousandsOfProcessesComeAndGo)
{
    int stop_pipe[2];
    ASSERT_EQ(pipe2(stop_pipe, O_NONBLOCK | O_CLOEXEC), 0);
    pid_t churner = fork();
    if (churner == 0) {
        close(stop_pipe[1]);
        churn(5000, 60.0, stop_pipe[0]);
    }
    close(stop_pipe[0]);
    ASSERT_GT(churner, 0);
    bool doubled = kernel_uses_doubled_scale();
    int scans = 0, status = 0;
    // Scan for as long as the churn goes on.
    while (waitpid(churner, &status, WNOHANG) == 0) {
        ConsoleRun run = run_console({"-n", "1000000"});
        ASSERT_EQ(run.exit_code, 0);
        ASSERT_TRUE(run.err.empty());
        std::vector<std::string> lines = split_lines(run.out);
        ASSERT_GE(lines.size(), 2u);
        int previous = INT32_MAX;
        for (size_t i = 1; i < lines.size(); i++) {
            int score = 0;
            std::string why;
            ASSERT_TRUE(well_formed_row(lines[i], doubled, score, why)) << why;
            ASSERT_LE(score, previous) << "rows out of order at " << lines[i];
            previous = score;
        }
        if (++scans == 10)
            close(stop_pipe[1]);
    }
    if (scans < 10)
        close(stop_pipe[1]);
    ASSERT_TRUE(WIFEXITED(status));
    // The churn goes on until the ten scans are made: on a loaded machine
    // (slower scans) it starts more than 5,000, which is as good.
    EXPECT_GE(WEXITSTATUS(status), 5) << "fewer than 5000 processes in 60 seconds";
    EXPECT_GE(scans, 10);
}

TEST(LoadFaults, WindowAnswersWhileTheWorkerSamplesEveryMillisecond)
{
    std::string dir = make_temp_dir();
    std::string log = dir + "/busy.csv";
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Child child;
    ASSERT_TRUE(spawn_window(child, {"--logging", log, "--interval", "0.001"}));
    Window w = find_window(display, "killrank - util_quadra", 10000);
    ASSERT_NE(w, 0u);
    auto tables = [&child] {
        int n = 0;
        for (size_t at = 0; (at = child.out.find("PID    COMMAND", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    ASSERT_TRUE(wait_until(child, [&] { return tables() == 1; }, 10000));
    // The worker is busy before the first click and all through the clicks.
    ASSERT_TRUE(wait_until(child, [&] { return whole_samples(log) >= 50; }, 10000));
    for (int i = 0; i < 3; i++) {
        click(display, w, example_button_x, button_row_y);
        EXPECT_TRUE(wait_until(child, [&] { return tables() == 2 + i; }, 5000))
            << "no answer to a click";
    }
    click(display, w, scan_button_x, button_row_y);
    EXPECT_TRUE(wait_until(child, [&] { return tables() == 5; }, 5000)) << "no scan";
    send_protocol_message(display, w, XInternAtom(display, "WM_DELETE_WINDOW", False));
    EXPECT_EQ(wait_exit(child, 5000), 0) << child.err;
    XCloseDisplay(display);

    MetricsLogShape shape;
    std::string why;
    EXPECT_TRUE(parse_metrics_log(read_file(log), shape, why)) << why;
    EXPECT_GE(shape.samples, 50);
    EXPECT_TRUE(shape.ends_with_shutdown);
    remove_tree(dir);
}
