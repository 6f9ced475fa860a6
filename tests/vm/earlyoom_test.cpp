// The real earlyoom (Debian's) acting for real, in a VM of the test's own: a
// process grows until earlyoom kills. Before the growth starts killrank
// --headroom names earlyoom's victim and its room; the process earlyoom
// killed must be that victim, and the memory used up until its trigger must
// match the room killrank gave (the tolerance is printed). With its default
// settings and with custom thresholds, --prefer and --avoid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ranking/user_killers.h"
#include "tests/report/actor_json.h"
#include "tests/vm/vm_rig.h"

namespace {

// The guest: A holds 100 MiB (adj 0), B 50 MiB (adj 500, so the highest
// oom_score), earlyoom starts with `args`, killrank reads the actors, then a
// process with adj -900 (never earlyoom's pick) grows by 40 MiB/s until A or
// B is gone.
std::string guest_script(const std::string &args)
{
    return "alive() { [ -r /proc/$1/status ] && ! grep -q 'State:.Z' /proc/$1/status; }\n"
           "hog hold hold-a 100 0 | sed 's/^/hog /' &\n"
           "hog hold hold-b 50 500 | sed 's/^/hog /' &\n"
           "n=0; while [ $n -lt 100 ] && ! { pidof hold-a && pidof hold-b; } >/dev/null; do "
           "sleep 0.1; n=$((n+1)); done\n"
           "A=$(pidof hold-a); B=$(pidof hold-b)\n"
           "earlyoom -r 0 " + args + " 2>&1 | sed 's/^/eo: /' &\n"
           "sleep 1\n"
           "echo \"kr-json $(killrank --headroom --json -n 50)\"\n"
           "echo \"kr-pids $A $B\"\n"
           "hog grow 8 200 -900 &\n"
           "G=$!\n"
           "n=0; while [ $n -lt 400 ] && alive $A && alive $B; do sleep 0.05; n=$((n+1)); done\n"
           "kill -9 $G\n"
           "alive $A || echo \"kr-dead $A\"\n"
           "alive $B || echo \"kr-dead $B\"\n"
           "sleep 0.5\n";
}

struct Outcome {
    std::string json;
    int a = -1, b = -1, dead = -1, reported = -1;
    double trigger_avail_mib = NAN; // earlyoom's "mem avail" when it acted
};

Outcome read_outcome(const VmRun &run)
{
    Outcome o;
    std::vector<std::string> json = vm_lines(run, "kr-json ");
    if (!json.empty())
        o.json = json[0];
    std::vector<std::string> pids = vm_lines(run, "kr-pids ");
    if (!pids.empty())
        sscanf(pids[0].c_str(), "%d %d", &o.a, &o.b);
    std::vector<std::string> dead = vm_lines(run, "kr-dead ");
    if (!dead.empty())
        o.dead = atoi(dead[0].c_str());
    std::string last_avail;
    for (const std::string &line : vm_lines(run, "eo: ")) {
        if (line.compare(0, 10, "mem avail:") == 0)
            last_avail = line;
        if (line.compare(0, 27, "sending SIGTERM to process ") == 0 ||
            line.compare(0, 27, "sending SIGKILL to process ") == 0) {
            if (o.reported < 0) {
                o.reported = atoi(line.c_str() + 27);
                sscanf(last_avail.c_str(), "mem avail: %lf", &o.trigger_avail_mib);
            }
        }
    }
    return o;
}

} // namespace

TEST(VmEarlyoom, KillsKillranksVictimWithinThePredictedRoom)
{
    VmKernel kernel;
    std::string why_not, error;
    if (!find_vm_kernel(kernel, why_not))
        GTEST_SKIP() << why_not;
    std::string earlyoom = find_earlyoom();
    if (earlyoom.empty())
        GTEST_SKIP() << "no earlyoom (scripts/deps.sh test unpacks Debian's earlyoom into the VM "
                        "tests' cache)";
    const char *bin = getenv("KILLRANK_BIN");
    struct Case {
        std::string args;
        char victim; // 'a' or 'b'
    } cases[] = {
        {"", 'b'},                                                  // defaults: -m 10 -s 10
        {"-m 30,15 --prefer '^hold-a$' --avoid '^hold-b$'", 'a'}, // A +300, B -300
    };
    for (const Case &c : cases) {
        VmBoot boot;
        boot.programs = {{bin ? bin : "killrank", "/bin/killrank"},
                         {earlyoom, "/bin/earlyoom"},
                         {KILLRANK_MEMORY_HOG, "/bin/hog"}};
        boot.memory_mib = 512;
        boot.timeout_seconds = 90;
        boot.command = guest_script(c.args);
        VmRun run;
        ASSERT_TRUE(vm_boot(kernel, boot, run, error)) << error;
        ASSERT_FALSE(run.timed_out || run.panicked) << run.console;
        Outcome o = read_outcome(run);
        std::string label = c.args.empty() ? "defaults" : c.args;
        ASSERT_GT(o.a, 0) << label << "\n" << run.console;
        std::string eo = actor_object(o.json, "\"actor\":\"earlyoom\"");
        ASSERT_FALSE(eo.empty()) << label << ": killrank did not see earlyoom\n" << o.json;
        int want = c.victim == 'a' ? o.a : o.b;
        EXPECT_EQ(victim_pid(eo), want) << label << "\n" << eo;
        EXPECT_EQ(o.reported, want) << label << "\n" << run.console;
        EXPECT_EQ(o.dead, want) << label << "\n" << run.console;

        // Without swap the kernel's room is MemAvailable: what was used up
        // from killrank's reading to earlyoom's trigger, against the room.
        double avail = json_number(actor_object(o.json, "\"actor\":\"kernel\""), "room_bytes");
        double room = json_number(eo, "room_bytes");
        ASSERT_FALSE(std::isnan(o.trigger_avail_mib)) << run.console;
        double used = avail - o.trigger_avail_mib * 1048576;
        double off_mib = (used - room) / 1048576;
        printf("%s: room %.0f MiB, used up to the trigger %.0f MiB (%+.1f MiB)\n", label.c_str(),
               room / 1048576, used / 1048576, off_mib);
        EXPECT_NEAR(off_mib, 0, 16) << label << "\n" << run.console;
    }
}
