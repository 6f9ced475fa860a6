// walk_to_parent and the link rule; see safe_path.h. The walk keeps the
// components still to visit in a deque: a link that may be followed puts
// its target's components in front of the rest, as the kernel does.
#include "base/safe_path.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int max_links = 40; // the kernel's limit too

std::deque<std::string> components(const std::string &path)
{
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

bool names_a_directory(const std::string &path)
{
    return path.back() == '/';
}

int open_root(bool absolute)
{
    return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool fail(std::string &error, int err)
{
    error = strerror(err);
    errno = err;
    return false;
}

void replace_fd(int &fd, int next)
{
    close(fd);
    fd = next;
}

// One walk under way: the directory reached and what is left to visit.
struct Walk {
    int fd = -1;
    std::deque<std::string> todo;
    int links = 0;
};

// Reads the link `name` in `walk.fd` and, when the rule allows, puts its
// target's components in front of the rest.
bool expand_link(Walk &walk, const std::string &name, const struct stat &link,
                 std::string &error)
{
    struct stat dir;
    if (fstat(walk.fd, &dir) != 0)
        return fail(error, errno);
    if (!link_may_be_followed(dir, link, geteuid())) {
        error = "symbolic link " + name + " belongs to uid " + std::to_string(link.st_uid) +
                ", who can change it: not followed";
        errno = EACCES;
        return false;
    }
    if (++walk.links > max_links)
        return fail(error, ELOOP);
    char target[PATH_MAX];
    ssize_t n = readlinkat(walk.fd, name.c_str(), target, sizeof target - 1);
    if (n < 0)
        return fail(error, errno);
    if (n == 0)
        return fail(error, ENOENT);
    std::string to(target, static_cast<size_t>(n));
    if (to[0] == '/') {
        int root = open_root(true);
        if (root < 0)
            return fail(error, errno);
        replace_fd(walk.fd, root);
    }
    std::deque<std::string> parts = components(to);
    if (names_a_directory(to))
        parts.push_back(".");
    walk.todo.insert(walk.todo.begin(), parts.begin(), parts.end());
    return true;
}

// Steps into the directory `name` of `walk.fd`, creating it when missing and
// allowed. A name that became a link since it was looked at fails (ELOOP or
// ENOTDIR from O_NOFOLLOW), never leads through.
bool enter_dir(Walk &walk, const std::string &name, const WalkRules &rules, WalkedPath &walked,
               std::string &error)
{
    for (int attempt = 0; attempt < 8; attempt++) {
        struct stat st;
        if (fstatat(walk.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !rules.make_dirs)
                return fail(error, errno);
            if (mkdirat(walk.fd, name.c_str(), 0777) == 0) {
                walked.made.emplace_back(dup(walk.fd), name);
            } else if (errno != EEXIST) {
                return fail(error, errno);
            }
            continue; // look again at what is there now
        }
        if (S_ISLNK(st.st_mode))
            return expand_link(walk, name, st, error);
        if (!S_ISDIR(st.st_mode))
            return fail(error, ENOTDIR);
        int next = openat(walk.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return fail(error, errno);
        replace_fd(walk.fd, next);
        return true;
    }
    return fail(error, ELOOP); // the name keeps changing under the walk
}

bool walk_steps(Walk &walk, const WalkRules &rules, WalkedPath &walked, std::string &error)
{
    while (!walk.todo.empty()) {
        std::string name = walk.todo.front();
        walk.todo.pop_front();
        bool last = walk.todo.empty();
        if (name == ".")
            continue;
        if (last && name == "..")
            return fail(error, EISDIR);
        if (name == "..") {
            int up = openat(walk.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0)
                return fail(error, errno);
            replace_fd(walk.fd, up);
            continue;
        }
        if (last) {
            struct stat st;
            if (rules.follow_leaf_link &&
                fstatat(walk.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                if (!expand_link(walk, name, st, error))
                    return false;
                continue;
            }
            walked.leaf = name;
            return true;
        }
        if (!enter_dir(walk, name, rules, walked, error))
            return false;
    }
    return fail(error, EISDIR); // the path ended on a directory
}

} // namespace

bool link_may_be_followed(const struct stat &dir, const struct stat &link, uid_t caller)
{
    if (link.st_uid == caller || link.st_uid == 0)
        return true;
    bool owner_writes = dir.st_uid == link.st_uid && (dir.st_mode & S_IWUSR);
    bool group_writes = (dir.st_mode & S_IWGRP) != 0;
    bool others_write = (dir.st_mode & S_IWOTH) != 0;
    return !owner_writes && !group_writes && !others_write;
}

bool walk_to_parent(const std::string &path, const WalkRules &rules, WalkedPath &walked,
                    std::string &error)
{
    close_walk(walked);
    walked = WalkedPath();
    error.clear();
    if (path.empty())
        return fail(error, ENOENT);
    Walk walk;
    walk.fd = open_root(path[0] == '/');
    if (walk.fd < 0)
        return fail(error, errno);
    walk.todo = components(path);
    if (names_a_directory(path))
        walk.todo.push_back(".");
    if (walk_steps(walk, rules, walked, error)) {
        walked.dir_fd = walk.fd;
        return true;
    }
    int err = errno;
    close(walk.fd);
    undo_made_dirs(walked);
    errno = err;
    return false;
}

void undo_made_dirs(WalkedPath &walked)
{
    for (auto it = walked.made.rbegin(); it != walked.made.rend(); ++it) {
        if (it->first >= 0) {
            unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR);
            close(it->first);
        }
    }
    walked.made.clear();
}

void close_walk(WalkedPath &walked)
{
    if (walked.dir_fd >= 0)
        close(walked.dir_fd);
    walked.dir_fd = -1;
    for (auto &made : walked.made)
        if (made.first >= 0)
            close(made.first);
    walked.made.clear();
}
