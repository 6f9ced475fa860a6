// The metrics log: header check, appending, row layout, the single shutdown
// row, write failures, reopening after a rotation, several processes on one
// file, and the meminfo reader.
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "runtime/metrics_log.h"
#include "tests/x11/xvfb.h"

namespace {

// The three value columns follow the order in which read_meminfo_columns returns its values:
// available, free, swap free.
const std::vector<std::string> killrank_columns = {"mem_available_kb", "mem_free_kb",
                                                   "swap_free_kb"};
// Three fixed fields, then the column names. It is spelled out instead of being built from
// killrank_columns, so changing one without the other fails the header comparisons. It holds no
// regex metacharacters, so the tests can also paste it into patterns as it is.
const std::string header = "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb";
// Checks the shape of a UTC time only, not its value: a month of 99 would still match.
const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string &path, const std::string &text)
{
    // The temporary stream truncates the file and closes at the end of the statement, so the text
    // is in place before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

class MetricsLogTest : public testing::Test {
protected:
    std::string dir = make_temp_dir();
    void TearDown() override { remove_tree(dir); }

    // Opens `path`, writes one sample with `values` and the shutdown row.
    std::string log_one_sample(const std::string &path, const std::vector<std::string> &values)
    {
        MetricsLog log;
        std::string error;
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns a string.
        EXPECT_TRUE(log.open(path, "killrank", killrank_columns, error)) << error;
        EXPECT_TRUE(log.append_row(values, "sample"));
        EXPECT_TRUE(log.shut_down());
        return read_text(path);
    }
};

TEST_F(MetricsLogTest, NewFileInNewDirectoryGetsHeaderRowsAndShutdown)
{
    // Neither "new" nor "sub" exists yet, so open() has to create both levels.
    std::string path = dir + "/new/sub/m.csv";
    std::string text = log_one_sample(path, {"1", "2", "-3"});
    // A shutdown row keeps the column count: after the event name come three empty fields, hence
    // the three commas.
    EXPECT_TRUE(std::regex_match(text, std::regex(header + "\n" + stamp +
                                                  ",killrank,sample,1,2,-3\n" + stamp +
                                                  ",killrank,shutdown,,,\n")))
        << text;
}

TEST_F(MetricsLogTest, MatchingHeaderIsAppendedToWithoutASecond)
{
    // The header may end in LF, CRLF or nothing. A last line without a newline gets one before new
    // rows follow, so "old,ro" stays a row of its own and the sample is not glued to it.
    const struct {
        const char *name;
        std::string before, kept; // file content, and what precedes the new rows
    } cases[] = {
        {"LF", header + "\n", header + "\n"},
        {"CRLF", header + "\r\n", header + "\r\n"},
        {"earlier rows", header + "\nold,row\n", header + "\nold,row\n"},
        {"cut-off last row", header + "\nold,ro", header + "\nold,ro\n"},
        {"header without newline", header, header + "\n"},
        {"empty file", "", header + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/same.csv";
        write_text(path, c.before);
        std::string text = log_one_sample(path, {"7", "8", "9"});
        // Has to be an ASSERT: if the text were shorter than `kept`, the substr below would throw.
        ASSERT_EQ(text.compare(0, c.kept.size(), c.kept), 0) << text;
        EXPECT_TRUE(std::regex_match(text.substr(c.kept.size()),
                                     std::regex(stamp + ",killrank,sample,7,8,9\n" + stamp +
                                                ",killrank,shutdown,,,\n")))
            << text;
    }
}

TEST_F(MetricsLogTest, ForeignHeaderIsRefusedAndTheFileLeftAlone)
{
    // The second entry is a true prefix of the expected header, so a comparison that stopped at
    // the end of the shorter line would wrongly accept it.
    const std::string firsts[] = {
        "timestamp,pid,comm,oom_score",        // another log's header
        "timestamp,app,event,mem_available_kb", // a shorter column list
        "hello world",
    };
    for (const std::string &first : firsts) {
        std::string path = dir + "/foreign.csv";
        // The CRLF ending shows that the carriage return is dropped before the header is quoted:
        // the message below has `first` alone between the quotes.
        std::string before = first + "\r\nrow,1\n";
        write_text(path, before);
        MetricsLog log;
        std::string error;
        EXPECT_FALSE(log.open(path, "killrank", killrank_columns, error));
        EXPECT_EQ(error, "logging file " + path + " exists with different header '" + first +
                             "', expected '" + header + "'; refusing to append/truncate");
        EXPECT_FALSE(log.file);
        EXPECT_TRUE(log.closed);
        EXPECT_EQ(log.app, "killrank"); // stored whatever the outcome
        EXPECT_EQ(read_text(path), before);
    }
}

TEST_F(MetricsLogTest, PathsThatCannotBeOpenedOrWrittenAreErrors)
{
    std::string plain = dir + "/plain";
    write_text(plain, "x\n");
    // Each case fails at a different step: a regular file stands where a directory is needed, the
    // path is itself a directory, and /dev/full opens normally but refuses the header write.
    const struct {
        std::string path, error;
    } cases[] = {
        {plain + "/m.csv", "cannot open logging file " + plain + "/m.csv: Not a directory"},
        {dir, "cannot open logging file " + dir + ": Is a directory"},
        {"/dev/full", "cannot write logging file /dev/full: No space left on device"},
    };
    for (const auto &c : cases) {
        MetricsLog log;
        std::string error;
        EXPECT_FALSE(log.open(c.path, "killrank", killrank_columns, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(log.file);
    }
    EXPECT_EQ(read_text(plain), "x\n");
}

TEST_F(MetricsLogTest, RowsHaveOneFieldPerColumn)
{
    // Missing values become empty fields and surplus ones are dropped. No values at all still give
    // the two commas that separate three empty fields.
    const struct {
        std::vector<std::string> values;
        std::string fields;
    } cases[] = {
        {{"1", "2", "3"}, "1,2,3"},
        {{"1", "2"}, "1,2,"},
        {{}, ",,"},
        {{"1", "2", "3", "4"}, "1,2,3"},
    };
    for (const auto &c : cases) {
        std::string path = dir + "/fields.csv";
        // Every case expects a fresh header, so the file of the case before must go first.
        remove(path.c_str());
        std::string text = log_one_sample(path, c.values);
        EXPECT_TRUE(std::regex_match(text, std::regex(header + "\n" + stamp +
                                                      ",killrank,sample," + c.fields + "\n" +
                                                      stamp + ",killrank,shutdown,,,\n")))
            << text;
    }
}

TEST_F(MetricsLogTest, NothingIsWrittenAfterTheShutdownRow)
{
    std::string path = dir + "/after.csv";
    MetricsLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, "killrank", killrank_columns, error));
    ASSERT_TRUE(log.shut_down());
    std::string after_first = read_text(path);
    // A row offered after the shutdown row counts as success although nothing is written, so a
    // sampler that loses the race against shutdown sees no write failure.
    EXPECT_TRUE(log.append_row({"1", "2", "3"}, "sample"));
    EXPECT_TRUE(log.shut_down());
    EXPECT_EQ(read_text(path), after_first);
    EXPECT_TRUE(std::regex_match(after_first,
                                 std::regex(header + "\n" + stamp + ",killrank,shutdown,,,\n")));
    EXPECT_TRUE(log.closed);
}

TEST_F(MetricsLogTest, DestructorEndsALogLeftOpen)
{
    std::string path = dir + "/left.csv";
    {
        // The inner scope ends the log without a call to shut_down(), so the row checked below can
        // only come from the destructor. With one column, the shutdown row ends in a single comma.
        MetricsLog log;
        std::string error;
        ASSERT_TRUE(log.open(path, "app", {"a"}, error));
    }
    EXPECT_TRUE(std::regex_match(read_text(path),
                                 std::regex("timestamp,app,event,a\n" + stamp + ",app,shutdown,\n")));
}

TEST_F(MetricsLogTest, FailedRowsAreReportedNotSwallowed)
{
    std::string path = dir + "/full.csv";
    MetricsLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, "killrank", killrank_columns, error));
    // The handle is replaced behind the log's back, so the real one is closed first or it would
    // leak.
    fclose(log.file);
    log.file = fopen("/dev/full", "a"); // the disk fills up
    ASSERT_TRUE(log.file);
    // Without buffering, the write reaches the device during append_row and its error shows up
    // there, not at a later flush.
    setvbuf(log.file, nullptr, _IONBF, 0);
    EXPECT_FALSE(log.append_row({"1", "2", "3"}, "sample"));
    EXPECT_EQ(log.failed_writes, 1);
    // The message names the path given to open(), not the device now behind the handle.
    EXPECT_EQ(log.write_error, "cannot write logging file " + path + ": No space left on device");
    // Shutting down reports the failure but still closes the file and marks the log closed, so a
    // full disk cannot leave it half open.
    EXPECT_FALSE(log.shut_down());
    EXPECT_TRUE(log.closed);
    EXPECT_FALSE(log.file);
}

TEST_F(MetricsLogTest, ShutdownRowComesOnceAndLastWhileAnotherThreadWritesRows)
{
    std::string path = dir + "/race.csv";
    MetricsLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, "killrank", killrank_columns, error));
    std::thread sampler([&] {
        for (int i = 0; i < 2000; i++) {
            // The thread holds the mutex around each append_row, while the main thread calls
            // shut_down() without taking it.
            std::lock_guard<std::mutex> lock(metrics_mutex());
            log.append_row({"1", "2", "3"}, "sample");
        }
    });
    // Gives the sampler time to get some rows in. The checks hold wherever the shutdown lands
    // among the 2000 rows, so the exact delay does not matter.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    log.shut_down();
    // Joining before the read matters: a row written late by the sampler would then be in the text
    // and would no longer leave the shutdown row last.
    sampler.join();
    std::istringstream lines(read_text(path));
    std::string line, last;
    int shutdowns = 0;
    std::getline(lines, line);
    EXPECT_EQ(line, header);
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, std::regex(stamp + ",killrank,(sample,1,2,3|shutdown,,,)")))
            << line;
        shutdowns += line.find(",shutdown,") != std::string::npos;
        last = line;
    }
    EXPECT_EQ(shutdowns, 1);
    EXPECT_NE(last.find(",shutdown,"), std::string::npos);
}

TEST_F(MetricsLogTest, ReopenTakesTheFileNowAtThePath)
{
    const std::string path = dir + "/m.csv", moved = dir + "/m.csv.1";
    const std::string row = stamp + ",killrank,sample,1,2,3\n";
    MetricsLog log;
    std::string error;
    ASSERT_TRUE(log.open(path, "killrank", killrank_columns, error));
    // Declared after `log`, so it is released before the log's destructor writes the shutdown row.
    std::lock_guard<std::mutex> lock(metrics_mutex());
    ASSERT_TRUE(log.append_row({"1", "2", "3"}, "sample"));
    // A rename does not disturb the open handle, which still points at the moved file. Only
    // reopen() brings the log back to `path`, where it starts a new file with its own header. The
    // moved file gets no shutdown row.
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(log.reopen(error)) << error;
    ASSERT_TRUE(log.append_row({"1", "2", "3"}, "sample"));
    EXPECT_TRUE(std::regex_match(read_text(moved), std::regex(header + "\n" + row)));
    EXPECT_TRUE(std::regex_match(read_text(path), std::regex(header + "\n" + row)));

    // A foreign file left at the path is refused; the old handle keeps the rows.
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    write_text(path, "other,log\n");
    EXPECT_FALSE(log.reopen(error));
    EXPECT_EQ(error, "logging file " + path + " exists with different header 'other,log', "
                     "expected '" + header + "'; refusing to append/truncate");
    ASSERT_TRUE(log.append_row({"1", "2", "3"}, "sample"));
    EXPECT_EQ(read_text(path), "other,log\n");
    // The second rename replaced the first moved file, so `moved` is now the second log: its
    // header, the row written before the rename, and the row written after the refused reopen.
    EXPECT_TRUE(std::regex_match(read_text(moved), std::regex(header + "\n" + row + row)));
}

// Processes that share one log (two windows, or a window started twice):
// the header once, every row whole.
TEST_F(MetricsLogTest, ProcessesSharingOneFileWriteOneHeaderAndWholeRows)
{
    const std::string path = dir + "/shared.csv";
    const int writers = 8, rows = 50;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round starts without a file, so the eight children compete to create it and write
        // the header.
        remove(path.c_str());
        std::vector<pid_t> pids;
        for (int w = 0; w < writers; w++) {
            pid_t pid = fork();
            if (pid == 0) {
                MetricsLog log;
                std::string error;
                if (!log.open(path, "killrank", killrank_columns, error))
                    _exit(1);
                for (int i = 0; i < rows; i++)
                    if (!log.append_row({std::to_string(w), std::string(300, '7'), "3"},
                                        "sample"))
                        _exit(1);
                // _exit skips destructors and the stdio buffers copied from the parent, so the
                // child has to end the log itself.
                _exit(log.shut_down() ? 0 : 1);
            }
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::istringstream lines(read_text(path));
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, header);
        const std::regex whole(stamp + ",killrank,(sample,[0-7]," + std::string(300, '7') +
                               ",3|shutdown,,,)");
        int count = 0;
        while (std::getline(lines, line)) {
            EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
            count++;
        }
        // Each writer adds 50 samples and one shutdown row: 8 * 51 = 408 lines after the header.
        EXPECT_EQ(count, writers * (rows + 1));
    }
}

TEST_F(MetricsLogTest, MeminfoColumnsAreAvailableFreeAndSwapFree)
{
    std::string path = dir + "/meminfo";
    // Names must match in full, so SwapFreeX is ignored. A repeated name takes its last value, so
    // MemFree gives 555, and a minus sign is kept.
    write_text(path, "MemTotal:       16000000 kB\n"
                     "MemFree:         1234567 kB\n"
                     "MemAvailable:    7654321 kB\n"
                     "Buffers:              10 kB\n"
                     "SwapFreeX:            99 kB\n"
                     "garbage line without colon\n"
                     "SwapFree:            -42 kB\n"
                     "MemFree:            555 kB\n");
    EXPECT_EQ(read_meminfo_columns(path), (std::vector<std::string>{"7654321", "555", "-42"}));
    write_text(path, "MemFree: 12 kB\n");
    // A name that is absent, or a file that cannot be read, gives "0", so there are three values
    // in every case.
    EXPECT_EQ(read_meminfo_columns(path), (std::vector<std::string>{"0", "12", "0"}));
    EXPECT_EQ(read_meminfo_columns(dir + "/missing"), (std::vector<std::string>{"0", "0", "0"}));
}

TEST_F(MetricsLogTest, RealMeminfoGivesNumbers)
{
    struct stat st;
    if (stat("/proc/meminfo", &st) != 0)
        GTEST_SKIP() << "no /proc/meminfo";
    std::vector<std::string> values = read_meminfo_columns();
    // Stops the test before values[0] is read from a vector that might be empty.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NE(values[0], "0"); // MemAvailable is never 0 on a running system
    for (const std::string &v : values)
        EXPECT_TRUE(std::regex_match(v, std::regex("-?[0-9]+"))) << v;
}

} // namespace
