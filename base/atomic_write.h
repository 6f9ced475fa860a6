// Replacing a file whole: readers of the path (a scraper, a script) see the
// old content or the new, never half of either. Start with write_file_atomic.
#pragma once

#include <string>

// Writes `content` to `path` through a temporary file in the same directory
// (named ".<name>.tmp-XXXXXX", so that a collector reading "*.prom" or
// "*.json" never picks it up), fsync, then rename over `path`, then fsync of
// the directory. An existing regular file keeps its permission bits; a new
// one gets 0666 less the umask. A path that leads (also through symbolic
// links) to a terminal, a pipe or a device (/dev/stdout, /dev/null) is
// written in place and never renamed over or removed; one that leads to a
// directory is refused (EISDIR). A symbolic link to a regular file, or a
// dangling one, is itself replaced: the link's target is never written, so
// a link planted where the file goes cannot redirect the write.
// On failure `error` holds strerror's text, the temporary file is gone and
// whatever was at `path` is untouched; the parent directory is not created.
bool write_file_atomic(const std::string &path, const std::string &content, std::string &error);
