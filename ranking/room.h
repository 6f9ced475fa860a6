// How much memory is left before the kernel's own OOM killer acts: the
// machine's meminfo figures (ranking/meminfo.h) and overcommit mode, and a memory cgroup's room
// to its limit. Start with kernel_room, then memcg_room.
// Every figure is an approximation of what reclaim could still free; the
// room is what remains when nothing else changes. No X header may be
// included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <string>

#include "ranking/memcg.h"
#include "ranking/meminfo.h"

// vm.overcommit_memory: 0 heuristic, 1 always, 2 strict; -1 unreadable.
int read_overcommit_mode(const std::string &path = "/proc/sys/vm/overcommit_memory");

// The kernel's machine-wide room.
struct KernelRoom {
    int64_t room_bytes = -1;  // -1 unknown (meminfo lacks the lines)
    bool commit_limited = false; // vm.overcommit_memory=2: allocations fail, nobody is killed
    std::string condition;    // when it acts, in words
};

// MemAvailable + SwapFree in the usual modes; with strict overcommit the
// room to CommitLimit (CommitLimit - Committed_AS, at least 0).
KernelRoom kernel_room(const MeminfoFigures &m, int overcommit_mode);

// Swap use of one cgroup: v2 memory.swap.current; v1 memsw usage minus
// memory usage. -1 when unknown.
int64_t read_memcg_swap_usage(const MemcgMount &mount, const MemcgInfo &cg);
// v1 memory.memsw.usage_in_bytes (memory + swap); -1 unknown or v2.
int64_t read_memcg_memsw_usage(const MemcgMount &mount, const MemcgInfo &cg);

// A memory cgroup's room before its limit is hit.
struct MemcgRoom {
    int64_t room_bytes = -1; // -1 unknown (usage or limit unreadable)
    std::string condition;   // "limit 512 MiB", "limit 512 MiB + swap 1 GiB"
};

// limit - usage; where a swap limit is set (v2 memory.swap.max, v1 memsw)
// the swap the cgroup may still use is added (at most the machine's free
// swap); v1's memsw limit caps memory + swap together. `swap_usage` and
// `memsw_usage` are the figures of the two readers above; `swap_free_bytes`
// the machine's SwapFree.
MemcgRoom memcg_room(const MemcgInfo &cg, CgroupVersion version, int64_t swap_usage,
                     int64_t memsw_usage, int64_t swap_free_bytes);

// Bytes as `free -h` shows them: "512B", "1.5Ki", "23Mi", "1.2Gi".
std::string human_bytes(int64_t bytes);
// Bytes in the words of a condition: "512 MiB", "1.5 GiB", "900 kB".
std::string size_words(int64_t bytes);
