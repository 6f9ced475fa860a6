// The two kernel settings that change what an OOM does, whatever the
// ranking: vm.oom_kill_allocating_task (a machine-wide OOM kills the task
// that asked for memory) and vm.panic_on_oom (1: a machine-wide OOM panics
// the machine; 2: any OOM does). Start with read_oom_settings.
// No X header may be included anywhere under ranking/.
#pragma once

#include <string>

struct OomSettings {
    int kill_allocating_task = -1; // vm.oom_kill_allocating_task; -1 unreadable
    int panic_on_oom = -1;         // vm.panic_on_oom 0, 1 or 2; -1 unreadable
};

// Reads both from `sysctl_vm_dir` (/proc/sys/vm on a live machine); a file
// that cannot be read leaves its -1.
OomSettings read_oom_settings(const std::string &sysctl_vm_dir);

// The machine-wide OOM kills the allocating task instead of the ranking's
// first row.
bool kills_allocating_task(const OomSettings &s);

// An OOM panics the machine instead of killing: on a machine-wide OOM
// (`machine_wide`) when panic_on_oom is 1 or 2, on a cgroup's only with 2.
bool panics_on_oom(const OomSettings &s, bool machine_wide);
