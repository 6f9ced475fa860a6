// Small text helpers shared by every folder. Start with string_printf: all
// formatted messages and table rows of the program are built with it.
#pragma once

#include <string>

// printf-style formatting into a std::string. Formats into an 8192-byte
// buffer, so the result holds at most 8191 characters; longer output is cut.
std::string string_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Parses a decimal integer the way atoi does (leading blanks, an optional
// sign, then digits; anything after the digits is ignored; no digits gives 0),
// but clamps to the int range instead of overflowing: "2147483648" gives
// INT_MAX, "-99999999999" gives INT_MIN. `overflowed`, when given, is set when
// the digits did not fit into an int.
int atoi_clamped(const std::string &text, bool *overflowed = nullptr);

// True when `s` begins with `prefix` (every string begins with "").
bool starts_with(const std::string &s, const std::string &prefix);

// Printable ASCII, 0x20 (space) to 0x7e: what the entry and the text view
// accept from the keyboard and what the console table shows of a name.
inline bool is_printable_ascii(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// `s` with every byte outside printable ASCII replaced by '?': names chosen
// by any user (process names, cgroup paths) on an operator's terminal.
std::string printable_text(const std::string &s);
