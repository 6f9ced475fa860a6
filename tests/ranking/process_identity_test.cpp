// The unit and container a cgroup path shows, on the paths systemd, the
// container runtimes and the kubelet's two cgroup drivers make; the command
// line of a fake process; one user lookup per uid.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "ranking/process_identity.h"
#include "tests/ranking/fake_proc.h"

TEST(ProcessIdentity, UnitAndContainerFromTheCgroupPath)
{
    const std::string id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string uid = "5f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    std::string uid_ = uid;
    for (char &c : uid_)
        if (c == '-')
            c = '_';
    const struct {
        std::string path, unit, container;
    } cases[] = {
        {"/system.slice/foo.service", "foo.service", ""},
        {"/user.slice/user-1000.slice/session-3.scope", "session-3.scope", ""},
        // The system's unit, not the user manager's own below it.
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/gnome-terminal.service",
         "user@1000.service", ""},
        {"/init.scope", "init.scope", ""},
        {"/", "", ""},
        {"", "", ""},
        {"/system.slice", "", ""},
        {"/machine/qemu-1.libvirt-qemu", "", ""}, // not a unit, not a container
        // docker: systemd driver, cgroupfs driver, short id.
        {"/system.slice/docker-" + id + ".scope", "docker-" + id + ".scope", "docker:" + id},
        {"/docker/" + id, "", "docker:" + id},
        {"/docker/0123456789ab", "", "docker:0123456789ab"},
        {"/docker/not-an-id", "", ""},
        {"/system.slice/docker.service", "docker.service", ""}, // the daemon itself
        // podman, rootless under the user's manager, and its monitor.
        {"/user.slice/user-1000.slice/user@1000.service/user.slice/libpod-" + id + ".scope",
         "user@1000.service", "podman:" + id},
        {"/machine.slice/libpod-" + id + ".scope/container", "libpod-" + id + ".scope",
         "podman:" + id},
        {"/machine.slice/libpod-conmon-" + id + ".scope", "libpod-conmon-" + id + ".scope", ""},
        {"/system.slice/nerdctl-" + id + ".scope", "nerdctl-" + id + ".scope", "containerd:" + id},
        // Kubernetes, systemd driver: containerd and cri-o; a pod's own slice.
        {"/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod" + uid_ +
             ".slice/cri-containerd-" + id + ".scope",
         "cri-containerd-" + id + ".scope", "kubepods:" + uid + "/containerd:" + id},
        {"/kubepods.slice/kubepods-pod" + uid_ + ".slice/crio-" + id + ".scope",
         "crio-" + id + ".scope", "kubepods:" + uid + "/cri-o:" + id},
        {"/kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-pod" + uid_ + ".slice",
         "", "kubepods:" + uid},
        // Kubernetes, cgroupfs driver: the runtime is not in the path.
        {"/kubepods/burstable/pod" + uid + "/" + id, "", "kubepods:" + uid + "/" + id},
        {"/kubepods/pod" + uid + "/crio-" + id, "", "kubepods:" + uid + "/cri-o:" + id},
        {"/kubepods/burstable", "", ""},
        {"/pod" + uid, "", ""}, // a pod UID outside kubepods is just a name
        // Nested: the innermost container is the process's own.
        {"/docker/" + id + "/docker/0123456789ab", "", "docker:0123456789ab"},
    };
    for (const auto &c : cases) {
        Workload w = workload_of(c.path);
        EXPECT_EQ(w.unit, c.unit) << c.path;
        EXPECT_EQ(w.container, c.container) << c.path;
    }
}

TEST(ProcessIdentity, CommandLineOfAShownRow)
{
    FakeProc proc;
    proc.add("10", "x\n", "0\n", "0\n", "VmRSS: 1 kB\n");
    proc.add("11", "kworker\n", "0\n", "0\n", "VmRSS: 0 kB\n");
    const char raw[] = "/usr/bin/python3\0-c\0print(1)\0\x1b[2J\0";
    const std::string args(raw, sizeof raw - 1);
    FILE *f = fopen((proc.root + "/10/cmdline").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(args.data(), 1, args.size(), f);
    fclose(f);
    FakeProc::write(proc.root + "/11/cmdline", "");
    std::string line;
    ASSERT_TRUE(read_cmdline(proc.root, 10, line));
    EXPECT_EQ(line, "/usr/bin/python3 -c print(1) \x1b[2J"); // filtering is the view's job
    ASSERT_TRUE(read_cmdline(proc.root, 11, line));
    EXPECT_EQ(line, ""); // a kernel thread
    EXPECT_FALSE(read_cmdline(proc.root, 12, line));
    EXPECT_EQ(line, "");
}

TEST(ProcessIdentity, OneLookupPerDistinctUid)
{
    UserNames users;
    EXPECT_EQ(user_name(users, 0), "root");
    EXPECT_EQ(user_name(users, 0), "root");
    EXPECT_EQ(user_name(users, -1), "");
    const int64_t nobody_has = 3999999999LL;
    EXPECT_EQ(user_name(users, nobody_has), "");
    EXPECT_EQ(user_name(users, nobody_has), "");
    EXPECT_EQ(users.lookups, 2);
    EXPECT_EQ(user_name(users, getuid()).empty(), false);
}
