// The common option parser on arbitrary argument vectors (and an arbitrary
// PANELKIT_THEME). Whatever it answers, the record it leaves must hold only
// values the options allow, and the application's arguments must be the
// unconsumed words in their order, with everything from --logic on verbatim.
// The parser sets no process-wide state; the entry's options step, run after
// a successful parse, makes the record's theme and render mode the active ones.
#include <cmath>
#include <cstdlib>

#include "app/apply_options.h"
#include "app/killrank_app.h"
#include "fuzz/fuzz_support.h"
#include "render/render_mode.h"
#include "runtime/options.h"

namespace {

bool is_app_option(const std::string &word)
{
    for (const std::string &name : killrank_declaration().option_names) {
        if (word == name)
            return true;
        if (name.back() == '=' && word.compare(0, name.size(), name) == 0)
            return true;
    }
    return false;
}

bool in_catalogue(const Theme *theme)
{
    for (const Theme &t : theme_catalogue())
        if (&t == theme)
            return true;
    return false;
}

// app_args must be a subsequence of the words after the program name.
bool is_subsequence(const std::vector<std::string> &sub, const std::vector<std::string> &words)
{
    size_t j = 0;
    for (size_t i = 1; i < words.size() && j < sub.size(); i++)
        if (words[i] == sub[j])
            j++;
    return j == sub.size();
}

void check_app_args(const CommonOptions &o, const std::vector<std::string> &words,
                    const std::string &note)
{
    FUZZ_CHECK(is_subsequence(o.app_args, words), note);
    size_t logic = 0;
    while (logic < o.app_args.size() && o.app_args[logic] != "--logic") {
        const std::string &w = o.app_args[logic];
        FUZZ_CHECK(w.compare(0, 2, "--") != 0 || is_app_option(w), note + "\n  kept " + w);
        logic++;
    }
    if (logic == o.app_args.size())
        return;
    size_t tail = o.app_args.size() - logic; // --logic and what follows it, verbatim
    FUZZ_CHECK(tail < words.size(), note);
    for (size_t k = 0; k < tail; k++)
        FUZZ_CHECK(o.app_args[logic + k] == words[words.size() - tail + k], note);
}

void check_record(const CommonOptions &o, const std::string &note)
{
    FUZZ_CHECK(o.theme == nullptr || in_catalogue(o.theme), note);
    FUZZ_CHECK(o.theme == active_theme(), note);
    FUZZ_CHECK((o.width == 0 && o.height == 0) ||
                   (o.width >= 200 && o.width <= 7680 && o.height >= 150 && o.height <= 4320),
               note);
    FUZZ_CHECK(o.interval > 0, note); // also rules out NaN
    FUZZ_CHECK(o.verbosity >= -1 && o.verbosity <= 1, note);
    const std::string &m = o.render_mode_name;
    FUZZ_CHECK(m.empty() || m == "immediate" || m == "dirty" || m == "retained" ||
                   m == "prerender",
               note);
    if (o.prerender || m == "prerender" || m == "retained")
        FUZZ_CHECK(render_mode() == RenderMode::retained, note);
    else if (m == "immediate")
        FUZZ_CHECK(render_mode() == RenderMode::immediate, note);
    else if (m == "dirty")
        FUZZ_CHECK(render_mode() == RenderMode::dirty, note);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words = split_words(data, size);
    // A first word "ENV=..." is not an argument but PANELKIT_THEME.
    if (!words.empty() && words[0].compare(0, 4, "ENV=") == 0) {
        setenv("PANELKIT_THEME", words[0].c_str() + 4, 1);
        words[0] = "killrank";
    } else {
        unsetenv("PANELKIT_THEME");
        words.insert(words.begin(), "killrank");
    }
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);

    set_active_theme(nullptr);
    CommonOptions opts;
    int result;
    {
        QuietScope quiet;
        result = parse_common_options(static_cast<int>(words.size()), argv.data(), killrank_declaration(),
                                      opts);
    }
    std::string note = "argument vector:";
    for (const std::string &w : words)
        note += " [" + w + "]";
    FUZZ_CHECK(result >= 0 && result <= 2, note);
    FUZZ_CHECK(active_theme() == nullptr, note + "\n  the parser set the active theme");
    if (result == 0) {
        apply_common_options(opts);
        check_record(opts, note);
        check_app_args(opts, words, note);
    }
    return 0;
}
