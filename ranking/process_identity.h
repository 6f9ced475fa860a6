// Which process a row is, as ps and top would name it: its user, its
// command line, and the systemd unit or container its cgroup path shows.
// Start with workload_of (a pure function of the path); read_cmdline and
// UserNames serve the rows that are shown, never every process.
// No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// What a cgroup path tells of the process inside it.
struct Workload {
    std::string unit;      // the systemd unit or scope the process runs in ("foo.service",
                           // "session-3.scope", "user@1000.service"); "" none in the path
    std::string container; // "RUNTIME:ID" (docker, podman, containerd, cri-o), with a
                           // Kubernetes pod "kubepods:POD-UID" or "kubepods:POD-UID/RUNTIME:ID";
                           // "" none in the path
};

// What a shown row adds to its figures, read after the ranking for the rows
// that are shown (the unit and container come from the path, see below).
struct ProcessIdentity {
    bool user_known = false;   // `user` was looked up
    std::string user;          // the uid's name; "" when it has none
    bool cmdline_read = false; // `cmdline` was read
    std::string cmdline;       // as read_cmdline gives it; raw bytes
};

// The unit is the first component below the slices that names a service or
// a scope, as systemd itself reads a path (a user's own units below
// user@UID.service are that user manager's business). The container is
// found by the runtimes' own naming, for both the systemd and the cgroupfs
// cgroup drivers; ids are 12 to 64 hex digits, pod UIDs 36 characters.
Workload workload_of(const std::string &cgroup_path);

// /proc/<pid>/cmdline with its NUL separators made spaces and the final one
// dropped; "" for a kernel thread. False when the file cannot be read (the
// process is gone, or hidepid hides it).
bool read_cmdline(const std::string &proc_root, int32_t pid, std::string &out);

// User names by uid, looked up (getpwuid_r, so /etc/passwd or NSS) once per
// distinct uid for the life of the record.
struct UserNames {
    std::map<int64_t, std::string> names; // "" when the uid has no entry
    int lookups = 0;                      // getpwuid calls made
};

// The name of `uid`, "" when it has none (or uid is -1, unknown).
const std::string &user_name(UserNames &users, int64_t uid);
