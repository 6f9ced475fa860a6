// make_parent_dirs, the whole-buffer write, the CSV timestamp and the read
// of a small file; see files.h.
#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/safe_path.h"

// Independent helpers over POSIX and stdio calls. Directory creation is left to walk_to_parent,
// whose descriptors are then closed; the write cuts back its own partial growth on failure, and
// the read gathers chunks up to a limit.
void make_parent_dirs(const std::string &path)
{
    WalkRules rules;
    rules.make_dirs = true;
    WalkedPath walked;
    std::string ignored;
    walk_to_parent(path, rules, walked, ignored);
    close_walk(walked);
}

std::string csv_timestamp()
{
    char buf[32];
    time_t now = time(nullptr);
    struct tm tm_utc;
    gmtime_r(&now, &tm_utc);
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
    return buf;
}

bool write_whole(FILE *file, const std::string &text)
{
    struct stat before;
    bool regular = fstat(fileno(file), &before) == 0 && S_ISREG(before.st_mode);
    if (fwrite(text.data(), 1, text.size(), file) == text.size() && fflush(file) == 0)
        return true;
    // The cleanup calls below may overwrite errno.
    int saved = errno;
    struct stat after;
    clearerr(file);
    // From 100 bytes with a 40-byte text, a size of 117 is cut back to 100; 150 is more than this
    // text explains and stays.
    if (regular && fstat(fileno(file), &after) == 0 && after.st_size > before.st_size &&
        after.st_size - before.st_size <= static_cast<off_t>(text.size()) &&
        ftruncate(fileno(file), before.st_size) != 0)
        saved = errno;
    errno = saved;
    return false;
}

bool read_small_file(const std::string &path, std::string &text, size_t limit)
{
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    bool ok = true;
    while (text.size() < limit) {
        // With a limit of 5000, a full first read of 4096 leaves 904 to ask for.
        ssize_t n = read(fd, buf, std::min(sizeof buf, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        // End of file keeps ok true; after an error, text still holds the earlier chunks.
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}
