// Process counts for the console sample log; see process_counts.h.
#include "ranking/process_counts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "base/text.h"

namespace {

void count_status(const char *path, ProcessCounts &c)
{
    char io[4096];
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    setvbuf(f, io, _IOFBF, sizeof io);
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "State:", 6) == 0) {
            const char *s = line + 6;
            while (*s == ' ' || *s == '\t')
                s++;
            if (*s == 'R')
                c.running++;
            else if (*s == 'S' || *s == 'D' || *s == 'I')
                c.sleeping++;
            else if (*s == 'Z')
                c.zombie++;
        } else if (strncmp(line, "Threads:", 8) == 0) {
            long n = strtol(line + 8, nullptr, 10);
            if (n > 0)
                c.threads += n;
        }
    }
    fclose(f);
}

} // namespace

bool count_processes(ProcessCounts &out, const std::string &proc_root)
{
    out = ProcessCounts();
    DIR *dir = opendir(proc_root.c_str());
    if (!dir)
        return false;
    char path[512];
    while (struct dirent *d = readdir(dir)) {
        if (!isdigit(static_cast<unsigned char>(d->d_name[0])))
            continue;
        out.total++;
        snprintf(path, sizeof path, "%s/%s/status", proc_root.c_str(), d->d_name);
        count_status(path, out);
    }
    closedir(dir);
    return true;
}

std::string count_fields(const ProcessCounts &c)
{
    return string_printf("%ld,%ld,%ld,%ld,%ld", c.total, c.running, c.sleeping, c.zombie,
                         c.threads);
}
