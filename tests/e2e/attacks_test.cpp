// A user attacking a root run of the real binary through its output paths:
// the attacker is `nobody` (a forked child that drops to uid and gid 65534)
// and owns a directory inside the test's fresh one; killrank runs as the
// test's root. The attacker pre-creates a set-id file, plants links to a
// root-only file, a root-only directory and a loop device, leaves dangling
// links and FIFOs, and swaps a FIFO and a link in a loop while killrank
// writes. Nothing outside the intended file may be written or created, no
// root file may come out set-id or writable by others, and no run may wait
// for a FIFO. Also: a stop signal during the Prometheus write leaves no
// temporary file, and standard output and long names as targets.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/e2e_util.h"
#include "tests/x11/xvfb.h"

namespace {

const uid_t nobody = 65534;
// A run that waits for a FIFO's reader never ends by itself (wait_exit stops
// it after 15 s); one that does not wait ends in its normal time, which on a
// loaded machine (the scan of every process comes first) can pass a second.
const double no_wait_seconds = 5.0;
const char secret_text[] = "root only\n";

// `body` run as nobody in a forked child; true when it returned true.
bool as_nobody(const std::function<bool()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0)
            _exit(3);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct stat lstat_of(const std::string &path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The stage: a root-only file and directory, and the attacker's directory.
class Attack : public ::testing::Test {
protected:
    std::string dir = make_temp_dir();
    std::string home = dir + "/home";          // nobody's own directory
    std::string secret = dir + "/secret";      // root's, 0600
    std::string vault = dir + "/vault";        // root's, 0700, empty
    mode_t old_mask = umask(022);

    void SetUp() override
    {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(chown(home.c_str(), nobody, nobody), 0);
        write_file(secret, secret_text);
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        umask(old_mask);
        EXPECT_EQ(read_file(secret), secret_text) << "the root-only file was written";
        EXPECT_TRUE(names_in(vault).empty()) << "something was created in the root-only directory";
        remove_tree(dir);
    }
    // Plants, as nobody, a link at home/`name` to `target`.
    void plant_link(const std::string &target, const std::string &name)
    {
        std::string at = home + "/" + name;
        ASSERT_TRUE(as_nobody([&] { return symlink(target.c_str(), at.c_str()) == 0; }));
    }
};

struct RunResult {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

RunResult run_tool(const std::vector<std::string> &args)
{
    RunResult r;
    Child child;
    ChildGuard guard{child};
    auto start = std::chrono::steady_clock::now();
    if (!spawn_killrank(child, args, {{"DISPLAY", "", true}}))
        return r;
    r.status = wait_exit(child, 15000);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.out = child.out;
    r.err = child.err;
    return r;
}

// A loop device over a small file made by the test, detached again.
struct LoopDevice {
    std::string backing, device, error;
    explicit LoopDevice(const std::string &dir) : backing(dir + "/disk.img")
    {
        write_file(backing, std::string(1 << 20, 'D'));
        FILE *p = popen(("losetup --find --show " + backing + " 2>&1").c_str(), "r");
        char line[256] = {0};
        if (p && fgets(line, sizeof line, p))
            device = std::string(line, strcspn(line, "\n"));
        int status = p ? pclose(p) : -1;
        if (status != 0 || device.compare(0, 9, "/dev/loop") != 0) {
            error = "losetup refused: " + device;
            device.clear();
        }
    }
    ~LoopDevice()
    {
        if (!device.empty())
            (void)!system(("losetup -d " + device).c_str());
    }
    // The device's first bytes, read through the device itself.
    std::string head() const
    {
        std::string bytes(64, '\0');
        int fd = open(device.c_str(), O_RDONLY);
        ssize_t n = fd < 0 ? -1 : pread(fd, &bytes[0], bytes.size(), 0);
        if (fd >= 0)
            close(fd);
        return n == 64 ? bytes : "";
    }
};

} // namespace

// A file the attacker made set-uid, set-gid and writable by all is replaced
// by a root file with the default mode.
TEST_F(Attack, ASetIdFileOfTheAttackerGivesWayToAPlainRootFile)
{
    const std::string target = home + "/metrics.prom";
    ASSERT_TRUE(as_nobody([&] {
        int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        return fd >= 0 && fchmod(fd, 06777) == 0 && close(fd) == 0;
    }));
    ASSERT_EQ(lstat_of(target).st_mode & 07777, 06777u);
    RunResult r = run_tool({"--prometheus", target, "-n", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st = lstat_of(target);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_NE(read_file(target).find("# HELP"), std::string::npos);
}

// Links at the target are replaced, never written through: to the root-only
// file, dangling, to a FIFO; a FIFO named directly with no reader fails at
// once instead of blocking.
TEST_F(Attack, PrometheusReplacesPlantedLinksAndNeverWaitsForAFifo)
{
    plant_link(secret, "to-secret.prom");
    plant_link(vault + "/made.prom", "dangling.prom");
    ASSERT_TRUE(as_nobody([&] { return mkfifo((home + "/fifo").c_str(), 0666) == 0; }));
    plant_link(home + "/fifo", "to-fifo.prom");
    for (const char *name : {"to-secret.prom", "dangling.prom", "to-fifo.prom"}) {
        SCOPED_TRACE(name);
        RunResult r = run_tool({"--prometheus", home + "/" + name, "-n", "1"});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st = lstat_of(home + "/" + name);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was not replaced";
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_NE(read_file(home + "/" + name).find("# HELP"), std::string::npos);
    }
    EXPECT_TRUE(S_ISFIFO(lstat_of(home + "/fifo").st_mode));
    RunResult r = run_tool({"--prometheus", home + "/fifo", "-n", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(r.seconds, no_wait_seconds) << "waited for a reader";
    EXPECT_EQ(r.err, "killrank: error: cannot write " + home + "/fifo: " + strerror(ENXIO) + "\n");
}

// A link in a directory of the path that its owner can change is never
// followed: into the root-only directory nothing is written or created,
// and each writer says so with its status.
TEST_F(Attack, LinksInTheParentPathAreNotFollowed)
{
    plant_link(vault, "sub");
    const std::string refused = "symbolic link sub belongs to uid 65534, who can change it: "
                                "not followed";
    RunResult prom = run_tool({"--prometheus", home + "/sub/x.prom", "-n", "1"});
    EXPECT_EQ(prom.status, 2);
    EXPECT_EQ(prom.err, "killrank: error: cannot write " + home + "/sub/x.prom: " + refused + "\n");
    for (const std::string &log : {home + "/sub/x.csv", home + "/sub/new/dirs/x.csv"}) {
        RunResult r = run_tool({"--logic", "run", "--logging", log, "-n", "1"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "killrank: error: cannot open logging file " + log + ": " + refused + "\n");
    }
}

// The console log never follows the attacker's link at its last component:
// to the root-only file, dangling into the root-only directory, to a FIFO;
// and a FIFO without reader fails at once. Status 2, nothing written.
TEST_F(Attack, TheConsoleLogFollowsNoPlantedLink)
{
    plant_link(secret, "to-secret.csv");
    plant_link(vault + "/made.csv", "dangling.csv");
    ASSERT_TRUE(as_nobody([&] { return mkfifo((home + "/fifo").c_str(), 0666) == 0; }));
    const std::string refused = "who can change it: not followed";
    const struct {
        const char *name;
        std::string reason;
    } cases[] = {
        {"to-secret.csv", "symbolic link to-secret.csv belongs to uid 65534, " + refused},
        {"dangling.csv", "symbolic link dangling.csv belongs to uid 65534, " + refused},
        {"fifo", strerror(ENXIO)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = home + "/" + c.name;
        RunResult r = run_tool({"--logic", "run", "--logging", log, "-n", "1"});
        EXPECT_EQ(r.status, 2);
        EXPECT_LT(r.seconds, no_wait_seconds);
        EXPECT_EQ(r.err, "killrank: error: cannot open logging file " + log + ": " + c.reason + "\n");
    }
}

// A block device is written by no writer: named through the attacker's
// link (the link is replaced, or refused by the log) or directly (refused).
TEST_F(Attack, ALoopDeviceIsNeverWritten)
{
    LoopDevice loop(dir);
    if (loop.device.empty())
        GTEST_SKIP() << loop.error;
    const std::string before = loop.head();
    ASSERT_EQ(before, std::string(64, 'D'));
    plant_link(loop.device, "disk.prom");
    plant_link(loop.device, "disk.csv");
    RunResult linked = run_tool({"--prometheus", home + "/disk.prom", "-n", "1"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(S_ISREG(lstat_of(home + "/disk.prom").st_mode));
    RunResult direct = run_tool({"--prometheus", loop.device, "-n", "1"});
    EXPECT_EQ(direct.status, 2);
    EXPECT_EQ(direct.err,
              "killrank: error: cannot write " + loop.device + ": a block device is never written\n");
    RunResult log = run_tool({"--logic", "run", "--logging", home + "/disk.csv", "-n", "1"});
    EXPECT_EQ(log.status, 2);
    RunResult log_direct = run_tool({"--logic", "run", "--logging", loop.device, "-n", "1"});
    EXPECT_EQ(log_direct.status, 2);
    EXPECT_EQ(log_direct.err, "killrank: error: cannot open logging file " + loop.device +
                                  ": a block device is never written\n");
    EXPECT_EQ(loop.head(), before) << "the device was written";
}

// The attacker swaps the target between a FIFO and a link to the root-only
// file as fast as it can while root runs --prometheus again and again (a
// few hundred runs or a few seconds). Every run ends at once; the root-only
// file is never written (checked at the end of every test).
TEST_F(Attack, AFifoAndLinkSwapRaceNeverReachesTheRootOnlyFile)
{
    const std::string target = home + "/race.prom";
    pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            _exit(3);
        const std::string fifo = home + "/.fifo", link = home + "/.link";
        for (;;) {
            mkfifo(fifo.c_str(), 0666);
            rename(fifo.c_str(), target.c_str());
            symlink(secret.c_str(), link.c_str());
            rename(link.c_str(), target.c_str());
        }
    }
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } stop{swapper};
    auto start = std::chrono::steady_clock::now();
    int runs = 0, slow = 0;
    // At least 10 runs, however loaded the machine; a run that waited for
    // the FIFO would take the 15 s until wait_exit gives up on it.
    while (runs < 300 &&
           (runs < 10 || std::chrono::steady_clock::now() - start < std::chrono::seconds(3))) {
        RunResult r = run_tool({"--prometheus", target, "-n", "1"});
        if (r.seconds > no_wait_seconds)
            slow++;
        runs++;
        if (r.status == -1 || read_file(secret) != secret_text)
            break;
    }
    EXPECT_EQ(slow, 0) << "runs waited for the FIFO";
}

// TERM the moment the temporary file appears (inotify): the run may end,
// but never leaving its temporary file behind.
TEST_F(Attack, AStopSignalDuringThePrometheusWriteLeavesNoTemporaryFile)
{
    const std::string out = dir + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
    int signalled = 0;
    for (int i = 0; i < 20; i++) {
        Child child;
        ChildGuard guard{child};
        ASSERT_TRUE(spawn_killrank(child, {"--prometheus", out + "/x.prom", "-n", "1"},
                                   {{"DISPLAY", "", true}}));
        bool sent = false;
        for (int spin = 0; spin < 200000 && !sent && alive(child); spin++) {
            char buf[4096];
            ssize_t n = read(watch, buf, sizeof buf);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const struct inotify_event *e = reinterpret_cast<const inotify_event *>(buf + at);
                if (e->len && strncmp(e->name, ".x.prom.tmp-", 12) == 0 && !sent) {
                    kill(child.pid, SIGTERM);
                    sent = true;
                }
                at += static_cast<ssize_t>(sizeof *e + e->len);
            }
        }
        signalled += sent;
        wait_exit(child, 5000);
        for (const std::string &name : names_in(out))
            EXPECT_EQ(name, "x.prom") << "left behind after run " << i;
    }
    close(watch);
    EXPECT_GT(signalled, 0) << "no run was caught during its write";
}

// "-" and /dev/stdout are standard output; a name of NAME_MAX bytes works.
TEST_F(Attack, StandardOutputAndTheLongestNameAreTargets)
{
    for (const char *target : {"-", "/dev/stdout"}) {
        RunResult r = run_tool({"--prometheus", target, "-n", "1"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.compare(0, 7, "# HELP "), 0) << target << ": " << r.out.substr(0, 80);
    }
    EXPECT_FALSE(exists("-"));
    const std::string longest = home + "/" + std::string(255, 'p');
    RunResult r = run_tool({"--prometheus", longest, "-n", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(longest).find("# HELP"), std::string::npos);
    EXPECT_EQ(names_in(home).size(), 1u);
}

// The screenshot follows the same rules (window runs, all at once: each
// waits two seconds for its capture): the attacker's set-id file, links to
// the root-only file and into the root-only directory, a link in the
// parent path, a FIFO without reader.
TEST_F(Attack, TheScreenshotFollowsTheSameRules)
{
    const std::string setid = home + "/setid.png";
    ASSERT_TRUE(as_nobody([&] {
        int fd = open(setid.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        return fd >= 0 && fchmod(fd, 06777) == 0 && close(fd) == 0;
    }));
    plant_link(secret, "to-secret.png");
    plant_link(vault + "/made.png", "dangling.png");
    plant_link(vault, "sub");
    ASSERT_TRUE(as_nobody([&] { return mkfifo((home + "/fifo.png").c_str(), 0666) == 0; }));
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {setid, 0},
        {home + "/to-secret.png", 0},
        {home + "/dangling.png", 0},
        {home + "/sub/shot.png", 1},
        {home + "/fifo.png", 1},
    };
    std::vector<Child> children(sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < children.size(); i++)
        ASSERT_TRUE(spawn_killrank(children[i], {"--screenshot", cases[i].path, "--quiet"}));
    for (size_t i = 0; i < children.size(); i++) {
        SCOPED_TRACE(cases[i].path);
        ChildGuard guard{children[i]};
        EXPECT_EQ(wait_exit(children[i], 20000), cases[i].status) << children[i].err;
        if (cases[i].status == 0) {
            struct stat st = lstat_of(cases[i].path);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            Picture picture;
            EXPECT_TRUE(read_png(cases[i].path, picture));
        } else {
            EXPECT_EQ(children[i].err, "error: cannot write screenshot " + cases[i].path + "\n");
        }
    }
    EXPECT_TRUE(S_ISFIFO(lstat_of(home + "/fifo.png").st_mode));
}

// The window's metrics log refuses the planted link (dangling into the
// root-only directory) before the window opens.
TEST_F(Attack, TheWindowLogFollowsNoPlantedLink)
{
    plant_link(vault + "/made.csv", "dangling.csv");
    Child child;
    ChildGuard guard{child};
    ASSERT_TRUE(spawn_killrank(child, {"--logging", home + "/dangling.csv"}));
    EXPECT_EQ(wait_exit(child, 10000), 2);
    EXPECT_EQ(child.err, "error: cannot open logging file " + home +
                             "/dangling.csv: symbolic link dangling.csv belongs to uid 65534, "
                             "who can change it: not followed\n");
}
