// Memory cgroups, v1 and v2: where the controller is mounted (from
// mountinfo, never a fixed path), which memory cgroup a process is in (from
// /proc/<pid>/cgroup), and each cgroup's limit, usage, OOM kill count and
// group-kill setting. Start with find_memcg_mount, then read_memcg and
// memcg_total_pages, the total the kernel ranks with when that cgroup runs
// out. No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class CgroupVersion : uint8_t {
    none, // no memory controller mounted
    v1,   // a "cgroup" mount whose super options name "memory"
    v2,   // the "cgroup2" mount, with "memory" in its cgroup.controllers
};

// Where memory cgroups live in this mount namespace.
struct MemcgMount {
    CgroupVersion version = CgroupVersion::none;
    std::string mount_point; // directory of the hierarchy's mount, e.g. /sys/fs/cgroup/memory
    std::string mount_root;  // the cgroup the mount shows at its top ("/" usually)
};

// Reads a mountinfo file. A v1 memory hierarchy wins over v2 (when both
// exist, v1 holds the memory controller). No memory controller is not an
// error: `out.version` stays none. False with an error text only when the
// file cannot be read.
bool find_memcg_mount(const std::string &mountinfo_path, MemcgMount &out, std::string &error);

// Mount options of the proc mount at `proc_root` ("hidepid=2", ...): the
// value of hidepid, "" when it is not set or the mount is not found.
std::string proc_hidepid(const std::string &mountinfo_path, const std::string &proc_root);

// The same two from lines of mountinfo read once (read_mountinfo_lines),
// for a run that needs both: mountinfo is a file of this process, read once.
bool read_mountinfo_lines(const std::string &mountinfo_path, std::vector<std::string> &lines,
                          std::string &error);
void find_memcg_mount_in(const std::vector<std::string> &lines, MemcgMount &out);
std::string proc_hidepid_in(const std::vector<std::string> &lines, const std::string &proc_root);

// The memory cgroup path of one /proc/<pid>/cgroup file, as it writes it
// ("/user.slice/..."); false when the file cannot be read or has no line for
// the memory hierarchy of `version`. The lines are parsed by the walk's
// parser (parse_cgroup_memcg of process_scan.h).
bool read_process_memcg(const std::string &cgroup_file, CgroupVersion version,
                        std::string &path);

// A cgroup path given by a user: absolute, no empty, "." or ".." component
// (so it cannot leave the hierarchy), no trailing slash except for "/".
bool valid_memcg_path(const std::string &path);

// The directory of cgroup `path` under the mount; "" when the path lies
// outside what the mount shows.
std::string memcg_dir(const MemcgMount &mount, const std::string &path);

// A path /proc/<pid>/cgroup writes for a cgroup outside this process's
// cgroup namespace: "/.." or "/../...". It belongs to no subtree seen here.
bool memcg_path_outside_namespace(std::string_view path);

// `path` is `ancestor` or lies below it; never for a path outside the
// cgroup namespace.
bool memcg_path_within(std::string_view path, std::string_view ancestor);

// `path`, its parent, ..., "/".
std::vector<std::string> memcg_lineage(const std::string &path);

// One memory cgroup's figures. -1 keeps "unknown" (file missing or
// unreadable) apart from 0; `limited` false means no limit ("max", or v1's
// unlimited value).
struct MemcgInfo {
    std::string path;             // as /proc/<pid>/cgroup writes it
    bool exists = false;          // the directory is there
    bool limited = false;         // memory.max / memory.limit_in_bytes holds a limit
    int64_t limit_bytes = -1;     // that limit; -1 none or unknown
    int64_t swap_limit_bytes = -1;// v2 memory.swap.max; v1 memsw.limit_in_bytes (memory + swap); -1 none or unread
    bool swap_unlimited = false;  // that file was read and sets no limit ("max", v1's page-counter maximum)
    int64_t usage_bytes = -1;     // memory.current / memory.usage_in_bytes
    int64_t oom_kills = -1;       // oom_kill of memory.events / memory.oom_control
    int oom_group = -1;           // v2 memory.oom.group 0/1; -1 unknown or v1
    int swappiness = -1;          // v1 memory.swappiness; v2 the machine's vm.swappiness
    int64_t failcnt = -1;         // v1 memory.failcnt: times usage hit the limit; -1 v2 or unknown
    int under_oom = -1;           // v1 under_oom of memory.oom_control 0/1; -1 v2 or unknown
};

// Reads one cgroup's files once. False with an error text when the cgroup
// directory does not exist; a missing single file only leaves its -1.
// `vm_swappiness_path` serves v2, whose cgroups swap by the machine's setting.
// `known`, when given, holds the kill figures read already
// (read_memcg_oom_counts), so that their file is not opened again.
struct MemcgOomCounts;
bool read_memcg(const MemcgMount &mount, const std::string &path, MemcgInfo &out,
                std::string &error,
                const std::string &vm_swappiness_path = "/proc/sys/vm/swappiness",
                const MemcgOomCounts *known = nullptr);

// The total the kernel ranks with when this cgroup hits its limit
// (mem_cgroup_get_max): limit pages, plus, when the cgroup may swap, the swap
// it may use, at most the machine's swap; at least 1. 0 when unlimited.
int64_t memcg_total_pages(const MemcgInfo &cg, CgroupVersion version, int64_t swap_pages,
                          long page_size);

// The oom_kill count of the cgroup directory `dir` (memory.events on v2,
// memory.oom_control on v1); -1 unreadable. read_memcg reads it too; this
// alone is the cheap look at a cgroup no process was met in.
int64_t read_memcg_oom_kills(const MemcgMount &mount, const std::string &dir);

// The figures of that one file: the oom_kill count and, on v1, under_oom
// of memory.oom_control (-1 unreadable, or on v2).
struct MemcgOomCounts {
    int64_t oom_kills = -1;
    int under_oom = -1;
};
MemcgOomCounts read_memcg_oom_counts(const MemcgMount &mount, const std::string &dir);

// Room left before the limit: limit minus usage (an unknown usage counts
// 0); INT64_MAX without a limit.
int64_t memcg_room_bytes(const MemcgInfo &cg);

// Of a cgroup's lineage (itself first, then its ancestors, as
// memcg_lineage orders them), the index of the OOM domain its processes
// meet first: the limited one with the least room; on equal room the lower
// one, whose counter the kernel charges (and finds full) first. -1 when
// none is limited.
int memcg_oom_domain(const std::vector<MemcgInfo> &lineage);

// The cgroup the kernel kills whole with a victim in `victim_memcg` when
// `domain` runs out ("/" machine-wide): the highest cgroup from the victim's
// own up to the domain with memory.oom.group set (v2 only). "" none.
std::string memcg_oom_group(const MemcgMount &mount, const std::string &victim_memcg,
                            const std::string &domain, const std::string &vm_swappiness_path);

// `path` and every cgroup below it, in the order the kernel's memcg walk
// meets them: a cgroup before its children, children in creation order
// (their directories' inode numbers grow with creation). Unreadable
// directories are skipped.
std::vector<std::string> memcg_subtree(const MemcgMount &mount, const std::string &path);

// The pids of one cgroup's cgroup.procs in the file's order (on v2 the order
// they joined it, which is the order the kernel's walk meets them; v1 sorts
// them by pid). False when the file cannot be read.
bool read_cgroup_procs(const MemcgMount &mount, const std::string &path,
                       std::vector<int32_t> &pids);

// The cgroup has a memory limit (memory.max, memory.limit_in_bytes): one
// file read; read_memcg reads everything else.
bool memcg_has_limit(const MemcgMount &mount, const std::string &path);
