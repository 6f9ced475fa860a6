// The window's scan thread; see live_scan.h. The thread sleeps on job_ready
// until a job is current, runs it outside the lock, stores the result and
// writes one byte to the pipe. Folding happens under the lock in
// request_scan: the loop never waits for a scan.
#include "gui/live_scan.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/atomic_write.h"
#include "base/clock.h"
#include "base/text.h"

namespace {

// A save: the JSON object through the one whole-file writer, as the
// console's own --prometheus FILE is written; a run that failed writes
// nothing.
void finish_save(ScanResult &result)
{
    const ConsoleRun &run = result.run;
    if (run.exit_code != 0) {
        result.save_error = run.err.empty() ? string_printf("exit code %d", run.exit_code)
                                            : run.err.back();
        return;
    }
    // With this format the console run has already written the file, so exit code 0 alone means
    // the save is done.
    if (result.job.save_format == SaveFormat::prometheus) {
        result.saved = true;
        return;
    }
    std::string error;
    result.saved = write_file_atomic(result.job.save_path, run.out, error);
    if (!result.saved)
        result.save_error = result.job.save_path + ": " + error;
}

ScanResult run_job(const ScanJob &job)
{
    ScanResult result;
    result.job = job;
    ConsoleSession session;
    session.now_seconds = console_clock_seconds();
    // The session points into `result`, so the run fills the ranking and the cgroup paths in
    // place.
    session.seen = &result.seen;
    session.cgroup_paths = &result.cgroup_paths;
    timespec start = monotonic_now();
    result.run = run_console(job.save ? save_words(job) : job.words, session);
    if (job.save)
        finish_save(result);
    // Taken after finish_save, so a save's time includes writing its file.
    result.seconds = seconds_between(start, monotonic_now());
    result.finished = time(nullptr);
    return result;
}

// What the thread runs after `current`: a waiting save first.
void start_next(LiveScan &scan)
{
    // Stays true while anything waits, so scan_busy sees no idle gap between two jobs. With both a
    // save and a scan waiting, the save runs now and the scan, its flag untouched, after it.
    scan.running = scan.has_save || scan.has_pending;
    if (scan.has_save) {
        scan.current = scan.save;
        scan.has_save = false;
    } else if (scan.has_pending) {
        scan.current = scan.pending;
        scan.has_pending = false;
    }
}

void scan_thread(LiveScan *scan)
{
    std::unique_lock<std::mutex> hold(scan->lock);
    for (;;) {
        // The predicate also covers a notify sent before the thread got here: request_scan holds
        // the lock while it starts the thread, which then finds `running` already set. A job put
        // in place by start_next needs no notify either.
        scan->job_ready.wait(hold, [scan] { return scan->quit || scan->running; });
        if (scan->quit)
            return;
        // A copy, because request_scan may change the echo of `current` while the lock is
        // released.
        ScanJob job = scan->current;
        hold.unlock();
        ScanResult result = run_job(job);
        hold.lock();
        // Must come before start_next, which may overwrite `current` with the next job.
        result.job.echo = result.job.echo || scan->current.echo; // folded while it ran
        if (result.job.save) {
            scan->save_result = std::move(result);
            scan->has_save_result = true;
        } else {
            // A scan result the loop has not taken yet is replaced: only the newest is kept.
            scan->result = std::move(result);
            scan->has_result = true;
        }
        start_next(*scan);
        char byte = 1;
        // A full pipe already wakes the loop; nothing is lost by a failed write.
        ssize_t written = write(scan->wake[1], &byte, 1);
        (void)written;
    }
}

bool start_thread(LiveScan &scan, std::string &error)
{
    // Non-blocking at both ends: take_scan_result reads until the pipe is empty, and the thread
    // writes while holding the lock, so neither may stall. A pipe made earlier is used again.
    if (scan.wake[0] < 0 && pipe2(scan.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("scan pipe: ") + strerror(errno);
        scan.wake[0] = scan.wake[1] = -1;
        return false;
    }
    if (scan.thread.joinable())
        return true;
    try {
        // Cleared before the thread starts; left set by an earlier stop_live_scan, it would end
        // the new thread at once.
        scan.quit = false;
        scan.thread = std::thread(scan_thread, &scan);
    } catch (const std::system_error &e) {
        error = std::string("scan thread: ") + e.what();
        return false;
    }
    return true;
}

} // namespace

LiveScan::~LiveScan()
{
    // Joined before the pipe closes, since the thread writes to it after its job.
    stop_live_scan(*this);
    for (int fd : wake)
        if (fd >= 0)
            close(fd);
}

LiveScan &live_scan()
{
    static LiveScan scan;
    return scan;
}

bool request_scan(LiveScan &scan, const ScanJob &job, std::string &error)
{
    std::lock_guard<std::mutex> hold(scan.lock);
    if (!start_thread(scan, error))
        return false;
    // With nothing running, a save skips this and becomes `current` like any other job.
    if (job.save && scan.running) {
        if (scan.has_save || scan.current.save) {
            error = "a save is already under way";
            return false;
        }
        scan.save = job;
        scan.has_save = true;
        return true;
    }
    if (scan.running && !scan.current.save && scan.current.words == job.words) {
        scan.current.echo = scan.current.echo || job.echo;
        return true;
    }
    // If A runs and B, then C are asked for, only C runs after A.
    if (scan.running) {
        scan.pending = job;
        scan.has_pending = true;
        return true;
    }
    scan.current = job;
    scan.running = true;
    scan.job_ready.notify_one();
    return true;
}

bool scan_busy(LiveScan &scan)
{
    std::lock_guard<std::mutex> hold(scan.lock);
    return scan.running;
}

bool scan_result_waiting(LiveScan &scan)
{
    std::lock_guard<std::mutex> hold(scan.lock);
    return scan.has_result || scan.has_save_result;
}

std::vector<std::string> save_words(const ScanJob &job)
{
    // Added to a copy, so the job handed back in the result keeps the view's own words.
    std::vector<std::string> words = job.words;
    if (job.save_format == SaveFormat::json) {
        words.push_back("--json");
    } else {
        // One word: a path that begins with "-" stays the file's name.
        words.push_back("--prometheus=" + job.save_path);
    }
    return words;
}

int scan_wake_fd(const LiveScan &scan) { return scan.wake[0]; }

bool take_scan_result(LiveScan &scan, ScanResult &out)
{
    char bytes[64];
    // Drained before the flags are read: a job that finishes in between leaves its byte in the
    // pipe and wakes the loop again. In the other order that byte could be swallowed with its
    // result still untaken.
    if (scan.wake[0] >= 0)
        while (read(scan.wake[0], bytes, sizeof(bytes)) > 0) {
        }
    std::lock_guard<std::mutex> hold(scan.lock);
    if (scan.has_save_result) {
        out = std::move(scan.save_result);
        scan.has_save_result = false;
        return true;
    }
    if (!scan.has_result)
        return false;
    out = std::move(scan.result);
    scan.has_result = false;
    return true;
}

bool wait_scan_result(LiveScan &scan, double seconds, ScanResult &out)
{
    timespec start = monotonic_now();
    for (;;) {
        if (take_scan_result(scan, out))
            return true;
        // A result already there is taken even when `seconds` is 0, as the check for time left
        // comes second.
        double left = seconds - seconds_between(start, monotonic_now());
        if (left <= 0 || scan.wake[0] < 0)
            return false;
        pollfd p{scan.wake[0], POLLIN, 0};
        // Rounded up, so that the last fraction of a millisecond sleeps instead of spinning: 0.25
        // s left gives 251 ms, 0.0004 s gives 1.
        poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
}

void stop_live_scan(LiveScan &scan)
{
    {
        // The lock is released before the join: the thread needs it to store its result and see
        // `quit`. Jobs still waiting are then not run.
        std::lock_guard<std::mutex> hold(scan.lock);
        scan.quit = true;
        scan.job_ready.notify_one();
    }
    // False if no thread was started or it was already joined, so a second call, such as the
    // destructor's, does nothing here.
    if (scan.thread.joinable())
        scan.thread.join();
}

std::string grouped_count(long long n)
{
    std::string digits = string_printf("%lld", n < 0 ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        // A comma goes in where a multiple of three digits is left: in "10214" at i = 2, with 3
        // left. The test on i keeps "214" from becoming ",214".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

namespace {

// The local wall-clock time of the result, "14:05:10".
std::string clock_text(const ScanResult &result)
{
    struct tm local;
    // The "?" is shown if the time cannot be converted.
    char clock[16] = "?";
    if (localtime_r(&result.finished, &local))
        strftime(clock, sizeof(clock), "%H:%M:%S", &local);
    return clock;
}

} // namespace

std::string read_status(const ScanResult &result)
{
    return string_printf("Read at %s in %.2f s", clock_text(result).c_str(), result.seconds);
}

std::string scanned_status(const ScanResult &result)
{
    const RankedScan &seen = result.seen;
    return string_printf("Scanned %s processes at %s in %.2f s; %s unreadable; scores %s",
                         grouped_count(seen.scanned).c_str(), clock_text(result).c_str(),
                         result.seconds,
                         grouped_count(seen.unreadable).c_str(),
                         seen.scale == ScoreScale::doubled ? "0-2000" : "0-1000");
}
