// The kernel as the judge: in a memory cgroup of its own, limited to
// 200 MiB, the test starts A (100 MiB, adjustment unchanged) and B (10 MiB,
// adjustment +100), whose machine-wide order is B first, asks the real
// binary for the cgroup's first victim, then pushes the cgroup over its limit
// with C, which stays smaller than A. The process the kernel SIGKILLs must be
// the one killrank named, and the cgroup's OOM kill count must go up.
// Then the shapes that used to miss, each judged by the kernel the same way
// (OddShapesMeetTheKernelsVerdict): equal twins (a close call on v1, where
// the join order cannot be read), a process whose main thread has exited,
// and a parent blocked in vfork beside its child.
// Also: a 2.6 release string no longer turns ordinary processes into
// "FIRST TO DIE" on a kernel that reports the doubled scale; and --history
// lists a kill the test made, as the kernel reported it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <ctime>
#include <map>

#include "ranking/memcg.h"
#include "ranking/process_scan.h"
#include "tests/e2e/e2e_util.h"
#include "tests/e2e/test_cgroup.h"
#include "tests/ranking/json_fields.h"
#include "tests/x11/xvfb.h"

namespace {

// How a test process holds its memory.
enum class Shape {
    plain,       // one thread
    main_exits,  // the main thread exits, a second thread keeps the memory
    vforks,      // blocked in vfork; the child (sharing the memory) says its pid
};

void *pause_forever(void *)
{
    for (;;)
        pause();
    return nullptr;
}

// A child in `cg` that touches `mib` MiB in 1 MiB steps, sets `adj`, takes
// its shape, says so on its pipe and waits to be killed. The ready pipe
// carries "r", for vforks "r" and the vfork child's pid.
pid_t start_shaped(TestCgroup &cg, int mib, int adj, Shape shape, int &ready_fd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (!write_text(cg.dir + "/cgroup.procs", std::to_string(getpid())) ||
            !write_text("/proc/self/oom_score_adj", std::to_string(adj)))
            _exit(3);
        for (int i = 0; i < mib; i++) {
            char *p = static_cast<char *>(malloc(1 << 20));
            if (!p)
                _exit(5);
            memset(p, 0x5a, 1 << 20);
        }
        if (shape == Shape::main_exits) {
            pthread_t t;
            if (pthread_create(&t, nullptr, pause_forever, nullptr) != 0 ||
                write(fds[1], "r", 1) != 1)
                _exit(6);
            // Only this thread ends; the process lives on in the other one.
            // Not pthread_exit: in a forked copy of the test it would unwind
            // the test's own stack and run its destructors here (the
            // cgroup's clean-up among them), as if the test had ended.
            syscall(SYS_exit, 0);
        }
        if (shape == Shape::plain) {
            if (write(fds[1], "r", 1) != 1)
                _exit(6);
            for (;;)
                pause();
        }
        // The child borrows this memory until it execs; it never does.
        if (vfork() == 0) {
            char msg[32];
            int n = snprintf(msg, sizeof msg, "r%d", static_cast<int>(getpid()));
            if (write(fds[1], msg, static_cast<size_t>(n)) != n)
                _exit(6);
            for (;;)
                pause();
        }
        _exit(7);
    }
    close(fds[1]);
    if (pid > 0)
        cg.children.push_back(pid);
    ready_fd = fds[0];
    return pid;
}

// The PID of the first table row of a killrank run.
pid_t first_row_pid(const std::string &out)
{
    std::vector<std::string> lines = split_lines(out);
    return lines.size() >= 2 ? atoi(lines[1].c_str()) : -1;
}

// Index of `pid`'s row in a killrank table, -1 when absent.
int row_of(const std::string &out, pid_t pid)
{
    std::vector<std::string> lines = split_lines(out);
    for (size_t i = 1; i < lines.size(); i++)
        if (atoi(lines[i].c_str()) == pid)
            return static_cast<int>(i);
    return -1;
}

std::string run_bin(const std::vector<std::string> &args, int &code)
{
    Child child;
    if (!spawn_killrank(child, args, {{"DISPLAY", "", true}}))
        return "";
    code = wait_exit(child, 30000);
    return child.out;
}

// What the ready pipe said, "" on a timeout.
std::string ready_message(int fd, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    char buf[32] = {0};
    ssize_t n = poll(&p, 1, timeout_ms) == 1 ? read(fd, buf, sizeof buf - 1) : -1;
    close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The JSON rows of one killrank --json run, by pid.
std::map<pid_t, std::map<std::string, std::string>> json_rows(const std::string &json,
                                                             std::string &problem)
{
    std::map<std::string, std::string> f = json_fields(json, problem);
    std::map<pid_t, std::map<std::string, std::string>> rows;
    for (int i = 0; f.count("p" + std::to_string(i) + ".pid"); i++) {
        std::string prefix = "p" + std::to_string(i) + ".";
        pid_t pid = atoi(f[prefix + "pid"].c_str());
        for (const auto &kv : f)
            if (kv.first.compare(0, prefix.size(), prefix) == 0)
                rows[pid][kv.first.substr(prefix.size())] = kv.second;
        rows[pid]["row"] = std::to_string(i);
    }
    return rows;
}

} // namespace

TEST(KernelJudge, CgroupOomKillsThePredictedVictim)
{
    const long long limit = 200LL << 20;
    TestCgroup cg;
    std::string refused = make_cgroup(cg, limit);
    if (!refused.empty())
        GTEST_SKIP() << refused;
    int own_adj = read_int("/proc/self/oom_score_adj");
    int adj_a = std::max(own_adj, 0), adj_b = std::min(adj_a + 100, 1000);
    ASSERT_LT(adj_a, adj_b) << "the test's adjustment leaves no room to raise B above A";

    int ready_a = -1, ready_b = -1, ready_c = -1;
    pid_t a = start_in_cgroup(cg, 100, adj_a, ready_a);
    ASSERT_GT(a, 0);
    ASSERT_TRUE(became_ready(ready_a, 20000)) << "A did not start in the cgroup";
    pid_t b = start_in_cgroup(cg, 10, adj_b, ready_b);
    ASSERT_GT(b, 0);
    ASSERT_TRUE(became_ready(ready_b, 20000)) << "B did not start in the cgroup";

    // Machine-wide the kernel and killrank put B first...
    ASSERT_GT(read_int("/proc/" + std::to_string(b) + "/oom_score"),
              read_int("/proc/" + std::to_string(a) + "/oom_score"));
    int code = -1;
    std::string machine = run_bin({"-n", "100000"}, code);
    ASSERT_EQ(code, 0);
    ASSERT_LT(row_of(machine, b), row_of(machine, a)) << machine;
    ASSERT_GT(row_of(machine, a), 0) << machine;

    // ...but in the cgroup's own OOM killrank names A.
    std::string inside = run_bin({"--cgroup", cg.path, "-n", "1"}, code);
    ASSERT_EQ(code, 0) << inside;
    ASSERT_EQ(first_row_pid(inside), a) << inside;
    std::string both = run_bin({"--logic", "run", "--cgroup=" + cg.path, "-n", "5"}, code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(row_of(both, a), 1) << both;
    ASSERT_EQ(row_of(both, b), 2) << both;

    long long kills_before = oom_kills(cg.dir, cg.version);
    // C brings the cgroup to about 10 MiB over its limit and stays below A.
    pid_t c = start_in_cgroup(cg, 98, adj_a, ready_c);
    ASSERT_GT(c, 0);
    int status = 0;
    pid_t reaped = 0;
    for (int waited = 0; waited < 30000 && reaped == 0; waited += 20) {
        reaped = waitpid(a, &status, WNOHANG);
        if (reaped == 0)
            usleep(20000);
    }
    ASSERT_EQ(reaped, a) << "the kernel killed no one within 30 s";
    cg.children.erase(std::find(cg.children.begin(), cg.children.end(), a));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_TRUE(became_ready(ready_c, 20000)) << "C did not finish after A was killed";
    EXPECT_EQ(kill(b, 0), 0) << "B was killed too";
    EXPECT_EQ(kill(c, 0), 0) << "C was killed too";
    ASSERT_GE(kills_before, 0) << "no OOM kill count in " << cg.dir;
    EXPECT_GT(oom_kills(cg.dir, cg.version), kills_before);
}

// One cgroup OOM per case: the processes, then C, small, pushing the
// cgroup over. The kernel's victim must be killrank's first row, or a row
// killrank called a close call together with it; every process's predicted
// oom_score must be the kernel's within 1.
TEST(KernelJudge, OddShapesMeetTheKernelsVerdict)
{
    struct Proc {
        int mib;
        int adj_step; // added to the test's own adjustment
        Shape shape;
    };
    struct Case {
        const char *name;
        std::vector<Proc> procs; // procs[0] is the one expected first
        int push_mib;
        bool tie; // procs[0] and procs[1] are twins
    };
    const std::vector<Case> cases = {
        {"equal twins", {{95, 0, Shape::plain}, {95, 0, Shape::plain}}, 20, true},
        {"exited main thread", {{100, 0, Shape::main_exits}, {10, 100, Shape::plain}}, 98, false},
        {"vfork", {{100, 0, Shape::vforks}, {10, 100, Shape::plain}}, 98, false},
    };
    int own_adj = read_int("/proc/self/oom_score_adj");
    int base_adj = std::max(own_adj, 0);
    ASSERT_LE(base_adj + 100, 1000) << "the test's adjustment leaves no room to raise B";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestCgroup cg;
        std::string refused = make_cgroup(cg, 200LL << 20);
        if (!refused.empty())
            GTEST_SKIP() << refused;
        std::vector<pid_t> pids;
        pid_t vfork_child = -1;
        for (const Proc &p : c.procs) {
            int ready = -1;
            pid_t pid = start_shaped(cg, p.mib, base_adj + p.adj_step, p.shape, ready);
            ASSERT_GT(pid, 0);
            std::string msg = ready_message(ready, 20000);
            ASSERT_EQ(msg.substr(0, 1), "r") << "a test process did not start";
            if (p.shape == Shape::vforks)
                vfork_child = atoi(msg.c_str() + 1);
            pids.push_back(pid);
        }
        if (vfork_child > 0) {
            ASSERT_EQ(read_int("/proc/" + std::to_string(vfork_child) + "/oom_score"), 0)
                << "this kernel does not skip a vfork child";
        }

        // Machine-wide: every predicted score is the kernel's within 1.
        int code = -1;
        std::string problem;
        auto machine = json_rows(run_bin({"--json", "-n", "100000"}, code), problem);
        ASSERT_EQ(problem, "");
        std::vector<pid_t> judged = pids;
        if (vfork_child > 0)
            judged.push_back(vfork_child);
        for (pid_t pid : judged) {
            ASSERT_TRUE(machine.count(pid)) << pid;
            auto &row = machine[pid];
            EXPECT_LE(std::abs(atoi(row["predicted_oom_score"].c_str()) -
                               atoi(row["oom_score"].c_str())),
                      1)
                << pid << " predicted " << row["predicted_oom_score"] << " reported "
                << row["oom_score"];
        }
        if (vfork_child > 0) {
            EXPECT_EQ(machine[vfork_child]["never_picked"], "\"vfork child\"");
        }
        if (c.procs[0].shape == Shape::main_exits) {
            EXPECT_EQ(machine[pids[0]]["never_picked"], "null");
            EXPECT_GT(atoi(machine[pids[0]]["rss_kb"].c_str()), 90 * 1024);
        }

        auto inside = json_rows(run_bin({"--cgroup", cg.path, "--json", "-n", "10"}, code), problem);
        ASSERT_EQ(problem, "");
        pid_t first = -1;
        for (auto &kv : inside)
            if (kv.second["row"] == "0")
                first = kv.first;
        if (c.tie) {
            EXPECT_TRUE(first == pids[0] || first == pids[1]) << first;
            EXPECT_EQ(inside[pids[0]]["close_call"], "true");
            EXPECT_EQ(inside[pids[1]]["close_call"], "true");
        } else {
            EXPECT_EQ(first, pids[0]);
            EXPECT_EQ(inside[pids[0]]["close_call"], "false");
        }

        int ready_c = -1;
        pid_t pusher = start_in_cgroup(cg, c.push_mib, base_adj, ready_c);
        ASSERT_GT(pusher, 0);
        pid_t victim = 0;
        int status = 0;
        for (int waited = 0; waited < 30000 && victim <= 0; waited += 20) {
            for (pid_t pid : pids)
                if (waitpid(pid, &status, WNOHANG) == pid)
                    victim = pid;
            if (victim <= 0)
                usleep(20000);
        }
        ASSERT_GT(victim, 0) << "the kernel killed none of the ranked processes within 30 s";
        cg.children.erase(std::find(cg.children.begin(), cg.children.end(), victim));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        bool foreseen = victim == first ||
                        (inside[first]["close_call"] == "true" && inside[victim]["close_call"] == "true");
        EXPECT_TRUE(foreseen) << "the kernel killed " << victim << ", killrank named " << first;
        close(ready_c);
    }
}

TEST(KernelJudge, OldReleaseStringDoesNotRelabelEveryProcess)
{
    Child child;
    ASSERT_TRUE(spawn(child, "setarch", {"--uname-2.6", killrank_bin(), "-n", "100000"},
                      {{"DISPLAY", "", true}}));
    int code = wait_exit(child, 30000);
    if (code == 127 || code == 1)
        GTEST_SKIP() << "setarch --uname-2.6 is not available here: " << child.err;
    ASSERT_EQ(code, 0) << child.err;
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    if (!kernel_release_uses_doubled_scale(u.release))
        GTEST_SKIP() << "this kernel reports the classic scale";
    // On the doubled scale a score below 1000 is below 500 on the classic one.
    int rows = 0;
    for (const std::string &line : split_lines(child.out)) {
        int score = 0, adj = 0;
        long rss = 0;
        if (line.size() < 28 || sscanf(line.c_str() + 28, "%d %d %ld", &score, &adj, &rss) != 3)
            continue;
        rows++;
        if (score < 1000) {
            EXPECT_EQ(line.find("FIRST TO DIE"), std::string::npos) << line;
        }
    }
    EXPECT_GT(rows, 3);
}

namespace {

double wall_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

long status_kb(pid_t pid, const char *key)
{
    std::string text = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = text.find(key);
    return at == std::string::npos ? -1 : atol(text.c_str() + at + strlen(key));
}

// The JSON kill (in "k<i>." fields) whose pid is `pid`, "" when none.
std::string kill_prefix(const std::map<std::string, std::string> &f, pid_t pid)
{
    for (int i = 0; f.count("k" + std::to_string(i) + ".pid"); i++)
        if (f.at("k" + std::to_string(i) + ".pid") == std::to_string(pid))
            return "k" + std::to_string(i) + ".";
    return "";
}

std::string prom_sample(const std::string &text, const std::string &series)
{
    size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos)
        return "";
    size_t from = at + series.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

// The kernel's machine-wide OOM kill count (/proc/vmstat oom_kill), -1 when absent.
long long machine_oom_kills()
{
    std::string vmstat = read_file("/proc/vmstat");
    size_t at = vmstat.find("\noom_kill ");
    return at == std::string::npos ? -1 : atoll(vmstat.c_str() + at + 10);
}

} // namespace

// Waits until the machine has had no OOM kill for `quiet_s` seconds, at
// most `max_s`; false when the quiet never came.
bool wait_for_quiet_oom_log(int quiet_s, int max_s)
{
    long long last = machine_oom_kills();
    double since = wall_now(), start = since;
    while (wall_now() - start < max_s) {
        if (wall_now() - since >= quiet_s)
            return true;
        usleep(100000);
        long long now = machine_oom_kills();
        if (now != last) {
            last = now;
            since = wall_now();
        }
    }
    return false;
}

// The kernel log has the kill line of `pid` but not the summary line that
// heads its report (rate-limited away).
bool kill_line_without_head(pid_t pid)
{
    Child dmesg;
    if (!spawn(dmesg, "dmesg", {}) || wait_exit(dmesg, 10000) != 0)
        return false;
    const std::string killed = "Killed process " + std::to_string(pid) + " ";
    const std::string head = ",pid=" + std::to_string(pid) + ",";
    return dmesg.out.find(killed) != std::string::npos && dmesg.out.find(head) == std::string::npos;
}

// A real memcg OOM here, then --history, --history --json, --history --why
// and the Prometheus file of the real binary: the kill is listed with its
// victim, kind, domain, time (within a second of when the test saw it die),
// sizes (as the victim's status showed them just before), who asked, and
// the replay of the task dump says "same"; where the kernel rate-limited
// the report's head, what its kill line says and the rest unknown.
TEST(KernelJudge, HistoryListsTheKillItSaw)
{
    TestCgroup cg;
    std::string refused = make_cgroup(cg, 100LL << 20);
    if (!refused.empty())
        GTEST_SKIP() << refused;
    int code = -1;
    std::string probe = run_bin({"--history", "-n", "0"}, code);
    if (code != 0)
        GTEST_SKIP() << "the kernel log cannot be read here";
    int adj = std::max(read_int("/proc/self/oom_score_adj"), 0);
    // The kernel prints the head of an OOM report (the summary, the task
    // dump) at most ten times in five seconds; later kills log only their
    // kill line, which the history lists with only what that line says.
    // Other tests' OOMs (those just before in this file among them) are let
    // pass first, so that the report is most often whole.
    bool quiet = wait_for_quiet_oom_log(6, 60);
    int ready_a = -1, ready_b = -1;
    pid_t a = start_in_cgroup(cg, 60, adj, ready_a);
    ASSERT_GT(a, 0);
    ASSERT_TRUE(became_ready(ready_a, 20000)) << "A did not start in the cgroup";
    long rss_before = status_kb(a, "VmRSS:"), pte_before = status_kb(a, "VmPTE:");
    ASSERT_GT(rss_before, 60 * 1024 - 1);
    double started = wall_now();
    pid_t b = start_in_cgroup(cg, 50, adj, ready_b); // 110 MiB in 100: A is the bigger
    ASSERT_GT(b, 0);
    int status = 0;
    pid_t reaped = 0;
    for (int waited = 0; waited < 30000 && reaped == 0; waited += 5) {
        reaped = waitpid(a, &status, WNOHANG);
        if (reaped == 0)
            usleep(5000);
    }
    double seen = wall_now();
    ASSERT_EQ(reaped, a) << "the kernel killed no one within 30 s";
    cg.children.erase(std::find(cg.children.begin(), cg.children.end(), a));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_TRUE(became_ready(ready_b, 20000)) << "B did not finish after A was killed";

    std::string problem;
    std::string json = run_bin({"--history", "--json", "-n", "20"}, code);
    ASSERT_EQ(code, 0) << json;
    std::map<std::string, std::string> f = json_fields(json, problem);
    ASSERT_EQ(problem, "");
    std::string k = kill_prefix(f, a);
    ASSERT_FALSE(k.empty()) << "A (" << a << ") is not in the history: " << json;
    EXPECT_EQ(f[k + "kind"], "\"memcg\"");
    EXPECT_EQ(f[k + "comm"], "\"e2e_oom\"");
    // Other OOM kills on this machine may have made the kernel rate-limit the
    // head of this report: the kill is listed all the same, with what its
    // kill line says, and nothing of the head (domain, limit, asker, dump).
    const bool head = !kill_line_without_head(a);
    SCOPED_TRACE(head ? "a whole report"
                      : std::string("only the kill line was logged, ") +
                            (quiet ? "after" : "without") + " six seconds with no OOM kill before it");
    const std::string domain = f[k + "domain"];
    if (head)
        EXPECT_TRUE(domain == "\"" + cg.path + "\"" ||
                    (domain.size() > cg.path.size() &&
                     domain.compare(domain.size() - cg.path.size() - 1, cg.path.size(), cg.path) == 0))
            << domain << " for " << cg.path;
    else
        EXPECT_EQ(domain, "null") << json;
    EXPECT_EQ(f[k + "uid"], std::to_string(geteuid()));
    EXPECT_EQ(f[k + "oom_score_adj"], std::to_string(adj));
    double when = atof(f[k + "time_seconds"].c_str());
    EXPECT_GE(when, started - 1.0) << f[k + "time"];
    EXPECT_LE(when, seen + 1.0) << f[k + "time"];
    EXPECT_NEAR(atol(f[k + "rss_kb"].c_str()), rss_before, 1024) << json;
    EXPECT_NEAR(atol(f[k + "page_tables_kb"].c_str()), pte_before, 64) << json;
    EXPECT_EQ(f[k + "group"], "null");
    if (head) {
        EXPECT_EQ(f[k + "memcg_limit_kb"], "102400");
        EXPECT_NE(f[k + "asked_by"].find("\"pid\": " + std::to_string(b)), std::string::npos)
            << f[k + "asked_by"];
        EXPECT_NE(f[k + "replay"].find("\"result\": \"same\""), std::string::npos)
            << f[k + "replay"];
    } else {
        EXPECT_EQ(f[k + "memcg_limit_kb"], "null");
        EXPECT_EQ(f[k + "asked_by"], "null");
        EXPECT_NE(f[k + "replay"].find("\"result\": null"), std::string::npos) << f[k + "replay"];
    }
    EXPECT_NE(f["oom_kills_total"], "null");

    // The table and the replay lines say the same of it.
    std::string table = run_bin({"--history", "--why", "-n", "20"}, code);
    ASSERT_EQ(code, 0);
    std::vector<std::string> lines = split_lines(table);
    bool row = false;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find(" " + std::to_string(a) + " e2e_oom uid ") == std::string::npos)
            continue;
        row = true;
        EXPECT_EQ(lines[i].compare(21, 6, "memcg "), 0) << lines[i];
        const std::string asked = head ? "e2e_oom " + std::to_string(b) : "? ?";
        EXPECT_NE(lines[i].find("  " + asked + " "), std::string::npos) << lines[i];
        const std::string replay =
            head ? "    replay: same (the killed process has the highest badness)"
                 : "    replay: none (only the kill line is in the log (its report's head was "
                   "rate-limited or is gone))";
        bool same = false;
        for (size_t j = i + 1; j < lines.size() && j < i + 8 && !same; j++)
            same = lines[j] == replay;
        EXPECT_TRUE(same) << table;
    }
    EXPECT_TRUE(row) << table;
    EXPECT_EQ(lines.back().find("the kernel log (/dev/kmsg) goes back to "), 0u) << table;

    // The Prometheus file: the kernel's count, and the kill's time for its
    // cgroup. Other tests may make OOM kills on this machine meanwhile, so the
    // count read by the run lies between the kernel's count before and after.
    std::string dir = make_temp_dir();
    long long kills_before = machine_oom_kills();
    run_bin({"--prometheus", dir + "/k.prom", "-n", "1"}, code);
    long long kills_after = machine_oom_kills();
    ASSERT_EQ(code, 0);
    std::string prom = read_file(dir + "/k.prom");
    remove_tree(dir);
    ASSERT_GE(kills_before, 0);
    long long reported = atoll(prom_sample(prom, "killrank_oom_kills_total").c_str());
    EXPECT_GE(reported, kills_before) << prom;
    EXPECT_LE(reported, kills_after) << prom;
    // A kill without its head is of an unknown cgroup ("-"), which other
    // such kills after it may share.
    std::string series = "killrank_last_oom_kill_timestamp_seconds{domain=" +
                         (head ? domain : "\"-\"") + ",kind=\"memcg\"}";
    if (head)
        EXPECT_NEAR(atof(prom_sample(prom, series).c_str()), when, 0.001) << prom;
    else
        EXPECT_GE(atof(prom_sample(prom, series).c_str()), when - 0.001) << prom;
}

// With kernel.dmesg_restrict set, a user without CAP_SYSLOG can read the
// log neither through /dev/kmsg nor syslog(2): a clear error, status 1.
TEST(KernelJudge, HistoryUnderDmesgRestrictIsAClearError)
{
    const std::string knob = "/proc/sys/kernel/dmesg_restrict";
    std::string before = read_file(knob);
    if (before.empty() || geteuid() != 0)
        GTEST_SKIP() << "kernel.dmesg_restrict cannot be read or set by this user";
    if (!write_text(knob, "1"))
        GTEST_SKIP() << "kernel.dmesg_restrict cannot be set here";
    struct Restore {
        std::string knob, value;
        ~Restore() { write_text(knob, value); }
    } restore{knob, before};
    Child child;
    ASSERT_TRUE(spawn(child, "setpriv",
                      {"--reuid=65534", "--regid=65534", "--clear-groups", killrank_bin(),
                       "--history"},
                      {{"DISPLAY", "", true}}));
    int code = wait_exit(child, 30000);
    if (code == 127)
        GTEST_SKIP() << "setpriv is not available: " << child.err;
    EXPECT_EQ(code, 1) << child.out << child.err;
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err.find("killrank: error: --history: the kernel log may not be read by this "
                             "user (kernel.dmesg_restrict is set; it needs CAP_SYSLOG): "),
              0u)
        << child.err;
}
