// The readers behind --headroom: memory pressure files (checked against the
// running kernel's /proc/pressure/memory), meminfo and the kernel's room in
// each overcommit mode, and a memory cgroup's room with and without swap.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/files.h"
#include "ranking/pressure.h"
#include "ranking/room.h"
#include "tests/ranking/fake_proc.h"

TEST(Pressure, ParsesBothLinesAndLeavesBadOnesAbsent)
{
    PressureFigures p;
    ASSERT_TRUE(parse_pressure("some avg10=1.50 avg60=0.25 avg300=0.00 total=12345\n"
                               "full avg10=0.75 avg60=0.10 avg300=0.01 total=999\n",
                               p));
    EXPECT_TRUE(p.some.present);
    EXPECT_DOUBLE_EQ(p.some.avg10, 1.5);
    EXPECT_DOUBLE_EQ(p.some.avg60, 0.25);
    EXPECT_EQ(p.some.total_us, 12345);
    EXPECT_DOUBLE_EQ(p.full.avg300, 0.01);

    // Older kernels have no full line for some resources; a garbled line is absent.
    ASSERT_TRUE(parse_pressure("some avg10=2.00 avg60=1.00 avg300=0.50 total=7\n"
                               "full avg10=x\n",
                               p));
    EXPECT_TRUE(p.some.present);
    EXPECT_FALSE(p.full.present);
    EXPECT_FALSE(parse_pressure("", p));
    EXPECT_FALSE(p.any());
}

TEST(Pressure, MissingFileIsAbsentNotZero)
{
    FakeProc proc;
    PressureFigures p;
    EXPECT_FALSE(read_pressure(proc.root + "/pressure/memory", p));
    EXPECT_FALSE(p.any());
}

TEST(Pressure, AgreesWithTheRunningKernel)
{
    std::string text;
    if (!read_small_file("/proc/pressure/memory", text))
        GTEST_SKIP() << "this kernel has no memory PSI (/proc/pressure/memory)";
    PressureFigures p;
    ASSERT_TRUE(read_pressure("/proc/pressure/memory", p));
    ASSERT_TRUE(p.some.present);
    // The stall total only grows: a second reading of the file is at least ours.
    PressureFigures later;
    std::string again;
    ASSERT_TRUE(read_small_file("/proc/pressure/memory", again));
    ASSERT_TRUE(parse_pressure(again, later));
    EXPECT_GE(later.some.total_us, p.some.total_us);
    EXPECT_GE(p.some.avg10, 0);
    EXPECT_LE(p.some.avg10, 100);
    EXPECT_EQ(text.compare(0, 5, "some "), 0);
}

TEST(KernelRoom, EachOvercommitMode)
{
    FakeProc proc;
    FakeProc::write(proc.root + "/meminfo", "MemTotal:       1000000 kB\nMemFree: 1 kB\n"
                                            "MemAvailable:    400000 kB\nSwapTotal: 200000 kB\n"
                                            "SwapFree:        150000 kB\nCommitLimit: 700000 kB\n"
                                            "Committed_AS:    650000 kB\n");
    MeminfoFigures m;
    std::string error;
    ASSERT_TRUE(read_meminfo(proc.root + "/meminfo", m, error)) << error;
    struct Case {
        int mode;
        int64_t room_kb;
        bool commit_limited;
    } cases[] = {
        {0, 550000, false}, // MemAvailable + SwapFree
        {1, 550000, false},
        {-1, 550000, false}, // unreadable setting: the usual rule
        {2, 50000, true},    // CommitLimit - Committed_AS
    };
    for (const Case &c : cases) {
        KernelRoom r = kernel_room(m, c.mode);
        EXPECT_EQ(r.room_bytes, c.room_kb * 1024) << "mode " << c.mode;
        EXPECT_EQ(r.commit_limited, c.commit_limited) << "mode " << c.mode;
    }
    EXPECT_NE(kernel_room(m, 2).condition.find("nobody is killed"), std::string::npos);

    // Over-committed already: no room, never a negative one.
    m.committed_as_kb = 900000;
    EXPECT_EQ(kernel_room(m, 2).room_bytes, 0);
    // Without MemAvailable the room is unknown, not 0.
    FakeProc::write(proc.root + "/meminfo", "MemTotal: 1000 kB\nSwapFree: 0 kB\n");
    MeminfoFigures old;
    ASSERT_TRUE(read_meminfo(proc.root + "/meminfo", old, error)) << error;
    EXPECT_EQ(kernel_room(old, 0).room_bytes, -1);
    EXPECT_EQ(kernel_room(old, 2).room_bytes, -1); // no CommitLimit line either
}

TEST(MemcgRoom, LimitSwapAndMemsw)
{
    const int64_t mib = 1 << 20;
    MemcgInfo cg;
    cg.limited = true;
    cg.limit_bytes = 512 * mib;
    cg.usage_bytes = 500 * mib;
    struct Case {
        CgroupVersion version;
        int64_t swap_limit, swap_usage, memsw_usage, swap_free;
        int64_t room;
    } cases[] = {
        {CgroupVersion::v2, -1, 0, -1, 0, 12 * mib},              // no swap limit: memory only
        {CgroupVersion::v2, 100 * mib, 30 * mib, -1, 1000 * mib, 82 * mib}, // + swap.max - swap.current
        {CgroupVersion::v2, 100 * mib, 30 * mib, -1, 20 * mib, 32 * mib},   // at most the free swap
        {CgroupVersion::v2, 100 * mib, 30 * mib, -1, 0, 12 * mib},          // no swap on the machine
        {CgroupVersion::v1, 600 * mib, -1, 560 * mib, 1000 * mib, 40 * mib}, // memsw caps both
        {CgroupVersion::v1, 2000 * mib, -1, 560 * mib, 5 * mib, 17 * mib},   // memory + free swap
    };
    for (const Case &c : cases) {
        cg.swap_limit_bytes = c.swap_limit;
        MemcgRoom r = memcg_room(cg, c.version, c.swap_usage, c.memsw_usage, c.swap_free);
        EXPECT_EQ(r.room_bytes, c.room) << "swap limit " << c.swap_limit << " free " << c.swap_free;
    }
    cg.swap_limit_bytes = -1;
    EXPECT_EQ(memcg_room(cg, CgroupVersion::v2, -1, -1, 0).condition, "limit 512 MiB");
    cg.usage_bytes = 600 * mib; // over the limit (v1 allows a moment of it): nothing left
    EXPECT_EQ(memcg_room(cg, CgroupVersion::v1, -1, -1, 0).room_bytes, 0);
    cg.usage_bytes = -1;
    EXPECT_EQ(memcg_room(cg, CgroupVersion::v1, -1, -1, 0).room_bytes, -1);
    cg.limited = false;
    EXPECT_EQ(memcg_room(cg, CgroupVersion::v1, -1, -1, 0).room_bytes, -1);
}

TEST(RoomText, AsFreeShowsIt)
{
    struct Case {
        int64_t bytes;
        const char *human, *words;
    } cases[] = {
        {0, "0B", "0 kB"},
        {900, "900B", "0.9 kB"},
        {1536, "1.5Ki", "1.5 kB"},
        {512LL << 20, "512Mi", "512 MiB"},
        {(3LL << 30) / 2, "1.5Gi", "1.5 GiB"},
        {23LL << 30, "23Gi", "23 GiB"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(human_bytes(c.bytes), c.human);
        EXPECT_EQ(size_words(c.bytes), c.words);
    }
}
