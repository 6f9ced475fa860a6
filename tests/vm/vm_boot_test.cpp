// The rig itself: a guest boots with cgroup v2 and the memory controller,
// runs the real killrank, sees its zram swap, and the rig tells a clean end,
// a kernel panic and a guest that never ends apart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/ranking/json_fields.h"
#include "tests/vm/vm_rig.h"

namespace {

// The kernel, or a skip with the reason.
#define REQUIRE_VM(kernel)                                                                         \
    VmKernel kernel;                                                                               \
    do {                                                                                           \
        std::string why_not;                                                                       \
        if (!find_vm_kernel(kernel, why_not))                                                      \
            GTEST_SKIP() << why_not;                                                               \
    } while (0)

// Without KILLRANK_BIN the bare name is used as a file path, not looked up on PATH, because the
// rig reads host_path directly. In the guest the program lands in /bin, which /init puts on PATH,
// so commands can say just killrank.
VmProgram killrank_program()
{
    const char *bin = getenv("KILLRANK_BIN");
    return {bin ? bin : "killrank", "/bin/killrank"};
}

// Boots one guest without swap and one with 64 MiB of zram. Both outputs share one console, so
// each is tagged by sed and picked out again by its prefix.
TEST(VmBoot, KillrankInTheGuestSeesCgroupV2SwapAndTheKernelsOwnScores)
{
    REQUIRE_VM(kernel);
    struct Case {
        int zram_mib;
        // For 64 MiB the device is 65536 kB and mkswap keeps one 4 kB page, leaving 65532, inside
        // 65000 to 65536. With no zram both bounds are 0, so any swap at all fails.
        long long swap_min_kb, swap_max_kb; // SwapTotal: the size less mkswap's header page
    };
    for (const Case &c : {Case{0, 0, 0}, Case{64, 65000, 65536}}) {
        SCOPED_TRACE("zram " + std::to_string(c.zram_mib) + " MiB");
        VmBoot boot;
        boot.programs = {killrank_program()};
        boot.zram_swap_mib = c.zram_mib;
        boot.command = "sed 's/^/ctl /' /sys/fs/cgroup/cgroup.subtree_control; "
                       "killrank --json -n 200 | sed 's/^/json /'";
        VmRun run;
        std::string error;
        ASSERT_TRUE(vm_boot(kernel, boot, run, error)) << error;
        ASSERT_FALSE(run.timed_out) << run.console;
        EXPECT_FALSE(run.panicked) << run.console;
        EXPECT_EQ(run.exit_code, 0) << run.console;
        // /init reports each failed cgroup or zram step on a line with this prefix, so none may
        // appear.
        EXPECT_TRUE(vm_lines(run, "vm-setup:").empty()) << run.console;

        std::vector<std::string> ctl = vm_lines(run, "ctl ");
        ASSERT_EQ(ctl.size(), 1u) << run.console;
        EXPECT_NE(ctl[0].find("memory"), std::string::npos) << ctl[0];

        std::vector<std::string> json = vm_lines(run, "json ");
        ASSERT_EQ(json.size(), 1u) << run.console;
        std::string problem;
        std::map<std::string, std::string> f = json_fields(json[0], problem);
        ASSERT_EQ(problem, "") << json[0];
        // The expected strings carry their own quotes because the field values are compared as
        // JSON text.
        EXPECT_EQ(f["kernel_release"], "\"" + kernel.release + "\"");
        EXPECT_EQ(f["score_scale"], "\"doubled\"");
        long long swap = atoll(f["swap_total_kb"].c_str());
        EXPECT_GE(swap, c.swap_min_kb);
        EXPECT_LE(swap, c.swap_max_kb);
        // Every process of the guest, the kernel's score against killrank's.
        int rows = 0;
        // Rows are flattened to p0.pid, p1.pid and so on; the first missing number ends the loop
        // and leaves the count in rows.
        for (; f.count("p" + std::to_string(rows) + ".pid"); rows++) {
            std::string p = "p" + std::to_string(rows) + ".";
            long long reported = atoll(f[p + "oom_score"].c_str());
            long long predicted = atoll(f[p + "predicted_oom_score"].c_str());
            EXPECT_LE(std::llabs(reported - predicted), 1)
                << "pid " << f[p + "pid"] << " " << f[p + "comm"];
        }
        EXPECT_GE(rows, 2); // the shell running the command and killrank itself
        // The loop stops at a gap in the numbering, so this total also catches rows lost behind
        // one.
        EXPECT_EQ(f["processes_ranked"], std::to_string(rows));
    }
}

// One boot per way a guest can end; the rig must return true for all three, since a panic or a
// timeout is a result and not an error.
TEST(VmBoot, TellsACleanEndAPanicAndAGuestThatNeverEnds)
{
    REQUIRE_VM(kernel);
    struct Case {
        const char *command;
        int timeout_seconds;
        int exit_code;
        bool panicked, timed_out;
    };
    // An exit code of -1 means no vm-exit line was seen. The sleep after the sysrq write keeps the
    // shell from finishing before the crash takes hold.
    const Case cases[] = {
        {"exit 3", 60, 3, false, false},
        {"echo c > /proc/sysrq-trigger; sleep 30", 60, -1, true, false},
        {"sleep 600", 4, -1, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        VmBoot boot;
        boot.command = c.command;
        boot.timeout_seconds = c.timeout_seconds;
        VmRun run;
        std::string error;
        ASSERT_TRUE(vm_boot(kernel, boot, run, error)) << error;
        EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
        EXPECT_EQ(run.panicked, c.panicked) << run.console;
        EXPECT_EQ(run.timed_out, c.timed_out) << run.console;
        // The 5 seconds leave room for killing and reaping qemu: the 4 second case must be over in
        // under 9.
        EXPECT_LT(run.seconds, c.timeout_seconds + 5);
    }
}

} // namespace
