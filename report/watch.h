// --watch[=S]: the chosen view (the table, --why, --cgroups, --headroom)
// again every S seconds until Ctrl+C. On a terminal each sample redraws the
// screen in place, as top does; otherwise each sample is a block after a
// timestamp line; with --json each sample is one JSON object on a line of
// its own (JSON Lines), flushed at once. Start with watch_console.
// No X header may be included anywhere under report/.
#pragma once

#include <string>
#include <vector>

#include "report/console.h"

// How one sample is written.
enum class WatchForm { terminal, blocks, json_lines };
WatchForm watch_form(bool stdout_is_terminal, bool json);

// The text of one sample in `form`; `timestamp` heads a block.
std::string watch_sample_text(WatchForm form, const std::string &out,
                              const std::string &timestamp);

// Prints `first` (the run that asked for --watch), then runs `words` again
// every session.watch_seconds with the same session until SIGINT or
// SIGTERM (status 0), a failed run (its status) or a write error (status 1,
// `write_errno` set). The two signals are blocked while it runs and taken
// with sigtimedwait, so no handler runs at an arbitrary point.
int watch_console(const std::vector<std::string> &words, ConsoleSession &session,
                  const ConsoleRun &first, int &write_errno);
