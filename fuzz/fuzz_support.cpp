// See fuzz_support.h.
#include "fuzz/fuzz_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Present only in sanitizer builds: sends their reports to a descriptor of
// our choice, so that a QuietScope does not swallow them.
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

namespace {

// The real standard error, kept before any QuietScope exists.
int report_fd()
{
    // The copy is made once, on the first call, so that call must come before descriptor 2 is
    // redirected. fuzz_temp_dir and QuietScope both make it for that reason.
    static int fd = [] {
        int d = dup(2);
        // A weak symbol that no library defines has a null address, so plain builds skip the call.
        if (__sanitizer_set_report_fd)
            __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(d)));
        return d;
    }();
    return fd;
}

void remove_all(const std::string &path)
{
    // lstat does not follow links, so a symbolic link is unlinked itself and its target is left
    // alone.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // empty_dir calls back into remove_all for each entry, so a tree goes from the leaves up;
        // rmdir only takes an empty directory.
        empty_dir(path);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::vector<std::string> &temp_dirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

void remove_temp_dirs()
{
    for (const std::string &d : temp_dirs())
        remove_all(d);
}

} // namespace

// Writes straight to the saved descriptor, so the message appears even inside a QuietScope. abort
// runs no atexit handlers, so the temporary directories stay after a failure.
void fuzz_fail(const char *file, int line, const char *cond, const std::string &note)
{
    std::string text = std::string(file) + ":" + std::to_string(line) + ": check failed: " +
                       cond + "\n  " + note + "\n";
    ssize_t ignored = write(report_fd(), text.data(), text.size());
    (void)ignored;
    abort();
}

// Spent input reads as zeros, so a target can keep drawing values without checking for the end.
uint8_t FuzzReader::byte() { return pos < size ? data[pos++] : 0; }

uint16_t FuzzReader::u16()
{
    // The high byte is read in its own statement because the operands of | have no fixed order.
    // Bytes 1 and 2 give 258.
    uint16_t hi = byte();
    return static_cast<uint16_t>(hi << 8 | byte());
}

int FuzzReader::range(int lo, int hi)
{
    // Needs lo <= hi; with hi one below lo the span would be 0 and the modulo a division by zero.
    // For range(-1, 12) the span is 14, so a u16 of 258 gives 258 % 14 = 6 and the result 5. Spent
    // input gives lo.
    unsigned span = static_cast<unsigned>(hi - lo) + 1;
    return lo + static_cast<int>(u16() % span);
}

std::string FuzzReader::bytes(size_t n)
{
    // Takes what is left when fewer than n bytes remain, so the result may be shorter than asked
    // or empty.
    size_t take = pos < size ? std::min(n, size - pos) : 0;
    std::string s(reinterpret_cast<const char *>(data) + pos, take);
    pos += take;
    return s;
}

std::string FuzzReader::rest() { return bytes(size); }

std::vector<std::string> split_words(const uint8_t *data, size_t size)
{
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; i++) {
        // Each zero byte ends a word, even an empty one: a, 0, 0, b gives "a", "" and "b".
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    // Adds a last word without a closing zero byte; input that ends in a zero gets no extra empty
    // word.
    if (!word.empty())
        words.push_back(word);
    return words;
}

// Without slashes a word can only name something in the current directory, so targets whose words
// may be file names change into their private directory first.
void confine_paths(std::vector<std::string> &words)
{
    for (std::string &w : words)
        for (char &c : w)
            if (c == '/')
                c = '_';
}

std::string fuzz_temp_dir(const char *tag)
{
    report_fd();
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/killrank-fuzz-" + tag +
                          "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        fuzz_fail(__FILE__, __LINE__, "mkdtemp", strerror(errno));
    // Registered once, with the first directory. The vector has been constructed by the call in
    // this condition, so at exit the handler runs before the vector is destroyed.
    if (temp_dirs().empty())
        atexit(remove_temp_dirs);
    temp_dirs().push_back(buf.data());
    return buf.data();
}

void empty_dir(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    // The names are collected before anything is removed, so the directory does not change while
    // it is being read.
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    for (const std::string &n : names)
        remove_all(dir + "/" + n);
}

void write_file(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    // fclose belongs to the test because buffered data may only fail to reach the file there.
    // Empty content passes, as 0 bytes written equals its size.
    if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0)
        fuzz_fail(__FILE__, __LINE__, "write_file", path + ": " + strerror(errno));
}

// False means the file could not be opened, and `content` is then unchanged. A read error later on
// just ends the text early.
bool read_file(const std::string &path, std::string &content)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    content.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        content.append(buf, n);
    fclose(f);
    return true;
}

namespace {

struct FakeProcess {
    const char *name;          // directory name
    const char *comm;          // null: no file
    const char *oom_score;
    const char *oom_score_adj;
    const char *status;
};

std::string long_name()
{
    std::string s(255, 'x');
    s[0] = 'L';
    return s + "\n";
}

// /proc/PID/stat: "pid (comm) state ...", the start time (field 22) from
// the pid, so that older processes have smaller pids as on a fresh machine.
std::string fake_stat(const char *pid, const std::string &comm)
{
    // comm ends in a newline but stat must stay one line, so one trailing newline is dropped.
    // Process 42 gets the start time 142.
    std::string name = comm;
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return std::string(pid) + " (" + name + ") S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 " +
           std::to_string(100 + atol(pid)) + " 0 0\n";
}

void build_fake_proc(const std::string &root)
{
    // Ordinary rows are mixed with awkward ones: 2147483648 and -2147483649 lie just outside a
    // 32-bit int, 100 has two VmRSS lines, 104 has a score adjustment that is no number, and 108
    // has padded values without newlines.
    static const FakeProcess processes[] = {
        {"1", "init\n", "0\n", "0\n", "Name:\tinit\nVmRSS:\t   9000 kB\n"},
        {"42", "postgres\n", "1312\n", "300\n", "VmRSS:\t 800000 kB\n"},
        {"77", "kworker/0:1\n", "3\n", "0\n", "Name:\tkworker\n"},
        {"100", "esc\x1b[31mred\n", "640\n", "-17\n", "VmRSS: 12 kB\nVmRSS: 13 kB\n"},
        {"101", "tab\there\r\n", "199\n", "+5\n", "VmRSS:\tjunk\n"},
        {"102", "\xc3\xa9t\xc3\xa9\n", "200\n", "-1000\n", "VmRSS:\t99999999999999999999 kB\n"},
        {"103", "", "49\n", "1000\n", ""},
        {"104", "no-newline", "50\n", "x\n", "VmRSS:\t-5 kB\n"},
        {"105", "big", "99999999999\n", "2147483648\n", "VmRSS:\t1 kB\n"},
        {"106", "neg", "-7\n", "-2147483649\n", "VmRSS:\t2 kB\n"},
        {"107", nullptr, nullptr, nullptr, nullptr}, // vanished after the listing
        {"108", "spaces  ", "  500  ", "  -3", "VmRSS:    3 kB"},
        {"109", "ok", "499\n", "0\n", "VmRSS:\t4 kB\n"},
    };
    mkdir(root.c_str(), 0755);
    for (const FakeProcess &p : processes) {
        std::string dir = root + "/" + p.name;
        mkdir(dir.c_str(), 0755);
        if (p.comm)
            write_file(dir + "/comm", p.comm);
        if (p.oom_score)
            write_file(dir + "/oom_score", p.oom_score);
        if (p.oom_score_adj)
            write_file(dir + "/oom_score_adj", p.oom_score_adj);
        if (p.status)
            write_file(dir + "/status", p.status);
        // A live process has every file; only a process gone since the
        // listing has none (107). stat carries the name as comm does and a
        // start time of its own, for the order of equal rows.
        if (p.comm)
            write_file(dir + "/stat", fake_stat(p.name, p.comm));
    }
    mkdir((root + "/2000").c_str(), 0755);
    write_file(root + "/2000/comm", long_name());
    write_file(root + "/2000/oom_score", "777\n");
    write_file(root + "/2000/oom_score_adj", "0\n");
    write_file(root + "/2000/status", "VmRSS:\t5 kB\n");
    write_file(root + "/2000/stat", fake_stat("2000", long_name()));
    // Neither this directory nor the plain file 3000 is a process: one has no numeric name, the
    // other is not a directory.
    mkdir((root + "/self").c_str(), 0755);
    write_file(root + "/self/oom_score", "1000\n");
    write_file(root + "/meminfo", "MemTotal: 4096000 kB\nSwapTotal: 0 kB\n");
    write_file(root + "/3000", "a plain file with a numeric name\n");
}

} // namespace

const std::string &fake_proc_root()
{
    // Built on the first call and shared for the rest of the run, so every input sees the same
    // processes.
    static const std::string root = [] {
        std::string r = fuzz_temp_dir("proc") + "/proc";
        build_fake_proc(r);
        return r;
    }();
    return root;
}

QuietScope::QuietScope()
{
    // Must come before the redirection, or the kept descriptor would be a copy of /dev/null.
    report_fd();
    // Text still buffered from before the scope has to go out now, or it would end up in the
    // redirected output.
    fflush(stdout);
    fflush(stderr);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    saved_out = dup(1);
    saved_err = dup(2);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    close(null_fd);
}

QuietScope::~QuietScope()
{
    // Flushing before the descriptors are restored keeps text printed inside the scope out of the
    // real output. The dispatch target relies on it too: its output file is complete once the
    // scope has ended.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
}
