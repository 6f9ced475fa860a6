// The program's entry on arbitrary argument vectors: the common options,
// then the logic commands or the console tool, over a fixed fake /proc and
// with no display, so the window is never opened. File names are confined to
// a private directory. The entry must always come back with status 0 or 2
// (1 needs a failing display or /proc, neither of which exists here), and
// whatever it printed must be whole lines.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#define main killrank_main
#include "app/main.cpp"
#undef main

#include "fuzz/fuzz_support.h"
#include "report/console_log.h"

namespace {

std::string work_dir, output_path;

// Runs the entry with standard output and error sent to one file.
int run_entry(std::vector<std::string> &words, std::string &output)
{
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int rc;
    {
        QuietScope quiet;
        int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        rc = killrank_main(static_cast<int>(words.size()), argv.data());
    }
    read_file(output_path, output);
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unsetenv("DISPLAY");
    unsetenv("PANELKIT_THEME");
    set_console_proc_root(fake_proc_root());
    work_dir = fuzz_temp_dir("dispatch");
    output_path = fuzz_temp_dir("dispatch-out") + "/output";
    if (chdir(work_dir.c_str()) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words = split_words(data, size);
    // --watch samples until a stop signal, by design: no single input may
    // run that long here (its runs are tested end to end).
    for (const std::string &w : words)
        if (w.compare(0, 7, "--watch") == 0)
            return 0;
    confine_paths(words);
    words.insert(words.begin(), "killrank");
    common_options() = CommonOptions();
    set_active_theme(nullptr);
    std::string note = "argument vector:";
    for (const std::string &w : words)
        note += " [" + w + "]";

    std::string output;
    int rc = run_entry(words, output);
    FUZZ_CHECK(rc == 0 || rc == 2, note + "\n  status " + std::to_string(rc));
    FUZZ_CHECK(output.empty() || output.back() == '\n', note + "\n  output " + output);
    console_log_shutdown();
    empty_dir(work_dir);
    return 0;
}
