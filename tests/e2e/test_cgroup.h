// Memory cgroups made by a test below the test's own (v1 or v2, whatever
// this machine mounts), limited, filled by child processes, and removed
// with their processes whatever the outcome. Start with make_cgroup.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "ranking/memcg.h"

// Writes `text` to an existing file (a cgroup or /proc control file).
bool write_text(const std::string &path, const std::string &text);
int read_int(const std::string &path);
// oom_kill of memory.oom_control (v1) or memory.events (v2); -1 when absent.
long long oom_kills(const std::string &dir, CgroupVersion v);

struct TestCgroup {
    std::string dir, path; // directory, and the path as /proc/<pid>/cgroup writes it
    CgroupVersion version = CgroupVersion::none;
    std::vector<pid_t> children;

    ~TestCgroup();
    std::string limit_file() const;
    std::string usage_file() const;
};

// Why the machine cannot host the test, or "" once `cg` exists and is limited
// to `limit_bytes`, with room for three times that above it.
std::string make_cgroup(TestCgroup &cg, long long limit_bytes);

// A child that joins the cgroup of `procs_file` (none when ""), names
// itself `name` (unchanged when ""), sets `adj`, touches `mib` MiB in 1 MiB
// steps, says so on its pipe (`ready_fd`) and waits to be killed.
pid_t start_holding(const std::string &procs_file, const std::string &name, int mib, int adj,
                    int &ready_fd);

// A child in `cg` that touches `mib` MiB in 1 MiB steps, sets `adj`, says so
// on its pipe and waits to be killed.
pid_t start_in_cgroup(TestCgroup &cg, int mib, int adj, int &ready_fd);

// One byte on `fd` within `timeout_ms`; closes `fd`.
bool became_ready(int fd, int timeout_ms);
