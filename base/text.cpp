// string_printf and the clamped atoi; see text.h.
#include "base/text.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>

// Stateless helpers that format, parse, compare and mask text; results are new values and the
// inputs stay unchanged.
std::string string_printf(const char *fmt, ...)
{
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // When output was cut, n exceeds what buf holds, so only its sign is used.
    if (n < 0)
        return std::string();
    return std::string(buf);
}

int atoi_clamped(const std::string &text, bool *overflowed)
{
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0; // magnitude, saturated just past the int range
    bool over = false;
    for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); i++) {
        value = value * 10 + (text[i] - '0');
        // Clamping in each round keeps the next multiplication within long long however many
        // digits follow.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
            over = true;
        }
    }
    if (negative)
        value = -value;
    // 2147483648 passes the loop unclamped and is caught here; -2147483648 is INT_MIN, so it fits
    // and over stays false.
    if (value > INT_MAX) {
        value = INT_MAX;
        over = true;
    }
    if (overflowed)
        *overflowed = over;
    return static_cast<int>(value);
}

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string printable_text(const std::string &s)
{
    std::string out(s);
    // Works byte by byte, so a two-byte UTF-8 character becomes two question marks and the length
    // is kept.
    for (char &c : out)
        if (!is_printable_ascii(static_cast<unsigned char>(c)))
            c = '?';
    return out;
}
