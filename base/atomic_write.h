// The one writer of every whole file the program replaces (the Prometheus
// text, the PNG screenshot): readers of the path (a scraper, a script) see
// the old content or the new, never half of either, and no file, link or
// FIFO planted at the path by another user turns the write elsewhere.
// Start at write_file_atomic.
#pragma once

#include <cstddef>
#include <string>

struct ReplaceRules {
    bool make_dirs = false; // create missing directories first (removed again on failure)
};

// Writes `size` bytes at `data` to `path`:
// - "-" and "/dev/stdout" are standard output: written to descriptor 1,
//   never reopened by name;
// - a FIFO or a character device named directly (not through a link) is
//   written in place: lstat, then open with O_NOFOLLOW|O_NONBLOCK (a FIFO
//   without a reader fails at once, ENXIO, instead of waiting), then fstat
//   must match; a block device, a socket and a directory are refused;
// - anything else is replaced: the bytes go to a temporary file beside it,
//   ".<name>.tmp-XXXXXX" (the name cut so that it stays within NAME_MAX),
//   which is fsynced and renamed over `path`, then the directory is fsynced.
//   A symbolic link at `path` is itself replaced, its target never written
//   (one leading to a directory is refused, EISDIR).
// The directories on the way are reached as walk_to_parent (base/safe_path.h)
// allows: a link another user can change is not followed.
// Mode of a replacement: a regular file the caller owns keeps its permission
// bits, without the set-uid, set-gid and sticky bits; a new file, or one
// another user owned, gets 0666 less the umask (never another user's bits).
// TERM, INT and HUP are held back while the temporary file exists, so that
// a stop signal cannot leave it behind; temporary files of this pattern
// left by a run that was killed (unlocked, a few seconds old, owned by the
// caller) are removed first.
// On failure `error` holds the reason (strerror's text or a sentence), the
// temporary file and any directory made are gone, and whatever was at
// `path` is untouched.
bool write_file_atomic(const std::string &path, const void *data, size_t size,
                       std::string &error, const ReplaceRules &rules = {});
bool write_file_atomic(const std::string &path, const std::string &content, std::string &error,
                       const ReplaceRules &rules = {});

// The temporary name beside `leaf`, XXXXXX still to fill in: "." + leaf +
// ".tmp-XXXXXX", with `leaf` cut so that the whole fits in NAME_MAX bytes.
std::string temp_name_template(const std::string &leaf);
