// The OOM sysctls; see oom_settings.h. Each file holds one decimal number.
#include "ranking/oom_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Every failure gives the same -1: a file that won't open, an empty one, no leading number, a
// negative value or one above 1000000.
int read_setting(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char buf[32] = {0};
    bool ok = fgets(buf, sizeof buf, f) != nullptr;
    fclose(f);
    if (!ok)
        return -1;
    char *end = nullptr;
    errno = 0;
    long v = strtol(buf, &end, 10);
    // The upper bound keeps the cast to int lossless. Text after the digits is ignored, so "1\n"
    // gives 1.
    if (end == buf || errno == ERANGE || v < 0 || v > 1000000)
        return -1;
    return static_cast<int>(v);
}

} // namespace

OomSettings read_oom_settings(const std::string &sysctl_vm_dir)
{
    OomSettings s;
    s.kill_allocating_task = read_setting(sysctl_vm_dir + "/oom_kill_allocating_task");
    s.panic_on_oom = read_setting(sysctl_vm_dir + "/panic_on_oom");
    return s;
}

// Compared with 0 because the unreadable -1 would pass a plain truth test.
bool kills_allocating_task(const OomSettings &s) { return s.kill_allocating_task > 0; }

bool panics_on_oom(const OomSettings &s, bool machine_wide)
{
    return s.panic_on_oom == 2 || (machine_wide && s.panic_on_oom == 1);
}
