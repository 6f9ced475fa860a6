// Memory cgroup discovery and figures; see memcg.h. Every file is read once
// per call with a small fixed buffer; a cgroup's files are read by read_memcg
// only, so callers that cache its MemcgInfo read each cgroup once.
#include "ranking/memcg.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "ranking/process_scan.h"

namespace {

// v1 writes "no limit" as the largest page-aligned long; anything past half
// the range is no limit on any page size.
constexpr int64_t unlimited_from = INT64_MAX / 2;

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape_octal(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // Three octal digits must follow the backslash, and the first may be 0 to 3 only, so the
        // value fits one byte: \040 gives 0*64 + 4*8 + 0 = 32, a space. A backslash without them
        // is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' &&
            s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Empty parts are kept: "a,,b" gives "a", "", "b", and an empty string gives one empty part.
// parse_mount_line needs this for its field numbers, and valid_memcg_path to notice doubled and
// trailing slashes.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// Compares whole items, so "memory" is not found inside a longer name that merely contains it.
bool has_word(const std::string &list, char sep, const std::string &word)
{
    for (const std::string &w : split(list, sep))
        if (w == word)
            return true;
    return false;
}

// One mountinfo line cut into what is needed here.
struct MountLine {
    std::string root, mount_point, options, fstype, super_options;
};

// The number of optional fields before the lone "-" varies, so the fields after it are counted
// from there. In "30 24 0:26 / /mnt rw shared:9 - cgroup cgroup rw,memory" the dash is field 7,
// the type field 8 and the super options field 10. False, with `m` untouched, when there is no
// dash or nothing after it.
bool parse_mount_line(const std::string &line, MountLine &m)
{
    std::vector<std::string> f = split(line, ' ');
    size_t dash = 0;
    // The search starts at 6, after the fixed fields, so a root or mount point named "-" is not
    // taken for the separator. It also lets 0 stand for "not found".
    for (size_t i = 6; i < f.size(); i++)
        if (f[i] == "-") {
            dash = i;
            break;
        }
    if (dash == 0 || dash + 1 >= f.size())
        return false;
    m.root = unescape_octal(f[3]);
    m.mount_point = unescape_octal(f[4]);
    m.options = f[5];
    m.fstype = f[dash + 1];
    m.super_options = dash + 3 < f.size() ? f[dash + 3] : "";
    return true;
}

// Appends to `lines` without clearing it. False only when the file cannot be opened, which is why
// the caller can report errno.
bool read_lines(const std::string &path, std::vector<std::string> &lines)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return false;
    char buf[4096];
    std::string line;
    // fgets hands over a line longer than the buffer in pieces; `line` collects them until the
    // newline arrives.
    while (fgets(buf, sizeof buf, f)) {
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    // A last line without a newline still counts.
    if (!line.empty())
        lines.push_back(line);
    fclose(f);
    return true;
}

// The first line of a small file, newline cut; false when unreadable.
bool read_first_line(const std::string &path, std::string &text)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return false;
    char buf[256];
    // An empty file yields no line and so counts as unreadable, not as an empty text.
    bool ok = fgets(buf, sizeof buf, f) != nullptr;
    fclose(f);
    if (!ok)
        return false;
    text = buf;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return true;
}

// A byte count, or "max". -1: unreadable or malformed; `limited` false for
// "max" and v1's unlimited value.
// -1 with `limited` false both for no limit and for a file that cannot be
// read or parsed; `unlimited`, when given, tells the first apart.
int64_t read_limit(const std::string &path, bool &limited, bool *unlimited = nullptr)
{
    limited = false;
    if (unlimited)
        *unlimited = false;
    std::string text;
    if (!read_first_line(path, text))
        return -1;
    if (text == "max") {
        if (unlimited)
            *unlimited = true;
        return -1;
    }
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise reject a good number.
    errno = 0;
    long long v = strtoll(text.c_str(), &end, 10);
    // The whole text must be one non-negative number; trailing characters, as in "12x", make it
    // malformed.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || v < 0)
        return -1;
    // With 4 KiB pages v1 writes 9223372036854771712 for no limit, well above unlimited_from,
    // which is about half of that.
    if (v >= unlimited_from) {
        if (unlimited)
            *unlimited = true;
        return -1;
    }
    limited = true;
    return v;
}

// Shares read_limit's checks for plain counters. A value that read_limit would take for "no limit"
// comes back as -1 too, the same as an unreadable file.
int64_t read_number(const std::string &path)
{
    bool limited = false;
    int64_t v = read_limit(path, limited);
    return limited ? v : -1;
}

// "key N" of the lines of a flat keyed file (memory.events,
// memory.oom_control); -1 without that key.
int64_t key_in(const std::vector<std::string> &lines, const char *key)
{
    size_t n = strlen(key);
    // The blank after the key is checked so that "oom_kill" does not match the line
    // "oom_kill_disable 0" of memory.oom_control.
    for (const std::string &l : lines)
        if (l.compare(0, n, key) == 0 && l.size() > n && l[n] == ' ')
            return strtoll(l.c_str() + n + 1, nullptr, 10);
    return -1;
}

} // namespace

bool read_mountinfo_lines(const std::string &mountinfo_path, std::vector<std::string> &lines,
                          std::string &error)
{
    lines.clear();
    if (read_lines(mountinfo_path, lines))
        return true;
    error = mountinfo_path + ": " + strerror(errno);
    return false;
}

void find_memcg_mount_in(const std::vector<std::string> &lines, MemcgMount &out)
{
    out = MemcgMount{};
    // The first cgroup2 mount with the memory controller is only remembered here, since a v1
    // memory mount on a later line must still win.
    MemcgMount v2;
    for (const std::string &l : lines) {
        MountLine m;
        if (!parse_mount_line(l, m))
            continue;
        if (m.fstype == "cgroup" && has_word(m.super_options, ',', "memory")) {
            out = {CgroupVersion::v1, m.mount_point, m.root};
            return;
        }
        // A cgroup2 mount without "memory" leaves v2.version at none, so a later cgroup2 mount is
        // still tried.
        if (m.fstype == "cgroup2" && v2.version == CgroupVersion::none) {
            std::string controllers;
            if (read_first_line(m.mount_point + "/cgroup.controllers", controllers) &&
                has_word(controllers, ' ', "memory"))
                v2 = {CgroupVersion::v2, m.mount_point, m.root};
        }
    }
    out = v2;
}

bool find_memcg_mount(const std::string &mountinfo_path, MemcgMount &out, std::string &error)
{
    out = MemcgMount{};
    std::vector<std::string> lines;
    if (!read_mountinfo_lines(mountinfo_path, lines, error))
        return false;
    find_memcg_mount_in(lines, out);
    return true;
}

std::string proc_hidepid_in(const std::vector<std::string> &lines, const std::string &proc_root)
{
    std::string value;
    for (const std::string &l : lines) {
        MountLine m;
        if (!parse_mount_line(l, m) || m.fstype != "proc" || m.mount_point != proc_root)
            continue;
        // Clearing also matters when the later mount has no hidepid option: the value of the
        // covered mount must not survive.
        value.clear(); // the last mount on the place is the one seen
        for (const std::string &opt : split(m.super_options, ','))
            if (starts_with(opt, "hidepid="))
                value = opt.substr(8);
    }
    // "0" and "off" hide nothing, so they are reported like an option that is not set.
    return value == "0" || value == "off" ? "" : value;
}

std::string proc_hidepid(const std::string &mountinfo_path, const std::string &proc_root)
{
    std::vector<std::string> lines;
    std::string ignored;
    if (!read_mountinfo_lines(mountinfo_path, lines, ignored))
        return "";
    return proc_hidepid_in(lines, proc_root);
}

// `path` is written only on success. A single read is made, so just the first 4096 bytes of the
// file are looked at.
bool read_process_memcg(const std::string &cgroup_file, CgroupVersion version, std::string &path)
{
    if (version == CgroupVersion::none)
        return false;
    int fd = open(cgroup_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n < 0)
        return false;
    std::string_view found = parse_cgroup_memcg(buf, static_cast<size_t>(n), version);
    if (found.empty())
        return false;
    // Copies the characters, so that `path` does not depend on the local buffer.
    path.assign(found.data(), found.size());
    return true;
}

bool valid_memcg_path(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (path == "/")
        return true;
    // The leading slash is cut first, or split would give an empty first part for every path.
    // "/a/" becomes "a" and "", and the empty part rejects it.
    for (const std::string &part : split(path.substr(1), '/'))
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

bool memcg_path_outside_namespace(std::string_view path)
{
    // The slash after the dots is part of the test, so a cgroup whose name merely starts with two
    // dots, such as "/..x", is not taken for an outside one.
    return path == "/.." || path.compare(0, 4, "/../") == 0;
}

bool memcg_path_within(std::string_view path, std::string_view ancestor)
{
    if (memcg_path_outside_namespace(path))
        return false;
    // "/" needs its own case: the test below expects a slash right after the ancestor, and in "/a"
    // the character after "/" is "a".
    if (ancestor == "/")
        return !path.empty() && path[0] == '/';
    // A bare prefix is not enough: "/a/bc" starts with "/a/b" but is its sibling. The character
    // after the prefix must be a slash, or the path must end there.
    return path.compare(0, ancestor.size(), ancestor) == 0 &&
           (path.size() == ancestor.size() || path[ancestor.size()] == '/');
}

std::string memcg_dir(const MemcgMount &mount, const std::string &path)
{
    if (mount.version == CgroupVersion::none || !memcg_path_within(path, mount.mount_root))
        return "";
    // The mount shows mount_root at its top, so that part is cut off. With mount_root "/box" and
    // mount_point "/mnt", the path "/box/app" gives "/mnt/app", and "/box" itself gives "/mnt".
    std::string rest = mount.mount_root == "/" ? path : path.substr(mount.mount_root.size());
    if (rest == "/")
        rest.clear();
    return mount.mount_point + rest;
}

// Expects an absolute path, as the climb ends at "/". "/a/b" gives "/a/b", "/a", "/"; an empty
// path gives an empty list.
std::vector<std::string> memcg_lineage(const std::string &path)
{
    std::vector<std::string> out;
    std::string p = path;
    while (!p.empty()) {
        out.push_back(p);
        if (p == "/")
            break;
        size_t at = p.rfind('/');
        // A slash at position 0 means the parent is the root, which substr would turn into an
        // empty string.
        p = at == 0 ? "/" : p.substr(0, at);
    }
    return out;
}

bool read_memcg(const MemcgMount &mount, const std::string &path, MemcgInfo &out,
                std::string &error, const std::string &vm_swappiness_path,
                const MemcgOomCounts *known)
{
    // Reset first, so a reused `out` carries no figures over from another cgroup, and on failure
    // only the path is set.
    out = MemcgInfo{};
    out.path = path;
    std::string dir = memcg_dir(mount, path);
    struct stat st;
    // memcg_dir gives "" when no controller is mounted, so past this check the version is v1 or v2
    // and the else branch below is v1 alone.
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "no memory cgroup " + path;
        return false;
    }
    out.exists = true;
    // Takes read_limit's flag for the swap file and is not looked at: swap_limit_bytes and
    // swap_unlimited already tell a limit, no limit and an unread file apart.
    bool limited = false;
    if (mount.version == CgroupVersion::v2) {
        out.limit_bytes = read_limit(dir + "/memory.max", out.limited);
        out.swap_limit_bytes = read_limit(dir + "/memory.swap.max", limited, &out.swap_unlimited);
        out.usage_bytes = read_number(dir + "/memory.current");
        out.oom_kills = known ? known->oom_kills : read_memcg_oom_kills(mount, dir);
        std::string group;
        // Any other content leaves oom_group at -1, unknown.
        if (read_first_line(dir + "/memory.oom.group", group) && (group == "0" || group == "1"))
            out.oom_group = group == "1" ? 1 : 0;
        std::string swappiness;
        if (read_first_line(vm_swappiness_path, swappiness))
            out.swappiness = atoi(swappiness.c_str());
    } else {
        out.limit_bytes = read_limit(dir + "/memory.limit_in_bytes", out.limited);
        out.swap_limit_bytes = read_limit(dir + "/memory.memsw.limit_in_bytes", limited,
                                         &out.swap_unlimited);
        out.usage_bytes = read_number(dir + "/memory.usage_in_bytes");
        // One read of memory.oom_control for both of its figures.
        MemcgOomCounts counts = known ? *known : read_memcg_oom_counts(mount, dir);
        out.oom_kills = counts.oom_kills;
        out.under_oom = counts.under_oom;
        out.failcnt = read_number(dir + "/memory.failcnt");
        out.swappiness = static_cast<int>(read_number(dir + "/memory.swappiness"));
    }
    return true;
}

// Example with 4 KiB pages on v1: a limit of 100 MiB is 25600 pages and a memory + swap limit of
// 150 MiB is 38400, which leaves 12800 for swap. If the machine has only 5000 pages of swap, the
// total is 25600 + 5000 = 30600.
int64_t memcg_total_pages(const MemcgInfo &cg, CgroupVersion version, int64_t swap_pages,
                          long page_size)
{
    if (!cg.limited || cg.limit_bytes < 0 || page_size <= 0)
        return 0;
    int64_t max = cg.limit_bytes / page_size;
    // An unknown swappiness is taken as the default (60): swapping allowed.
    if (cg.swappiness != 0 && swap_pages > 0) {
        // Stays at the maximum when the swap limit is absent or unread, so that the min below
        // picks the machine's swap.
        int64_t swap = INT64_MAX;
        if (cg.swap_limit_bytes >= 0) {
            int64_t limit_pages = cg.swap_limit_bytes / page_size;
            // v1 limits memory + swap together; v2 limits swap alone.
            swap = version == CgroupVersion::v1 ? std::max<int64_t>(limit_pages - max, 0)
                                                : limit_pages;
        }
        max += std::min(swap, swap_pages);
    }
    // A limit below one page would give 0, which callers read as "unlimited"; 1 keeps the two
    // apart.
    return max > 0 ? max : 1;
}

int64_t read_memcg_oom_kills(const MemcgMount &mount, const std::string &dir)
{
    return read_memcg_oom_counts(mount, dir).oom_kills;
}

MemcgOomCounts read_memcg_oom_counts(const MemcgMount &mount, const std::string &dir)
{
    MemcgOomCounts out;
    std::vector<std::string> lines;
    bool v2 = mount.version == CgroupVersion::v2;
    if (dir.empty() || !read_lines(dir + (v2 ? "/memory.events" : "/memory.oom_control"), lines))
        return out;
    out.oom_kills = key_in(lines, "oom_kill");
    if (!v2) {
        int64_t under_oom = key_in(lines, "under_oom");
        // Only 0 and 1 are accepted; a missing key or another value gives -1.
        out.under_oom = under_oom == 0 || under_oom == 1 ? static_cast<int>(under_oom) : -1;
    }
    return out;
}

int64_t memcg_room_bytes(const MemcgInfo &cg)
{
    if (!cg.limited || cg.limit_bytes < 0)
        return INT64_MAX;
    // Negative when usage stands above the limit; memcg_oom_domain then prefers that cgroup over
    // those with room left.
    return cg.limit_bytes - std::max<int64_t>(cg.usage_bytes, 0);
}

int memcg_oom_domain(const std::vector<MemcgInfo> &lineage)
{
    int best = -1;
    for (size_t i = 0; i < lineage.size(); i++) {
        if (!lineage[i].limited || lineage[i].limit_bytes < 0)
            continue;
        // Strictly less keeps the earlier, lower cgroup on equal room: rooms of 30, 10 and 10 give
        // index 1.
        if (best < 0 || memcg_room_bytes(lineage[i]) < memcg_room_bytes(lineage[best]))
            best = static_cast<int>(i);
    }
    return best;
}

std::string memcg_oom_group(const MemcgMount &mount, const std::string &victim_memcg,
                            const std::string &domain, const std::string &vm_swappiness_path)
{
    // v1 has no group kill; a victim in the root cgroup is never killed
    // with others; one outside the domain (moved meanwhile) neither.
    if (mount.version != CgroupVersion::v2 || victim_memcg == "/" ||
        !memcg_path_within(victim_memcg, domain))
        return "";
    std::string group;
    // The climb goes upward and each cgroup with the setting overwrites `group`, so the highest
    // one remains. For victim "/a/b/c" and domain "/a", with the setting on "/a/b/c" and "/a/b",
    // the result is "/a/b". A cgroup that cannot be read is passed over without ending the climb.
    for (const std::string &p : memcg_lineage(victim_memcg)) {
        if (!memcg_path_within(p, domain))
            break;
        MemcgInfo info;
        std::string ignored;
        if (read_memcg(mount, p, info, ignored, vm_swappiness_path) && info.oom_group == 1)
            group = p;
        if (p == domain)
            break;
    }
    return group;
}

namespace {

// Adds the path before opening its directory, which puts parents ahead of children and keeps a
// cgroup in the list even when its directory cannot be opened.
void add_subtree(const MemcgMount &mount, const std::string &path, std::vector<std::string> &out,
                 int depth)
{
    out.push_back(path);
    std::string dir = memcg_dir(mount, path);
    // The depth bound ends the recursion: a cgroup at depth 65 is still listed, but not opened.
    DIR *d = dir.empty() || depth > 64 ? nullptr : opendir(dir.c_str());
    if (!d)
        return;
    std::vector<std::pair<ino_t, std::string>> children;
    while (struct dirent *e = readdir(d)) {
        // cgroupfs tells a directory in the listing: the control files (some
        // thirty a cgroup) need no stat; only an unknown type is looked at.
        if (e->d_name[0] == '.' || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN))
            continue;
        struct stat st;
        std::string child = dir + "/" + e->d_name;
        // The stat supplies the inode number for the sort and settles an unknown type. A child
        // removed since the listing fails here and is left out.
        if (stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            children.emplace_back(st.st_ino, e->d_name);
    }
    // Closed before the recursion, so a deep tree does not hold one open directory per level.
    closedir(d);
    // Pairs compare by inode number first, which gives the creation order; readdir promises no
    // order of its own.
    std::sort(children.begin(), children.end());
    for (const auto &c : children)
        add_subtree(mount, path == "/" ? "/" + c.second : path + "/" + c.second, out, depth + 1);
}

} // namespace

std::vector<std::string> memcg_subtree(const MemcgMount &mount, const std::string &path)
{
    std::vector<std::string> out;
    add_subtree(mount, path, out, 0);
    return out;
}

// Appends to `pids` without clearing it. After a read error the result is false, but the pids
// parsed until then stay in the list.
bool read_cgroup_procs(const MemcgMount &mount, const std::string &path,
                       std::vector<int32_t> &pids)
{
    std::string dir = memcg_dir(mount, path);
    int fd = dir.empty() ? -1 : open((dir + "/cgroup.procs").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One pid a line, parsed as it comes: a cgroup may hold thousands.
    char buf[16384];
    // `v` and `digits` live outside the read loop, so a pid cut by the end of the buffer is joined
    // again: "12" and then "34" with its newline give 1234.
    long v = 0;
    bool digits = false, ok = true;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; i++) {
            char c = buf[i];
            if (c >= '0' && c <= '9') {
                // Capped one above INT32_MAX: a long run of digits cannot overflow, and the range
                // check below still sees that the number is too large and drops it.
                v = std::min<long>(v * 10 + (c - '0'), long(INT32_MAX) + 1);
                digits = true;
                continue;
            }
            if (digits && v > 0 && v <= INT32_MAX)
                pids.push_back(static_cast<int32_t>(v));
            v = 0;
            digits = false;
        }
    }
    // The last pid when the data ends without a newline.
    if (digits && v > 0 && v <= INT32_MAX)
        pids.push_back(static_cast<int32_t>(v));
    close(fd);
    return ok;
}

// False also when the path lies outside the mount or the file cannot be read. A limit of 0 counts
// as a limit.
bool memcg_has_limit(const MemcgMount &mount, const std::string &path)
{
    std::string dir = memcg_dir(mount, path);
    if (dir.empty())
        return false;
    bool limited = false;
    int64_t limit = read_limit(dir + (mount.version == CgroupVersion::v2
                                          ? "/memory.max"
                                          : "/memory.limit_in_bytes"),
                               limited);
    return limited && limit >= 0;
}
