// The background worker; see worker.h. start_background_services runs on
// the main thread before the window is mapped; everything below
// background_worker runs on the detached worker thread, which ends the
// process itself with _exit after writing the metrics shutdown row.
#include "runtime/worker.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "base/clock.h"
#include "capture/capture.h"
#include "runtime/metrics_log.h"

static_assert(std::atomic<int>::is_always_lock_free, "stop_requested is stored by a handler");

std::atomic<int> stop_requested{0};
int wake_pipe[2] = {-1, -1};
std::atomic<int> reopen_requested{0};

namespace {

const double screenshot_delay = 2.0; // seconds after the worker's start
const double idle_wait = 3600.0;     // nothing scheduled: sleep in rounds of an hour
const double min_step = 0.001;       // shortest sample step and shortest wait
const double max_wait = 1e9;         // one wait_or_wake; keeps the deadline in range
const double poll_max_seconds = 2147483.0; // INT_MAX milliseconds

bool services_running = false;

// Up to three looks for a complete frame, 300 ms apart.
const int frame_looks = 3;
const useconds_t frame_look_usec = 300000;

struct WorkerStart {
    Display *display;
    const FrameShare *frame;
    WorkerSettings settings;
};

// Seconds since `start`, truncated to whole milliseconds.
double elapsed_ms_since(const timespec &start)
{
    timespec now = monotonic_now();
    int64_t ms = int64_t(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    return double(ms) / 1000.0;
}

timespec deadline_after(double seconds)
{
    timespec deadline = monotonic_now();
    time_t whole = time_t(seconds);
    deadline.tv_sec += whole;
    deadline.tv_nsec += long((seconds - double(whole)) * 1e9);
    if (deadline.tv_nsec > 999999999) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return deadline;
}

void report_log_failure(const MetricsLog &log)
{
    fprintf(stderr, "error: %s\n", log.write_error.c_str());
}

// The exit hook of a normal exit (the window was closed): only what the
// hook itself could not write is told here; the window's close path has
// normally ended the log and told already (end_metrics_log).
void shut_down_at_exit()
{
    MetricsLog &log = metrics_log();
    if (!log.shut_down())
        report_log_failure(log);
}

// After a SIGHUP: the file now at the log's path takes the next rows. A
// path that cannot be used is told at once and counts as a lost row; the
// old file keeps taking the rows meanwhile.
void reopen_metrics_log()
{
    std::lock_guard<std::mutex> lock(metrics_mutex());
    MetricsLog &log = metrics_log();
    std::string error;
    if (log.reopen(error))
        return;
    log.failed_writes++;
    log.write_error = error;
    report_log_failure(log);
}

[[noreturn]] void finish(int status)
{
    bool log_ok = end_metrics_log();
    _exit(status == 0 && !log_ok ? 2 : status);
}

const char meminfo_path[] = "/proc/meminfo";
const char pressure_path[] = "/proc/pressure/memory";

// Holds metrics_mutex across the read and the row. A failing disk is told
// once; the window goes on and later rows are tried again. The window's
// gauge gets the same read, with the memory pressure.
void write_sample(SampleShare *samples)
{
    std::lock_guard<std::mutex> lock(metrics_mutex());
    MemorySample sample = read_memory_sample(meminfo_path, samples ? pressure_path : "");
    MetricsLog &log = metrics_log();
    if (!log.append_row(meminfo_columns(sample.meminfo), "sample") && log.failed_writes == 1)
        report_log_failure(log);
    if (samples)
        publish_sample(*samples, sample);
}

// The frame's pixmap and size are read under the display lock and the lock
// is kept for the capture, so the main thread can neither free nor redraw
// the pixmap meanwhile. The first frame is drawn right after the window is
// created, long before the 2 s are up; only a machine too loaded to draw it
// by then finds none, and then the lock is let go between the looks so that
// the main thread can draw. No frame after the last look fails as a window
// that was never painted always has.
bool capture_frame(Display *display, const FrameShare *frame, const std::string &path,
                   std::string &error)
{
    for (int look = 0; look < frame_looks; look++) {
        if (look > 0)
            usleep(frame_look_usec);
        XLockDisplay(display);
        FrameShare shown = *frame;
        bool ok = shown.pixmap &&
                  capture_drawable(display, shown.pixmap, shown.width, shown.height, path, error);
        XUnlockDisplay(display);
        if (shown.pixmap)
            return ok;
    }
    error = "screenshot is solid black after retries";
    return false;
}

[[noreturn]] void take_screenshot(Display *display, const FrameShare *frame,
                                  const WorkerSettings &settings)
{
    std::string error;
    if (!capture_frame(display, frame, settings.screenshot, error)) {
        fprintf(stderr, "error: %s\n", error.c_str());
        finish(1);
    }
    if (settings.verbosity >= 0)
        fprintf(stderr, "screenshot written to %s\n", settings.screenshot.c_str());
    finish(0);
}

void open_wake_pipe()
{
    // Non-blocking, so that a flood of signals can never block a handler
    // on a full pipe; nobody reads the bytes.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_pipe[0] = fds[0];
        wake_pipe[1] = fds[1];
    }
}

void open_metrics_log(const WorkerSettings &settings)
{
    std::string error;
    if (!metrics_log().open(settings.log_path, settings.app_name, settings.log_columns, error)) {
        fprintf(stderr, "error: %s\n", error.c_str());
        exit(2);
    }
    atexit(shut_down_at_exit);
}

void set_handler(int signo, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}

void set_stop_handlers(void (*handler)(int))
{
    set_handler(SIGTERM, handler);
    set_handler(SIGINT, handler);
}

void wake_worker()
{
    if (wake_pipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(wake_pipe[1], &byte, 1);
        (void)ignored;
    }
}

void *worker_thread_main(void *arg)
{
    WorkerStart start = *static_cast<WorkerStart *>(arg);
    delete static_cast<WorkerStart *>(arg);
    background_worker(start.display, start.frame, start.settings);
}

bool start_worker_thread(WorkerStart *start, int &error_number)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    error_number = pthread_create(&thread, &attr, worker_thread_main, start);
    pthread_attr_destroy(&attr);
    return error_number == 0;
}

} // namespace

void on_stop_signal(int)
{
    int saved_errno = errno;
    stop_requested = 1;
    wake_worker();
    errno = saved_errno;
}

// No wake-up: the log is reopened before the worker's next row, and a
// byte in wake_pipe would end every later wait at once.
void on_reopen_signal(int) { reopen_requested = 1; }

bool end_metrics_log()
{
    // A rotation just before the end: the shutdown row goes to the new file.
    if (reopen_requested.exchange(0))
        reopen_metrics_log();
    MetricsLog &log = metrics_log();
    log.shut_down();
    std::lock_guard<std::mutex> lock(metrics_mutex());
    static bool told = false; // under metrics_mutex: the main thread and the worker may both ask
    bool lost = log.failed_writes > 0;
    if (lost && !told)
        report_log_failure(log);
    told = told || lost;
    return !lost;
}

void wait_or_wake(double seconds)
{
    if (!(seconds > 0))
        return;
    if (seconds > max_wait)
        seconds = max_wait;
    timespec deadline = deadline_after(seconds);
    for (;;) {
        double remaining = seconds_between(monotonic_now(), deadline);
        if (remaining <= 0)
            return;
        int timeout = remaining > poll_max_seconds ? INT_MAX : int(remaining * 1000) + 1;
        pollfd wake = {wake_pipe[0], POLLIN, 0}; // a negative fd is ignored: a plain sleep
        int ready = poll(&wake, 1, timeout);
        if (ready != 0 && !(ready < 0 && errno == EINTR))
            return; // the pipe is readable, or poll cannot wait at all
    }
}

double next_sample_after(double next_sample, double elapsed, double interval)
{
    double step = interval >= min_step ? interval : min_step;
    double next = next_sample + step;
    if (elapsed >= next)
        next = elapsed + step; // fell behind: restart the schedule, no burst
    return next;
}

double worker_wait(bool screenshot, bool logging, double next_sample, double elapsed)
{
    double wait = idle_wait;
    if (screenshot && (!logging || next_sample >= screenshot_delay))
        wait = screenshot_delay - elapsed;
    else if (logging)
        wait = next_sample - elapsed;
    return wait > 0 && wait < min_step ? min_step : wait;
}

void background_worker(Display *display, const FrameShare *frame, const WorkerSettings &settings)
{
    timespec start = monotonic_now();
    bool screenshot = !settings.screenshot.empty();
    double next_sample = 0;
    if (settings.sampling()) {
        write_sample(settings.samples);
        next_sample = next_sample_after(0, 0, settings.interval);
    }
    while (!stop_requested) {
        if (settings.logging() && reopen_requested.exchange(0))
            reopen_metrics_log();
        double elapsed = elapsed_ms_since(start);
        if (screenshot && elapsed >= screenshot_delay)
            take_screenshot(display, frame, settings);
        if (settings.sampling() && elapsed >= next_sample) {
            write_sample(settings.samples);
            next_sample = next_sample_after(next_sample, elapsed, settings.interval);
        }
        double wait = worker_wait(screenshot, settings.sampling(), next_sample, elapsed);
        if (wait > 0)
            wait_or_wake(wait);
    }
    finish(0);
}

WorkerSettings worker_settings(const CommonOptions &opts, const AppDeclaration &app)
{
    return WorkerSettings{opts.screenshot, opts.logging, app.name,
                          app.log_columns, opts.interval, opts.verbosity};
}

void start_background_services(Display *display, const FrameShare *frame,
                               const WorkerSettings &settings)
{
    bool stoppable = settings.logging() || !settings.screenshot.empty();
    if (!stoppable && !settings.samples)
        return;
    WorkerStart *start = new WorkerStart{display, frame, settings};
    open_wake_pipe();
    if (start->settings.logging())
        open_metrics_log(start->settings);
    if (stoppable)
        set_stop_handlers(on_stop_signal);
    // Only a window with a log has something to do on a hangup; without one
    // SIGHUP keeps its default action and ends the window with its terminal.
    if (start->settings.logging())
        set_handler(SIGHUP, on_reopen_signal);
    int error_number = 0;
    if (start_worker_thread(start, error_number)) {
        services_running = true;
        return;
    }
    if (stoppable)
        set_stop_handlers(SIG_DFL);
    set_handler(SIGHUP, SIG_DFL);
    fprintf(stderr, "error: cannot start the background worker: %s\n", strerror(error_number));
    bool screenshot = !start->settings.screenshot.empty();
    delete start;
    if (screenshot)
        exit(1); // the screenshot can never be taken; do not leave the window up forever
}

bool background_services_running() { return services_running; }
