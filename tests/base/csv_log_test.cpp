// The CSV log module: the first-line check of both cut rules, the places
// that are not regular files, what a failed open leaves (nothing), and the
// repairs before a row (a log deleted or cut inside its header).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/csv_log.h"
#include "tests/x11/xvfb.h"

namespace {

const std::string H = "timestamp,app,event";

class CsvLog : public ::testing::Test {
protected:
    std::string dir = make_temp_dir();
    void TearDown() override { remove_tree(dir); }
};

CsvLogKind kind(bool cut_at_first_line_end)
{
    CsvLogKind k;
    k.cut_at_first_line_end = cut_at_first_line_end;
    return k;
}

} // namespace

TEST_F(CsvLog, FirstLineCheckOfRegularFiles)
{
    const struct {
        std::string content;
        bool cut_at_first_line_end;
        CsvStatus status;
        std::string first_line; // when refused
        std::string after;      // when taken: the file after a row "r\n"
    } cases[] = {
        {H + "\n", true, CsvStatus::ok, "", H + "\nr\n"},
        {H + "\r\nrow\r\n", true, CsvStatus::ok, "", H + "\r\nrow\r\nr\n"},
        {H + "\r\nrow\r\n", false, CsvStatus::ok, "", H + "\r\nrow\r\nr\n"},
        {H, true, CsvStatus::ok, "", H + "\nr\n"},
        {H + "\nrow", true, CsvStatus::ok, "", H + "\nrow\nr\n"},
        {H + "\rjunk\n", true, CsvStatus::ok, "", H + "\rjunk\nr\n"},
        {H + "\rjunk\n", false, CsvStatus::refused, H + "\rjunk", ""},
        {H + "\r\r\n", false, CsvStatus::ok, "", H + "\r\r\nr\n"},
        {"", true, CsvStatus::ok, "", H + "\nr\n"},
        {"\n" + H + "\n", true, CsvStatus::refused, "", ""},
        {"timestamp,app,event,x\nrow\n", true, CsvStatus::refused, "timestamp,app,event,x", ""},
        {"timestamp,app", false, CsvStatus::refused, "timestamp,app", ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string path = dir + "/f" + std::to_string(n++);
        SCOPED_TRACE(path);
        write_file(path, c.content);
        FILE *f = nullptr;
        CsvResult r = csv_log_open(path, kind(c.cut_at_first_line_end), "r\n", f);
        EXPECT_EQ(r.status, c.status);
        if (c.status == CsvStatus::ok) {
            ASSERT_NE(f, nullptr);
            fclose(f);
            EXPECT_EQ(read_file(path), c.after);
        } else {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(r.first_line, c.first_line);
            EXPECT_EQ(read_file(path), c.content);
        }
    }
}

// Places that are not regular files, and paths that cannot be opened: a
// failure creates nothing, not even the directories on the way.
TEST_F(CsvLog, PlacesThatAreNotRegularFiles)
{
    write_file(dir + "/file", "x");
    mkdir((dir + "/sub").c_str(), 0755);
    ASSERT_EQ(symlink("loop", (dir + "/loop").c_str()), 0);
    ASSERT_EQ(mknod((dir + "/block").c_str(), S_IFBLK | 0600, makedev(7, 250)), 0);
    const struct {
        std::string path;
        CsvStatus status;
        std::string reason;
    } cases[] = {
        {dir + "/file/x.csv", CsvStatus::cannot_open, strerror(ENOTDIR)},
        {dir + "/new/deeper/../../file/x.csv", CsvStatus::cannot_open, strerror(ENOTDIR)},
        {dir + "/sub", CsvStatus::cannot_open, strerror(EISDIR)},
        {dir + "/loop", CsvStatus::cannot_open, strerror(ELOOP)},
        {dir + "/block", CsvStatus::cannot_open, "a block device is never written"},
        {"/dev/full", CsvStatus::cannot_write, strerror(ENOSPC)},
        {"/dev/null", CsvStatus::ok, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        FILE *f = nullptr;
        CsvResult r = csv_log_open(c.path, kind(true), "r\n", f);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(f != nullptr, c.status == CsvStatus::ok);
        if (f)
            fclose(f);
    }
    struct stat st;
    EXPECT_NE(lstat((dir + "/new").c_str(), &st), 0) << "a failed open left a directory";
    EXPECT_EQ(read_file(dir + "/file"), "x");
}

// A new file whose first row cannot be written is removed again, with the
// directories made for it; an existing file keeps what it had.
TEST_F(CsvLog, AFailedFirstWriteLeavesNothingBehind)
{
    const std::string path = dir + "/a/b/log.csv";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4, 4};
        setrlimit(RLIMIT_FSIZE, &limit);
        FILE *f = nullptr;
        CsvResult r = csv_log_open(path, kind(true), "r\n", f);
        _exit(r.status == CsvStatus::cannot_write && r.reason == strerror(EFBIG) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st;
    EXPECT_NE(lstat((dir + "/a").c_str(), &st), 0) << "directories of a failed log left behind";
}

// A FIFO is opened without waiting and never read: with no reader the open
// fails at once; with one, the header and row arrive. Each in a child that
// an alarm ends if it blocks.
TEST_F(CsvLog, AFifoIsNeverWaitedForNorRead)
{
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader" : "no reader");
        int keep = reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            FILE *f = nullptr;
            CsvResult r = csv_log_open(fifo, kind(true), "r\n", f);
            if (reader)
                _exit(r.status == CsvStatus::ok ? 0 : 1);
            _exit(r.status == CsvStatus::cannot_open && r.reason == strerror(ENXIO) ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "the open blocked";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        if (keep >= 0) {
            char buf[64] = {0};
            EXPECT_EQ(read(keep, buf, sizeof buf - 1), static_cast<ssize_t>(H.size() + 3));
            EXPECT_EQ(std::string(buf), H + "\nr\n");
            close(keep);
        }
    }
}

TEST_F(CsvLog, AFileWithASecondHardLinkIsNotAppendedTo)
{
    const std::string path = dir + "/log.csv";
    write_file(path, H + "\n");
    ASSERT_EQ(link(path.c_str(), (dir + "/other").c_str()), 0);
    FILE *f = nullptr;
    CsvResult r = csv_log_open(path, kind(true), "r\n", f);
    EXPECT_EQ(r.status, CsvStatus::cannot_open);
    EXPECT_EQ(r.reason, "has 2 hard links: not appended to");
    EXPECT_EQ(read_file(path), H + "\n");
}

// Before each row: a log deleted under the writer is made again at its path;
// one cut inside its header, or emptied, gets the whole header again.
TEST_F(CsvLog, RowsRepairALogDeletedOrCutUnderThem)
{
    const struct {
        const char *what;
        int cut_to; // -1: deleted; else truncated to this size
        std::string after;
    } cases[] = {
        {"unchanged", 1000, H + "\n1\n2\n"},
        {"deleted", -1, H + "\n2\n"},
        {"cut in the header", 7, H + "\n2\n"},
        {"cut after the header's last byte", 19, H + "\n2\n"},
        {"emptied", 0, H + "\n2\n"},
        {"cut before a row's newline", 21, H + "\n1\n2\n"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/log" + std::to_string(n++) + ".csv";
        FILE *f = nullptr;
        ASSERT_EQ(csv_log_open(path, kind(false), "1\n", f).status, CsvStatus::ok);
        if (c.cut_to < 0) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else if (c.cut_to < 1000) {
            ASSERT_EQ(truncate(path.c_str(), c.cut_to), 0);
        }
        EXPECT_EQ(csv_log_append(f, path, kind(false), "2\n").status, CsvStatus::ok);
        EXPECT_EQ(read_file(path), c.after);
        fclose(f);
    }
}

TEST(CsvRows, HeaderAndRowsHaveOneFieldPerColumn)
{
    CsvLogKind k;
    k.columns = {"a", "b", "c"};
    EXPECT_EQ(csv_header(k), "timestamp,app,event,a,b,c");
    std::string row = csv_row(k, "app", "sample", {"1", "2"});
    EXPECT_EQ(row.substr(20), ",app,sample,1,2,\n");
    CsvResult refused;
    refused.status = CsvStatus::refused;
    refused.first_line = "x";
    EXPECT_EQ(csv_failure_text("p.csv", k, refused),
              "logging file p.csv exists with different header 'x', expected "
              "'timestamp,app,event,a,b,c'; refusing to append/truncate");
}
