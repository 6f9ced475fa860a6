// Bytes from the outside (process names are chosen by any user) made safe
// for the two machine-readable outputs: valid UTF-8 for Prometheus labels,
// and JSON string literals. Start with append_valid_utf8.
#pragma once

#include <cstddef>
#include <string>

// Appends `size` bytes to `out` as valid UTF-8: every well-formed sequence is
// copied; each byte that does not start or continue one (a stray
// continuation byte, a truncated, overlong or surrogate sequence, anything
// above U+10FFFF, 0xC0, 0xC1, 0xF5..0xFF) becomes U+FFFD, one replacement per
// byte. The kernel cuts names at 15 bytes, so half a character at the end of
// a name is common; the replacement keeps the rest readable.
void append_valid_utf8(std::string &out, const char *bytes, size_t size);
std::string valid_utf8(const std::string &bytes);

// Appends `bytes` as a JSON string literal, quotes included: the text made
// valid UTF-8 as above, then '"' and '\' escaped, \b \f \n \r \t for those
// controls, \u00XX for every other byte below 0x20 and for DEL (0x7f).
// Whatever the input, the result parses as JSON.
void append_json_string(std::string &out, const std::string &bytes);
std::string json_string(const std::string &bytes);
