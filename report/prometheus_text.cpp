// The Prometheus text writer; see prometheus_text.h.
#include "report/prometheus_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/utf8_text.h"

// Appends metric families and samples to a string that the caller owns, so one output can be built
// up piece by piece. A family's header must be written before its samples, and nothing here checks
// that order. Each sample passes its label values and its number through the two formatting
// helpers, which hold the escaping and rounding rules.
void prom_family(std::string &out, const char *name, PromType type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    for (const char *p = help; *p; p++) {
        if (*p == '\\')
            out += "\\\\";
        else if (*p == '\n')
            out += "\\n";
        else
            out += *p;
    }
    out += "\n# TYPE ";
    out += name;
    out += type == PromType::counter ? " counter\n" : " gauge\n";
}

std::string prom_label_value(const std::string &bytes)
{
    std::string out;
    // Multi-byte UTF-8 characters contain no ASCII bytes, so escaping byte by byte cannot split
    // one.
    for (char c : valid_utf8(bytes)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string prom_number(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char buf[40];
    // Below 2^53 a double holds every whole number exactly, so "%.0f" prints 1843200 without an
    // exponent or lost digits.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        snprintf(buf, sizeof buf, "%.0f", value);
        return buf;
    }
    // Seventeen significant digits always read back to the same double, so the last try needs no
    // check: 0.1 stops at 15 digits, 0.1 + 0.2 needs all 17.
    for (int digits = 15; digits <= 17; digits++) {
        snprintf(buf, sizeof buf, "%.*g", digits, value);
        if (strtod(buf, nullptr) == value)
            break;
    }
    return buf;
}

void prom_sample(std::string &out, const char *name, const std::vector<PromLabel> &labels,
                 double value)
{
    out += name;
    if (!labels.empty()) {
        out += '{';
        for (size_t i = 0; i < labels.size(); i++) {
            if (i > 0)
                out += ',';
            out += labels[i].name;
            out += "=\"";
            out += prom_label_value(labels[i].value);
            out += '"';
        }
        out += '}';
    }
    out += ' ';
    out += prom_number(value);
    out += '\n';
}
