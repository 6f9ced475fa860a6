// The background worker of window mode: metrics samples every interval, the
// self-screenshot two seconds after start, and an orderly stop on SIGINT or
// SIGTERM through a flag and a self-pipe. It ends the process with _exit.
#pragma once

#include <X11/Xlib.h>
#include <csignal>

extern volatile sig_atomic_t stop_requested; // set by the signal handlers
extern int wake_pipe[2];                     // read end, write end; -1 when absent

// Does nothing unless --logging or --screenshot was given. Opens the metrics
// log (exit 2 on failure), installs the handlers and starts the detached worker.
void start_background_services(Display *display, Window window);

// True once start_background_services has started the worker.
bool background_services_running();

void on_stop_signal(int signo);

// Waits `seconds` on the monotonic clock or until wake_pipe is readable.
void wait_or_wake(double seconds);
