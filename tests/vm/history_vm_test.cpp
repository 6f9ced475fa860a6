// What already died, on Debian's 6.1 cloud kernel in the VM: three real
// OOMs in one guest (a v2 memory cgroup at its limit, a v2 cgroup with
// memory.oom.group set, the whole machine), then --history --json and
// --history --why of the real binary there. Each kill is listed with its
// victim, kind, domain, time (within a second of when the guest saw it),
// group, and a replay that says "same".
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "tests/ranking/json_fields.h"
#include "tests/vm/vm_rig.h"

namespace {

// Each OOM's processes print "<case> hog PID start"; the guest's clock
// before and after each case as "t0 <case> S" and "t1 <case> S".
const char *const guest_script = R"sh(
cg=/sys/fs/cgroup
hog_in() { sh -c "echo \$\$ > $cg/$1/cgroup.procs; exec /bin/oom_hog $2"; }
ready() { while ! grep -q ready "$1"; do sleep 0.05; done; }
mkdir $cg/one; echo 64M > $cg/one/memory.max; echo 0 > $cg/one/memory.swap.max
echo "t0 one $(date +%s)"; hog_in one 100 | sed 's/^/one /'; echo "t1 one $(date +%s)"
mkdir $cg/grp; echo 64M > $cg/grp/memory.max; echo 0 > $cg/grp/memory.swap.max
echo 1 > $cg/grp/memory.oom.group
hog_in grp 20 > /tmp/a & ready /tmp/a
hog_in grp 20 > /tmp/b & ready /tmp/b
echo "t0 grp $(date +%s)"; hog_in grp 40 | sed 's/^/grp /'; echo "t1 grp $(date +%s)"
wait; sed 's/^/member /' /tmp/a /tmp/b
echo "t0 machine $(date +%s)"; /bin/oom_hog 4000 | sed 's/^/machine /'
echo "t1 machine $(date +%s)"
killrank --history --json -n 10 | sed 's/^/json /'
killrank --history --why -n 10 | sed 's/^/why /'
)sh";

// The PID a case's "hog PID start" line names; -1 when missing.
int hog_pid(const VmRun &run, const std::string &prefix)
{
    for (const std::string &line : vm_lines(run, prefix + " hog "))
        if (line.find(" start") != std::string::npos)
            return atoi(line.c_str());
    return -1;
}

// The two processes started in the group's cgroup before its OOM.
std::set<int> group_members(const VmRun &run)
{
    std::set<int> members;
    for (const std::string &line : vm_lines(run, "member hog "))
        if (line.find(" start") != std::string::npos)
            members.insert(atoi(line.c_str()));
    return members;
}

long long clock_at(const VmRun &run, const std::string &which)
{
    std::vector<std::string> l = vm_lines(run, which + " ");
    return l.empty() ? -1 : atoll(l[0].c_str());
}

} // namespace

TEST(VmHistory, CgroupGroupAndMachineKillsOnLinux61)
{
    VmKernel kernel;
    std::string why_not;
    if (!find_vm_kernel(kernel, why_not))
        GTEST_SKIP() << why_not;
    const char *bin = getenv("KILLRANK_BIN");
    const char *hog = getenv("KILLRANK_OOM_HOG");
    ASSERT_TRUE(bin && hog);
    VmBoot boot;
    boot.programs = {{bin, "/bin/killrank"}, {hog, "/bin/oom_hog"}};
    boot.memory_mib = 512;
    boot.timeout_seconds = 120;
    boot.command = guest_script;
    VmRun run;
    std::string error;
    ASSERT_TRUE(vm_boot(kernel, boot, run, error)) << error;
    ASSERT_FALSE(run.timed_out) << run.console;
    ASSERT_FALSE(run.panicked) << run.console;

    std::vector<std::string> json = vm_lines(run, "json ");
    ASSERT_EQ(json.size(), 1u) << run.console;
    std::string problem;
    std::map<std::string, std::string> f = json_fields(json[0], problem);
    ASSERT_EQ(problem, "") << json[0];
    EXPECT_EQ(f["kills_in_log"], "3") << json[0];
    // The kernel counts the group's two members too, and its victim a second
    // time when the group's walk meets it still holding its memory: 1 + 3 + 1,
    // or 1 + 4 + 1.
    const std::string total = f["oom_kills_total"];
    EXPECT_TRUE(total == "5" || total == "6") << json[0];
    EXPECT_EQ(f["partial_reports"], "0");

    struct Want {
        const char *name;
        const char *kind;
        const char *domain;
        const char *group;
        int group_killed;
    };
    // Newest first: the machine, the group, the single cgroup.
    const Want wants[] = {
        {"machine", "\"machine\"", "null", "null", 0},
        {"grp", "\"memcg\"", "\"/grp\"", "\"/grp\"", 2},
        {"one", "\"memcg\"", "\"/one\"", "null", 0},
    };
    for (int i = 0; i < 3; i++) {
        const Want &w = wants[i];
        SCOPED_TRACE(w.name);
        const std::string k = "k" + std::to_string(i) + ".";
        int pid = hog_pid(run, w.name);
        ASSERT_GT(pid, 0) << run.console;
        std::set<std::string> victims = {std::to_string(pid)};
        // In the group the kernel takes the biggest of three close ones
        // (builds with sanitizers differ in size): any of them, and the
        // group takes the other two.
        if (w.group_killed > 0)
            for (int member : group_members(run))
                victims.insert(std::to_string(member));
        EXPECT_EQ(victims.count(f[k + "pid"]), 1u) << f[k + "pid"];
        EXPECT_EQ(f[k + "comm"], "\"oom_hog\"");
        EXPECT_EQ(f[k + "kind"], w.kind);
        EXPECT_EQ(f[k + "domain"], w.domain);
        EXPECT_EQ(f[k + "group"], w.group);
        EXPECT_EQ(f[k + "group_killed"], std::to_string(w.group_killed));
        EXPECT_EQ(f[k + "uid"], "0");
        EXPECT_GT(atoll(f[k + "anon_rss_kb"].c_str()), 10 * 1024);
        EXPECT_NE(f[k + "page_tables_kb"], "null");
        EXPECT_NE(f[k + "replay"].find("\"result\": \"same\""), std::string::npos)
            << f[k + "replay"];
        double when = atof(f[k + "time_seconds"].c_str());
        long long t0 = clock_at(run, std::string("t0 ") + w.name);
        long long t1 = clock_at(run, std::string("t1 ") + w.name);
        ASSERT_GT(t0, 0) << run.console;
        EXPECT_GE(when, static_cast<double>(t0) - 1.0) << f[k + "time"];
        EXPECT_LE(when, static_cast<double>(t1) + 2.0) << f[k + "time"];
    }
    EXPECT_EQ(group_members(run).size(), 2u) << run.console;

    // The table: one row per kill, a replay line for each, the last line.
    std::vector<std::string> why = vm_lines(run, "why ");
    ASSERT_GE(why.size(), 5u) << run.console;
    int same = 0;
    for (const std::string &line : why)
        same += line.find("    replay: same (") == 0;
    EXPECT_EQ(same, 3) << run.console;
    EXPECT_NE(why[1].find(" machine   -  "), std::string::npos) << why[1];
    EXPECT_NE(why.back().find("3 OOM kill(s) in it, " + total + " since boot"), std::string::npos)
        << why.back();
}
