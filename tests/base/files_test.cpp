// make_parent_dirs, the whole-buffer write and the CSV timestamp.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "tests/x11/xvfb.h"

namespace {

// Checks directory creation, whole-row writes and the timestamp against the real file system and
// clock. The fixture moves a test into a fresh temporary directory, so relative paths land there,
// and is_dir and file_size read the outcome back through stat. The write test works in a forked
// child and reports through its exit code, while the timestamp test needs no fixture.
bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class InTempDir : public ::testing::Test {
protected:
    std::string dir = make_temp_dir();
    std::string old_cwd;

    void SetUp() override
    {
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd = buf;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        // The working directory belongs to the whole process, so it must be restored before the
        // tree is removed; later tests would otherwise start in a deleted directory.
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        remove_tree(dir);
    }
};

} // namespace

TEST_F(InTempDir, MakeParentDirsCreatesEachPrefix)
{
    make_parent_dirs("logs/2024/run.csv");
    EXPECT_TRUE(is_dir("logs"));
    EXPECT_TRUE(is_dir("logs/2024"));
    EXPECT_FALSE(is_dir("logs/2024/run.csv"));

    make_parent_dirs("./out/run.csv");
    EXPECT_TRUE(is_dir("out"));

    make_parent_dirs("a//b/c.csv");
    EXPECT_TRUE(is_dir("a/b"));

    make_parent_dirs(dir + "/abs/deep/x.png");
    EXPECT_TRUE(is_dir(dir + "/abs/deep"));

    make_parent_dirs("plain.csv"); // no directory part: nothing to make
    make_parent_dirs("/x.csv");
    EXPECT_FALSE(is_dir("plain.csv"));

    write_file("file", "x");
    make_parent_dirs("file/sub/x.csv"); // impossible: silently left for the open
    EXPECT_FALSE(is_dir("file/sub"));
}

off_t file_size(const std::string &path)
{
    struct stat st;
    // The -1 for a failed stat can never equal the sizes 5 and 9 expected below.
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// In a child process under a 10-byte file size limit (the EFBIG a full quota
// gives): a row that only partly fits leaves no fragment, and the stream
// takes the next row that fits.
TEST_F(InTempDir, WholeWriteCutsItsFragmentAndTakesTheNextRow)
{
    const std::string path = dir + "/log.csv";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        // "head\n" takes 5 bytes, the 15-byte row would reach 20, and "row\n" then ends at 9.
        rlimit limit{10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        FILE *f = fopen(path.c_str(), "a");
        if (!f || !write_whole(f, "head\n"))
            _exit(10);
        errno = 0;
        if (write_whole(f, "a row too long\n"))
            _exit(11);
        if (errno != EFBIG)
            _exit(12);
        if (file_size(path) != 5)
            _exit(13);
        if (!write_whole(f, "row\n") || file_size(path) != 9)
            _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 first write, 11 no failure, 12 errno, 13 fragment "
                                         "left, 14 next row";
}

TEST(CsvTimestamp, IsTheCurrentUtcSecond)
{
    time_t before = time(nullptr);
    std::string ts = csv_timestamp();
    time_t after = time(nullptr);
    ASSERT_TRUE(std::regex_match(ts, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
        << ts;
    struct tm tm_utc = {};
    ASSERT_NE(strptime(ts.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm_utc), nullptr);
    // timegm reads the fields as UTC; mktime would apply the local zone.
    time_t t = timegm(&tm_utc);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
}
