// write_file_atomic; see atomic_write.h. The path is walked to its directory
// once (walk_to_parent); every later step names the last component relative
// to that directory's descriptor, so a name swapped in meanwhile cannot move
// the write. Any failure after the temporary file exists removes it.
#include "base/atomic_write.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/safe_path.h"

namespace {

const char temp_marker[] = ".tmp-";
const size_t temp_random = 6;
// A temporary file this old and unlocked belongs to no live writer: a writer
// locks its file right after creating it.
const time_t stale_seconds = 5;

bool fail(std::string &error, int err)
{
    error = strerror(err);
    return false;
}

// write(2) until everything is out; EINTR is retried, a short write continues.
bool write_all(int fd, const char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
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

bool names_standard_output(const std::string &path)
{
    return path == "-" || path == "/dev/stdout";
}

mode_t default_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The permission bits of the replacement (see atomic_write.h).
mode_t replacement_mode(bool exists, const struct stat &old)
{
    if (exists && S_ISREG(old.st_mode) && old.st_uid == geteuid())
        return old.st_mode & 0777;
    return default_mode();
}

// A FIFO or character device named directly: opened without following a
// link and without waiting for a reader, and only if it is still the node
// that lstat saw.
bool write_in_place(int dir_fd, const std::string &leaf, const struct stat &seen,
                    const char *data, size_t size, std::string &error)
{
    int fd = openat(dir_fd, leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(error, errno);
    struct stat now;
    bool same = fstat(fd, &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino &&
                (now.st_mode & S_IFMT) == (seen.st_mode & S_IFMT);
    if (!same) {
        close(fd);
        error = "the file changed while it was opened";
        return false;
    }
    // A reader is there (the open did not fail): the bytes may wait for it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bool ok = write_all(fd, data, size);
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok || fail(error, err);
}

// What may be written in place, replaced, or neither.
enum class TargetKind { replace, in_place, refused };

TargetKind target_kind(int dir_fd, const std::string &leaf, const struct stat &st,
                       std::string &error)
{
    if (S_ISREG(st.st_mode))
        return TargetKind::replace;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return TargetKind::in_place;
    if (S_ISLNK(st.st_mode)) {
        struct stat to;
        if (fstatat(dir_fd, leaf.c_str(), &to, 0) == 0 && S_ISDIR(to.st_mode)) {
            fail(error, EISDIR);
            return TargetKind::refused;
        }
        return TargetKind::replace; // the link itself, never its target
    }
    if (S_ISDIR(st.st_mode))
        fail(error, EISDIR);
    else if (S_ISBLK(st.st_mode))
        error = "a block device is never written";
    else
        error = "not a regular file, FIFO or character device";
    return TargetKind::refused;
}

bool is_stale_temp(int dir_fd, const char *name, const std::string &prefix)
{
    size_t len = strlen(name);
    if (len != prefix.size() + temp_random || strncmp(name, prefix.c_str(), prefix.size()) != 0)
        return false;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid() || st.st_nlink != 1 || time(nullptr) - st.st_mtime < stale_seconds)
        return false;
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A live writer holds its lock until the rename.
    bool unlocked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return unlocked;
}

// Temporary files of this target's pattern left by a writer that was killed.
void remove_stale_temps(int dir_fd, const std::string &leaf)
{
    std::string tmpl = temp_name_template(leaf);
    std::string prefix = tmpl.substr(0, tmpl.size() - temp_random);
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    while (struct dirent *e = readdir(dir))
        if (is_stale_temp(dir_fd, e->d_name, prefix))
            unlinkat(dir_fd, e->d_name, 0);
    closedir(dir);
}

// The caller's TERM, INT and HUP are held back for one scope and delivered
// when it ends, once no temporary file is left to lose.
struct StopSignalsHeld {
    sigset_t old;
    StopSignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &held, &old);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// Creates the temporary file in `dir_fd` (O_EXCL, never through a link),
// locked for as long as it is open; -1 with errno on failure.
int create_temp(int dir_fd, const std::string &leaf, std::string &name)
{
    static const char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string tmpl = temp_name_template(leaf);
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char random[temp_random];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            for (size_t i = 0; i < temp_random; i++) // no entropy yet: time and pid still differ
                random[i] = static_cast<unsigned char>(clock() + getpid() * 31 + attempt * 7 + i);
        }
        name = tmpl;
        for (size_t i = 0; i < temp_random; i++)
            name[tmpl.size() - temp_random + i] = letters[random[i] % (sizeof letters - 1)];
        int fd = openat(dir_fd, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// The directory entry of the rename is durable only once the directory is
// on disk; a directory that cannot be synced (some file systems refuse)
// still holds the new file, so this is best effort.
void sync_dir(int dir_fd)
{
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

bool replace(int dir_fd, const std::string &leaf, mode_t mode, const char *data, size_t size,
             std::string &error)
{
    StopSignalsHeld held;
    std::string temp;
    int fd = create_temp(dir_fd, leaf, temp);
    if (fd < 0)
        return fail(error, errno);
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, data, size) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && renameat(dir_fd, temp.c_str(), dir_fd, leaf.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlinkat(dir_fd, temp.c_str(), 0);
        return fail(error, err);
    }
    sync_dir(dir_fd);
    return true;
}

bool write_walked(WalkedPath &walked, const char *data, size_t size, std::string &error)
{
    struct stat st;
    bool exists = fstatat(walked.dir_fd, walked.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return fail(error, errno);
    if (exists) {
        TargetKind kind = target_kind(walked.dir_fd, walked.leaf, st, error);
        if (kind == TargetKind::refused)
            return false;
        if (kind == TargetKind::in_place)
            return write_in_place(walked.dir_fd, walked.leaf, st, data, size, error);
    }
    remove_stale_temps(walked.dir_fd, walked.leaf);
    return replace(walked.dir_fd, walked.leaf, replacement_mode(exists, st), data, size, error);
}

} // namespace

std::string temp_name_template(const std::string &leaf)
{
    const size_t room = NAME_MAX - 1 - (sizeof temp_marker - 1) - temp_random;
    return "." + leaf.substr(0, room) + temp_marker + std::string(temp_random, 'X');
}

bool write_file_atomic(const std::string &path, const void *data, size_t size,
                       std::string &error, const ReplaceRules &rules)
{
    error.clear();
    const char *bytes = static_cast<const char *>(data);
    if (names_standard_output(path))
        return write_all(STDOUT_FILENO, bytes, size) || fail(error, errno);
    WalkRules walk_rules;
    walk_rules.make_dirs = rules.make_dirs;
    WalkedPath walked;
    if (!walk_to_parent(path, walk_rules, walked, error))
        return false;
    bool ok = write_walked(walked, bytes, size, error);
    if (!ok)
        undo_made_dirs(walked);
    close_walk(walked);
    return ok;
}

bool write_file_atomic(const std::string &path, const std::string &content, std::string &error,
                       const ReplaceRules &rules)
{
    return write_file_atomic(path, content.data(), content.size(), error, rules);
}
