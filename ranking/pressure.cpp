// Memory pressure files; see pressure.h.
#include "ranking/pressure.h"

#include <cstdlib>
#include <cstring>

#include "base/files.h"

namespace {

// "avg10=1.23 avg60=0.50 avg300=0.10 total=12345" after the line's kind.
bool parse_fields(const char *p, PressureLine &line)
{
    // The order matters: the first three keys pair with avgs by index, and the fourth is read as
    // an integer.
    static const char *const keys[] = {"avg10=", "avg60=", "avg300=", "total="};
    double *avgs[] = {&line.avg10, &line.avg60, &line.avg300};
    for (int k = 0; k < 4; k++) {
        while (*p == ' ')
            p++;
        size_t n = strlen(keys[k]);
        // A missing, renamed or reordered key rejects the whole line, while text after the fourth
        // number is not looked at.
        if (strncmp(p, keys[k], n) != 0)
            return false;
        p += n;
        char *end = nullptr;
        if (k < 3) {
            *avgs[k] = strtod(p, &end);
        } else {
            line.total_us = strtoll(p, &end, 10);
        }
        if (end == p)
            return false;
        p = end;
    }
    // Set only after all four fields parsed; the caller copies the line only on true, so a
    // half-filled one never reaches the figures.
    line.present = true;
    return true;
}

} // namespace

bool parse_pressure(const std::string &text, PressureFigures &out)
{
    out = PressureFigures();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos
                                                                        : end - start);
        // A line shorter than five characters just compares unequal, so empty lines and other
        // kinds are passed over.
        if (line.compare(0, 5, "some ") == 0) {
            PressureLine l;
            if (parse_fields(line.c_str() + 5, l))
                out.some = l;
        } else if (line.compare(0, 5, "full ") == 0) {
            PressureLine l;
            if (parse_fields(line.c_str() + 5, l))
                out.full = l;
        }
        // Checked after parsing, so a last line without a newline still counts.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out.any();
}

bool read_pressure(const std::string &path, PressureFigures &out)
{
    // Cleared here too, because a failed read skips parse_pressure and would leave the caller's
    // old figures in place.
    out = PressureFigures();
    std::string text;
    return read_small_file(path, text) && parse_pressure(text, out);
}
