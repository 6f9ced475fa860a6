// The console sample log, run in-process: new, existing, foreign, partial and
// unwritable files, reuse across runs, and its place in run_console.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "report/console.h"
#include "report/console_log.h"
#include "ranking/process_counts.h"
#include "tests/ranking/fake_proc.h"

namespace {

const std::string H = "timestamp,app,event,processes_total,processes_running,"
                      "processes_sleeping,processes_zombie,threads_total\n";
const std::string S = "TS,killrank,sample,,,,,\n";
// The sample row of a run over the fixture's tree: one process, no State or
// Threads line.
const std::string C = "TS,killrank,sample,1,0,0,0,0\n";
const std::string D = "TS,killrank,shutdown,,,,,\n";

// The file with every row timestamp replaced by "TS".
std::string rows_of(const std::string &path)
{
    static const std::regex ts("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z,killrank,");
    return std::regex_replace(read_file(path), ts, "TS,killrank,");
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string refusal(const std::string &path, const std::string &line)
{
    return "killrank: error: logging file " + path + " exists with different header '" + line +
           "', expected '" + H.substr(0, H.size() - 1) + "'; refusing to append/truncate";
}

// `body` in a child process, which is killed after `seconds`; its exit status,
// or -1 when it did not exit by itself.
int in_child(const std::function<int()> &body, unsigned seconds = 10)
{
    pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ConsoleLog : public ::testing::Test {
protected:
    std::string dir = make_temp_dir();
    FakeProc proc;

    void SetUp() override
    {
        proc.add("1", "init\n", "0\n", "0\n", "VmRSS: 1 kB\n");
        set_console_proc_root(proc.root);
    }
    void TearDown() override
    {
        console_log_shutdown();
        set_console_proc_root("/proc");
        remove_tree(dir);
    }
    std::string file(const std::string &name, const char *content = nullptr)
    {
        std::string path = dir + "/" + name;
        FakeProc::write(path, content);
        return path;
    }
};

} // namespace

TEST_F(ConsoleLog, NewFileInNewDirectoriesGetsHeaderSampleAndShutdown)
{
    std::string path = dir + "/logs/2024/run.csv";
    ConsoleRun run;
    ASSERT_TRUE(console_log_sample(path, run));
    EXPECT_TRUE(run.err.empty());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(rows_of(path), H + S);
    console_log_shutdown();
    EXPECT_EQ(rows_of(path), H + S + D);
    console_log_shutdown(); // nothing open any more: nothing written
    EXPECT_EQ(rows_of(path), H + S + D);
}

TEST_F(ConsoleLog, ExistingFilesAreAppendedToWithoutASecondHeader)
{
    const std::string crlf = H.substr(0, H.size() - 1) + "\r\n";
    const struct {
        std::string before, after;
    } cases[] = {
        {H, H + S + D},
        {crlf + "old,row\r\n", crlf + "old,row\r\n" + S + D},
        {"", H + S + D},
        {H.substr(0, H.size() - 1), H + S + D},       // header without its newline
        {H + "partial,row", H + "partial,row\n" + S + D}, // a newline ends the foreign line
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string path = file("log" + std::to_string(n++) + ".csv", c.before.c_str());
        ConsoleRun run;
        EXPECT_TRUE(console_log_sample(path, run)) << c.before;
        console_log_shutdown();
        EXPECT_EQ(rows_of(path), c.after) << c.before;
    }
}

TEST_F(ConsoleLog, ForeignHeaderIsRefusedAndTheFileLeftAlone)
{
    const std::string metrics = "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb";
    const struct {
        std::string content, line;
    } cases[] = {
        {metrics + "\n2024-01-01T00:00:00Z,killrank,sample,1,2,3\n", metrics},
        {"\n" + H, ""},
        {"timestamp,app\r\nrest", "timestamp,app"},
        {"binary\x01junk", "binary\x01junk"},
    };
    std::string open_path = file("open.csv");
    ConsoleRun first;
    ASSERT_TRUE(console_log_sample(open_path, first));
    int n = 0;
    for (const auto &c : cases) {
        std::string path = file("foreign" + std::to_string(n++) + ".csv", c.content.c_str());
        ConsoleRun run;
        EXPECT_FALSE(console_log_sample(path, run));
        EXPECT_EQ(run.err, std::vector<std::string>{refusal(path, c.line)});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(read_file(path), c.content);
    }
    // The refusal comes before the reuse step: the open log is still open.
    EXPECT_EQ(console_sample_log().path, open_path);
    EXPECT_EQ(rows_of(open_path), H + S);
}

TEST_F(ConsoleLog, RunsReuseOneLogAndSwitchPaths)
{
    std::string a = file("a.csv"), b = file("b.csv");
    const std::vector<std::string> words_a{"--logging", a, "-n", "1"};
    EXPECT_EQ(run_console(words_a).exit_code, 0);
    EXPECT_EQ(run_console(words_a).exit_code, 0);
    EXPECT_EQ(rows_of(a), H + C + C);
    EXPECT_EQ(run_console({"--logging=" + b, "-n", "1"}).exit_code, 0);
    EXPECT_EQ(rows_of(a), H + C + C + D);
    EXPECT_EQ(rows_of(b), H + C);
    console_log_shutdown();
    EXPECT_EQ(rows_of(b), H + C + D);
}

TEST_F(ConsoleLog, PlaceOfTheLogStepInARun)
{
    std::string path = dir + "/sub/x.csv";
    ConsoleRun version = run_console({"--logging", path, "--version"});
    EXPECT_EQ(version.out, "killrank 0.1.0\n");
    EXPECT_FALSE(exists(dir + "/sub")); // the version step comes first

    ConsoleRun bogus = run_console({"--logging", path, "--verbose", "--bogus"});
    EXPECT_EQ(bogus.err, (std::vector<std::string>{
                             "killrank: console options: logging=" + path +
                                 " interval=5s verbosity=1",
                             "killrank: unknown option --bogus"}));
    EXPECT_EQ(bogus.exit_code, 2);
    // Words refused, by the word passes or by the ranking they ask for, log
    // nothing and leave no directory behind.
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus"},
        {"--cgroup", "a", "--cgroups"},
        {"--selftest", "--cgroups"},
        {"--cgroup", "/no/such/cgroup"},
    };
    for (const std::vector<std::string> &words : refused) {
        std::vector<std::string> all{"--logging", path};
        all.insert(all.end(), words.begin(), words.end());
        ConsoleRun run = run_console(all);
        EXPECT_EQ(run.exit_code, 2) << words[0];
        EXPECT_FALSE(exists(dir + "/sub")) << words[0];
    }
    EXPECT_EQ(run_console({"--logging", path, "-n", "1"}).exit_code, 0);
    EXPECT_EQ(rows_of(path), H + C);
}

// A help word taken as the log's file name is no help request.
TEST_F(ConsoleLog, HelpWordConsumedAsLogPathIsAFileName)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ConsoleRun run = run_console({"--logging", "--help", "-n", "1"});
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.compare(0, 4, "PID "), 0) << run.out;
    EXPECT_EQ(rows_of(dir + "/--help"), H + C);
}

TEST_F(ConsoleLog, UnopenablePathsGiveTheOpenError)
{
    std::string open_path = file("open.csv");
    ConsoleRun first;
    ASSERT_TRUE(console_log_sample(open_path, first));
    file("plain", "x");
    for (const auto &pair : {std::make_pair(dir + "/plain/x.csv", strerror(ENOTDIR)),
                             std::make_pair(dir, strerror(EISDIR))}) {
        const std::string &path = pair.first;
        const std::string reason = pair.second;
        ConsoleRun run = run_console({"--logging", path});
        EXPECT_EQ(run.out, "") << path;
        EXPECT_EQ(run.err, std::vector<std::string>{"killrank: error: cannot open logging file " +
                                                    path + ": " + reason})
            << path;
        EXPECT_EQ(run.exit_code, 2) << path;
    }
    EXPECT_EQ(read_file(dir + "/plain"), "x");
    // The open log under another path was closed before the failed open.
    EXPECT_EQ(console_sample_log().file, nullptr);
    EXPECT_EQ(rows_of(open_path), H + S + D);
}

TEST_F(ConsoleLog, RowThatCannotBeWrittenFailsTheRun)
{
    ConsoleRun run = run_console({"--logging", "/dev/full", "-n", "1"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              std::vector<std::string>{
                  "killrank: error: cannot write logging file /dev/full: No space left on device"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(console_sample_log().file, nullptr);
}

// A file size limit that the row runs into part-way, as a full disk would:
// the failure is reported and the half-written row is cut off again.
TEST_F(ConsoleLog, RowCutShortLeavesNoFragment)
{
    std::string path = file("full.csv", (H + "2024-01-01T00:00:00Z,killrank,sample,,,,,\n").c_str());
    const std::string before = read_file(path);
    int status = in_child([&] {
        signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG
        struct rlimit limit = {before.size() + 10, before.size() + 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        ConsoleRun run = run_console({"--logging", path, "-n", "0"});
        return run.exit_code == 2 &&
                       run.err == std::vector<std::string>{
                                      "killrank: error: cannot write logging file " + path +
                                      ": " + strerror(EFBIG)}
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(path), before);
}

// A file that exists but cannot be read is not a new file: appending to it
// would mix rows into content whose header was never checked.
TEST_F(ConsoleLog, ExistingFileThatCannotBeReadIsNotAppendedTo)
{
    std::string path = file("secret.csv", "foreign,content\n");
    chmod(dir.c_str(), 0777);
    chmod(path.c_str(), 0222);
    const uid_t nobody = 65534;
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    }
    int status = in_child([&] {
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0))
            return 3;
        if (access(path.c_str(), R_OK) == 0)
            return 4; // still readable: nothing to show
        ConsoleRun run;
        if (console_log_sample(path, run))
            return 1;
        return run.err == std::vector<std::string>{"killrank: error: cannot open logging file " +
                                                   path + ": " + strerror(EACCES)} &&
                       run.exit_code == 2
                   ? 0
                   : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(path), "foreign,content\n");
}

// The count fields come from each process's State and Threads lines, taken
// at the log step: a process that appears after it is not in the row.
TEST_F(ConsoleLog, SampleRowCountsTheStatesAndThreads)
{
    const struct {
        const char *pid, *status;
    } procs[] = {
        {"10", "Name:\tbusy\nState:\tR (running)\nThreads:\t4\n"},
        {"11", "State:\tS (sleeping)\nThreads:\t1\n"},
        {"12", "State:\tD (disk sleep)\nThreads:\t2\n"},
        {"13", "State:\tI (idle)\nThreads:\t1\n"},
        {"14", "State:\tZ (zombie)\nThreads:\t1\n"},
        {"15", "State:\tT (stopped)\nThreads:\t3\n"},
        {"16", "Threads:\t7\nState:\tS (sleeping)\n"}, // any order
        {"17", nullptr},                               // vanished: listed, nothing read
    };
    for (const auto &p : procs)
        proc.add(p.pid, "x\n", "0\n", "0\n", p.status);
    mkdir((proc.root + "/self").c_str(), 0755); // not a process
    std::string path = file("counts.csv");
    ConsoleRun run = run_console({"--logging", path, "-n", "0"});
    EXPECT_EQ(run.exit_code, 0);
    // total 9 (with the fixture's pid 1), running 1, sleeping S+D+I+S = 4, zombie 1, threads 19
    EXPECT_EQ(rows_of(path), H + "TS,killrank,sample,9,1,4,1,19\n");

    ProcessCounts live;
    ASSERT_TRUE(count_processes(live));
    EXPECT_GE(live.running, 1); // this thread, reading its own status
    EXPECT_LE(live.running + live.sleeping + live.zombie, live.total);
    EXPECT_GE(live.threads, live.running + live.sleeping);
    ProcessCounts none;
    EXPECT_FALSE(count_processes(none, dir + "/no-such-root"));
    EXPECT_EQ(count_fields(none), "0,0,0,0,0");
}
