// write_file_atomic: new and replaced files, kept permission bits, links,
// devices and directories, and a write that fails midway (a file size limit
// in a child process) leaving the older file and no temporary behind.
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <climits>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/atomic_write.h"
#include "tests/x11/xvfb.h"

namespace {

std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class AtomicWrite : public ::testing::Test {
protected:
    std::string dir = make_temp_dir();
    void TearDown() override { remove_tree(dir); }
};

} // namespace

TEST_F(AtomicWrite, CreatesThenReplacesKeepingTheModeAndNoTemporary)
{
    std::string path = dir + "/killrank.prom", error;
    mode_t mask = umask(022);
    ASSERT_TRUE(write_file_atomic(path, "first\n", error)) << error;
    umask(mask);
    EXPECT_EQ(read_file(path), "first\n");
    EXPECT_EQ(mode_of(path) & 07777, 0644u);

    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(write_file_atomic(path, std::string(100000, 'x'), error)) << error;
    EXPECT_EQ(read_file(path), std::string(100000, 'x'));
    EXPECT_EQ(mode_of(path) & 07777, 0600u);
    EXPECT_TRUE(write_file_atomic(path, "", error)) << error;
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"killrank.prom"});
}

TEST_F(AtomicWrite, ARelativePathIsWrittenInTheWorkingDirectory)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string error;
    bool ok = write_file_atomic("plain.prom", "x 1\n", error);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(names_in(dir), std::set<std::string>{"plain.prom"});
}

TEST_F(AtomicWrite, RefusedPlacesLeaveNothingBehind)
{
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    write_file(dir + "/file", "keep");
    struct Case {
        std::string path, error;
    } cases[] = {
        {dir + "/sub", "Is a directory"},
        {dir + "/missing/x.prom", "No such file or directory"},
        {dir + "/file/x.prom", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(write_file_atomic(c.path, "data", error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"file", "sub"}));
    EXPECT_TRUE(names_in(dir + "/sub").empty());
    EXPECT_EQ(read_file(dir + "/file"), "keep");
}

TEST_F(AtomicWrite, LinksAreReplacedUnlessTheyLeadToADirectory)
{
    write_file(dir + "/target", "target");
    ASSERT_EQ(symlink("target", (dir + "/link").c_str()), 0);
    std::string error;
    ASSERT_TRUE(write_file_atomic(dir + "/link", "new", error)) << error;
    EXPECT_TRUE(S_ISREG(mode_of(dir + "/link")));
    EXPECT_EQ(read_file(dir + "/link"), "new");
    EXPECT_EQ(read_file(dir + "/target"), "target");

    ASSERT_EQ(symlink("gone", (dir + "/dangling").c_str()), 0);
    ASSERT_TRUE(write_file_atomic(dir + "/dangling", "made", error)) << error;
    EXPECT_TRUE(S_ISREG(mode_of(dir + "/dangling")));
    EXPECT_FALSE(file_exists(dir + "/gone"));

    // A FIFO named itself is written in place; a link to it is replaced like
    // any other link, and the FIFO behind it gets nothing.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", (dir + "/stdout").c_str()), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(write_file_atomic(fifo, "through", error)) << error;
    ASSERT_TRUE(write_file_atomic(dir + "/stdout", "+link", error)) << error;
    char buf[16] = {0};
    EXPECT_EQ(read(reader, buf, sizeof buf - 1), 7);
    EXPECT_STREQ(buf, "through");
    close(reader);
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
    EXPECT_TRUE(S_ISREG(mode_of(dir + "/stdout")));
    EXPECT_EQ(read_file(dir + "/stdout"), "+link");

    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", (dir + "/to-dir").c_str()), 0);
    EXPECT_FALSE(write_file_atomic(dir + "/to-dir", "x", error));
    EXPECT_EQ(error, "Is a directory");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"dangling", "fifo", "link", "stdout", "sub",
                                                    "target", "to-dir"}));
}

TEST_F(AtomicWrite, AWriteFailingMidwayKeepsTheOlderFile)
{
    std::string path = dir + "/killrank.prom";
    write_file(path, "older\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        bool ok = write_file_atomic(path, std::string(65536, 'n'), error);
        _exit(!ok && error == "File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(path), "older\n");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"killrank.prom"});
}

// The mode of a replacement: never a set-id or sticky bit, and never another
// user's bits: a file the caller does not own gives way to the default mode.
TEST_F(AtomicWrite, AReplacementNeverCarriesSetIdBitsOrAnotherUsersMode)
{
    const uid_t alice = 1000;
    const struct {
        const char *what;
        mode_t old_mode;
        bool other_owner;
        mode_t new_mode;
    } cases[] = {
        {"own file 0600", 0600, false, 0600},
        {"own file 06777", 06777, false, 0777},
        {"own file 01640", 01640, false, 0640},
        {"another user's file 06777", 06777, true, 0644},
        {"another user's file 0600", 0600, true, 0644},
    };
    mode_t mask = umask(022);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir + "/target", error;
        write_file(path, "old");
        if (c.other_owner) {
            ASSERT_EQ(chown(path.c_str(), alice, alice), 0);
        }
        ASSERT_EQ(chmod(path.c_str(), c.old_mode), 0);
        EXPECT_TRUE(write_file_atomic(path, "new", error)) << error;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.new_mode);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(read_file(path), "new");
    }
    umask(mask);
}

// "-" and /dev/stdout are descriptor 1: in a child whose standard output is
// a pipe, the bytes arrive there and no file is made.
TEST_F(AtomicWrite, StandardOutputIsDescriptorOne)
{
    for (const char *path : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(path);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(3);
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            std::string error;
            _exit(write_file_atomic(path, "metrics 1\n", error) ? 0 : 1);
        }
        close(pipe_fds[1]);
        char buf[32] = {0};
        ssize_t n = read(pipe_fds[0], buf, sizeof buf - 1);
        close(pipe_fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(n, 10);
        EXPECT_STREQ(buf, "metrics 1\n");
    }
    EXPECT_TRUE(names_in(dir).empty());
}

// Nothing that can wait or that is a disk is written in place: a FIFO
// without a reader fails at once (in a child an alarm would end if it
// blocked), a block device node is refused untouched.
TEST_F(AtomicWrite, AFifoWithoutReaderFailsAtOnceAndABlockDeviceIsRefused)
{
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod((dir + "/block").c_str(), S_IFBLK | 0600, makedev(7, 250)), 0);
    const struct {
        const char *name, *error;
    } cases[] = {
        {"fifo", "No such device or address"},
        {"block", "a block device is never written"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(2);
            std::string error;
            bool ok = write_file_atomic(dir + "/" + c.name, "x", error);
            _exit(!ok && error == c.error ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "blocked";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_TRUE(S_ISFIFO(mode_of(dir + "/fifo")));
    EXPECT_TRUE(S_ISBLK(mode_of(dir + "/block")));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"block", "fifo"}));
}

// The longest valid name still has room for its temporary file.
TEST_F(AtomicWrite, TheTemporaryNameOfTheLongestNameFitsNameMax)
{
    const std::string name(NAME_MAX, 'n');
    std::string error;
    ASSERT_TRUE(write_file_atomic(dir + "/" + name, "x", error)) << error;
    EXPECT_EQ(names_in(dir), std::set<std::string>{name});
    EXPECT_EQ(temp_name_template(name).size(), static_cast<size_t>(NAME_MAX));
    EXPECT_EQ(temp_name_template("x.prom"), ".x.prom.tmp-XXXXXX");
}

// Temporary files that a killed run left beside the target go, when they
// are the caller's, unlocked and not fresh; any other file stays.
TEST_F(AtomicWrite, StaleTemporaryFilesOfThePatternAreRemoved)
{
    auto make = [&](const std::string &name, bool old, uid_t owner) {
        std::string path = dir + "/" + name;
        write_file(path, "partial");
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        if (old) {
            struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
    };
    make(".x.prom.tmp-AbC123", true, 0);     // stale: removed
    make(".x.prom.tmp-fresh1", false, 0);    // being written just now
    make(".x.prom.tmp-Alice1", true, 1000);  // another user's
    make(".x.prom.tmp-Locked", true, 0);     // a live writer holds it
    make(".y.prom.tmp-AbC123", true, 0);     // another target's
    make(".x.prom.tmp-toolong", true, 0);    // not the pattern
    int held = open((dir + "/.x.prom.tmp-Locked").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::string error;
    ASSERT_TRUE(write_file_atomic(dir + "/x.prom", "x 1\n", error)) << error;
    close(held);
    EXPECT_EQ(names_in(dir),
              (std::set<std::string>{"x.prom", ".x.prom.tmp-fresh1", ".x.prom.tmp-Alice1",
                                     ".x.prom.tmp-Locked", ".y.prom.tmp-AbC123",
                                     ".x.prom.tmp-toolong"}));
}
