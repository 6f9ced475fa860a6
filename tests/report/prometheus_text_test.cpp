// The exposition-format writer: HELP and TYPE lines, label escaping of any
// bytes, and sample values as Prometheus reads them back.
#include <cmath>
#include <gtest/gtest.h>

#include "report/prometheus_text.h"

// All calls append to one string, so the single comparison at the end also pins line order and
// newlines.
TEST(PromText, FamilyAndSamplesInTheTextFormat)
{
    std::string out;
    prom_family(out, "killrank_x_bytes", PromType::gauge, "Bytes of x; a\\b\nc.");
    // Labels keep the order given, and the value, 1843200 x 1024 = 1887436800, must print without
    // an exponent.
    prom_sample(out, "killrank_x_bytes", {{"pid", "42"}, {"comm", "a\"b\\c\nd"}}, 1843200.0 * 1024);
    // With no labels the braces are left out altogether.
    prom_sample(out, "killrank_x_bytes", {}, 0.25);
    prom_family(out, "killrank_kills_total", PromType::counter, "Kills.");
    EXPECT_EQ(out, "# HELP killrank_x_bytes Bytes of x; a\\\\b\\nc.\n"
                   "# TYPE killrank_x_bytes gauge\n"
                   "killrank_x_bytes{pid=\"42\",comm=\"a\\\"b\\\\c\\nd\"} 1887436800\n"
                   "killrank_x_bytes 0.25\n"
                   "# HELP killrank_kills_total Kills.\n"
                   "# TYPE killrank_kills_total counter\n");
}

TEST(PromText, LabelValuesAreValidUtf8WithTheirSpecialsEscaped)
{
    // The euro sign's three bytes pass whole, while \xFF and the cut-off lead byte \xC3 each
    // become their own U+FFFD (EF BF BD).
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"systemd-journal", "systemd-journal"},
        {"tab\there", "tab\there"}, // allowed as it is
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"bad\xFF\xC3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"q\"\\\n", "q\\\"\\\\\\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(prom_label_value(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(PromText, NumbersReadBackExactly)
{
    // Digits are as few as read back exactly: 0.1 stays short, but 0.1 + 0.2 needs 17 to differ
    // from 0.3.
    struct Case {
        double in;
        std::string out;
    } cases[] = {
        {0, "0"},
        {-1000, "-1000"},
        {4294967296.0 * 1024, "4398046511104"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {0.012345, "0.012345"},
        {1e300, "1e+300"}, {0.1 + 0.2, "0.30000000000000004"},
        {NAN, "NaN"},
        {INFINITY, "+Inf"},
        {-INFINITY, "-Inf"},
    };
    // Comparing text lets NaN be checked, though NaN never equals itself.
    for (const Case &c : cases)
        EXPECT_EQ(prom_number(c.in), c.out) << c.in;
}

// These run at compile time, so prom_valid_name must stay constexpr.
static_assert(prom_valid_name("killrank_scan_duration_seconds"), "plain name");
static_assert(prom_valid_name("a:b_1"), "colons and digits");
// A digit is refused only in first place: "a:b_1" passes above.
static_assert(!prom_valid_name("1abc") && !prom_valid_name("") && !prom_valid_name("a-b"),
              "bad names");
