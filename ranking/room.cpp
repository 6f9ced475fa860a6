// Room before the kernel's OOM killer; see room.h.
#include "ranking/room.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/text.h"

namespace {

// Only the leading number is parsed, so a trailing newline does no harm. An unreadable or empty
// file, or text without a number in front, gives false and leaves `value` as it was.
bool read_bytes_file(const std::string &path, int64_t &value)
{
    std::string text;
    if (!read_small_file(path, text, 256) || text.empty())
        return false;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return false; // "max" and the like
    value = v;
    return true;
}

int64_t at_least_zero(int64_t v) { return v < 0 ? 0 : v; }

} // namespace

int read_overcommit_mode(const std::string &path)
{
    // A number outside 0..2 is treated like an unreadable file: both give -1, which kernel_room
    // handles as a usual, not strict, mode.
    int64_t v = -1;
    return read_bytes_file(path, v) && v >= 0 && v <= 2 ? static_cast<int>(v) : -1;
}

KernelRoom kernel_room(const MeminfoFigures &m, int overcommit_mode)
{
    KernelRoom r;
    if (overcommit_mode == 2) {
        r.commit_limited = true;
        r.condition = "Committed_AS reaches CommitLimit";
        // With either figure missing (below 0) the room stays at -1 and the condition is worded
        // without a size.
        if (m.commit_limit_kb >= 0 && m.committed_as_kb >= 0) {
            r.condition += " " + size_words(m.commit_limit_kb * 1024);
            r.room_bytes = at_least_zero(m.commit_limit_kb - m.committed_as_kb) * 1024;
        }
        r.condition += " (allocations fail, nobody is killed)";
        return r;
    }
    r.condition = "MemAvailable + SwapFree gone (approx.)";
    // MemAvailable is required, but a missing SwapFree counts as 0: 1000 kB available and 500 kB
    // of free swap give 1536000 bytes.
    if (m.mem_available_kb >= 0)
        r.room_bytes = (m.mem_available_kb + std::max<long long>(m.swap_free_kb, 0)) * 1024;
    return r;
}

int64_t read_memcg_swap_usage(const MemcgMount &mount, const MemcgInfo &cg)
{
    std::string dir = memcg_dir(mount, cg.path);
    if (dir.empty())
        return -1;
    int64_t v = -1;
    if (mount.version == CgroupVersion::v2)
        return read_bytes_file(dir + "/memory.swap.current", v) ? v : -1;
    int64_t memsw = read_memcg_memsw_usage(mount, cg);
    if (memsw < 0 || cg.usage_bytes < 0)
        return -1;
    // The two usages are read at different moments, so their difference can fall below 0; it is
    // then shown as no swap use.
    return at_least_zero(memsw - cg.usage_bytes);
}

int64_t read_memcg_memsw_usage(const MemcgMount &mount, const MemcgInfo &cg)
{
    std::string dir = memcg_dir(mount, cg.path);
    int64_t v = -1;
    if (mount.version != CgroupVersion::v1 || dir.empty())
        return -1;
    return read_bytes_file(dir + "/memory.memsw.usage_in_bytes", v) ? v : -1;
}

MemcgRoom memcg_room(const MemcgInfo &cg, CgroupVersion version, int64_t swap_usage,
                     int64_t memsw_usage, int64_t swap_free_bytes)
{
    MemcgRoom r;
    if (!cg.limited || cg.limit_bytes < 0)
        return r;
    r.condition = "limit " + size_words(cg.limit_bytes);
    // The limit is already in the condition here, so a row with unknown usage can still say what
    // its limit is.
    if (cg.usage_bytes < 0)
        return r;
    int64_t room = at_least_zero(cg.limit_bytes - cg.usage_bytes);
    int64_t swap_free = at_least_zero(swap_free_bytes);
    // A swap limit means nothing while the machine has no free swap, so it is then left out of
    // both the sum and the words.
    bool swap_limit = cg.swap_limit_bytes >= 0 && swap_free > 0;
    if (swap_limit && version == CgroupVersion::v2) {
        r.condition += " + swap " + size_words(cg.swap_limit_bytes);
        // Swap adds the smaller of what the limit leaves and what the machine has: 100 MiB limit,
        // 40 used and 30 free on the machine add 30. Unknown swap use adds nothing.
        if (swap_usage >= 0)
            room += std::min(at_least_zero(cg.swap_limit_bytes - swap_usage), swap_free);
    } else if (swap_limit && version == CgroupVersion::v1) {
        // memsw.limit caps memory and swap together: memory may spill into
        // swap, but never past it.
        r.condition += ", memory + swap " + size_words(cg.swap_limit_bytes);
        // With 12 MiB left to the memory limit, 1 GiB of free swap and 10 MiB left to the memsw
        // limit, the room is min(1036, 10) = 10 MiB.
        if (memsw_usage >= 0)
            room = std::min(room + swap_free, at_least_zero(cg.swap_limit_bytes - memsw_usage));
    }
    r.room_bytes = room;
    return r;
}

std::string human_bytes(int64_t bytes)
{
    static const char *const units[] = {"B", "Ki", "Mi", "Gi", "Ti", "Pi"};
    double v = static_cast<double>(bytes < 0 ? 0 : bytes);
    int u = 0;
    // The bound on `u` keeps the index inside `units`; larger values simply stay in Pi.
    while (v >= 1024 && u < 5) {
        v /= 1024;
        u++;
    }
    if (u == 0)
        return string_printf("%lldB", static_cast<long long>(bytes < 0 ? 0 : bytes));
    // free -h keeps three significant digits: one decimal below 10.
    return v < 10 ? string_printf("%.1f%s", v, units[u]) : string_printf("%.0f%s", v, units[u]);
}

std::string size_words(int64_t bytes)
{
    static const char *const units[] = {"kB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes < 0 ? 0 : bytes) / 1024;
    int u = 0;
    while (v >= 1024 && u < 3) {
        v /= 1024;
        u++;
    }
    // Whole values lose their decimal: 921600 bytes give "900 kB", 1610612736 give "1.5 GiB".
    if (v == static_cast<double>(static_cast<int64_t>(v)))
        return string_printf("%lld %s", static_cast<long long>(v), units[u]);
    return string_printf("%.1f %s", v, units[u]);
}
