// The --watch loop; see watch.h.
#include "report/watch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "base/files.h"

namespace {

// Home, then each line cleared to its end, then the rest of the screen:
// the new sample overwrites the old one without a blank flash.
std::string redraw_in_place(const std::string &out)
{
    std::string text = "\033[H";
    size_t start = 0;
    while (start < out.size()) {
        // A last line without a newline runs to the end of the text and still gets the clear code
        // and a newline.
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        text += out.substr(start, end - start) + "\033[K\n";
        start = end + 1;
    }
    return text + "\033[J";
}

// False with `write_errno` when standard output refused the sample.
bool print_sample(WatchForm form, const ConsoleRun &run, int &write_errno)
{
    std::string text = watch_sample_text(form, run.out, csv_timestamp());
    bool ok = fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (!ok)
        write_errno = errno;
    // fwrite may only fill the buffer, so a full disk or closed pipe can first show up in the
    // flush. An errno already saved from fwrite is kept.
    if (fflush(stdout) != 0 && ok) {
        write_errno = errno;
        ok = false;
    }
    for (const std::string &line : run.err)
        fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
    return ok;
}

// Waits `seconds` for SIGINT or SIGTERM; true when one came.
bool stop_signal_within(const sigset_t &stops, double seconds)
{
    // The deadline is fixed once, so a wait cut short by another signal resumes with the time
    // left, not the full interval.
    double end = console_clock_seconds() + seconds;
    for (;;) {
        double left = end - console_clock_seconds();
        if (left <= 0)
            return false;
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(left);
        // The fraction becomes nanoseconds: 2.5 seconds left gives tv_sec 2 and tv_nsec 500000000.
        ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
        int sig = sigtimedwait(&stops, nullptr, &ts);
        if (sig == SIGINT || sig == SIGTERM)
            return true;
        // EAGAIN means the time ran out; after other errors, such as EINTR, the loop works out the
        // time left and waits again.
        if (sig < 0 && errno == EAGAIN)
            return false;
    }
}

} // namespace

WatchForm watch_form(bool stdout_is_terminal, bool json)
{
    // JSON wins even on a terminal, so its lines never carry escape codes.
    if (json)
        return WatchForm::json_lines;
    return stdout_is_terminal ? WatchForm::terminal : WatchForm::blocks;
}

std::string watch_sample_text(WatchForm form, const std::string &out,
                              const std::string &timestamp)
{
    switch (form) {
    case WatchForm::terminal:
        return redraw_in_place(out);
    case WatchForm::blocks:
        return "--- " + timestamp + "\n" + out;
    case WatchForm::json_lines:
        break;
    }
    return out;
}

int watch_console(const std::vector<std::string> &words, ConsoleSession &session,
                  const ConsoleRun &first, int &write_errno)
{
    write_errno = 0;
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // Blocked signals stay pending while a sample is made and printed, and the next wait collects
    // them. Unblocked, their default action would end the process in mid-sample.
    sigprocmask(SIG_BLOCK, &stops, &before);
    WatchForm form = watch_form(isatty(STDOUT_FILENO) == 1, session.json);
    ConsoleRun run = first;
    int status = 0;
    for (;;) {
        if (!print_sample(form, run, write_errno)) {
            status = 1;
            break;
        }
        // Checked after printing, so a failed run's output and errors are still shown before its
        // exit code is returned.
        if (run.exit_code != 0) {
            status = run.exit_code;
            break;
        }
        if (stop_signal_within(stops, session.watch_seconds))
            break;
        // The session's clock is refreshed before each new run; the first run came from the caller
        // and is printed without waiting.
        session.now_seconds = console_clock_seconds();
        run = run_console(words, session);
    }
    // Status 0 here means a stop signal ended the loop.
    if (form == WatchForm::terminal && status == 0)
        fputs("\n", stdout);
    // The signal taken by the wait is no longer pending, so restoring the mask does not deliver it
    // again.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return status;
}
