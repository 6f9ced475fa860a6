// Memory cgroups on fake trees: finding the hierarchy in mountinfo, a
// process's cgroup, user-given paths, each version's files, and the total the
// kernel ranks with when a cgroup runs out.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "ranking/memcg.h"
#include "tests/ranking/fake_machine.h"

namespace {

// Opening with "w" truncates, so a loop may reuse one name: each case's text replaces the last
// one's under the same path.
std::string write_temp(const FakeProc &proc, const std::string &name, const std::string &text)
{
    std::string path = proc.root + "/" + name;
    FakeProc::write(path, text.c_str());
    return path;
}

} // namespace

TEST(Memcg, HierarchyFromMountinfo)
{
    FakeProc dir;
    mkdir((dir.root + "/v2").c_str(), 0755);
    // The space in this name has to appear as \040 in the mountinfo line below, which separates
    // its fields by spaces.
    mkdir((dir.root + "/v2 bare").c_str(), 0755);
    // A cgroup2 mount line does not say which controllers it has; this file does, and only this
    // one of the two lists memory.
    FakeProc::write(dir.root + "/v2/cgroup.controllers", "cpuset cpu io memory pids\n");
    FakeProc::write(dir.root + "/v2 bare/cgroup.controllers", "cpu pids\n");
    // Field four is the part of the hierarchy the mount shows, field five where it is mounted; the
    // options at the end name the v1 controllers.
    const std::string v1 = "36 25 0:33 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup "
                           "rw,cpu,memory\n";
    const std::string v1_other = "35 25 0:32 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n";
    // "shared:9" is an optional field, so what follows the lone "-" cannot be found by counting
    // fields from the start.
    const std::string v2 = "37 25 0:34 / " + dir.root + "/v2 rw shared:9 - cgroup2 cgroup2 rw\n";
    const std::string v2_bare = "38 25 0:35 / " + dir.root + "/v2\\040bare rw - cgroup2 none rw\n";
    // A v1 memory hierarchy wins even when a usable v2 mount is listed before it, and unusable
    // lines are passed over without ending the search.
    const struct {
        std::string text;
        CgroupVersion version;
        std::string point, root;
    } cases[] = {
        {v1_other + v1, CgroupVersion::v1, "/sys/fs/cgroup/memory", "/docker/abc"},
        {v2 + v1, CgroupVersion::v1, "/sys/fs/cgroup/memory", "/docker/abc"},
        {v2, CgroupVersion::v2, dir.root + "/v2", "/"},
        {v2_bare, CgroupVersion::none, "", ""}, // cgroup2 without the memory controller
        {v2_bare + v2, CgroupVersion::v2, dir.root + "/v2", "/"},
        {v1_other + "garbage line\n\n", CgroupVersion::none, "", ""},
    };
    for (const auto &c : cases) {
        MemcgMount m;
        std::string error;
        // Finding no memory hierarchy is still a success, with version none; the call fails only
        // for the unreadable file after the loop.
        ASSERT_TRUE(find_memcg_mount(write_temp(dir, "mountinfo", c.text), m, error)) << c.text;
        EXPECT_EQ(m.version, c.version) << c.text;
        EXPECT_EQ(m.mount_point, c.point) << c.text;
        EXPECT_EQ(m.mount_root, c.root) << c.text;
    }
    MemcgMount m;
    std::string error;
    EXPECT_FALSE(find_memcg_mount(dir.root + "/missing", m, error));
    EXPECT_NE(error.find("missing"), std::string::npos);

    // A mount showing /docker/abc maps the paths below it, and nothing else.
    MemcgMount bind{CgroupVersion::v1, "/sys/fs/cgroup/memory", "/docker/abc"};
    EXPECT_EQ(memcg_dir(bind, "/docker/abc"), "/sys/fs/cgroup/memory");
    // The mount's root is cut from the front and the rest goes behind the mount point:
    // /docker/abc/x leaves /x.
    EXPECT_EQ(memcg_dir(bind, "/docker/abc/x"), "/sys/fs/cgroup/memory/x");
    // Sharing leading characters is not enough: the match must end at a slash or at the end of the
    // path.
    EXPECT_EQ(memcg_dir(bind, "/docker/abcd"), "");
    // The hierarchy's root lies above what this mount shows, so it has no directory here and the
    // result is empty.
    EXPECT_EQ(memcg_dir(bind, "/"), "");
}

TEST(Memcg, HidepidOfTheProcMount)
{
    FakeProc dir;
    const struct {
        const char *options;
        const char *hidepid;
    } cases[] = {{"rw", ""},
                 {"rw,hidepid=2", "2"},
                 {"rw,hidepid=invisible,gid=5", "invisible"},
                 {"rw,hidepid=0", ""},
                 {"rw,hidepid=off", ""}};
    // The second line always carries hidepid=2 for another mount point, so a lookup that ignored
    // the mount point would fail the cases that expect an empty string. "0" and "off" hide nothing
    // and read the same as no option.
    for (const auto &c : cases) {
        std::string path = write_temp(dir, "mountinfo",
                                      std::string("22 1 0:5 / /proc rw - proc proc ") +
                                          c.options + "\n" +
                                          "23 1 0:6 / /other rw - proc proc rw,hidepid=2\n");
        EXPECT_EQ(proc_hidepid(path, "/proc"), c.hidepid) << c.options;
    }
    EXPECT_EQ(proc_hidepid(dir.root + "/missing", "/proc"), "");
}

TEST(Memcg, ProcessCgroupAndUserPaths)
{
    FakeProc dir;
    const struct {
        std::string text;
        CgroupVersion version;
        bool ok;
        std::string path;
    } cases[] = {
        {"12:pids:/a\n4:cpu,memory:/user.slice/u 1\n0::/\n", CgroupVersion::v1, true,
         "/user.slice/u 1"},
        {"4:memory:/x\n0::/y/z\n", CgroupVersion::v2, true, "/y/z"},
        {"12:pids:/a\n", CgroupVersion::v1, false, ""},
        {"4:memory:/x\n", CgroupVersion::v2, false, ""},
        {"garbage", CgroupVersion::v1, false, ""},
        {"0::/y\n", CgroupVersion::none, false, ""},
    };
    // For v1 the line with memory among its controllers counts, even in a shared list such as
    // cpu,memory; for v2 it is the "0::" line. Neither stands in for the other, and version none
    // finds nothing.
    for (const auto &c : cases) {
        std::string path;
        EXPECT_EQ(read_process_memcg(write_temp(dir, "cgroup", c.text), c.version, path), c.ok)
            << c.text;
        if (c.ok) {
            EXPECT_EQ(path, c.path);
        }
    }
    std::string path;
    EXPECT_FALSE(read_process_memcg(dir.root + "/gone", CgroupVersion::v2, path));

    for (const char *good : {"/", "/a", "/a/b c/d", "/system.slice/x.service"})
        EXPECT_TRUE(valid_memcg_path(good)) << good;
    // A valid path starts with a slash, has no empty, "." or ".." component, and ends in a slash
    // only when it is the root itself.
    for (const char *bad : {"", "a", "/a/", "//a", "/a//b", "/..", "/a/../b", "/a/.", "./a"})
        EXPECT_FALSE(valid_memcg_path(bad)) << bad;

    EXPECT_TRUE(memcg_path_within("/a/b", "/a"));
    EXPECT_TRUE(memcg_path_within("/a", "/a"));
    EXPECT_TRUE(memcg_path_within("/a", "/"));
    EXPECT_FALSE(memcg_path_within("/ab", "/a"));
    EXPECT_FALSE(memcg_path_within("/", "/a"));
    // The lineage runs from the cgroup up to the root, both included, and the root alone gives a
    // single entry.
    EXPECT_EQ(memcg_lineage("/a/b/c"), (std::vector<std::string>{"/a/b/c", "/a/b", "/a", "/"}));
    EXPECT_EQ(memcg_lineage("/"), std::vector<std::string>{"/"});
}

TEST(Memcg, FilesOfEachVersion)
{
    // Both versions get the same numbers through different files, so one set of expectations
    // serves them, apart from the group flag.
    for (CgroupVersion v : {CgroupVersion::v1, CgroupVersion::v2}) {
        FakeMachine m(v);
        MemcgMount mount{v, m.cgroupfs, "/"};
        m.cgroup("/", -1);
        m.cgroup("/pod", 200 << 20, 150 << 20, 3, 1);
        m.cgroup("/pod/app", -1, 100 << 20);
        m.cgroup("/bare", 1 << 20);
        // The list mixes both versions' names; unlink simply fails for those this version lacks.
        // The limit file is not in it, so /bare still reads as limited.
        for (const char *f : {"/memory.current", "/memory.usage_in_bytes", "/memory.events",
                              "/memory.oom_control", "/memory.oom.group",
                              "/memory.swap.max", "/memory.memsw.limit_in_bytes"})
            unlink((m.cgroupfs + "/bare" + f).c_str());
        std::string error;
        MemcgInfo pod, app, bare, root, gone;
        ASSERT_TRUE(read_memcg(mount, "/pod", pod, error));
        EXPECT_TRUE(pod.limited);
        EXPECT_EQ(pod.limit_bytes, 200 << 20);
        EXPECT_EQ(pod.usage_bytes, 150 << 20);
        EXPECT_EQ(pod.oom_kills, 3);
        // v1 has no group kill setting, so it reads as unknown although the fake cgroup was given
        // 1.
        EXPECT_EQ(pod.oom_group, v == CgroupVersion::v2 ? 1 : -1);
        EXPECT_EQ(pod.swap_limit_bytes, -1); // "max" and v1's unlimited value alike
        EXPECT_TRUE(pod.swap_unlimited);      // ...both read as no limit

        ASSERT_TRUE(read_memcg(mount, "/pod/app", app, error));
        EXPECT_FALSE(app.limited);
        EXPECT_EQ(app.usage_bytes, 100 << 20);
        ASSERT_TRUE(read_memcg(mount, "/", root, error));
        EXPECT_FALSE(root.limited);

        ASSERT_TRUE(read_memcg(mount, "/bare", bare, error)); // missing files: unknown
        EXPECT_EQ(bare.swap_limit_bytes, -1);
        EXPECT_FALSE(bare.swap_unlimited); // no file: unknown, not unlimited
        EXPECT_TRUE(bare.limited);
        EXPECT_EQ(bare.usage_bytes, -1);
        EXPECT_EQ(bare.oom_kills, -1);
        EXPECT_EQ(bare.oom_group, -1);

        // A missing directory fails the whole read, unlike the missing files of /bare, which only
        // leave their own fields at -1.
        EXPECT_FALSE(read_memcg(mount, "/vanished", gone, error));
        EXPECT_EQ(error, "no memory cgroup /vanished");
        EXPECT_FALSE(gone.exists);
    }
}

TEST(Memcg, TotalTheKernelRanksWith)
{
    // A negative limit makes the cgroup unlimited; a negative swap limit lets all the machine's
    // swap count.
    auto info = [](int64_t limit, int64_t swap_limit, int swappiness) {
        MemcgInfo i;
        i.limited = limit >= 0;
        i.limit_bytes = limit;
        i.swap_limit_bytes = swap_limit;
        i.swappiness = swappiness;
        return i;
    };
    // With 4096-byte pages 200 MiB is 51200 pages. v1's swap limit covers memory and swap
    // together, so 204 MiB leaves 4 MiB, 1024 pages, and the total is 52224; one below the memory
    // limit adds nothing. v2's limit is swap alone, so 4 MiB gives the same total.
    const int64_t mib = 1 << 20, page = 4096;
    const struct {
        MemcgInfo cg;
        CgroupVersion v;
        int64_t swap_pages, total;
    } cases[] = {
        {info(200 * mib, -1, 60), CgroupVersion::v1, 0, 51200},           // no swap on the machine
        {info(200 * mib, -1, 60), CgroupVersion::v1, 1000, 52200},        // memsw unlimited: all swap
        {info(200 * mib, 204 * mib, 60), CgroupVersion::v1, 5000, 52224}, // memsw - memory
        {info(200 * mib, 100 * mib, 60), CgroupVersion::v1, 5000, 51200}, // memsw below memory
        {info(200 * mib, -1, 0), CgroupVersion::v1, 5000, 51200},         // swappiness 0: no swap
        {info(200 * mib, 4 * mib, 60), CgroupVersion::v2, 5000, 52224},   // swap.max alone
        {info(200 * mib, -1, 60), CgroupVersion::v2, 5000, 56200},
        {info(100, -1, 60), CgroupVersion::v2, 0, 1},                     // below a page: 1
        {info(-1, -1, 60), CgroupVersion::v2, 5000, 0},                   // no limit
    };
    // A limit of 100 bytes rounds down to no pages but must give 1, because 0 is the answer for a
    // cgroup without a limit.
    for (const auto &c : cases)
        EXPECT_EQ(memcg_total_pages(c.cg, c.v, c.swap_pages, page), c.total)
            << c.cg.limit_bytes << " swap " << c.cg.swap_limit_bytes;
}
