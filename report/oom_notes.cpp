// The shared sentences of oom_notes.h; their words are listed in the man page.
#include "report/oom_notes.h"

#include "base/text.h"
#include "ranking/badness.h"

// Turns OOM settings and cgroup paths into plain English strings and prints nothing, so the caller
// decides where each one goes. The setting notes are bare sentences without a newline, while the
// other functions return whole lines that end in one.
std::vector<std::string> oom_setting_notes(const OomSettings &s, bool machine_wide)
{
    std::vector<std::string> notes;
    if (machine_wide && kills_allocating_task(s))
        notes.push_back(string_printf("vm.oom_kill_allocating_task is %d: a machine-wide OOM "
                                      "kills the task that asked for memory, which no ranking "
                                      "predicts",
                                      s.kill_allocating_task));
    // Value 2 reads "every" because the kernel then panics on a cgroup's OOM too; value 1 reads "a
    // machine-wide". This note can follow the one above when both settings apply.
    if (panics_on_oom(s, machine_wide))
        notes.push_back(string_printf("vm.panic_on_oom is %d: %s OOM panics the machine "
                                      "instead of killing",
                                      s.panic_on_oom,
                                      s.panic_on_oom == 2 ? "every" : "a machine-wide"));
    return notes;
}

std::string group_kill_line(const std::string &path)
{
    // The path goes in unchanged, so it must already be printable.
    return string_printf("memory.oom.group is set in %s: the kernel kills all its processes "
                         "together, but for those at adj -1000\n",
                         path.c_str());
}

std::string close_call_line()
{
    return string_printf("~ close call: badness within %lld pages of the first pickable row's; "
                         "the kernel may pick any of these\n",
                         static_cast<long long>(close_call_pages));
}

std::string domain_line(const std::string &asked, const std::string &domain)
{
    // For asked "/a/b" and domain "/a" this reads "/a/b runs out in /a first (less room left):
    // ranked is /a's subtree".
    return string_printf("%s runs out in %s first (less room left): ranked is %s's subtree\n",
                         asked.c_str(), domain.c_str(), domain.c_str());
}
