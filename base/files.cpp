// make_parent_dirs, the whole-buffer write, the CSV timestamp, the CSV
// header check and the locked append of a shared log; see files.h.
#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

void make_parent_dirs(const std::string &path)
{
    size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0)
        return;
    std::string prefix;
    for (size_t i = 0; i <= last; i++) {
        if (i == last || path[i] == '/') {
            if (!prefix.empty() && prefix != ".")
                mkdir(prefix.c_str(), 0777); // umask applies; failures surface at open
            prefix += '/';
        } else {
            prefix += path[i];
        }
    }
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

static bool last_byte_is_newline(FILE *f)
{
    if (fseek(f, -1, SEEK_END) != 0)
        return true; // empty file
    return fgetc(f) == '\n';
}

static std::string trim_line_end(const char *line, bool cut_at_first_line_end)
{
    std::string s(line);
    if (cut_at_first_line_end)
        return s.substr(0, s.find_first_of("\r\n"));
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

HeaderCheck check_csv_header(const std::string &path, const std::string &expected,
                             bool cut_at_first_line_end)
{
    HeaderCheck result;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // Only a path that does not exist is a new file; anything else that
        // hides the file (a search permission, a loop) must not be taken for one.
        if (errno != ENOENT && errno != ENOTDIR)
            result.probe = HeaderProbe::unreadable;
        return result;
    }
    if (!S_ISREG(st.st_mode))
        return result; // FIFOs, terminals, devices: never read, no header
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        result.probe = HeaderProbe::unreadable;
        return result;
    }
    char line[4096];
    memset(line, 0, sizeof line);
    if (fgets(line, sizeof line, f)) {
        result.first_line = trim_line_end(line, cut_at_first_line_end);
        result.probe = result.first_line == expected ? HeaderProbe::present
                                                     : HeaderProbe::different;
        result.ends_in_newline = last_byte_is_newline(f);
    }
    int saved = errno;
    fclose(f);
    errno = saved;
    return result;
}

bool write_whole(FILE *file, const std::string &text)
{
    struct stat before;
    bool regular = fstat(fileno(file), &before) == 0 && S_ISREG(before.st_mode);
    if (fwrite(text.data(), 1, text.size(), file) == text.size() && fflush(file) == 0)
        return true;
    int saved = errno;
    struct stat after;
    clearerr(file);
    if (regular && fstat(fileno(file), &after) == 0 && after.st_size > before.st_size &&
        after.st_size - before.st_size <= static_cast<off_t>(text.size()) &&
        ftruncate(fileno(file), before.st_size) != 0)
        saved = errno;
    errno = saved;
    return false;
}

FILE *open_csv_log(const std::string &path)
{
    struct stat st;
    bool regular = stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode); // missing: a new file
    int fd = open(path.c_str(), (regular ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_CLOEXEC,
                  0666);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, "a");
    if (!f) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

namespace {

// Holds an exclusive flock for one scope. A file system without locks
// still gets its rows, unlocked.
struct FileLock {
    int fd;
    bool held = false;
    explicit FileLock(int fd_) : fd(fd_)
    {
        int r;
        while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        held = r == 0;
    }
    ~FileLock()
    {
        if (held)
            flock(fd, LOCK_UN);
    }
};

// The first line as fgets into a zeroed 4096-byte buffer reads it.
std::string first_line_of(int fd, bool cut_at_first_line_end)
{
    char line[4096];
    memset(line, 0, sizeof line);
    ssize_t n = pread(fd, line, sizeof line - 1, 0);
    if (n <= 0)
        return "";
    if (char *nl = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(n))))
        memset(nl + 1, 0, static_cast<size_t>(line + sizeof line - (nl + 1)));
    return trim_line_end(line, cut_at_first_line_end);
}

bool ends_in_newline(int fd, off_t size)
{
    char last = '\n';
    return size == 0 || pread(fd, &last, 1, size - 1) != 1 || last == '\n';
}

} // namespace

CsvAppend append_csv_locked(FILE *file, const std::string &header, const std::string &row,
                            bool first_write, bool cut_at_first_line_end)
{
    CsvAppend result;
    int fd = fileno(file);
    FileLock lock(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        result.error_number = errno;
        return result;
    }
    bool regular = S_ISREG(st.st_mode);
    std::string text;
    if (regular && st.st_size > 0) {
        if (first_write) {
            std::string first = first_line_of(fd, cut_at_first_line_end);
            if (first != header) {
                result.refused = true;
                result.first_line = first;
                return result;
            }
        }
        if (!ends_in_newline(fd, st.st_size))
            text = "\n";
    } else if (regular || first_write) {
        text = header + "\n";
    }
    text += row;
    if (text.empty() || write_whole(file, text)) {
        result.ok = true;
        return result;
    }
    result.error_number = errno;
    return result;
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
        ssize_t n = read(fd, buf, std::min(sizeof buf, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}
