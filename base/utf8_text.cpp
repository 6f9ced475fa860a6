// UTF-8 repair and JSON string literals; see utf8_text.h.
#include "base/utf8_text.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at `s` (at most `left`
// bytes), or 0 when the byte there starts none. The ranges are those of the
// Unicode standard's table of well-formed byte sequences.
size_t sequence_length(const unsigned char *s, size_t left)
{
    unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < n || s[1] < lo || s[1] > hi)
        return 0;
    for (size_t i = 2; i < n; i++)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return n;
}

const char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

} // namespace

void append_valid_utf8(std::string &out, const char *bytes, size_t size)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < size) {
        size_t n = sequence_length(s + i, size - i);
        if (n == 0) {
            out += replacement;
            i++;
        } else {
            out.append(bytes + i, n);
            i += n;
        }
    }
}

std::string valid_utf8(const std::string &bytes)
{
    std::string out;
    out.reserve(bytes.size());
    append_valid_utf8(out, bytes.data(), bytes.size());
    return out;
}

void append_json_string(std::string &out, const std::string &bytes)
{
    out += '"';
    for (char ch : valid_utf8(bytes)) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

std::string json_string(const std::string &bytes)
{
    std::string out;
    append_json_string(out, bytes);
    return out;
}
