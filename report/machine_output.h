// The machine-readable forms of a ranking: one JSON object for scripts
// (--json) and the Prometheus text format for node exporter's textfile
// collector (--prometheus FILE). Start with OutputContext, then json_ranking,
// json_cgroups and prometheus_metrics; the words that ask for them are in
// report/console_output.h. Every key and metric is listed in the man page.
// No X header may be included anywhere under report/.
#pragma once

#include <string>
#include <vector>

#include "report/history.h"
#include "report/prometheus_text.h"
#include "ranking/ranked_scan.h"

// What the outputs say besides the ranking itself.
struct OutputContext {
    std::string kernel_release; // uname's release
    double scan_seconds = 0;    // wall time of the scans behind this output
    bool cgroup_ranking = false; // the ranking is one cgroup's OOM (--cgroup): scan.cgroup is it
    int64_t oom_kills_total = -1; // /proc/vmstat oom_kill; -1 unread (no sample)
    std::vector<LastOomKill> last_kills; // newest kill per domain in the kernel log
};

// One object: the scan's figures, the memory totals and the top processes in
// rank order with every figure behind their scores; with a cgroup ranking
// also that cgroup. Ends in a newline.
std::string json_ranking(const RankedScan &scan, const OutputContext &ctx);

// One object: the scan's figures and the limited memory cgroups, least room
// left first, each with the process that dies first there. Ends in a newline.
std::string json_cgroups(const RankedScan &scan, const std::vector<CgroupRanking> &cgroups,
                         const OutputContext &ctx);

// killrank's metric families, in the order they are written.
enum class Metric {
    process_oom_score,
    process_oom_score_adj,
    process_badness_ratio,
    process_resident_memory_bytes,
    process_predicted_oom_score,
    process_rank,
    cgroup_memory_usage_bytes,
    cgroup_memory_limit_bytes,
    cgroup_memory_usage_ratio,
    cgroup_oom_kills_total,
    cgroup_memory_failcnt_total,
    cgroup_under_oom,
    oom_group_kill,
    scan_processes,
    scan_unreadable_processes,
    scan_vanished_processes,
    scan_duration_seconds,
    oom_kill_allocating_task,
    panic_on_oom,
    oom_kills_total,
    last_oom_kill_timestamp_seconds,
    count
};

struct MetricFamily {
    Metric metric;
    const char *name;
    PromType type;
    const char *help;
};

const MetricFamily &metric_family(Metric m);

// The text exposition format: the top processes of `scan` labelled pid, comm
// and cgroup; one sample per family for each limited cgroup of `cgroups`
// (label cgroup); the cgroup the kernel kills whole with the first pickable
// row; the scan's process and unreadable counts and duration; the OOM
// sysctls; the machine's OOM kill count and the newest kill of each domain
// (labels domain and kind) when they could be read.
// Label cardinality is bounded by the rows asked for and the limited cgroups.
std::string prometheus_metrics(const RankedScan &scan, const std::vector<CgroupRanking> &cgroups,
                               const OutputContext &ctx);

// --history --json: one object with the log's source and earliest time, the
// machine-wide kill count, the partial reports skipped and up to `top` kills,
// newest first, each with every field and the replay of its task dump.
// With `wide` each kill adds "user" (its uid's name), "cmdline" (null: the
// process is gone), "unit" and "container" (of task_memcg). Ends in a newline.
std::string json_history(const HistoryView &view, int top, bool wide = false);
