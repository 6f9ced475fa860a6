// Starting and stopping private Xvfb servers for the X tests.
#include "tests/x11/xvfb.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs Xvfb servers as child processes and offers temporary-directory and whole-file helpers.
// start_xvfb forks, and read_display_number takes the display number from a pipe the child writes
// to; only once a full line has arrived are pid and display stored in the caller's XvfbServer.
// stop_xvfb relies on that pid to end and reap the child. The file helpers share no state with the
// server code.
static std::string read_display_number(int fd, int timeout_ms)
{
    std::string digits;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout restarts for each byte; "99" and a newline take three rounds and return
        // "99".
        if (poll(&p, 1, timeout_ms) <= 0)
            return std::string();
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            return std::string();
        if (c == '\n')
            return digits;
        digits += c;
    }
}

bool start_xvfb(XvfbServer &server, std::string &error, int depth, int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0) {
        error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" +
                         std::to_string(depth);
    std::string fdarg = std::to_string(fds[1]);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fdarg.c_str(), "-nolisten", "tcp", "-screen", "0",
               screen.c_str(), "-fp", "/usr/share/fonts/X11/misc,built-ins", "-noreset",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a child that exits early gives end of file at once
    // instead of leaving the read to time out.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        error = std::string("fork: ") + strerror(errno);
        return false;
    }
    std::string number = read_display_number(fds[0], 20000);
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        error = "Xvfb did not report a display (is the xvfb package installed?)";
        return false;
    }
    server.pid = pid;
    server.display = ":" + number;
    return true;
}

void stop_xvfb(XvfbServer &server)
{
    // kill() takes 0 and -1 as groups of processes, so an unstarted server must stop here;
    // resetting pid to -1 makes a second call harmless.
    if (server.pid <= 0)
        return;
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
}

std::string make_temp_dir()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/killrank-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so tmpl then holds the real name.
    if (!mkdtemp(&tmpl[0]))
        return std::string();
    return tmpl;
}

void remove_tree(const std::string &dir)
{
    if (dir.empty())
        return;
    // FTW_DEPTH visits contents before their directory, which remove() needs empty; FTW_PHYS
    // removes symbolic links without following them.
    nftw(dir.c_str(),
         [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
         16, FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string &path)
{
    std::string bytes;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        fclose(f);
    }
    return bytes;
}

void write_file(const std::string &path, const std::string &content)
{
    if (FILE *f = fopen(path.c_str(), "wb")) {
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
