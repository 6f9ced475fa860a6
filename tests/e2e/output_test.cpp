// --json and --prometheus of the real binary: children of known size,
// adjustment and awkward names (quotes, backslashes, control bytes, invalid
// UTF-8, set with prctl) read back and checked against /proc; a memory
// cgroup of the test's own as --cgroup, --cgroups and metrics see it; and
// the bad places for --prometheus, which leave nothing behind.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ranking/memcg.h"
#include "tests/e2e/e2e_util.h"
#include "tests/ranking/json_fields.h"
#include "tests/x11/xvfb.h"

namespace {

// A child that holds `mib` MiB resident, has raised its oom_score_adj to
// `adj` and named itself `name`, then waits to be killed. With
// `cgroup_procs` it first moves itself into that cgroup, so that its memory
// is charged there.
struct HeldChild {
    pid_t pid = -1;
    ~HeldChild() { stop(); }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

bool join_cgroup(const std::string &cgroup_procs, pid_t pid)
{
    FILE *f = fopen(cgroup_procs.c_str(), "w");
    bool ok = f && fprintf(f, "%d\n", pid) > 0;
    return f && fclose(f) == 0 && ok;
}

bool start_held(HeldChild &child, const std::string &name, int mib, int adj,
                const std::string &cgroup_procs = "")
{
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (!cgroup_procs.empty() && !join_cgroup(cgroup_procs, getpid()))
            _exit(1);
        std::vector<char> block(static_cast<size_t>(mib) << 20);
        for (size_t i = 0; i < block.size(); i += 4096)
            block[i] = 1;
        FILE *f = fopen("/proc/self/oom_score_adj", "w");
        bool ok = f && fprintf(f, "%d\n", adj) > 0;
        ok = f && fclose(f) == 0 && ok;
        ok = ok && prctl(PR_SET_NAME, name.c_str(), 0, 0, 0) == 0;
        char byte = ok ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    bool ok = pid > 0 && read(ready[0], &byte, 1) == 1 && byte == 1;
    close(ready[0]);
    child.pid = pid;
    return ok;
}

std::string proc_text(pid_t pid, const char *file)
{
    return read_file("/proc/" + std::to_string(pid) + "/" + file);
}

long status_kb(pid_t pid, const char *key)
{
    std::string status = proc_text(pid, "status");
    size_t at = status.find(std::string("\n") + key + ":");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + strlen(key) + 2);
}

int run_tool(const std::vector<std::string> &args, std::string &out, std::string &err)
{
    Child c;
    if (!spawn_killrank(c, args, {{"DISPLAY", "", true}}))
        return -1;
    int rc = wait_exit(c, 30000);
    out = c.out;
    err = c.err;
    return rc;
}

// The index i of "p<i>.pid" whose value is `pid`, or -1.
int row_of(const std::map<std::string, std::string> &f, char kind, pid_t pid)
{
    for (int i = 0;; i++) {
        auto it = f.find(kind + std::to_string(i) + ".pid");
        if (it == f.end())
            return -1;
        if (it->second == std::to_string(pid))
            return i;
    }
}

std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")))
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A memory cgroup with a limit, made below the test's own (either
// version), removed once its processes are gone.
struct TestCgroup {
    std::string dir;  // in the file system
    std::string path; // as /proc/<pid>/cgroup writes it
    ~TestCgroup()
    {
        // The cgroup can only go once its last task has been released.
        for (int i = 0; !dir.empty() && i < 200 && rmdir(dir.c_str()) != 0 && errno == EBUSY; i++)
            usleep(10000);
    }
};

bool make_cgroup(TestCgroup &cg, long limit_bytes, std::string &why)
{
    MemcgMount mount;
    std::string own;
    if (!find_memcg_mount("/proc/self/mountinfo", mount, why))
        return false;
    if (mount.version == CgroupVersion::none ||
        !read_process_memcg("/proc/self/cgroup", mount.version, own)) {
        why = "no memory cgroup controller is mounted";
        return false;
    }
    std::string path = (own == "/" ? "" : own) + "/killrank-output-" + std::to_string(getpid());
    std::string dir = memcg_dir(mount, path);
    if (dir.empty() || mkdir(dir.c_str(), 0755) != 0) {
        why = "cannot create the memory cgroup " + path + ": " + strerror(errno);
        return false;
    }
    cg.dir = dir;
    cg.path = path;
    std::string limit = dir + (mount.version == CgroupVersion::v2 ? "/memory.max"
                                                                   : "/memory.limit_in_bytes");
    FILE *f = fopen(limit.c_str(), "w");
    bool ok = f && fprintf(f, "%ld\n", limit_bytes) > 0;
    if (f)
        ok = fclose(f) == 0 && ok;
    if (!ok)
        why = "cannot set " + limit;
    return ok;
}

class Output : public ::testing::Test {
protected:
    std::string dir = make_temp_dir();
    void TearDown() override { remove_tree(dir); }
};

} // namespace

TEST_F(Output, JsonAndMetricsOfLiveChildrenMatchProc)
{
    const struct {
        std::string name; // as prctl sets it (at most 15 bytes)
        int mib, adj;
        std::string json_comm; // the name as json.dumps writes what python read
        std::string label;     // the name as a Prometheus label value
    } kids[] = {
        {"kr\"q\\b", 8, 901, R"("kr\"q\\b")", R"(kr\"q\\b)"},
        {"kr\x01\x1b[7m\t", 16, 902, R"("kr\u0001\u001b[7m\t")", "kr\x01\x1b[7m\t"},
        {"kr\xff\xfe-bad", 24, 903, R"("kr\ufffd\ufffd-bad")", "kr\xEF\xBF\xBD\xEF\xBF\xBD-bad"},
        {"kr-\xc3\xa9t\xc3\xa9", 32, 904, R"("kr-\u00e9t\u00e9")", "kr-\xc3\xa9t\xc3\xa9"},
    };
    HeldChild held[4];
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(start_held(held[i], kids[i].name, kids[i].mib, kids[i].adj)) << i;

    std::string out, err;
    const std::string prom = dir + "/killrank.prom";
    // Every process, so that other tests' children cannot push these out.
    ASSERT_EQ(run_tool({"--json", "-n", "100000", "--prometheus", prom}, out, err), 0) << err;
    std::string problem;
    std::map<std::string, std::string> f = json_fields(out, problem);
    ASSERT_EQ(problem, "");
    EXPECT_GE(atoi(f["processes_scanned"].c_str()), 5);
    EXPECT_EQ(f["processes_unreadable"], "0");
    EXPECT_EQ(f["kernel_release"].front(), '"');
    EXPECT_TRUE(f["score_scale"] == "\"doubled\"" || f["score_scale"] == "\"classic\"");
    std::string meminfo = read_file("/proc/meminfo");
    EXPECT_EQ(atol(f["ram_total_kb"].c_str()),
              atol(meminfo.c_str() + meminfo.find("MemTotal:") + 9));

    std::string metrics = read_file(prom);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(kids[i].json_comm);
        pid_t pid = held[i].pid;
        int row = row_of(f, 'p', pid);
        ASSERT_GE(row, 0);
        std::string p = "p" + std::to_string(row) + ".";
        EXPECT_EQ(f[p + "comm"], kids[i].json_comm);
        EXPECT_EQ(f[p + "oom_score_adj"], std::to_string(kids[i].adj));
        EXPECT_EQ(f[p + "oom_score_adj"] + "\n", proc_text(pid, "oom_score_adj"));
        EXPECT_EQ(f[p + "oom_score"] + "\n", proc_text(pid, "oom_score"));
        long rss = atol(f[p + "rss_kb"].c_str());
        EXPECT_EQ(rss, status_kb(pid, "VmRSS")); // the child no longer changes
        EXPECT_GE(rss, kids[i].mib * 1024L);
        EXPECT_EQ(f[p + "state"], "\"S\"");
        EXPECT_EQ(f[p + "never_picked"], "null");
        // The kernel's own formula gives what the kernel reports, within rounding.
        EXPECT_NEAR(atoi(f[p + "predicted_oom_score"].c_str()), atoi(f[p + "oom_score"].c_str()),
                    1);
        EXPECT_GT(atol(f[p + "badness_pages"].c_str()), 0);

        std::string labels = "{pid=\"" + std::to_string(pid) + "\",comm=\"" + kids[i].label + "\",";
        size_t at = metrics.find("killrank_process_oom_score_adj" + labels);
        ASSERT_NE(at, std::string::npos) << labels;
        size_t end = metrics.find('\n', at);
        EXPECT_EQ(metrics.substr(end - 4, 4), " " + std::to_string(kids[i].adj));
        at = metrics.find("killrank_process_resident_memory_bytes" + labels);
        ASSERT_NE(at, std::string::npos);
        end = metrics.find('\n', at);
        size_t space = metrics.rfind(' ', end);
        EXPECT_EQ(atol(metrics.c_str() + space + 1), rss * 1024);
    }
    // Rank order: the adjustments raise the scores in the children's order.
    EXPECT_LT(row_of(f, 'p', held[3].pid), row_of(f, 'p', held[0].pid));

    Child promtool;
    ASSERT_TRUE(spawn(promtool, "sh", {"-c", "promtool check metrics < \"$0\"", prom}));
    int rc = wait_exit(promtool, 30000);
    if (rc == 127)
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    EXPECT_EQ(rc, 0) << promtool.out << promtool.err;
    EXPECT_EQ(promtool.out + promtool.err, "");
}

TEST_F(Output, OneCgroupAndTheCgroupRowsAsJsonAndMetrics)
{
    TestCgroup cg; // declared first: removed after its child is gone
    std::string why;
    const long limit = 64L << 20;
    if (!make_cgroup(cg, limit, why))
        GTEST_SKIP() << why;
    HeldChild child;
    ASSERT_TRUE(start_held(child, "kr-in-cgroup", 8, 100, cg.dir + "/cgroup.procs"));

    std::string out, err, problem;
    ASSERT_EQ(run_tool({"--cgroup", cg.path, "--json", "-n", "5"}, out, err), 0) << err;
    std::map<std::string, std::string> f = json_fields(out, problem);
    ASSERT_EQ(problem, "");
    EXPECT_NE(f["cgroup"].find("\"path\": \"" + cg.path + "\""), std::string::npos) << f["cgroup"];
    EXPECT_NE(f["cgroup"].find("\"limit_bytes\": " + std::to_string(limit)), std::string::npos)
        << f["cgroup"];
    EXPECT_EQ(f["p0.pid"], std::to_string(child.pid));
    EXPECT_EQ(f["p0.cgroup"], "\"" + cg.path + "\"");
    EXPECT_EQ(f.count("p1.pid"), 0u);

    ASSERT_EQ(run_tool({"--logic", "run", "--cgroups", "--json", "-n", "100000"}, out, err), 0)
        << err;
    f = json_fields(out, problem);
    ASSERT_EQ(problem, "");
    EXPECT_EQ(f.count("processes"), 0u);
    int row = -1;
    for (int i = 0; f.count("c" + std::to_string(i) + ".path"); i++)
        if (f["c" + std::to_string(i) + ".path"] == "\"" + cg.path + "\"")
            row = i;
    ASSERT_GE(row, 0) << out;
    std::string c = "c" + std::to_string(row) + ".";
    EXPECT_EQ(f[c + "limit_bytes"], std::to_string(limit));
    EXPECT_EQ(f[c + "processes"], "1");
    EXPECT_NE(f[c + "dies_first"].find("\"pid\": " + std::to_string(child.pid) + ","),
              std::string::npos);
    EXPECT_GT(atol(f[c + "usage_bytes"].c_str()), 8L << 20);

    const std::string prom = dir + "/m.prom";
    ASSERT_EQ(run_tool({"--prometheus", prom, "-n", "1"}, out, err), 0) << err;
    EXPECT_EQ(out, "");
    std::string metrics = read_file(prom);
    EXPECT_NE(metrics.find("\nkillrank_cgroup_memory_limit_bytes{cgroup=\"" + cg.path + "\"} " +
                           std::to_string(limit) + "\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("\nkillrank_cgroup_oom_kills_total{cgroup=\"" + cg.path + "\"} 0\n"),
              std::string::npos);
    EXPECT_NE(metrics.find("\nkillrank_cgroup_memory_usage_ratio{cgroup=\"" + cg.path + "\"} 0."),
              std::string::npos);
    child.stop();
}

// Who a live process is: its uid and user as /proc and the passwd database
// say, its command line as /proc/<pid>/cmdline holds it (escaped in JSON,
// '?' for the escape byte in the --wide table), in a memory cgroup made
// here, which names no unit or container.
TEST_F(Output, JsonAndWideNameTheUserAndCommandLineOfALiveProcess)
{
    TestCgroup cg; // declared first: removed after its child is gone
    std::string why;
    if (!make_cgroup(cg, 64L << 20, why))
        GTEST_SKIP() << why;
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    HeldChild child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(hold[0], 0);
        close(hold[1]);
        if (!join_cgroup(cg.dir + "/cgroup.procs", getpid()))
            _exit(1);
        execl("/bin/sh", "sh", "-c", "read line", "kr-who", "two words\x1b[2J",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(hold[0]);
    ASSERT_GT(child.pid, 0);
    // Once it runs sh, its cmdline is the one given to execl.
    const std::string want_cmdline = std::string("sh -c read line kr-who two words\x1b[2J");
    std::string cmdline;
    for (int i = 0; i < 200 && cmdline != want_cmdline; i++) {
        usleep(10000);
        cmdline = proc_text(child.pid, "cmdline");
        for (char &c : cmdline)
            if (c == '\0')
                c = ' ';
        if (!cmdline.empty() && cmdline.back() == ' ')
            cmdline.pop_back();
    }
    ASSERT_EQ(cmdline, want_cmdline);

    std::string out, err, problem;
    ASSERT_EQ(run_tool({"--cgroup", cg.path, "--json", "-n", "5"}, out, err), 0) << err;
    std::map<std::string, std::string> f = json_fields(out, problem);
    ASSERT_EQ(problem, "");
    ASSERT_EQ(f["p0.pid"], std::to_string(child.pid));
    std::string status = proc_text(child.pid, "status");
    std::string uid = std::to_string(atol(status.c_str() + status.find("\nUid:") + 5));
    EXPECT_EQ(f["p0.uid"], uid);
    struct passwd *pw = getpwuid(static_cast<uid_t>(atol(uid.c_str())));
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(f["p0.user"], std::string("\"") + pw->pw_name + "\"");
    EXPECT_EQ(f["p0.cmdline"], R"("sh -c read line kr-who two words\u001b[2J")");
    EXPECT_EQ(f["p0.unit"], "null");
    EXPECT_EQ(f["p0.container"], "null");

    ASSERT_EQ(run_tool({"--cgroup", cg.path, "--wide", "-n", "5"}, out, err), 0) << err;
    std::vector<std::string> lines = split_lines(out);
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_NE(lines[0].find("USER         UNIT/CONTAINER                   COMMAND LINE"),
              std::string::npos)
        << lines[0];
    std::string user = pw->pw_name;
    user.resize(std::max<size_t>(user.size(), 12), ' ');
    EXPECT_NE(lines[1].find("  " + user + " " + std::string(32, ' ').replace(0, 1, "-") +
                            " sh -c read line kr-who two words?[2J"),
              std::string::npos)
        << lines[1];
    close(hold[1]);
    child.stop();
}

// What `args` print on a pseudo-terminal `columns` wide, line by line
// (the terminal's carriage returns dropped); `status` its exit status.
std::vector<std::string> pty_lines(const std::vector<std::string> &args, int columns, int &status)
{
    struct winsize ws = {};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = 50;
    int master = -1;
    const std::string bin = killrank_bin();
    std::vector<char *> argv{const_cast<char *>(bin.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return {};
    if (pid == 0) {
        unsetenv("DISPLAY");
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    std::string shown;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break; // EIO once the child has closed its side
        shown.append(buf, static_cast<size_t>(n));
    }
    close(master);
    waitpid(pid, &status, 0);
    std::vector<std::string> lines;
    for (std::string line : split_lines(shown)) {
        if (!line.empty() && line.back() == '\r') // the terminal's line discipline
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// --wide on a real terminal (a pseudo-terminal 60 columns wide): every line
// ends at the terminal's width; into a pipe the same run cuts nothing.
TEST_F(Output, WideLinesEndAtTheTerminalsWidth)
{
    int status = 0;
    std::vector<std::string> lines = pty_lines({"--wide", "-n", "5"}, 60, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("PID    COMMAND              SCORE    ADJ     RSS kB  RISK  "
                                    "                USER         UNIT/CONTAINER")
                            .substr(0, 60));
    for (const std::string &line : lines)
        EXPECT_LE(line.size(), 60u) << line;

    std::string out, err;
    ASSERT_EQ(run_tool({"--wide", "-n", "5"}, out, err), 0) << err;
    EXPECT_NE(split_lines(out).at(0).find("COMMAND LINE"), std::string::npos) << out;

    // The other views' tables end there too; into a pipe their headers keep
    // the --wide columns whole.
    for (const std::vector<std::string> &view :
         {std::vector<std::string>{"--headroom", "--wide"}, {"--history", "--wide"},
          {"--cgroups", "--wide"}}) {
        SCOPED_TRACE(view[0]);
        lines = pty_lines(view, 100, status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_GE(lines.size(), 1u);
        for (const std::string &line : lines)
            EXPECT_LE(line.size(), 100u) << line;
        ASSERT_EQ(run_tool(view, out, err), 0) << err;
        std::string head = split_lines(out).at(0);
        EXPECT_GT(head.size(), 100u) << head;
        EXPECT_NE(head.find("  USER         UNIT/CONTAINER                   COMMAND LINE"),
                  std::string::npos)
            << head;
        EXPECT_EQ(lines[0], head.substr(0, 100));
    }
}

// The README's jq filter over the JSON of every process, one of them named
// with an escape sequence: what it prints holds no control byte, and the
// name is there in its escaped form.
TEST_F(Output, ReadmeJqExampleKeepsEscapesFromTheTerminal)
{
    const char *src = getenv("KILLRANK_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::string readme = read_file(std::string(src) + "/README.md");
    size_t at = readme.find("\nkillrank --json -n 3 | jq -r '");
    ASSERT_NE(at, std::string::npos);
    size_t from = readme.find('\'', at) + 1;
    std::string filter = readme.substr(from, readme.find('\'', from) - from);
    HeldChild child;
    ASSERT_TRUE(start_held(child, "kr\x1b[7mjq", 4, 905));
    std::string out, err;
    ASSERT_EQ(run_tool({"--json", "-n", "100000"}, out, err), 0) << err;
    const std::string json = dir + "/all.json";
    write_file(json, out);
    Child jq;
    ASSERT_TRUE(spawn(jq, "jq", {"-r", filter, json}));
    int rc = wait_exit(jq, 30000);
    if (rc == 127)
        GTEST_SKIP() << "jq is not installed (Debian package jq)";
    ASSERT_EQ(rc, 0) << jq.err;
    for (char c : jq.out)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "control byte in " << jq.out;
    EXPECT_NE(jq.out.find(std::to_string(child.pid) + " \"kr\\u001b[7mjq\" "), std::string::npos)
        << jq.out;
    child.stop();
}

TEST_F(Output, BadPlacesForPrometheusFailWithStatusTwoAndLeaveNothing)
{
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/file", "keep");
    const std::string missing = "killrank: error: --prometheus needs a file\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--prometheus"}, missing},
        {{"--prometheus="}, missing},
        {{"-n", "3", "--prometheus"}, missing},
        {{"--logic", "run", "--prometheus"}, missing},
        {{"--logic", "run", "--prometheus="}, missing},
        {{"--prometheus", dir + "/sub"}, "killrank: error: cannot write " + dir +
                                             "/sub: Is a directory\n"},
        {{"--prometheus", dir + "/no/x.prom"}, "killrank: error: cannot write " + dir +
                                                   "/no/x.prom: No such file or directory\n"},
        {{"--prometheus=" + dir + "/file/x.prom"}, "killrank: error: cannot write " + dir +
                                                       "/file/x.prom: Not a directory\n"},
        {{"--selftest", "--json"},
         "killrank: error: --selftest cannot be combined with --json or --prometheus\n"},
    };
    for (const auto &c : cases) {
        std::string out, err;
        EXPECT_EQ(run_tool(c.args, out, err), 2) << c.args.back();
        EXPECT_EQ(out, "") << c.args.back();
        EXPECT_EQ(err, c.err) << c.args.back();
    }
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"file", "sub"}));
    EXPECT_TRUE(names_in(dir + "/sub").empty());
    EXPECT_EQ(read_file(dir + "/file"), "keep");
}

// A file size limit that the metrics run into part-way, as a full disk
// would: the older file stays whole and no temporary file is left.
TEST_F(Output, AWriteFailingMidwayKeepsTheOlderFile)
{
    const std::string prom = dir + "/killrank.prom";
    write_file(prom, "killrank_scan_processes 1\n");
    Child c;
    ASSERT_TRUE(spawn(c, "sh",
                      {"-c",
                       "trap '' XFSZ; ulimit -f 4 && exec \"$0\" --prometheus \"$1\" -n 100000",
                       killrank_bin(), prom},
                      {{"DISPLAY", "", true}}));
    EXPECT_EQ(wait_exit(c, 30000), 2);
    EXPECT_EQ(c.err, "killrank: error: cannot write " + prom + ": File too large\n");
    EXPECT_EQ(read_file(prom), "killrank_scan_processes 1\n");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"killrank.prom"});
}
