// A small fake /proc tree in a temporary directory for scan and console tests.
#pragma once

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "tests/x11/xvfb.h"

struct FakeProc {
    std::string root = make_temp_dir();

    // Every ranking needs the machine's totals: a 4 GB machine without swap
    // unless a test writes its own meminfo (or removes it).
    FakeProc() { write(root + "/meminfo", "MemTotal: 4096000 kB\nSwapTotal: 0 kB\n"); }
    ~FakeProc() { remove_tree(root); }

    // A directory under the root; each non-null text becomes that file.
    void add(const std::string &name, const char *comm, const char *score, const char *adj,
             const char *status) const
    {
        std::string dir = root + "/" + name;
        mkdir(dir.c_str(), 0755);
        write(dir + "/comm", comm);
        write(dir + "/oom_score", score);
        write(dir + "/oom_score_adj", adj);
        write(dir + "/status", status);
    }

    static void write(const std::string &path, const char *text)
    {
        if (!text)
            return;
        FILE *f = fopen(path.c_str(), "w");
        if (!f)
            return;
        fputs(text, f);
        fclose(f);
    }
};
