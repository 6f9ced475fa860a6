// The Prometheus text exposition format, as node exporter's textfile
// collector reads it: families of samples, each family introduced by its
// HELP and TYPE lines and its samples kept together. Start with
// prom_family and prom_sample; killrank's own families are in
// report/machine_output.h.
#pragma once

#include <string>
#include <vector>

// The metric types the writer emits.
enum class PromType { gauge, counter };

struct PromLabel {
    const char *name;  // a valid label name: [a-zA-Z_][a-zA-Z0-9_]*
    std::string value; // any bytes; escaped by the writer
};

// "# HELP name help\n# TYPE name type\n"; backslashes and newlines of `help`
// are escaped as the format asks.
void prom_family(std::string &out, const char *name, PromType type, const char *help);

// "name{label="value",...} value\n"; no timestamp (the textfile collector
// refuses them). Label values are made valid UTF-8 (U+FFFD for bad bytes)
// and their backslashes, double quotes and newlines escaped.
void prom_sample(std::string &out, const char *name, const std::vector<PromLabel> &labels,
                 double value);

// A label value as it appears between the quotes.
std::string prom_label_value(const std::string &bytes);

// A sample value: integers exactly ("1843200"), others in the shortest form
// that reads back to the same double, "NaN", "+Inf" or "-Inf".
std::string prom_number(double value);

// Whether `name` is a valid metric name ([a-zA-Z_:][a-zA-Z0-9_:]*); usable
// in static_assert over a table of names.
constexpr bool prom_valid_name(const char *name)
{
    if (!name || !*name)
        return false;
    for (const char *p = name; *p; p++) {
        char c = *p;
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        if (!alpha && !(p != name && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}
