// write_file_atomic: new and replaced files, kept permission bits, links,
// devices and directories, and a write that fails midway (a file size limit
// in a child process) leaving the older file and no temporary behind.
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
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

TEST_F(AtomicWrite, LinksAreReplacedUnlessTheyLeadToAPipeOrDirectory)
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

    // A FIFO, named itself or through a link as /dev/stdout is: written in
    // place, and both stay what they were.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", (dir + "/stdout").c_str()), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(write_file_atomic(fifo, "through", error)) << error;
    ASSERT_TRUE(write_file_atomic(dir + "/stdout", "+link", error)) << error;
    char buf[16] = {0};
    EXPECT_EQ(read(reader, buf, sizeof buf - 1), 12);
    EXPECT_STREQ(buf, "through+link");
    close(reader);
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
    EXPECT_TRUE(S_ISLNK(mode_of(dir + "/stdout")));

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
