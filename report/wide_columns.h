// The --wide columns every view ends its rows with: USER, UNIT/CONTAINER
// and the command line last, where a terminal's width cuts it. Start with
// WideFields (what one row shows), then wide_text and fit_to_terminal.
// No X header may be included anywhere under report/.
#pragma once

#include <cstdint>
#include <string>

#include "ranking/process_identity.h"
#include "ranking/ranked_scan.h"

// The header of the columns, two spaces first.
extern const char *const wide_header;

// What one row shows in them; "-" for what is not known.
struct WideFields {
    std::string user = "-";    // the user's name, else the uid
    std::string where = "-";   // the container, else the unit, of a cgroup path
    std::string cmdline = "-"; // raw bytes; made printable when shown
};

// The user column of `uid`: its name from `who` when it has one, else the
// uid, "-" when the uid is unknown (-1).
std::string user_text(const ProcessIdentity &who, int64_t uid);

// The container, else the unit, that `cgroup_path` shows; "-" neither.
std::string where_text(const std::string &cgroup_path);

// A ranked row's fields: its user and command line (a kernel thread shows
// "[comm]", as ps does) and the unit or container of `cgroup_path`.
WideFields wide_fields(const RankedProcess &r, const std::string &cgroup_path);

// "  USER UNIT/CONTAINER COMMAND LINE" of one row, aligned under wide_header.
std::string wide_text(const WideFields &f);

// `text` made printable and cut in its middle around "..." when longer than
// `width`, so that a long path or name keeps both ends and the columns after
// it stay in place.
std::string cut_middle(const std::string &text, size_t width);

// With a terminal's width (`columns` > 0), every line of `out` from `from`
// on ends there: the command line, last, is what is cut. Without one
// nothing is cut.
void fit_to_terminal(std::string &out, size_t from, int columns);
