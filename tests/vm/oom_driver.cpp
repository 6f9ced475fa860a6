// The guest side of the OOM cases: a static program that reads a script of
// steps, makes processes of chosen sizes and adjustments in cgroups, asks
// killrank for its prediction, pushes memory over the edge and reports the
// kernel's verdict, one line per fact on standard output (the console):
//
//   kr-case NAME                 a case begins
//   kr-pid NAME PID              a process of the case is ready
//   kr-thread NAME PID TID       another thread of it
//   kr-asker KIND PID            the pid killrank ran as (it has ended by the push)
//   kr-ask KIND JSON             killrank --json's output (KIND: plain, cgroup, ns, cgroups)
//   kr-prom SAMPLE               a sample about OOM kills of killrank --prometheus
//   kr-vmstat N                  oom_kill of /proc/vmstat, read right after
//   kr-score NAME PID SCORE      /proc/PID/oom_score, read right after the last ask
//   kr-killed NAME PID SIGNAL    a process of the case ended by a signal (waitpid)
//   kr-kmsg TEXT                 a kernel log line of the OOM report
//   kr-nooom                     the push ended without any kill
//   kr-error TEXT                a step failed: the case proves nothing
//   kr-done NAME                 the case is over (a panic leaves it out)
//
// Script steps, one a line, words split on spaces (sizes in MiB):
//   case NAME
//   sysctl NAME VALUE                /proc/sys/vm/NAME (set back to 0 at end)
//   cgroup PATH [max=MIB] [swap=MIB] [group=1]
//   hog NAME CGROUP MIB ADJ KIND     KIND: plain, exited-main (the memory
//                                    is a thread's; the main thread exits),
//                                    vfork (the process then vforks a child
//                                    that never execs; the child is NAME.child)
//   fork NAME                        a child that becomes hog NAME later (an
//                                    older pid that joins its cgroup after others)
//   move NAME CGROUP                 moves a hog into another cgroup
//   ask plain | cgroup PATH | ns PATH | cgroups | prometheus
//                                    ns: killrank --cgroup self run in cgroup
//                                    PATH with a cgroup namespace of its own
//   push NAME CGROUP MIB ADJ         allocates 1 MiB at a time until killed,
//                                    stopped or done, and waits for the verdict
//   end                              kills what is left, removes the cgroups
//
// The driver runs with adj -1000 and is the subreaper of all it starts.
// Sub-commands `hog` and `push` are the processes themselves (exec'd fresh,
// so that equal hogs have equal memory to the page).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "tests/vm/text_pieces.h"

namespace {

const char cgroup_root[] = "/sys/fs/cgroup";
const char killrank[] = "/bin/killrank";

void say(const std::string &line)
{
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(1, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

bool write_text(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

std::string read_text(const std::string &path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sleep_ms(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- the processes themselves ----

// Touches every page: 8 random bytes then 8 zero bytes, which zram
// squeezes to about half, so swapping out frees some room yet no page is
// free to store (zram keeps a page of zeros for nothing).
void fill(char *p, size_t bytes, uint64_t seed)
{
    uint64_t x = seed | 1;
    for (size_t i = 0; i + 16 <= bytes; i += 16) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(p + i, &x, 8);
        memset(p + i + 8, 0, 8);
    }
}

char *allocate(size_t mib)
{
    size_t bytes = mib << 20;
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        _exit(3);
    fill(static_cast<char *>(p), bytes, mib * 7919);
    return static_cast<char *>(p);
}

void report_ready(int fd, long pid, long child)
{
    char line[64];
    int n = snprintf(line, sizeof line, "r %ld %ld\n", pid, child);
    if (write(fd, line, static_cast<size_t>(n)) != n)
        _exit(4);
    close(fd);
}

[[noreturn]] void wait_forever()
{
    for (;;)
        pause();
}

struct ThreadArgs {
    size_t mib;
    int ready_fd;
    pid_t leader;
};

void *exited_main_thread(void *arg)
{
    ThreadArgs *a = static_cast<ThreadArgs *>(arg);
    allocate(a->mib);
    // Ready once the main thread is a zombie, as killrank is to see it.
    std::string status = "/proc/" + std::to_string(a->leader) + "/status";
    for (int i = 0; i < 1000 && read_text(status).find("State:\tZ") == std::string::npos; i++)
        sleep_ms(5);
    report_ready(a->ready_fd, a->leader, 0);
    wait_forever();
}

[[noreturn]] void run_hog(const std::string &kind, size_t mib, int ready_fd)
{
    if (kind == "exited-main") {
        static ThreadArgs args{mib, ready_fd, getpid()};
        pthread_t thread;
        if (pthread_create(&thread, nullptr, exited_main_thread, &args) != 0)
            _exit(5);
        syscall(SYS_exit, 0); // this thread only: the process goes on in the other
        _exit(6);
    }
    allocate(mib);
    if (kind == "vfork") {
        pid_t parent = getpid();
        pid_t child = vfork();
        if (child == 0) {
            // Shares the parent's memory and never execs: only raw calls here.
            char line[64];
            long pid = syscall(SYS_getpid), par = parent;
            int n = 0;
            line[n++] = 'r';
            line[n++] = ' ';
            char digits[24];
            int d = 0;
            for (long v = par; v > 0; v /= 10)
                digits[d++] = static_cast<char>('0' + v % 10);
            while (d)
                line[n++] = digits[--d];
            line[n++] = ' ';
            for (long v = pid; v > 0; v /= 10)
                digits[d++] = static_cast<char>('0' + v % 10);
            while (d)
                line[n++] = digits[--d];
            line[n++] = '\n';
            syscall(SYS_write, ready_fd, line, n);
            for (;;)
                syscall(SYS_pause);
        }
        _exit(7); // the parent resumes only once the child is gone
    }
    report_ready(ready_fd, getpid(), 0);
    wait_forever();
}

// Allocates 1 MiB at a time, stops early when a byte arrives on stop_fd.
[[noreturn]] void run_push(size_t mib, int ready_fd, int stop_fd)
{
    for (size_t done = 0; done < mib; done++) {
        pollfd p{stop_fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            break;
        allocate(1);
    }
    report_ready(ready_fd, getpid(), 0);
    wait_forever();
}

// ---- the cases ----

struct Proc {
    std::string name;
    pid_t pid = -1;
    bool reaped = false;
};

struct Prefork {
    pid_t pid = -1;
    int go = -1, ready = -1; // write end: the hog's orders; read end: its ready line
};

struct Case {
    std::string name;
    std::map<std::string, Prefork> preforks;
    std::vector<std::string> cgroups; // made, in order
    std::vector<std::string> sysctls;
    std::vector<Proc> procs;
    pid_t pusher = -1;
    int stop_fd = -1;
    int kmsg = -1;
    bool failed = false;
};

void fail(Case &c, const std::string &why)
{
    c.failed = true;
    say("kr-error " + why);
}

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    for (const std::string &w : text_pieces(line, ' '))
        if (!w.empty())
            out.push_back(w);
    return out;
}

std::string cgroup_dir(const std::string &path) { return cgroup_root + (path == "/" ? "" : path); }

const Proc *proc_named(const Case &c, const std::string &name)
{
    for (const Proc &p : c.procs)
        if (p.name == name)
            return &p;
    return nullptr;
}

void make_cgroup(Case &c, const std::vector<std::string> &w)
{
    const std::string &path = w[1];
    std::string dir = cgroup_dir(path);
    std::string parent = path.substr(0, path.rfind('/'));
    if (!parent.empty() && !write_text(cgroup_dir(parent) + "/cgroup.subtree_control", "+memory"))
        return fail(c, "cannot enable memory below " + parent);
    if (mkdir(dir.c_str(), 0755) != 0)
        return fail(c, "mkdir " + dir + ": " + strerror(errno));
    c.cgroups.push_back(path);
    for (size_t i = 2; i < w.size(); i++) {
        size_t eq = w[i].find('=');
        std::string key = w[i].substr(0, eq), value = w[i].substr(eq + 1);
        std::string file = key == "max" ? "memory.max" : key == "swap" ? "memory.swap.max"
                                                       : key == "group" ? "memory.oom.group" : "";
        if (key == "max" || key == "swap")
            value += "M";
        if (file.empty() || !write_text(dir + "/" + file, value))
            return fail(c, "cannot set " + w[i] + " on " + path);
    }
}

// In a child: joins `cgroup`, takes `adj` and execs `oom_driver SUB ...`.
[[noreturn]] void become(const std::string &cgroup, const std::string &adj,
                         std::vector<std::string> args, int ready_write, int stop_read)
{
    if (!write_text(cgroup_dir(cgroup) + "/cgroup.procs", "0") ||
        !write_text("/proc/self/oom_score_adj", adj))
        _exit(8);
    // The same layout for every hog, so equal sizes need equal page tables.
    personality(ADDR_NO_RANDOMIZE);
    fcntl(ready_write, F_SETFD, 0);
    if (stop_read >= 0)
        fcntl(stop_read, F_SETFD, 0);
    args.insert(args.begin(), "oom_driver");
    args.push_back(std::to_string(ready_write));
    if (stop_read >= 0)
        args.push_back(std::to_string(stop_read));
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(9);
}

// Starts `oom_driver SUB ...` in `cgroup` with `adj`; the pid, -1 on failure.
pid_t start_child(const std::string &cgroup, const std::string &adj,
                  const std::vector<std::string> &args, int ready_write, int stop_read)
{
    pid_t pid = fork();
    if (pid == 0)
        become(cgroup, adj, args, ready_write, stop_read);
    return pid;
}

// `fork NAME`: a child that takes its pid now and becomes hog NAME when the
// hog step comes, so that pids and the order of joining a cgroup can differ.
void prefork(Case &c, const std::string &name)
{
    Prefork f;
    int go[2], ready[2];
    if (pipe2(go, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0)
        return fail(c, "pipe");
    f.pid = fork();
    if (f.pid == 0) {
        std::string line;
        char ch;
        while (read(go[0], &ch, 1) == 1 && ch != '\n')
            line.push_back(ch);
        std::vector<std::string> w = words(line); // CGROUP ADJ KIND MIB
        if (w.size() != 4)
            _exit(12);
        become(w[0], w[1], {"hog", w[2], w[3]}, ready[1], -1);
    }
    close(go[0]);
    close(ready[1]);
    f.go = go[1];
    f.ready = ready[0];
    c.preforks[name] = f;
}

// Reads "r PID CHILD" from a child; false after `seconds`.
bool await_ready(int fd, double seconds, long &pid, long &child)
{
    std::string line;
    double end = now_seconds() + seconds;
    while (line.find('\n') == std::string::npos) {
        int left = static_cast<int>((end - now_seconds()) * 1000);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        line.append(buf, static_cast<size_t>(n));
    }
    return sscanf(line.c_str(), "r %ld %ld", &pid, &child) == 2;
}

// The other threads of a process: the kernel's log names the thread it
// found the memory through, which for an exited main thread is not the pid.
void say_threads(const std::string &name, pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        long tid = atol(e->d_name);
        if (tid > 0 && tid != pid)
            say("kr-thread " + name + " " + std::to_string(pid) + " " + std::to_string(tid));
    }
    closedir(d);
}

void start_hog(Case &c, const std::vector<std::string> &w)
{
    int fds[2];
    pid_t pid;
    auto early = c.preforks.find(w[1]);
    if (early != c.preforks.end()) {
        pid = early->second.pid;
        fds[0] = early->second.ready;
        std::string go = w[2] + " " + w[4] + " " + w[5] + " " + w[3] + "\n";
        if (write(early->second.go, go.data(), go.size()) != static_cast<ssize_t>(go.size()))
            pid = -1;
        close(early->second.go);
        c.preforks.erase(early);
    } else {
        if (pipe2(fds, O_CLOEXEC) != 0)
            return fail(c, "pipe");
        pid = start_child(w[2], w[4], {"hog", w[5], w[3]}, fds[1], -1);
        close(fds[1]);
    }
    long ready = 0, child = 0;
    bool ok = pid > 0 && await_ready(fds[0], 60, ready, child);
    close(fds[0]);
    if (!ok)
        return fail(c, "hog " + w[1] + " did not get ready");
    c.procs.push_back({w[1], pid});
    say("kr-pid " + w[1] + " " + std::to_string(pid));
    say_threads(w[1], pid);
    if (child > 0) {
        c.procs.push_back({w[1] + ".child", static_cast<pid_t>(child)});
        say("kr-pid " + w[1] + ".child " + std::to_string(child));
    }
}

void move_hog(Case &c, const std::vector<std::string> &w)
{
    const Proc *p = proc_named(c, w[1]);
    if (!p || !write_text(cgroup_dir(w[2]) + "/cgroup.procs", std::to_string(p->pid)))
        fail(c, "cannot move " + w[1] + " to " + w[2]);
}

// The samples of a --prometheus file about OOM kills, and the kernel's own
// count of them read right after (nothing else runs in the guest to move it).
void say_prometheus(const std::string &path)
{
    for (const std::string &line : text_pieces(read_text(path))) {
        if (!line.empty() && line[0] != '#' && line.find("oom_kill") != std::string::npos)
            say("kr-prom " + line);
    }
    std::string vmstat = read_text("/proc/vmstat");
    size_t at = vmstat.find("\noom_kill ");
    if (at != std::string::npos)
        say("kr-vmstat " + std::to_string(atoll(vmstat.c_str() + at + 10)));
}

// killrank --json (or --prometheus) as the ask `kind` needs.
void ask(Case &c, const std::vector<std::string> &w)
{
    std::string kind = w[1];
    const std::string prom_file = "/tmp/killrank.prom";
    std::vector<std::string> args = {killrank, "--json", "-n", "1000"};
    if (kind == "prometheus")
        args = {killrank, "--prometheus", prom_file, "-n", "5"};
    else if (kind == "cgroup")
        args.insert(args.end(), {"--cgroup", w[2]});
    else if (kind == "ns")
        args.insert(args.end(), {"--cgroup", "self"});
    else if (kind == "cgroups")
        args.push_back("--cgroups");
    else if (kind != "plain")
        return fail(c, "unknown ask " + kind);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return fail(c, "pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        if (kind == "ns") {
            // A container's view: its own cgroup namespace and cgroup2 mount,
            // the host's pids and /proc.
            if (!write_text(cgroup_dir(w[2]) + "/cgroup.procs", "0") ||
                unshare(CLONE_NEWCGROUP | CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                umount2(cgroup_root, MNT_DETACH) != 0 ||
                mount("cgroup2", cgroup_root, "cgroup2", 0, nullptr) != 0)
                _exit(10);
        }
        if (write_text("/proc/self/oom_score_adj", "0")) {
            // killrank as an ordinary process, not the driver's -1000
        }
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(11);
    }
    close(fds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.find('\n') != std::string::npos)
        return fail(c, "killrank " + kind + " exited " + std::to_string(status));
    if (kind == "prometheus") {
        say_prometheus(prom_file);
        return;
    }
    say("kr-asker " + kind + " " + std::to_string(pid));
    say("kr-ask " + kind + " " + out);
    for (const Proc &p : c.procs) {
        std::string score = read_text("/proc/" + std::to_string(p.pid) + "/oom_score");
        while (!score.empty() && score.back() == '\n')
            score.pop_back();
        say("kr-score " + p.name + " " + std::to_string(p.pid) + " " + score);
    }
}

// The kernel log records since the case began that belong to an OOM report.
void drain_kmsg(Case &c)
{
    static const char *const wanted[] = {"Killed process", "oom-kill:", "memory.oom.group",
                                         "out of memory", "Out of memory", "oom_reaper"};
    char record[8192];
    for (;;) {
        ssize_t n = read(c.kmsg, record, sizeof record - 1);
        if (n < 0 && errno == EPIPE)
            continue; // overwritten records: go on with the next
        if (n <= 0)
            return;
        record[n] = '\0';
        char *text = strchr(record, ';');
        if (!text)
            continue;
        text++;
        char *nl = strchr(text, '\n');
        if (nl)
            *nl = '\0';
        for (const char *w : wanted)
            if (strstr(text, w)) {
                say(std::string("kr-kmsg ") + text);
                break;
            }
    }
}

std::string name_of(const Case &c, pid_t pid)
{
    for (const Proc &p : c.procs)
        if (p.pid == pid)
            return p.name;
    return "other";
}

// Reaps what has ended; true when something of the case died of a signal,
// which is reported unless `quiet` (the clean-up's own kills).
bool reap(Case &c, bool quiet = false)
{
    bool killed = false;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (Proc &p : c.procs)
            if (p.pid == pid)
                p.reaped = true;
        if (WIFSIGNALED(status) && !quiet) {
            say("kr-killed " + name_of(c, pid) + " " + std::to_string(pid) + " " +
                std::to_string(WTERMSIG(status)));
            killed = true;
        }
        if (pid == c.pusher)
            c.pusher = -1;
    }
    return killed;
}

void push(Case &c, const std::vector<std::string> &w)
{
    int ready[2], stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0)
        return fail(c, "pipe");
    pid_t pid = start_child(w[2], w[4], {"push", w[3]}, ready[1], stop[0]);
    close(ready[1]);
    close(stop[0]);
    c.pusher = pid;
    c.procs.push_back({w[1], pid});
    say("kr-pid " + w[1] + " " + std::to_string(pid));
    bool killed = false;
    double end = now_seconds() + 60;
    while (!killed && now_seconds() < end) {
        killed = reap(c);
        pollfd p{ready[0], POLLIN, 0};
        if (!killed && poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
            // The push is done. The kernel's kill may have come just before:
            // the reaper frees the victim's memory before the victim has
            // finished dying, so the pusher can end first.
            for (int i = 0; i < 50 && !killed; i++) {
                sleep_ms(10);
                killed = reap(c);
            }
            break;
        }
    }
    if (write(stop[1], "s", 1) != 1) {
        // the pusher is gone already
    }
    if (killed) {
        // A group kill and the kills of processes that share the victim's
        // memory follow the first at once.
        for (int i = 0; i < 30; i++) {
            sleep_ms(10);
            reap(c);
        }
    }
    drain_kmsg(c);
    if (!killed)
        say("kr-nooom");
    close(ready[0]);
    close(stop[1]);
}

void end_case(Case &c)
{
    for (auto &[name, f] : c.preforks) {
        kill(f.pid, SIGKILL);
        close(f.go);
        close(f.ready);
    }
    for (const Proc &p : c.procs)
        if (!p.reaped)
            kill(p.pid, SIGKILL);
    for (auto it = c.cgroups.rbegin(); it != c.cgroups.rend(); ++it) {
        std::string dir = cgroup_dir(*it);
        write_text(dir + "/cgroup.kill", "1");
        for (int i = 0; i < 500 && rmdir(dir.c_str()) != 0; i++) {
            reap(c, true);
            sleep_ms(10);
        }
    }
    reap(c, true);
    for (const std::string &name : c.sysctls)
        write_text("/proc/sys/vm/" + name, "0");
    if (c.kmsg >= 0)
        close(c.kmsg);
    say("kr-done " + c.name);
    c = Case{};
}

void step(Case &c, const std::vector<std::string> &w)
{
    const std::string &op = w[0];
    if (op == "case") {
        c.name = w[1];
        say("kr-case " + c.name);
        c.kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (c.kmsg < 0 || lseek(c.kmsg, 0, SEEK_END) < 0)
            fail(c, "no /dev/kmsg");
        return;
    }
    if (c.failed && op != "end")
        return;
    if (op == "sysctl" && w.size() == 3) {
        c.sysctls.push_back(w[1]);
        if (!write_text("/proc/sys/vm/" + w[1], w[2]))
            fail(c, "cannot set vm." + w[1]);
    } else if (op == "cgroup" && w.size() >= 2) {
        make_cgroup(c, w);
    } else if (op == "fork" && w.size() == 2) {
        prefork(c, w[1]);
    } else if (op == "hog" && w.size() == 6) {
        start_hog(c, w);
    } else if (op == "move" && w.size() == 3) {
        move_hog(c, w);
    } else if (op == "ask" && w.size() >= 2) {
        ask(c, w);
    } else if (op == "push" && w.size() == 5) {
        push(c, w);
    } else if (op == "end") {
        end_case(c);
    } else {
        fail(c, "bad step: " + op);
    }
}

int run_script(const std::string &path)
{
    signal(SIGPIPE, SIG_IGN); // a stop sent to a pusher that is dead already
    if (!write_text("/proc/self/oom_score_adj", "-1000"))
        say("kr-error cannot set the driver's adj -1000");
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string script = read_text(path);
    if (script.empty()) {
        say("kr-error empty script " + path);
        return 2;
    }
    Case c;
    for (const std::string &line : text_pieces(script)) {
        std::vector<std::string> w = words(line);
        if (!w.empty() && w[0][0] != '#')
            step(c, w);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> a(argv, argv + argc);
    if (a.size() == 5 && a[1] == "hog")
        run_hog(a[2], strtoul(a[3].c_str(), nullptr, 10), atoi(a[4].c_str()));
    if (a.size() == 5 && a[1] == "push")
        run_push(strtoul(a[2].c_str(), nullptr, 10), atoi(a[3].c_str()), atoi(a[4].c_str()));
    if (a.size() == 2)
        return run_script(a[1]);
    fprintf(stderr, "usage: oom_driver SCRIPT\n");
    return 2;
}
