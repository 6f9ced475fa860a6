// See fault_util.h.
#include "tests/faults/fault_util.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header must match byte for byte. Its six columns are also the field count parse_metrics_log
// demands of every later row.
const char metrics_header[] = "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb";

bool is_timestamp(const std::string &s)
{
    // A 'd' stands for any digit and every other character for itself. Only the form is checked,
    // so month 13 would pass.
    const char *shape = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != 20)
        return false;
    for (size_t i = 0; i < 20; i++)
        if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i])
            return false;
    return true;
}

bool is_number(const std::string &s)
{
    // The sign is skipped only when something follows it: "-5" is checked from the 5, while a lone
    // "-" fails the digit test below. An empty string is refused by the next check.
    size_t i = s.size() > 1 && s[0] == '-' ? 1 : 0;
    if (i == s.size())
        return false;
    for (; i < s.size(); i++)
        if (!isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

std::vector<std::string> fields_of(const std::string &line)
{
    // Starting with one empty field keeps empty columns, the last one included: "a,," gives "a",
    // "" and "". A shutdown row therefore still counts six fields.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

} // namespace

bool parse_metrics_log(const std::string &content, MetricsLogShape &shape, std::string &why)
{
    shape = MetricsLogShape();
    // With a newline as the last byte, every find below succeeds and nl is never npos.
    if (content.empty() || content.back() != '\n') {
        why = "the log does not end with a whole line";
        return false;
    }
    size_t start = 0;
    int line_no = 0;
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        std::string line = content.substr(start, nl - start);
        start = nl + 1;
        // Set before the checks, so that each refusal below already names its line; a full pass
        // clears it again.
        why = "line " + std::to_string(++line_no) + " '" + line + "'";
        if (line_no == 1) {
            if (line != metrics_header)
                return false;
            continue;
        }
        if (shape.shutdowns > 0)
            return false; // nothing may follow the shutdown row
        std::vector<std::string> f = fields_of(line);
        if (f.size() != 6 || !is_timestamp(f[0]) || f[1] != "killrank")
            return false;
        if (f[2] == "sample") {
            if (!is_number(f[3]) || !is_number(f[4]) || !is_number(f[5]))
                return false;
            shape.samples++;
        } else if (f[2] == "shutdown") {
            if (!f[3].empty() || !f[4].empty() || !f[5].empty())
                return false;
            shape.shutdowns++;
        } else {
            return false;
        }
    }
    shape.ends_with_shutdown = shape.shutdowns == 1;
    why.clear();
    return true;
}

int whole_samples(const std::string &path)
{
    std::string content = read_file(path);
    size_t nl = content.rfind('\n');
    // Drops a row still being written. Without any newline nothing is left, the parse refuses the
    // empty text and the result is 0.
    content.erase(nl == std::string::npos ? 0 : nl + 1);
    MetricsLogShape shape;
    std::string why;
    return parse_metrics_log(content, shape, why) ? shape.samples : 0;
}

std::string path_under_regular_file(const std::string &dir, const std::string &name)
{
    std::string plain = dir + "/plain";
    if (FILE *f = fopen(plain.c_str(), "w")) {
        fputs("not a directory\n", f);
        fclose(f);
    }
    return plain + "/sub/" + name;
}


SmallFs::SmallFs() : dir(make_temp_dir())
{
    mounted = mount("killrank-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=16k,mode=0755") == 0;
    if (!mounted)
        error = std::string("cannot mount a small tmpfs: ") + strerror(errno);
}

SmallFs::~SmallFs()
{
    // The unmount must come before remove_tree, which cannot remove a directory that is still a
    // mount point.
    if (mounted && umount(dir.c_str()) != 0)
        umount2(dir.c_str(), MNT_DETACH); // still busy: gone once the last user ends
    remove_tree(dir);
}

bool fill_up_leaving(const std::string &path, const std::string &first_line, size_t room)
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The 2 are the newlines after the first line and after the filler line.
    if (first_line.size() + 2 + room > page)
        return false;
    std::string text = first_line + "\n";
    // With a 4096-byte page, a 9-byte first line and room 50, text holds 10 bytes, 4035 x's and a
    // newline follow, and the file has 4046 bytes. tmpfs hands out whole pages, so the last 50
    // bytes stay writable when no page is free.
    text += std::string(page - room - text.size() - 1, 'x') + "\n";
    write_file(path, text);
    std::string filler = path.substr(0, path.rfind('/')) + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string block(page, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // Taken before close, which may change errno.
    bool full = errno == ENOSPC;
    close(fd);
    struct stat st;
    return full && stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == page - room;
}
