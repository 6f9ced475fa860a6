// The fixed example: four processes, one per risk level, built by hand and
// passed through report_ranking like a live scan. Their scores are classic
// 0..1000 values, so the labels never depend on the running kernel.
#include "report/example.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

struct ExampleRow {
    int32_t pid;
    const char *comm;
    int32_t oom_score;
    int32_t oom_score_adj;
    long rss_kb;
};

const std::array<ExampleRow, 4> example_rows = {{
    {4211, "postgres", 640, 0, 1843200},
    {4212, "redis-server", 260, 0, 524288},
    {4213, "nginx", 75, -100, 65536},
    {4214, "sshd", 12, -1000, 8192},
}};

} // namespace

ConsoleRun example_ranking()
{
    ConsoleRun run;
    std::vector<ProcessEntry> entries;
    for (const ExampleRow &row : example_rows) {
        ProcessEntry e;
        memset(&e, 0, sizeof e);
        e.pid = row.pid;
        e.oom_score = row.oom_score;
        e.oom_score_adj = row.oom_score_adj;
        e.rss_kb = row.rss_kb;
        snprintf(e.comm, sizeof e.comm, "%s", row.comm);
        entries.push_back(e);
    }
    report_ranking(run, entries, 10, false, false);
    run.out += "example OOM ranking, postgres first to die\n";
    return run;
}
