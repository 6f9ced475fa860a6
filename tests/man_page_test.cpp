// The manual page as man and groff read it: no warning from either, and no
// words that a font macro ran together in the rendered text (a closing
// parenthesis glued to the next word, as ".BR NAME ). Next words" does).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

std::string page_path()
{
    const char *dir = getenv("KILLRANK_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/man/killrank.1";
}

// Standard output and error of a shell command; false when it could not run
// or ended with another status than 0.
bool run_command(const std::string &command, std::string &output)
{
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    return pclose(pipe) == 0;
}

bool have(const char *program)
{
    std::string ignored;
    return run_command(std::string("command -v ") + program, ignored);
}

TEST(ManPage, ManAndGroffFindNothingToWarnAbout)
{
    if (!have("man") || !have("groff"))
        GTEST_SKIP() << "man-db or groff is not installed";
    const std::string page = page_path();
    const struct {
        const char *what;
        std::string command;
    } checks[] = {
        {"man --warnings", "MANWIDTH=80 man --warnings -l '" + page + "' >/dev/null"},
        {"groff -ww -z", "groff -ww -z -man '" + page + "'"},
    };
    for (const auto &c : checks) {
        std::string output;
        EXPECT_TRUE(run_command(c.command, output)) << c.what << ": " << output;
        EXPECT_EQ(output, "") << c.what;
    }
}

TEST(ManPage, NoWordsRunTogetherAfterAFontMacro)
{
    if (!have("man"))
        GTEST_SKIP() << "man-db is not installed";
    // One very long line per paragraph: no hyphenation splits a word.
    std::string text;
    ASSERT_TRUE(run_command("MANWIDTH=2000 MAN_KEEP_FORMATTING= man -l '" + page_path() +
                                "' | col -b",
                            text));
    ASSERT_NE(text.find("FILES"), std::string::npos) << text.substr(0, 200);
    std::smatch m;
    std::regex glued("[^ \n]*\\)[.,;:]*[A-Za-z][^ \n]*");
    EXPECT_FALSE(std::regex_search(text, m, glued)) << "run together: " << m.str();
    // groff puts two spaces after a sentence's end.
    std::string words = std::regex_replace(text, std::regex(" +"), " ");
    EXPECT_NE(words.find("(see SIGNALS). Missing directories leading to a log"),
              std::string::npos);
}

} // namespace
