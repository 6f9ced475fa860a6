// Memory cgroups for tests; see test_cgroup.h.
#include "tests/e2e/test_cgroup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/x11/xvfb.h"

// The file must already exist, since there is no O_CREAT. The text goes in one write, so a short
// write counts as failure, and so does an error that only close reports.
bool write_text(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// Text that doesn't start with a number reads as 0.
int read_int(const std::string &path) { return atoi(read_file(path).c_str()); }

long long oom_kills(const std::string &dir, CgroupVersion v)
{
    std::string text = read_file(dir + (v == CgroupVersion::v1 ? "/memory.oom_control"
                                                               : "/memory.events"));
    // The trailing space keeps the search from stopping at v1's "oom_kill_disable" line. The 9
    // added below is the length of "oom_kill ", so "oom_kill 2" gives 2.
    size_t at = text.find("oom_kill ");
    return at == std::string::npos ? -1 : atoll(text.c_str() + at + 9);
}

namespace {

void kill_listed_processes(const std::string &procs_file)
{
    std::string list = read_file(procs_file); // one pid a line
    for (const char *at = list.c_str(); *at;) {
        char *end = nullptr;
        long pid = strtol(at, &end, 10);
        if (end == at)
            break;
        if (pid > 0 && pid != getpid())
            kill(static_cast<pid_t>(pid), SIGKILL);
        at = end;
    }
}

} // namespace

TestCgroup::~TestCgroup()
{
    for (pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) {
        // The cgroup can only go once its last task has been released, which
        // on a loaded machine may take seconds after the kill. Processes the
        // test did not start itself (a vfork child, a grandchild) are killed
        // from the cgroup's own list: left alive, they would hold the test's
        // output pipe open and keep the runner waiting for its timeout.
        int i = 0;
        while (rmdir(dir.c_str()) != 0 && errno == EBUSY && i++ < 1000) {
            if (i % 10 == 1)
                kill_listed_processes(dir + "/cgroup.procs");
            usleep(10000);
        }
        if (i > 1000)
            fprintf(stderr, "test cgroup %s left behind: still busy after 10 s\n", dir.c_str());
    }
}

std::string TestCgroup::limit_file() const
{
    return dir + (version == CgroupVersion::v1 ? "/memory.limit_in_bytes" : "/memory.max");
}

std::string TestCgroup::usage_file() const
{
    return dir + (version == CgroupVersion::v1 ? "/memory.usage_in_bytes" : "/memory.current");
}

std::string make_cgroup(TestCgroup &cg, long long limit_bytes)
{
    if (geteuid() != 0)
        return "needs root to create a memory cgroup";
    MemcgMount mount;
    std::string error, own;
    if (!find_memcg_mount("/proc/self/mountinfo", mount, error))
        return error;
    if (mount.version == CgroupVersion::none)
        return "no memory cgroup controller is mounted";
    if (!read_process_memcg("/proc/self/cgroup", mount.version, own))
        return "this process has no memory cgroup";
    // The test's cgroup must be the one that runs out: with too little room
    // above it, or on the machine, the OOM could strike outside the test.
    const long long room_needed = 3 * limit_bytes;
    // An OOM can strike at any limited ancestor, so each needs the room: a 64 MiB limit asks for
    // 192 MiB free. Unreadable or unlimited levels are passed over, and a negative usage counts as
    // 0.
    for (const std::string &p : memcg_lineage(own)) {
        MemcgInfo info;
        if (read_memcg(mount, p, info, error) && info.limited &&
            info.limit_bytes - std::max<int64_t>(info.usage_bytes, 0) < room_needed)
            return "the memory cgroup " + p + " above the test has too little room left";
    }
    std::string meminfo = read_file("/proc/meminfo");
    size_t at = meminfo.find("MemAvailable:");
    // 13 is the length of "MemAvailable:", and the value is in kB.
    if (at == std::string::npos || atoll(meminfo.c_str() + at + 13) * 1024 < room_needed)
        return "the machine has too little memory available";
    std::string own_dir = memcg_dir(mount, own);
    std::string name = "killrank-oom-test-" + std::to_string(getpid());
    std::string dir = own_dir + "/" + name;
    if (own_dir.empty() || mkdir(dir.c_str(), 0755) != 0)
        return "cannot create a memory cgroup under " + own_dir + ": " + strerror(errno);
    // Filled in before the limit is written, so that the destructor removes the directory even if
    // the kernel refuses the limit.
    cg.dir = dir;
    // With own "/" this gives "/name" rather than "//name"; with "/a" it gives "/a/name".
    cg.path = (own == "/" ? "" : own) + "/" + name;
    cg.version = mount.version;
    if (!write_text(cg.limit_file(), std::to_string(limit_bytes)))
        return "the kernel refused a memory limit on " + dir;
    if (cg.version == CgroupVersion::v1)
        write_text(dir + "/memory.oom_control", "0"); // the OOM killer on, whatever the parent says
    return "";
}

pid_t start_holding(const std::string &procs_file, const std::string &name, int mib, int adj,
                    int &ready_fd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Joining comes before the allocations so that their pages are charged to this cgroup.
        // Each failing step has its own exit status, 3 to 6.
        if (!procs_file.empty() && !write_text(procs_file, std::to_string(getpid())))
            _exit(3);
        if (!name.empty())
            prctl(PR_SET_NAME, name.c_str());
        if (!write_text("/proc/self/oom_score_adj", std::to_string(adj)))
            _exit(4);
        for (int i = 0; i < mib; i++) {
            char *p = static_cast<char *>(malloc(1 << 20));
            if (!p)
                _exit(5);
            // Writing to the pages makes them resident; malloc alone would reserve only address
            // space.
            memset(p, 0x5a, 1 << 20);
        }
        if (write(fds[1], "r", 1) != 1)
            _exit(6);
        for (;;)
            pause();
    }
    // With the parent's write end closed, a child that dies early leaves end of file on the pipe,
    // which became_ready reports as false without waiting out the timeout.
    close(fds[1]);
    ready_fd = fds[0];
    return pid;
}

pid_t start_in_cgroup(TestCgroup &cg, int mib, int adj, int &ready_fd)
{
    pid_t pid = start_holding(cg.dir + "/cgroup.procs", "", mib, adj, ready_fd);
    // A failed start must stay out of the list: the destructor's kill(-1, SIGKILL) would hit every
    // process it may signal.
    if (pid > 0)
        cg.children.push_back(pid);
    return pid;
}

bool became_ready(int fd, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    char c = 0;
    // poll also returns 1 on a hang-up, so only the byte read proves that the child holds all its
    // memory.
    bool ok = poll(&p, 1, timeout_ms) == 1 && read(fd, &c, 1) == 1;
    close(fd);
    return ok;
}

