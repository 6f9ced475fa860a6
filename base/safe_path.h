// Walking to the directory that holds a file the program writes, without
// being led elsewhere by a symbolic link that another user planted. The
// program often runs as root while its output paths lie in directories other
// accounts can write (a shared textfile directory, /tmp, a home), so every
// writer (the whole-file writer, both CSV logs) reaches its directory through
// walk_to_parent and opens the last component itself, relative to it.
// Start at link_may_be_followed: the one rule for links.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

// The rule for every symbolic link met on the way (the kernel's
// protected_symlinks rule for sticky directories, applied to every
// directory): a link is followed when the caller (`caller`, the effective
// uid) or root owns it, or when its owner cannot change it, that is cannot
// write the directory `dir` that holds it. A group-writable directory counts
// as writable by the link's owner (whose groups are not looked up).
bool link_may_be_followed(const struct stat &dir, const struct stat &link, uid_t caller);

// The directory that holds a path's last component, reached one component
// at a time from "/" or the working directory.
struct WalkedPath {
    int dir_fd = -1;  // O_PATH directory descriptor holding `leaf`; -1 when not reached
    std::string leaf; // the last component (never empty, "." or "..")
    // Each directory the walk created, outermost first: its parent's
    // descriptor and its name, so that undo_made_dirs removes exactly these.
    std::vector<std::pair<int, std::string>> made;
};

struct WalkRules {
    bool make_dirs = false;        // create missing directories (mode 0777 less the umask)
    bool follow_leaf_link = false; // a link at the last component is followed too (same rule)
};

// Walks `path` to the directory holding its last component. Every
// directory is opened with O_NOFOLLOW|O_DIRECTORY relative to the one
// before; a symbolic link is read and followed only as link_may_be_followed
// allows (at most 40 of them: ELOOP). With `make_dirs` the walk creates the
// missing directories from the first existing one with mkdirat. A path that
// ends in "/", ".", ".." or is "/" names a directory: EISDIR.
// On failure `error` says why (strerror's text, or which link was not
// followed), errno is set, and nothing the walk made is left: the
// directories it created are removed again.
bool walk_to_parent(const std::string &path, const WalkRules &rules, WalkedPath &walked,
                    std::string &error);

// Removes the directories the walk created (innermost first, only while they
// are empty), then forgets them.
void undo_made_dirs(WalkedPath &walked);

// Closes every descriptor the walk holds; the directories it made stay.
void close_walk(WalkedPath &walked);
