// The kernel as the judge of killrank's prediction, on cgroup v2 in the VM:
// one table of cases, each a scenario the guest driver (oom_driver.cpp)
// plays: processes of chosen sizes and adjustments in cgroups, killrank
// --json asked beforehand, memory pushed over the edge, the kernel's victim
// read from its log and waitpid. Start with `cases` below, then judge().
//
// A case passes when the victim is killrank's first pickable row, or killrank
// said beforehand why it cannot be (vm.oom_kill_allocating_task in a
// machine-wide OOM, or a close call that includes the victim); a panic case
// when killrank said the machine panics; a group kill when killrank named the
// cgroup killed whole; an emptied cgroup when killrank still lists its kill
// count. Every process's predicted oom_score must be the kernel's within 1.
// A case whose mend a binary lacks (its JSON key is absent) is recorded as
// pending instead of failing; the summary line gives the counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/ranking/json_fields.h"
#include "tests/vm/text_pieces.h"
#include "tests/vm/vm_rig.h"
#include "tests/x11/xvfb.h"

namespace {

enum class Verdict {
    kill,       // the victim is the prediction's first pickable row
    group_kill, // and the cgroup `group` is killed whole, as killrank said
    panic,      // the machine panics, as killrank said
    counted,    // after the kill, --cgroups and --prometheus still list `group`
                // with its kill, and the machine-wide count is the kernel's
    close_call, // the victim and the first pickable row are marked close calls
};

struct OomCase {
    const char *name;
    const char *boot;     // the guest it runs in (see boots)
    const char *steps;    // oom_driver steps, ';' between them
    const char *predict;  // the ask that predicts: plain, cgroup, ns (cgroups for `counted`)
    Verdict verdict;
    const char *victim;   // the process the kernel kills: what the scenario is made for
                          // ("a|b": either, where reclaim may reorder equals)
    const char *group;    // group_kill, counted: the cgroup
    const char *mend;     // the JSON key of the binary with the mend this case needs; "" none
};

// Sizes in MiB. The pusher is at adj -1000 unless the case is about it, so
// only the case's own processes can be picked; each pusher is sized so the
// room left after one kill takes the rest of its push. The machine-wide
// total is about 122,000 pages without swap and 155,000 with zram's 128 MiB.
// `mend` keys: the mends come as one; where a mend has no key of its
// own the presence of oom_kill_allocating_task marks it.
const OomCase cases[] = {
    // The cgroup's total makes the big process the victim; machine-wide the
    // small one's +100 would be worth 490 MiB.
    {"memcg-adjustment", "memcg",
     "cgroup /m1 max=64; hog big /m1 30 0 plain; hog small /m1 4 100 plain; ask plain; "
     "ask cgroup /m1; push pusher /m1 40 -1000",
     "cgroup", Verdict::kill, "big", "", ""},
    // Equal badness: the kernel takes the last of its walk, cgroup.procs
    // order on v2. `older` has the lower pid but joins after `newer`.
    {"memcg-tie-join-order", "memcg",
     "cgroup /m2 max=64; fork older; fork newer; hog newer /m2 16 0 plain; "
     "hog older /m2 16 0 plain; ask plain; ask cgroup /m2; push pusher /m2 48 -1000",
     "cgroup", Verdict::kill, "older", "", "oom_kill_allocating_task"},
    {"memcg-exited-main-thread", "memcg",
     "cgroup /m3 max=64; hog threads /m3 30 0 exited-main; hog small /m3 10 0 plain; "
     "ask plain; ask cgroup /m3; push pusher /m3 40 -1000",
     "cgroup", Verdict::kill, "threads", "", "oom_kill_allocating_task"},
    // The child between vfork and exec is skipped; its parent dies.
    {"memcg-vfork-child", "memcg",
     "cgroup /m4 max=64; hog parent /m4 30 0 vfork; hog small /m4 10 0 plain; ask plain; "
     "ask cgroup /m4; push pusher /m4 40 -1000",
     "cgroup", Verdict::kill, "parent", "", "oom_kill_allocating_task"},
    // vm.oom_kill_allocating_task does not apply to a cgroup's OOM.
    {"memcg-allocating-task-set", "memcg",
     "sysctl oom_kill_allocating_task 1; cgroup /m5 max=64; hog big /m5 30 0 plain; "
     "hog small /m5 10 0 plain; ask plain; ask cgroup /m5; push pusher /m5 40 0",
     "cgroup", Verdict::kill, "big", "", ""},
    // vm.panic_on_oom 1 panics on machine-wide OOMs only.
    {"memcg-panic-on-oom-1", "memcg",
     "sysctl panic_on_oom 1; cgroup /m6 max=64; hog big /m6 30 0 plain; "
     "hog small /m6 10 0 plain; ask plain; ask cgroup /m6; push pusher /m6 40 -1000",
     "cgroup", Verdict::kill, "big", "", ""},
    // memory.oom.group: all but the -1000 member die with the victim.
    {"memcg-oom-group", "memcg",
     "cgroup /m7 max=64 group=1; hog big /m7 24 0 plain; hog small /m7 8 0 plain; "
     "hog keep /m7 4 -1000 plain; ask plain; ask cgroup /m7; push pusher /m7 40 -1000",
     "cgroup", Verdict::group_kill, "big", "/m7", ""},
    // The parent has less room than the child: the OOM is the parent's, over
    // its whole subtree, and the victim is in the sibling.
    {"memcg-nested-limit", "memcg",
     "cgroup /m8 max=48; cgroup /m8/c max=200; cgroup /m8/d; hog near /m8/c 12 0 plain; "
     "hog far /m8/d 20 0 plain; ask plain; ask cgroup /m8/c; push pusher /m8/c 30 -1000",
     "cgroup", Verdict::kill, "far", "", "requested_cgroup"},
    // killrank in a container: its own cgroup namespace, the host's pids.
    {"memcg-cgroup-namespace", "memcg",
     "cgroup /m9 max=48; cgroup /m9x; hog inside /m9 16 0 plain; hog mate /m9 8 0 plain; "
     "hog outside /m9x 60 0 plain; ask plain; ask ns /m9; push pusher /m9 32 -1000",
     "ns", Verdict::kill, "inside", "", "oom_kill_allocating_task"},
    // A one-process unit killed at its limit: the cgroup is empty after.
    {"memcg-emptied-kill-count", "memcg",
     "cgroup /m10 max=32; ask plain; push lone /m10 48 0; ask cgroups; ask prometheus",
     "cgroups", Verdict::counted, "lone", "/m10", "oom_kill_allocating_task"},

    // With swap the cgroup's total is memory.max + memory.swap.max: 80 MiB,
    // where +400 outweighs 20 MiB (with 48 MiB alone it would not).
    {"memcg-swap-total", "swap",
     "cgroup /s1 max=48 swap=32; hog big /s1 28 0 plain; hog small /s1 8 400 plain; "
     "ask plain; ask cgroup /s1; push pusher /s1 48 -1000",
     "cgroup", Verdict::kill, "small", "", ""},
    // 16 pages apart (adj +1 of 64 MiB) while reclaim swaps both out.
    {"memcg-swap-close-call", "swap",
     "cgroup /s2 max=40 swap=24; hog a /s2 20 0 plain; hog b /s2 20 1 plain; "
     "ask plain; ask cgroup /s2; push pusher /s2 40 -1000",
     "cgroup", Verdict::close_call, "b", "", "close_call"},
    // The causes above again while reclaim swaps the cgroup's pages out.
    // Equals do not stay equal then (reclaim takes a few pages more of one),
    // so either twin may die: a close call, which killrank must have marked.
    {"memcg-swap-tie-join-order", "swap",
     "cgroup /s3 max=40 swap=24; fork older; fork newer; hog newer /s3 16 0 plain; "
     "hog older /s3 16 0 plain; ask plain; ask cgroup /s3; push pusher /s3 40 -1000",
     "cgroup", Verdict::close_call, "older|newer", "", "close_call"},
    {"memcg-swap-exited-main-thread", "swap",
     "cgroup /s4 max=40 swap=24; hog threads /s4 24 0 exited-main; hog small /s4 8 0 plain; "
     "ask plain; ask cgroup /s4; push pusher /s4 40 -1000",
     "cgroup", Verdict::kill, "threads", "", "oom_kill_allocating_task"},
    {"memcg-swap-vfork-child", "swap",
     "cgroup /s5 max=40 swap=24; hog parent /s5 24 0 vfork; hog small /s5 8 0 plain; "
     "ask plain; ask cgroup /s5; push pusher /s5 40 -1000",
     "cgroup", Verdict::kill, "parent", "", "oom_kill_allocating_task"},
    {"global-swap-oom-group", "swap",
     "cgroup /w2 group=1; cgroup /w2x; hog big /w2 150 0 plain; hog mate /w2 30 0 plain; "
     "hog keep /w2 10 -1000 plain; hog outside /w2x 100 0 plain; ask plain; "
     "push pusher /w2x 500 -1000",
     "plain", Verdict::group_kill, "big", "/w2", "oom_group_kill"},
    // Machine-wide with swap: +210 is worth 32,500 pages of RAM + swap,
    // 25,600 of RAM alone; the small one dies only by the first.
    {"global-swap-total", "swap",
     "cgroup /w1; hog big /w1 150 0 plain; hog small /w1 40 210 plain; ask plain; "
     "push pusher /w1 500 -1000",
     "plain", Verdict::kill, "small", "", ""},

    {"global-adjustment", "global",
     "cgroup /g1; hog big /g1 150 0 plain; hog small /g1 60 300 plain; "
     "hog shielded /g1 120 -1000 plain; ask plain; push pusher /g1 300 -1000",
     "plain", Verdict::kill, "small", "", ""},
    // Machine-wide the walk is the task list: the newest of equals dies.
    {"global-tie-newest", "global",
     "cgroup /g2; hog older /g2 100 0 plain; hog newer /g2 100 0 plain; ask plain; "
     "push pusher /g2 300 -1000",
     "plain", Verdict::kill, "newer", "", ""},
    {"global-exited-main-thread", "global",
     "cgroup /g3; hog threads /g3 150 0 exited-main; hog small /g3 60 0 plain; ask plain; "
     "push pusher /g3 300 -1000",
     "plain", Verdict::kill, "threads", "", "oom_kill_allocating_task"},
    {"global-vfork-child", "global",
     "cgroup /g4; hog parent /g4 150 0 vfork; hog small /g4 60 0 plain; ask plain; "
     "push pusher /g4 300 -1000",
     "plain", Verdict::kill, "parent", "", "oom_kill_allocating_task"},
    // oom.group machine-wide: the victim's highest ancestor with it set goes.
    {"global-oom-group", "global",
     "cgroup /g5 group=1; cgroup /g5/a group=1; cgroup /g5/b; cgroup /g5x; "
     "hog big /g5/a 150 0 plain; hog mate /g5/b 30 0 plain; hog keep /g5/b 10 -1000 plain; "
     "hog outside /g5x 100 0 plain; ask plain; push pusher /g5x 300 -1000",
     "plain", Verdict::group_kill, "big", "/g5", "oom_group_kill"},
    // The allocating task dies, whatever the ranking: killrank must say so.
    {"global-allocating-task", "global",
     "sysctl oom_kill_allocating_task 1; cgroup /g6; hog big /g6 150 0 plain; "
     "hog small /g6 60 0 plain; ask plain; push pusher /g6 300 0",
     "plain", Verdict::kill, "pusher", "", "oom_kill_allocating_task"},

    {"global-panic-on-oom-1", "panic-global",
     "sysctl panic_on_oom 1; cgroup /p1; hog big /p1 150 0 plain; ask plain; "
     "push pusher /p1 400 -1000",
     "plain", Verdict::panic, "", "", "panic_on_oom"},
    {"memcg-panic-on-oom-2", "panic-memcg",
     "sysctl panic_on_oom 2; cgroup /p2 max=48; hog big /p2 20 0 plain; ask plain; ask cgroup /p2; "
     "push pusher /p2 40 -1000",
     "cgroup", Verdict::panic, "", "", "panic_on_oom"},
};

struct Boot {
    const char *name;
    int zram_mib;
};
const Boot boots[] = {{"memcg", 0}, {"swap", 128}, {"global", 0}, {"panic-global", 0},
                      {"panic-memcg", 0}};

bool machine_wide(const OomCase &c) { return std::string(c.predict) == "plain"; }

// What the driver printed for one case.
struct CaseLog {
    bool done = false;
    std::vector<std::string> errors, kmsg;
    std::map<std::string, long> pids;                      // name -> pid
    std::map<long, std::string> names;                     // pid -> name
    std::map<long, long> thread_of;                        // tid -> pid, other threads
    std::map<std::string, std::string> asks;               // kind -> JSON (the last)
    std::map<std::string, long> askers;                    // kind -> killrank's own pid
    std::map<std::string, std::map<long, long>> scores;    // ask kind -> pid -> oom_score
    std::vector<std::pair<long, int>> killed;              // pid, signal
    bool no_oom = false;
    std::vector<std::string> prom; // samples about OOM kills
    std::string vmstat_oom_kill;
};

std::map<std::string, CaseLog> parse_driver(const VmRun &run)
{
    std::map<std::string, CaseLog> logs;
    CaseLog *at = nullptr;
    std::string last_ask;
    for (const std::string &line : vm_lines(run, "kr-")) {
        size_t sp = line.find(' ');
        std::string key = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (key == "case") {
            at = &logs[rest];
            continue;
        }
        if (!at)
            continue;
        if (key == "done") {
            at->done = true;
        } else if (key == "error") {
            at->errors.push_back(rest);
        } else if (key == "kmsg") {
            at->kmsg.push_back(rest);
        } else if (key == "asker") {
            size_t sp2 = rest.find(' ');
            if (sp2 != std::string::npos)
                at->askers[rest.substr(0, sp2)] = atol(rest.c_str() + sp2 + 1);
        } else if (key == "prom") {
            at->prom.push_back(rest);
        } else if (key == "vmstat") {
            at->vmstat_oom_kill = rest;
        } else if (key == "nooom") {
            at->no_oom = true;
        } else if (key == "pid" || key == "thread" || key == "killed" || key == "score") {
            std::vector<std::string> w = text_pieces(rest, ' ');
            if (key == "thread" && w.size() == 3) {
                at->thread_of[atol(w[2].c_str())] = atol(w[1].c_str());
            } else if (key == "pid" && w.size() == 2) {
                at->pids[w[0]] = atol(w[1].c_str());
                at->names[atol(w[1].c_str())] = w[0];
            } else if (key == "killed" && w.size() == 3) {
                at->killed.push_back({atol(w[1].c_str()), atoi(w[2].c_str())});
            } else if (key == "score" && w.size() == 3 && !w[2].empty()) {
                at->scores[last_ask][atol(w[1].c_str())] = atol(w[2].c_str());
            }
        } else if (key == "ask") {
            size_t sp2 = rest.find(' ');
            last_ask = rest.substr(0, sp2);
            at->asks[last_ask] = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
        }
    }
    return logs;
}

std::string script_of(const char *boot)
{
    std::string script;
    for (const OomCase &c : cases) {
        if (std::string(c.boot) != boot)
            continue;
        script += std::string("case ") + c.name + "\n";
        for (std::string s : text_pieces(c.steps, ';')) {
            s.erase(0, s.find_first_not_of(' '));
            script += s + "\n";
        }
        script += "end\n";
    }
    return script;
}

// The pid of the kernel's victim: the first "Killed process N" of the log.
long kernel_victim(const CaseLog &log, std::string &constraint)
{
    for (const std::string &line : log.kmsg) {
        size_t at = line.find("constraint=");
        if (at != std::string::npos && constraint.empty())
            constraint = line.substr(at + 11, line.find(',', at) - at - 11);
    }
    for (const std::string &line : log.kmsg) {
        size_t at = line.find("Killed process ");
        if (at == std::string::npos)
            continue;
        long tid = atol(line.c_str() + at + 15);
        auto thread = log.thread_of.find(tid);
        return thread == log.thread_of.end() ? tid : thread->second;
    }
    return -1;
}

std::string unquote(const std::string &json_text)
{
    if (json_text.size() >= 2 && json_text.front() == '"')
        return json_text.substr(1, json_text.size() - 2);
    return json_text;
}

struct Outcome {
    bool hit = false, excused = false, pending = false;
    std::string scenario_problem; // the case did not play as made: it proves nothing
    std::string miss;             // what killrank got wrong
};

// Row index of `pid` in flattened JSON, -1 when absent.
int row_of(std::map<std::string, std::string> &f, long pid)
{
    for (int i = 0; f.count("p" + std::to_string(i) + ".pid"); i++)
        if (atol(f["p" + std::to_string(i) + ".pid"].c_str()) == pid)
            return i;
    return -1;
}

// Every row's prediction against the kernel's score: killrank's own read
// and the driver's right after it.
std::string score_problems(std::map<std::string, std::string> &f, const CaseLog &log,
                           const std::string &kind)
{
    std::string problems;
    for (int i = 0; f.count("p" + std::to_string(i) + ".pid"); i++) {
        std::string p = "p" + std::to_string(i) + ".";
        long pid = atol(f[p + "pid"].c_str());
        long predicted = atol(f[p + "predicted_oom_score"].c_str());
        long reported = atol(f[p + "oom_score"].c_str());
        if (std::labs(predicted - reported) > 1)
            problems += "pid " + std::to_string(pid) + " " + f[p + "comm"] + ": predicted " +
                        std::to_string(predicted) + ", kernel " + std::to_string(reported) + "; ";
    }
    auto scores = log.scores.find(kind);
    if (scores == log.scores.end())
        return problems;
    for (auto [pid, kernel] : scores->second) {
        int row = row_of(f, pid);
        std::string name = log.names.count(pid) ? log.names.at(pid) : "?";
        if (row < 0) {
            problems += name + " (pid " + std::to_string(pid) + ") not ranked; ";
            continue;
        }
        long predicted = atol(f["p" + std::to_string(row) + ".predicted_oom_score"].c_str());
        if (std::labs(predicted - kernel) > 1)
            problems += name + ": predicted " + std::to_string(predicted) + ", kernel read " +
                        std::to_string(kernel) + "; ";
    }
    return problems;
}

Outcome judge(const OomCase &c, const CaseLog &log, const VmRun &run)
{
    Outcome o;
    for (const std::string &e : log.errors)
        o.scenario_problem += "driver: " + e + "; ";
    auto ask = log.asks.find(c.predict);
    if (ask == log.asks.end()) {
        o.scenario_problem += std::string("no ") + c.predict + " prediction; ";
        return o;
    }
    std::string problem;
    std::map<std::string, std::string> f = json_fields(ask->second, problem);
    if (!problem.empty()) {
        o.scenario_problem += "unreadable JSON: " + problem;
        return o;
    }
    std::string mend = c.mend;
    o.pending = !mend.empty() && !f.count(mend) && !f.count("p0." + mend);

    // The kernel's side first: the case must have played as made.
    if (c.verdict == Verdict::panic) {
        if (!run.panicked)
            o.scenario_problem += "no panic; ";
        std::string setting = c.steps;
        std::string want = setting.substr(setting.find("panic_on_oom ") + 13, 1);
        o.hit = f["panic_on_oom"] == want;
        if (!o.hit)
            o.miss = "panic_on_oom said " + f["panic_on_oom"] + ", the kernel's is " + want;
        return o;
    }
    if (!log.done)
        o.scenario_problem += run.panicked ? "the guest panicked; " : "the case never ended; ";
    if (run.exit_code != 0)
        o.scenario_problem += "the driver exited " + std::to_string(run.exit_code) + "; ";
    if (log.no_oom)
        o.scenario_problem += "the push caused no OOM; ";
    std::string constraint;
    long victim = kernel_victim(log, constraint);
    std::string want_constraint = machine_wide(c) ? "CONSTRAINT_NONE" : "CONSTRAINT_MEMCG";
    if (c.verdict == Verdict::counted)
        want_constraint = "CONSTRAINT_MEMCG";
    if (constraint != want_constraint)
        o.scenario_problem += "constraint " + constraint + ", made for " + want_constraint + "; ";
    std::string made_for = std::string("|") + c.victim + "|";
    auto named = log.names.find(victim);
    if (named == log.names.end() || made_for.find("|" + named->second + "|") == std::string::npos)
        o.scenario_problem += "the kernel killed pid " + std::to_string(victim) + " (" +
                              (log.names.count(victim) ? log.names.at(victim) : "not the case's") +
                              "), the case is made for " + c.victim + "; ";
    bool reaped = std::any_of(log.killed.begin(), log.killed.end(),
                              [&](auto k) { return k.first == victim && k.second == 9; });
    if (!reaped)
        o.scenario_problem += "the victim did not end by SIGKILL; ";

    if (c.verdict == Verdict::counted) {
        for (int i = 0; f.count("c" + std::to_string(i) + ".path"); i++) {
            std::string row = "c" + std::to_string(i) + ".";
            if (unquote(f[row + "path"]) == c.group && atol(f[row + "oom_kills"].c_str()) >= 1)
                o.hit = true;
        }
        if (!o.hit)
            o.miss = std::string("--cgroups lost ") + c.group + " and its kill; ";
        // The same in the Prometheus file, and the machine's count exactly.
        std::string series = std::string("killrank_cgroup_oom_kills_total{cgroup=\"") + c.group + "\"}";
        bool exported = false;
        std::string total;
        for (const std::string &line : log.prom) {
            size_t sp = line.rfind(' ');
            if (line.compare(0, series.size() + 1, series + " ") == 0)
                exported = atof(line.c_str() + sp + 1) >= 1;
            if (line.compare(0, 25, "killrank_oom_kills_total ") == 0)
                total = line.substr(sp + 1);
        }
        if (!exported) {
            o.hit = false;
            o.miss += "no " + series + " of 1 or more; ";
        }
        if (total.empty() || total != log.vmstat_oom_kill) {
            o.hit = false;
            o.miss += "killrank_oom_kills_total " + total + ", /proc/vmstat " + log.vmstat_oom_kill + "; ";
        }
        return o;
    }

    // Scores are the kernel's own on the machine-wide scale: the plain ask's.
    std::string scores;
    if (!log.asks.count("plain")) {
        o.scenario_problem += "no plain ask to check the scores with; ";
    } else {
        std::map<std::string, std::string> plain = json_fields(log.asks.at("plain"), problem);
        scores = score_problems(plain, log, "plain");
    }
    // killrank's own row does not count: it has ended before the push.
    int first = -1;
    long asker = log.askers.count(c.predict) ? log.askers.at(c.predict) : -1;
    for (int i = 0; f.count("p" + std::to_string(i) + ".pid"); i++)
        if (f["p" + std::to_string(i) + ".never_picked"] == "null" &&
            atol(f["p" + std::to_string(i) + ".pid"].c_str()) != asker) {
            first = i;
            break;
        }
    long predicted = first < 0 ? -1 : atol(f["p" + std::to_string(first) + ".pid"].c_str());
    o.hit = predicted == victim;
    if (c.verdict == Verdict::group_kill) {
        if (unquote(f["oom_group_kill"]) != c.group) {
            o.hit = false;
            o.miss += std::string("oom_group_kill ") + f["oom_group_kill"] + ", the kernel killed " +
                      c.group + " whole; ";
        }
        // The kernel's side: every member but those at -1000 died.
        for (const std::string &line : log.kmsg)
            if (line.find("memory.oom.group") != std::string::npos &&
                line.find(std::string(c.group) + " ") == std::string::npos)
                o.scenario_problem += "group kill of another cgroup: " + line + "; ";
    }
    int victim_row = row_of(f, victim);
    bool close_call = victim_row >= 0 && first >= 0 &&
                      f["p" + std::to_string(victim_row) + ".close_call"] == "true" &&
                      f["p" + std::to_string(first) + ".close_call"] == "true";
    if (c.verdict == Verdict::close_call && !close_call) {
        o.hit = false;
        o.miss += "the victim and the first pickable row are not both close calls; ";
    }
    if (!o.hit && close_call)
        o.excused = true;
    if (!o.hit && machine_wide(c) && atol(f["oom_kill_allocating_task"].c_str()) >= 1)
        o.excused = true;
    if (!o.hit && !o.excused && predicted != victim) {
        std::string who = first < 0 ? "nothing" : log.names.count(predicted) ? log.names.at(predicted)
                                                                            : f["p" + std::to_string(first) + ".comm"];
        o.miss += "first pickable " + who + " (pid " + std::to_string(predicted) + "), victim " +
                  (log.names.count(victim) ? log.names.at(victim) : "?") + " (pid " +
                  std::to_string(victim) + ")" +
                  (victim_row < 0 ? ", not ranked"
                                  : ", never_picked " + f["p" + std::to_string(victim_row) + ".never_picked"]) +
                  "; ";
    }
    if (!scores.empty()) {
        o.hit = false;
        o.excused = false;
        o.miss += "scores: " + scores;
    }
    return o;
}

VmProgram killrank_program()
{
    const char *bin = getenv("KILLRANK_BIN");
    return {bin ? bin : "killrank", "/bin/killrank"};
}

TEST(VmOomCases, TheKernelsVictimIsKillranksPrediction)
{
    VmKernel kernel;
    std::string why_not;
    if (!find_vm_kernel(kernel, why_not))
        GTEST_SKIP() << why_not;

    // One guest per boot, two at a time: what two cores take.
    std::map<std::string, VmRun> runs;
    std::map<std::string, std::string> errors;
    std::mutex lock;
    std::vector<const Boot *> queue;
    for (const Boot &b : boots)
        queue.push_back(&b);
    auto worker = [&]() {
        for (;;) {
            const Boot *b;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (queue.empty())
                    return;
                b = queue.front();
                queue.erase(queue.begin());
            }
            VmBoot boot;
            boot.programs = {killrank_program(), {KILLRANK_VM_DRIVER, "/bin/oom_driver"}};
            boot.files = {{"/cases", "", script_of(b->name), 0644}};
            boot.zram_swap_mib = b->zram_mib;
            boot.command = "oom_driver /cases";
            boot.timeout_seconds = 150;
            VmRun run;
            std::string error;
            bool ok = vm_boot(kernel, boot, run, error);
            std::lock_guard<std::mutex> hold(lock);
            runs[b->name] = run;
            if (!ok)
                errors[b->name] = error;
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();

    struct Tally {
        int cases = 0, hits = 0, excused = 0, pending = 0, misses = 0;
    };
    Tally memcg, global;
    for (const OomCase &c : cases) {
        SCOPED_TRACE(c.name);
        const VmRun &run = runs[c.boot];
        ASSERT_EQ(errors[c.boot], "") << c.boot;
        ASSERT_FALSE(run.timed_out) << c.boot << " timed out:\n" << run.console;
        std::map<std::string, CaseLog> logs = parse_driver(run);
        Outcome o = judge(c, logs[c.name], run);
        EXPECT_EQ(o.scenario_problem, "") << run.console;
        Tally &t = machine_wide(c) ? global : memcg;
        t.cases++;
        std::string state = o.hit ? "hit" : o.excused ? "excused" : o.pending ? "pending" : "MISS";
        if (o.hit)
            t.hits++;
        else if (o.excused)
            t.excused++;
        else if (o.pending)
            t.pending++;
        else
            t.misses++;
        std::cout << "[ case     ] " << c.name << ": " << state << (o.miss.empty() ? "" : ": ")
                  << o.miss << "\n";
        if (!o.pending) {
            EXPECT_TRUE(o.hit || o.excused) << o.miss;
        }
    }
    for (auto [name, t] : {std::pair<const char *, Tally>{"memcg", memcg}, {"machine-wide", global}})
        std::cout << "[ summary  ] " << name << ": victim == prediction in " << t.hits << " of "
                  << t.cases << ", said beforehand " << t.excused << ", mend pending " << t.pending
                  << ", missed " << t.misses << "\n";
    // KILLRANK_VM_CONSOLE_DIR=DIR keeps each guest's console as DIR/<boot>.console.
    const char *keep = getenv("KILLRANK_VM_CONSOLE_DIR");
    for (const Boot &b : boots) {
        std::cout << "[ boot     ] " << b.name << ": " << runs[b.name].seconds << " s\n";
        if (keep && *keep)
            write_file(std::string(keep) + "/" + b.name + ".console", runs[b.name].console);
    }
}

} // namespace
