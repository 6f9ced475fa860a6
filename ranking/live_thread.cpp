// Reads a live thread's status for a process whose main thread exited; see
// live_thread.h. Only the Vm lines and State are taken from it.
#include "ranking/live_thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include <cctype>

namespace {

// The figures of one thread's status; false when unreadable or without a
// memory map.
bool read_thread_status(const std::string &path, ProcessMemory &out)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return false;
    ProcessMemory t;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "VmRSS:", 6) == 0)
            t.rss_kb = strtol(line + 6, nullptr, 10);
        else if (strncmp(line, "VmSwap:", 7) == 0)
            t.swap_kb = strtol(line + 7, nullptr, 10);
        else if (strncmp(line, "VmPTE:", 6) == 0)
            t.pte_kb = strtol(line + 6, nullptr, 10);
        else if (strncmp(line, "State:", 6) == 0) {
            const char *c = line + 6;
            while (*c == ' ' || *c == '\t')
                c++;
            t.state = *c >= 'A' && *c <= 'Z' ? *c : '?';
        }
    }
    fclose(f);
    if (t.rss_kb < 0 || t.state == '\0' || t.state == 'Z' || t.state == 'X')
        return false;
    out = t;
    return true;
}

} // namespace

bool main_thread_exited(const ProcessMemory &m)
{
    return m.state == 'Z' && m.threads > 1 && m.rss_kb < 0;
}

bool read_live_thread_memory(const std::string &proc_root, int32_t pid, ProcessMemory &m)
{
    std::string tasks = proc_root + "/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return false;
    ProcessMemory found;
    bool ok = false;
    while (struct dirent *d = readdir(dir)) {
        if (!isdigit(static_cast<unsigned char>(d->d_name[0])) ||
            atoi(d->d_name) == pid) // the exited main thread itself
            continue;
        if (read_thread_status(tasks + "/" + d->d_name + "/status", found)) {
            ok = true;
            break;
        }
    }
    closedir(dir);
    if (!ok)
        return false;
    m.rss_kb = found.rss_kb;
    m.swap_kb = found.swap_kb;
    m.pte_kb = found.pte_kb;
    m.state = found.state;
    return true;
}
