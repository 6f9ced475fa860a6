// A fake machine for the badness and cgroup tests: a /proc look-alike (with
// meminfo, self/mountinfo, self/cgroup and per-process status, stat and
// cgroup files) and a memory cgroup hierarchy, v1 or v2, all in one
// temporary directory. Names that do not start with a digit are not taken
// for processes by the scan, so the hierarchy lives beside the processes.
#pragma once

#include <string>
#include <sys/stat.h>

#include "ranking/memcg.h"
#include "tests/ranking/fake_proc.h"
#include "tests/x11/xvfb.h"

struct FakeMachine {
    FakeProc proc;
    std::string cgroupfs = proc.root + "/cgroupfs";
    CgroupVersion version = CgroupVersion::none;

    // A machine of `ram_kb` and `swap_kb`, memory cgroups of `v` (none: no
    // controller), proc mounted with `proc_options` as super options.
    explicit FakeMachine(CgroupVersion v, long ram_kb = 4096000, long swap_kb = 0,
                         const std::string &proc_options = "rw")
        : version(v)
    {
        FakeProc::write(proc.root + "/meminfo",
                        ("MemTotal: " + std::to_string(ram_kb) + " kB\nSwapTotal: " +
                         std::to_string(swap_kb) + " kB\n")
                            .c_str());
        mkdir((proc.root + "/self").c_str(), 0755);
        mkdir(cgroupfs.c_str(), 0755);
        std::string mounts = "22 1 0:5 / " + proc.root + " rw,nosuid - proc proc " +
                             proc_options + "\n";
        if (v == CgroupVersion::v1)
            mounts += "30 25 0:26 / " + cgroupfs + " rw,nosuid - cgroup cgroup rw,memory\n";
        if (v == CgroupVersion::v2) {
            mounts += "31 25 0:27 / " + cgroupfs + " rw - cgroup2 cgroup2 rw,nsdelegate\n";
            FakeProc::write(cgroupfs + "/cgroup.controllers", "cpu io memory pids\n");
        }
        FakeProc::write(proc.root + "/self/mountinfo", mounts.c_str());
        // kthreadd as pid 2: the tree shows the machine's own pid namespace.
        process(2, "kthreadd", 0, 0, -1, "/", 0, 0);
    }

    // A cgroup directory; `limit_bytes` < 0 writes the no-limit value;
    // `failcnt` is v1's alone.
    void cgroup(const std::string &path, long long limit_bytes, long long usage_bytes = 0,
                int oom_kills = 0, int oom_group = 0, int failcnt = 0) const
    {
        std::string dir = cgroupfs + (path == "/" ? "" : path);
        mkdir(dir.c_str(), 0755);
        auto put = [&dir](const char *name, const std::string &text) {
            FakeProc::write(dir + "/" + name, (text + "\n").c_str());
        };
        if (version == CgroupVersion::v2) {
            put("memory.max", limit_bytes < 0 ? "max" : std::to_string(limit_bytes));
            put("memory.swap.max", "max");
            put("memory.current", std::to_string(usage_bytes));
            put("memory.events", "low 0\nhigh 0\nmax 3\noom 1\noom_kill " +
                                     std::to_string(oom_kills) + "\noom_group_kill 0");
            put("memory.oom.group", std::to_string(oom_group));
        } else {
            put("memory.limit_in_bytes",
                limit_bytes < 0 ? "9223372036854771712" : std::to_string(limit_bytes));
            put("memory.memsw.limit_in_bytes", "9223372036854771712");
            put("memory.usage_in_bytes", std::to_string(usage_bytes));
            put("memory.oom_control", "oom_kill_disable 0\nunder_oom 0\noom_kill " +
                                          std::to_string(oom_kills));
            put("memory.swappiness", "60");
            put("memory.failcnt", std::to_string(failcnt));
        }
    }

    // A process; `rss_kb` < 0 writes no Vm lines (a kernel thread).
    void process(int pid, const std::string &comm, int score, int adj, long rss_kb,
                 const std::string &memcg, long long start_ticks = 100, long pte_kb = 0,
                 char state = 'S') const
    {
        // The kernel's Name line escapes a newline and a backslash, nothing else.
        std::string name_line;
        for (char c : comm)
            name_line += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\")
                                                                  : std::string(1, c);
        std::string status = "Name:\t" + name_line + "\nState:\t" + state + " (sleeping)\nPPid:\t" +
                             std::to_string(pid == 2 ? 0 : 1) + "\n";
        if (rss_kb >= 0)
            status += "VmRSS:\t" + std::to_string(rss_kb) + " kB\nVmPTE:\t" +
                      std::to_string(pte_kb) + " kB\nVmSwap:\t       0 kB\n";
        status += "Threads:\t1\n";
        std::string name = std::to_string(pid);
        proc.add(name, (comm + "\n").c_str(), (std::to_string(score) + "\n").c_str(),
                 (std::to_string(adj) + "\n").c_str(), status.c_str());
        std::string dir = proc.root + "/" + name;
        std::string stat = name + " (" + comm + ") " + state + " 1";
        for (int field = 5; field < 22; field++)
            stat += " 0";
        stat += " " + std::to_string(start_ticks) + " 0 0\n";
        FakeProc::write(dir + "/stat", stat.c_str());
        if (version == CgroupVersion::v1)
            FakeProc::write(dir + "/cgroup", ("5:devices:/\n4:memory:" + memcg + "\n0::/\n").c_str());
        else if (version == CgroupVersion::v2)
            FakeProc::write(dir + "/cgroup", ("0::" + memcg + "\n").c_str());
    }

    // This process's own cgroup, as --cgroup self reads it.
    void self_in(const std::string &memcg) const
    {
        FakeProc::write(proc.root + "/self/cgroup",
                        (version == CgroupVersion::v1 ? "4:memory:" + memcg + "\n"
                                                      : "0::" + memcg + "\n")
                            .c_str());
    }
};
