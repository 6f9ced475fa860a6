// The meminfo reader; see meminfo.h. The file is about 1.5 KiB: one read
// into an 8 KiB buffer takes it whole, and a short read is its end.
#include "ranking/meminfo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr struct {
    const char *key;
    long long MeminfoFigures::*field;
} meminfo_keys[] = {
    {"MemTotal", &MeminfoFigures::mem_total_kb},
    {"MemFree", &MeminfoFigures::mem_free_kb},
    {"MemAvailable", &MeminfoFigures::mem_available_kb},
    {"SwapTotal", &MeminfoFigures::swap_total_kb},
    {"SwapFree", &MeminfoFigures::swap_free_kb},
    {"CommitLimit", &MeminfoFigures::commit_limit_kb},
    {"Committed_AS", &MeminfoFigures::committed_as_kb},
};
static_assert(sizeof meminfo_keys / sizeof meminfo_keys[0] == 7, "one entry per figure");

// "Key:<blanks>number kB": the value of a known key into `out`.
void parse_line(const char *line, const char *end, MeminfoFigures &out)
{
    const char *colon = static_cast<const char *>(memchr(line, ':', end - line));
    if (!colon)
        return;
    size_t key_len = static_cast<size_t>(colon - line);
    for (const auto &k : meminfo_keys) {
        if (strlen(k.key) != key_len || memcmp(line, k.key, key_len) != 0)
            continue;
        char *stop = nullptr;
        errno = 0;
        long long v = strtoll(colon + 1, &stop, 10);
        if (stop != colon + 1 && errno != ERANGE && stop <= end)
            out.*k.field = v;
        return;
    }
}

} // namespace

bool read_meminfo(const std::string &path, MeminfoFigures &out, std::string &error)
{
    out = MeminfoFigures{};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + strerror(errno);
        return false;
    }
    char buf[8192];
    size_t len = 0;
    ssize_t n = 0;
    // More than one read only for a file longer than the buffer.
    for (;;) {
        size_t ask = sizeof buf - 1 - len;
        n = read(fd, buf + len, ask);
        if (n <= 0)
            break;
        len += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < ask || len == sizeof buf - 1)
            break;
    }
    int err = errno;
    close(fd);
    if (n < 0) {
        error = path + ": " + strerror(err);
        return false;
    }
    buf[len] = '\0';
    for (const char *line = buf; line < buf + len;) {
        const char *nl = static_cast<const char *>(memchr(line, '\n', buf + len - line));
        const char *end = nl ? nl : buf + len;
        parse_line(line, end, out);
        line = end + 1;
    }
    return true;
}
