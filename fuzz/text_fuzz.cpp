// sanitize_text and last_line on arbitrary bytes, against a small model of
// the display filter written independently of gui/layout.cpp, plus the
// properties the window relies on: only printable ASCII, tab, line feed and
// '?' reach the widgets, and the last-line label is one line of at most 110.
#include <cctype>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "gui/layout.h"

namespace {

// ESC '[' ... final letter is dropped; tab, line feed and 32..126 are kept;
// every other byte shows as '?'.
std::string model_sanitize(const std::string &in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); i++) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == 27 && i + 1 < in.size() && in[i + 1] == '[') {
            size_t j = i + 2;
            while (j < in.size() && !isalpha(static_cast<unsigned char>(in[j])))
                j++;
            i = j; // the letter (or the end) is consumed as well
            continue;
        }
        out += (c == '\t' || c == '\n' || (c >= 32 && c <= 126)) ? static_cast<char>(c) : '?';
    }
    return out;
}

std::string model_last_line(const std::string &text)
{
    std::string s = model_sanitize(text);
    size_t last = s.find_last_not_of('\n');
    if (last == std::string::npos)
        return std::string();
    size_t nl = s.rfind('\n', last);
    size_t start = nl == std::string::npos ? 0 : nl + 1;
    return s.substr(start, last - start + 1).substr(0, 110);
}

std::string shown(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        snprintf(buf, sizeof buf, (c >= 32 && c < 127 && c != '\\') ? "%c" : "\\x%02x", c);
        out += buf;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    std::string s = sanitize_text(in);
    for (unsigned char c : s)
        FUZZ_CHECK(c == '\t' || c == '\n' || (c >= 32 && c <= 126), "byte " + std::to_string(c));
    FUZZ_CHECK(s == model_sanitize(in), "input " + shown(in) + "\n  got " + shown(s) +
                                            "\n  want " + shown(model_sanitize(in)));
    FUZZ_CHECK(sanitize_text(s) == s, "the filter is not idempotent on " + shown(s));

    std::string line = last_line(in);
    FUZZ_CHECK(line.size() <= 110, "last line of " + std::to_string(line.size()) + " bytes");
    FUZZ_CHECK(line.find('\n') == std::string::npos, "last line holds a line feed");
    FUZZ_CHECK(line == model_last_line(in), "input " + shown(in) + "\n  got " + shown(line) +
                                                "\n  want " + shown(model_last_line(in)));
    return 0;
}
