// The kernel as the judge: in a memory cgroup of its own, limited to
// 200 MiB, the test starts A (100 MiB, adjustment unchanged) and B (10 MiB,
// adjustment +100), whose machine-wide order is B first, asks the real
// binary for the cgroup's first victim, then pushes the cgroup over its limit
// with C, which stays smaller than A. The process the kernel SIGKILLs must be
// the one killrank named, and the cgroup's OOM kill count must go up.
// Also: a 2.6 release string no longer turns ordinary processes into
// "FIRST TO DIE" on a kernel that reports the doubled scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ranking/memcg.h"
#include "ranking/process_scan.h"
#include "tests/e2e/e2e_util.h"
#include "tests/e2e/test_cgroup.h"
#include "tests/x11/xvfb.h"

namespace {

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
