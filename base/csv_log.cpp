// The CSV log module; see csv_log.h. csv_log_open reaches the directory
// with walk_to_parent and opens the last component relative to it;
// locked_append is the one step every row goes through.
#include "base/csv_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/safe_path.h"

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

std::string trim_line_end(const char *line, bool cut_at_first_line_end)
{
    std::string s(line);
    if (cut_at_first_line_end)
        return s.substr(0, s.find_first_of("\r\n"));
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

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

// A file cut inside its header line (a truncation into the middle of it):
// everything it holds is the start of the header.
bool holds_part_of_header(int fd, off_t size, const std::string &header)
{
    if (size <= 0 || static_cast<size_t>(size) > header.size())
        return false;
    std::string start(static_cast<size_t>(size), '\0');
    return pread(fd, &start[0], start.size(), 0) == size &&
           header.compare(0, start.size(), start) == 0;
}

// Only a regular file opened for reading is read back; a FIFO, a device, or
// a descriptor 1 opened write-only takes the header on the first write.
bool readable_regular(int fd, const struct stat &st)
{
    return S_ISREG(st.st_mode) && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY;
}

CsvResult failed(CsvStatus status, int err)
{
    CsvResult r;
    r.status = status;
    r.reason = strerror(err);
    return r;
}

CsvResult failed(CsvStatus status, const std::string &reason)
{
    CsvResult r;
    r.status = status;
    r.reason = reason;
    return r;
}

// One locked step: the checks and repairs, then all the text in one write.
CsvResult locked_append(FILE *file, const CsvLogKind &kind, const std::string &row,
                        bool first_write)
{
    const std::string header = csv_header(kind);
    int fd = fileno(file);
    FileLock lock(fd);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return failed(CsvStatus::cannot_write, errno);
    bool regular = readable_regular(fd, st);
    std::string text;
    if (regular && st.st_size > 0) {
        if (first_write) {
            std::string first = first_line_of(fd, kind.cut_at_first_line_end);
            if (first != header) {
                CsvResult r;
                r.status = CsvStatus::refused;
                r.first_line = first;
                return r;
            }
        } else if (holds_part_of_header(fd, st.st_size, header)) {
            if (ftruncate(fd, 0) != 0)
                return failed(CsvStatus::cannot_write, errno);
            st.st_size = 0;
        }
    }
    if (regular && st.st_size > 0) {
        if (!ends_in_newline(fd, st.st_size))
            text = "\n";
    } else if (regular || first_write) {
        text = header + "\n";
    }
    text += row;
    if (!text.empty() && !write_whole(file, text))
        return failed(CsvStatus::cannot_write, errno);
    return CsvResult();
}

FILE *unbuffered(int fd)
{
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

// What the last component was found to be, and the descriptor opened on it.
struct Opened {
    int fd = -1;
    bool created = false; // this call made the file
    std::string refusal;  // why the node is not taken, when it is not
};

// Opens the last component without following a link: a new file
// exclusively, an existing one only if it is still what lstat saw.
Opened open_leaf(int dir_fd, const std::string &leaf)
{
    Opened o;
    const char *name = leaf.c_str();
    for (int attempt = 0; attempt < 8; attempt++) {
        struct stat seen;
        if (fstatat(dir_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return o;
            o.fd = openat(dir_fd, name, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
            if (o.fd >= 0) {
                o.created = true;
                return o;
            }
            if (errno != EEXIST)
                return o;
            continue; // made by another process meanwhile: look again
        }
        int flags = O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        if (S_ISREG(seen.st_mode)) {
            flags |= O_RDWR;
        } else if (S_ISFIFO(seen.st_mode) || S_ISCHR(seen.st_mode)) {
            flags |= O_WRONLY;
        } else {
            errno = S_ISDIR(seen.st_mode) ? EISDIR : S_ISLNK(seen.st_mode) ? ELOOP : 0;
            if (S_ISBLK(seen.st_mode))
                o.refusal = "a block device is never written";
            else if (!errno)
                o.refusal = "not a regular file, FIFO or character device";
            return o;
        }
        o.fd = openat(dir_fd, name, flags);
        if (o.fd < 0)
            return o;
        struct stat now;
        if (fstat(o.fd, &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
            close(o.fd);
            o.fd = -1;
            continue;
        }
        if (S_ISREG(now.st_mode) && now.st_nlink != 1) {
            close(o.fd);
            o.fd = -1;
            o.refusal = "has " + std::to_string(now.st_nlink) + " hard links: not appended to";
            return o;
        }
        // The open did not wait; the rows may (a FIFO's reader is there).
        fcntl(o.fd, F_SETFL, fcntl(o.fd, F_GETFL) & ~O_NONBLOCK);
        return o;
    }
    errno = ELOOP; // the name keeps changing under the open
    return o;
}

// Removes the file this open created, if the name still holds it.
void remove_created(int dir_fd, const std::string &leaf, int fd)
{
    struct stat mine, there;
    if (fstat(fd, &mine) == 0 && fstatat(dir_fd, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
        unlinkat(dir_fd, leaf.c_str(), 0);
}

CsvResult open_standard_output(const CsvLogKind &kind, const std::string &first_row, FILE *&file)
{
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    FILE *f = fd < 0 ? nullptr : unbuffered(fd);
    if (!f)
        return failed(CsvStatus::cannot_open, errno);
    CsvResult r = locked_append(f, kind, first_row, true);
    if (r.status != CsvStatus::ok) {
        fclose(f);
        return r;
    }
    file = f;
    return r;
}

} // namespace

std::string csv_header(const CsvLogKind &kind)
{
    std::string line = "timestamp,app,event";
    for (const std::string &name : kind.columns)
        line += "," + name;
    return line;
}

std::string csv_row(const CsvLogKind &kind, const std::string &app, const std::string &event,
                    const std::vector<std::string> &values)
{
    std::string row = csv_timestamp() + "," + app + "," + event;
    for (size_t i = 0; i < kind.columns.size(); i++)
        row += "," + (i < values.size() ? values[i] : std::string());
    return row + "\n";
}

std::string csv_failure_text(const std::string &path, const CsvLogKind &kind,
                             const CsvResult &result)
{
    switch (result.status) {
    case CsvStatus::refused:
        return "logging file " + path + " exists with different header '" + result.first_line +
               "', expected '" + csv_header(kind) + "'; refusing to append/truncate";
    case CsvStatus::cannot_open:
        return "cannot open logging file " + path + ": " + result.reason;
    case CsvStatus::cannot_write:
        return "cannot write logging file " + path + ": " + result.reason;
    case CsvStatus::ok:
        break;
    }
    return "";
}

CsvResult csv_log_open(const std::string &path, const CsvLogKind &kind,
                       const std::string &first_row, FILE *&file)
{
    file = nullptr;
    if (path == "/dev/stdout")
        return open_standard_output(kind, first_row, file);
    WalkRules rules;
    rules.make_dirs = true;
    rules.follow_leaf_link = true;
    WalkedPath walked;
    std::string error;
    if (!walk_to_parent(path, rules, walked, error))
        return failed(CsvStatus::cannot_open, error);
    Opened leaf = open_leaf(walked.dir_fd, walked.leaf);
    CsvResult result;
    FILE *f = nullptr;
    if (leaf.fd < 0) {
        result = leaf.refusal.empty() ? failed(CsvStatus::cannot_open, errno)
                                      : failed(CsvStatus::cannot_open, leaf.refusal);
    } else if (!(f = unbuffered(leaf.fd))) {
        result = failed(CsvStatus::cannot_open, errno);
    } else {
        result = locked_append(f, kind, first_row, true);
    }
    if (result.status == CsvStatus::ok) {
        file = f;
    } else {
        if (f && leaf.created)
            remove_created(walked.dir_fd, walked.leaf, fileno(f));
        if (f)
            fclose(f);
        undo_made_dirs(walked);
    }
    close_walk(walked);
    return result;
}

CsvResult csv_log_append(FILE *&file, const std::string &path, const CsvLogKind &kind,
                         const std::string &row)
{
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0) {
        FILE *now = nullptr;
        CsvResult r = csv_log_open(path, kind, row, now);
        if (r.status == CsvStatus::ok) {
            fclose(file);
            file = now;
        }
        return r;
    }
    return locked_append(file, kind, row, false);
}
