// The kernel and earlyoom as the judges of --headroom. A process in a
// memory cgroup made for the test grows at a steady rate until the kernel
// kills it: the ETA of `--headroom --watch 1` must come within 25 % of the
// moment it did, and ROOM must match the cgroup's files. earlyoom (Debian's)
// runs with --dryrun only, so it never kills here: with thresholds chosen so
// that it acts on this machine's figures, the process it reports it would
// kill must be killrank's earlyoom VICTIM; with a threshold below them,
// killrank's ROOM must match the distance earlyoom itself reports.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ranking/user_killers.h"
#include "tests/report/actor_json.h"
#include "tests/vm/vm_rig.h"
#include "tests/e2e/e2e_util.h"
#include "tests/e2e/test_cgroup.h"
#include "tests/x11/xvfb.h"

namespace {

const long long mib = 1 << 20;

double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string headroom_json_once()
{
    Child child;
    if (!spawn_killrank(child, {"--headroom", "--json", "-n", "1000"}, {{"DISPLAY", "", true}}))
        return "";
    int code = wait_exit(child, 30000);
    return code == 0 ? child.out : "";
}

// A child in `cg` that grows by `step_mib` every `period_ms` until killed.
pid_t start_grower(TestCgroup &cg, int step_mib, int period_ms)
{
    pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0)
            cg.children.push_back(pid);
        return pid;
    }
    if (!write_text(cg.dir + "/cgroup.procs", std::to_string(getpid())))
        _exit(3);
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        char *p = static_cast<char *>(malloc(static_cast<size_t>(step_mib) << 20));
        if (!p)
            _exit(5);
        memset(p, 0x5a, static_cast<size_t>(step_mib) << 20);
        next.tv_nsec += period_ms * 1000000L;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

// A child named `name` holding `mib` MiB with oom_score_adj 1000, once ready.
pid_t start_named(const std::string &name, int mib_held, std::vector<pid_t> &children)
{
    int ready = -1;
    pid_t pid = start_holding("", name, mib_held, 1000, ready);
    if (pid > 0)
        children.push_back(pid);
    return pid > 0 && became_ready(ready, 20000) ? pid : -1;
}

struct Children {
    std::vector<pid_t> pids;
    ~Children()
    {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

TEST(HeadroomJudge, RoomMatchesTheCgroupFiles)
{
    const long long limit = 160 * mib;
    TestCgroup cg;
    std::string refused = make_cgroup(cg, limit);
    if (!refused.empty())
        GTEST_SKIP() << refused;
    int ready = -1;
    ASSERT_GT(start_in_cgroup(cg, 20, std::max(read_int("/proc/self/oom_score_adj"), 0), ready), 0);
    ASSERT_TRUE(became_ready(ready, 20000));
    long long before = atoll(read_file(cg.usage_file()).c_str());
    std::string json = headroom_json_once();
    long long after = atoll(read_file(cg.usage_file()).c_str());
    std::string row = actor_object(json, "\"scope\":\"" + cg.path + "\"");
    ASSERT_FALSE(row.empty()) << json;
    EXPECT_NE(row.find("\"condition\":\"limit 160 MiB\""), std::string::npos) << row;
    double room = json_number(row, "room_bytes");
    EXPECT_LE(room, static_cast<double>(limit - std::min(before, after))) << row;
    EXPECT_GE(room, static_cast<double>(limit - std::max(before, after))) << row;
    EXPECT_TRUE(std::isnan(json_number(row, "eta_seconds"))) << "a single run has no ETA";
    EXPECT_NE(row.find("\"pressure\":null"), std::string::npos) << "v1 has no memory.pressure";
}

TEST(HeadroomJudge, WatchEtaMeetsTheKernelsKill)
{
    const long long limit = 160 * mib;
    TestCgroup cg;
    std::string refused = make_cgroup(cg, limit);
    if (!refused.empty())
        GTEST_SKIP() << refused;
    // 16 MiB/s: about ten seconds to the limit, ten samples at one a second.
    pid_t grower = start_grower(cg, 4, 250);
    ASSERT_GT(grower, 0);
    Child watch;
    ChildGuard guard{watch};
    ASSERT_TRUE(spawn_killrank(watch, {"--headroom", "--json", "--watch=1", "-n", "1000"},
                               {{"DISPLAY", "", true}}));

    struct Sample {
        double at, eta, room;
    };
    std::vector<Sample> samples;
    size_t parsed = 0;
    double killed_at = -1;
    int status = 0;
    for (double end = now_seconds() + 40; now_seconds() < end && killed_at < 0;) {
        pump(watch, 50);
        size_t nl;
        while ((nl = watch.out.find('\n', parsed)) != std::string::npos) {
            std::string line = watch.out.substr(parsed, nl - parsed);
            parsed = nl + 1;
            std::string row = actor_object(line, "\"scope\":\"" + cg.path + "\"");
            if (!row.empty())
                samples.push_back({now_seconds(), json_number(row, "eta_seconds"),
                                   json_number(row, "room_bytes")});
        }
        if (waitpid(grower, &status, WNOHANG) == grower)
            killed_at = now_seconds();
    }
    ASSERT_GT(killed_at, 0) << "the kernel killed no one within 40 s";
    cg.children.clear();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_GE(samples.size(), 4u) << watch.out << watch.err;
    EXPECT_TRUE(std::isnan(samples[0].eta)) << "no ETA from one sample";
    int judged = 0;
    for (const Sample &s : samples) {
        double left = killed_at - s.at;
        if (std::isnan(s.eta) || left < 2)
            continue;
        judged++;
        EXPECT_NEAR(s.eta, left, 0.25 * left)
            << "room " << s.room << " B, " << left << " s before the kill";
        printf("ETA %.2f s, the kill came %.2f s later (%.0f %% off)\n", s.eta, left,
               100 * std::fabs(s.eta - left) / left);
    }
    EXPECT_GE(judged, 2);
    // Ctrl+C ends the watch with status 0.
    kill(watch.pid, SIGINT);
    EXPECT_EQ(wait_exit(watch, 10000), 0);
}

TEST(HeadroomJudge, EarlyoomDryRunNamesKillranksVictim)
{
    std::string earlyoom = find_earlyoom();
    if (earlyoom.empty())
        GTEST_SKIP() << "no earlyoom (scripts/deps.sh test unpacks Debian's earlyoom into the VM "
                        "tests' cache)";
    Children held;
    std::string tag = std::to_string(getpid() % 100000);
    pid_t a = start_named("hr-a-" + tag, 64, held.pids);
    pid_t b = start_named("hr-b-" + tag, 8, held.pids);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    std::string both = "^hr-[ab]-" + tag + "$";
    // -m 99: MemAvailable is at or below 99 % of MemTotal on any machine
    // running tests, so earlyoom acts at once; --dryrun keeps it from killing.
    struct Case {
        std::vector<std::string> args;
        pid_t want;
    } cases[] = {
        {{"-m", "99", "--prefer", both}, a},                               // the larger of the two
        {{"-m", "99", "--prefer", both, "--avoid", "^hr-a-" + tag + "$"}, b}, // A shifted back down
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--dryrun", "-r", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child eo;
        ChildGuard guard{eo};
        ASSERT_TRUE(spawn(eo, earlyoom, args));
        const std::string said = "sending SIGTERM to process ";
        ASSERT_TRUE(wait_until(eo, [&] { return eo.err.find(said) != std::string::npos; }, 20000))
            << eo.out << eo.err;
        ASSERT_NE(eo.err.find("dryrun"), std::string::npos) << "earlyoom is not in dry-run mode";
        int reported = atoi(eo.err.c_str() + eo.err.find(said) + said.size());
        EXPECT_EQ(reported, c.want) << eo.err;
        std::string row =
            actor_object(headroom_json_once(), "\"actor_pid\":" + std::to_string(eo.pid) + ",");
        ASSERT_FALSE(row.empty()) << "killrank did not find earlyoom " << eo.pid;
        EXPECT_EQ(victim_pid(row), reported) << row;
        EXPECT_EQ(json_number(row, "room_bytes"), 0) << "earlyoom acts now: " << row;
    }
}

TEST(HeadroomJudge, EarlyoomRoomMatchesItsOwnReport)
{
    std::string earlyoom = find_earlyoom();
    if (earlyoom.empty())
        GTEST_SKIP() << "no earlyoom (scripts/deps.sh test unpacks Debian's earlyoom into the VM "
                        "tests' cache)";
    MeminfoFigures m;
    std::string error;
    ASSERT_TRUE(read_meminfo("/proc/meminfo", m, error)) << error;
    int level = static_cast<int>(100.0 * m.mem_available_kb / m.mem_total_kb) - 3;
    if (level < 1)
        GTEST_SKIP() << "too little memory available for a threshold below it";
    Child eo;
    ChildGuard guard{eo};
    ASSERT_TRUE(spawn(eo, earlyoom, {"--dryrun", "-r", "0.1", "-m", std::to_string(level)}));
    ASSERT_TRUE(wait_until(eo, [&] { return eo.out.find("mem avail:") != std::string::npos; },
                           20000))
        << eo.out << eo.err;
    // Other work on the machine (the suite's own OOM tests among it) moves
    // MemAvailable between the two readings: up to five tries, each
    // against earlyoom's report right after killrank's reading; the closest
    // must be within 1 % of RAM.
    std::string row;
    double its_room = 0, ours = 0, best = -1, total_mib = 0;
    for (int attempt = 0; attempt < 5 && (best < 0 || best > 0.01 * total_mib * mib); attempt++) {
        size_t seen = eo.out.size();
        std::string r =
            actor_object(headroom_json_once(), "\"actor_pid\":" + std::to_string(eo.pid) + ",");
        ASSERT_FALSE(r.empty());
        ASSERT_TRUE(wait_until(eo, [&] { return eo.out.find("mem avail:", seen) != std::string::npos; },
                               5000));
        // earlyoom's first report after the reading: "mem avail: A of T MiB (P%)".
        size_t at = eo.out.find("mem avail:", seen);
        double avail_mib = 0;
        ASSERT_EQ(sscanf(eo.out.c_str() + at, "mem avail: %lf of %lf MiB", &avail_mib, &total_mib),
                  2);
        double theirs = (avail_mib - level * total_mib / 100) * mib;
        double mine = json_number(r, "room_bytes");
        if (best < 0 || std::fabs(mine - theirs) < best) {
            best = std::fabs(mine - theirs);
            its_room = theirs;
            ours = mine;
            row = r;
        }
    }
    EXPECT_EQ(eo.err.find("low memory"), std::string::npos) << "it acted: " << eo.err;
    EXPECT_NEAR(ours, its_room, 0.01 * total_mib * mib) << row;
    printf("earlyoom's room %.0f MiB, killrank's %.0f MiB\n", its_room / mib, ours / mib);
}

TEST(WatchRun, BlocksWithTimestampsUntilAStopSignal)
{
    for (int sig : {SIGINT, SIGTERM}) {
        Child watch;
        ChildGuard guard{watch};
        ASSERT_TRUE(spawn_killrank(watch, {"--watch=0.2", "-n", "2"}, {{"DISPLAY", "", true}}));
        auto blocks = [&] {
            int n = 0;
            for (const std::string &line : split_lines(watch.out))
                n += line.compare(0, 4, "--- ") == 0;
            return n;
        };
        ASSERT_TRUE(wait_until(watch, [&] { return blocks() >= 3; }, 20000)) << watch.out;
        kill(watch.pid, sig);
        EXPECT_EQ(wait_exit(watch, 10000), 0) << "signal " << sig;
        // Each block: the timestamp line, the header, two rows.
        std::vector<std::string> lines = split_lines(watch.out);
        for (size_t i = 0; i + 3 < lines.size(); i += 4) {
            EXPECT_EQ(lines[i].size(), 24u) << lines[i];
            EXPECT_EQ(lines[i].compare(0, 4, "--- "), 0) << lines[i];
            EXPECT_EQ(lines[i].back(), 'Z') << lines[i];
            EXPECT_EQ(lines[i + 1].compare(0, 6, "PID   "), 0) << lines[i + 1];
        }
    }
}

TEST(WatchRun, WriteErrorEndsItAsASingleRunDoes)
{
    Child child;
    ChildGuard guard{child};
    ASSERT_TRUE(spawn(child, "sh", {"-c", "exec \"$0\" --headroom --watch=0.2 > /dev/full",
                                    killrank_bin()},
                      {{"DISPLAY", "", true}}));
    EXPECT_EQ(wait_exit(child, 20000), 1);
    EXPECT_NE(child.err.find("killrank: write error: No space left on device"),
              std::string::npos)
        << child.err;
}

// On a terminal each sample redraws the screen in place, as top does: the
// cursor goes home, every line is cleared to its end, the rest of the screen
// after the last line.
TEST(WatchRun, RedrawsInPlaceOnATerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    std::string slave_name = ptsname(master);
    std::string bin = killrank_bin();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0)
            _exit(126);
        dup2(slave, 1);
        unsetenv("DISPLAY");
        execl(bin.c_str(), bin.c_str(), "--watch=0.2", "-n", "1", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    std::string screen;
    for (double end = now_seconds() + 20; now_seconds() < end;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                screen.append(buf, static_cast<size_t>(n));
        }
        size_t homes = 0;
        for (size_t at = screen.find("\033[H"); at != std::string::npos;
             at = screen.find("\033[H", at + 1))
            homes++;
        if (homes >= 3)
            break;
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    size_t first = screen.find("\033[H");
    ASSERT_NE(first, std::string::npos) << screen;
    size_t second = screen.find("\033[H", first + 1);
    ASSERT_NE(second, std::string::npos) << screen;
    std::string frame = screen.substr(first, second - first);
    // The terminal turns each "\n" into "\r\n".
    EXPECT_EQ(frame.compare(0, 9, "\033[HPID   "), 0) << frame;
    EXPECT_NE(frame.find("RISK\033[K\r\n"), std::string::npos) << frame;
    EXPECT_EQ(frame.compare(frame.size() - 3, 3, "\033[J"), 0) << frame;
    EXPECT_EQ(screen.find("--- "), std::string::npos) << "no timestamp lines on a terminal";
}
