// write_file_atomic; see atomic_write.h. Every step that can fail is
// checked, and any failure after the temporary file exists removes it.
#include "base/atomic_write.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(std::string &error, int err)
{
    error = strerror(err);
    return false;
}

// write(2) until everything is out; EINTR is retried, a short write continues.
bool write_all(int fd, const std::string &content)
{
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string parent_dir(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string temp_template(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + name + ".tmp-XXXXXX";
}

mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A device or FIFO named on purpose (/dev/stdout): written in place.
bool write_in_place(const std::string &path, const std::string &content, std::string &error)
{
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(error, errno);
    bool ok = write_all(fd, content);
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok || fail(error, err);
}

// The rename is durable only once the directory entry is on disk; a
// directory that cannot be opened or synced (some file systems refuse) still
// holds the new file, so this is best effort.
void sync_dir(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

} // namespace

bool write_file_atomic(const std::string &path, const std::string &content, std::string &error)
{
    error.clear();
    if (path.empty())
        return fail(error, ENOENT);
    // What the path leads to decides between writing in place and
    // replacing: /dev/stdout is a link to a pipe or terminal, and a rename
    // over it would put a regular file in /dev.
    struct stat target;
    if (stat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode))
            return fail(error, EISDIR);
        if (!S_ISREG(target.st_mode))
            return write_in_place(path, content, error);
    }
    struct stat existing;
    bool regular = lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    mode_t mode = regular ? existing.st_mode & 07777 : new_file_mode();

    std::string temp = temp_template(path);
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return fail(error, errno);
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, content) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        return fail(error, err);
    }
    sync_dir(parent_dir(path));
    return true;
}
