// The console sample log: `--logging FILE` of a console run appends one
// "sample" row; a "shutdown" row follows at normal process exit.
#pragma once

#include <cstdio>
#include <string>

#include "report/console.h"

struct ConsoleSampleLog {
    FILE *file = nullptr; // the open log, null when none
    std::string path;     // the path it was opened with
};

ConsoleSampleLog &console_sample_log();

// Appends a sample row to `path`, opening (and header-checking) it first when
// needed. On false one err line has been added to `run` and its exit code is 2.
// `counts` are the row's five count fields (count_fields of
// ranking/process_counts.h); the default leaves them empty.
bool console_log_sample(const std::string &path, ConsoleRun &run,
                        const std::string &counts = ",,,,");

// Writes the shutdown row and closes the log, if one is open. False when
// that row could not be written: `error` is then the line to show
// ("killrank: error: cannot write logging file PATH: reason"). The entry calls this
// before it returns, so that the failure changes the exit status; the exit
// hook calls the form without a result for every other way out.
bool console_log_shutdown(std::string &error);
void console_log_shutdown();
