// The console words that ask for machine-readable output (--json,
// --prometheus FILE) and the run that serves them. Start with
// take_output_word (the second pass calls it), then run_output.
// No X header may be included anywhere under report/.
#pragma once

#include <string>
#include <vector>

#include "report/console.h"
#include "ranking/ranked_scan.h"

struct OutputRequest {
    bool json = false;           // --json: one JSON object on standard output instead of the table
    bool prometheus = false;     // --prometheus FILE given
    std::string prometheus_path; // that FILE
    bool any() const { return json || prometheus; }
};

// Takes words[i] when it is "--json", "--prometheus FILE" or
// "--prometheus=FILE" (i then points at the last word used). 1: taken,
// 0: not an output word, -1: --prometheus without a file (one err line,
// exit code 2).
int take_output_word(const std::vector<std::string> &words, size_t &i, OutputRequest &req,
                     ConsoleRun &run);

// Fills `who` of each row: the name of its uid (one lookup per distinct uid
// in `users`) and its command line from `proc_root`.
void identify_rows(std::vector<RankedProcess> &rows, const std::string &proc_root,
                   UserNames &users);

// The help lines of these words.
void output_help(std::string &out);

// The ranking the other words chose.
struct OutputChoice {
    int top = 10;
    bool selftest = false;
    bool cgroups = false;      // --cgroups
    bool cgroup_given = false; // --cgroup PATH
    std::string cgroup;
    RankedScan *counted = nullptr; // the console log's: gets counts and counted of the walk
};

// Ranks as chosen and writes what `req` asks for: the Prometheus file
// first (replaced whole; a failure leaves the older file and exit code 2),
// then the JSON object into run.out. The Prometheus file always holds the
// machine-wide top (or --cgroup's) and every limited memory cgroup.
void run_output(ConsoleRun &run, const OutputRequest &req, const OutputChoice &what,
                const ScanPlaces &places);
