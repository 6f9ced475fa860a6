// The one walk of /proc. A ProcessWalk is told by a mask of fields which
// files to read for every process (comm, oom_score, oom_score_adj, status
// with the lines wanted, stat, cgroup, the task list); a view may read more
// of one process on demand with read_fields, so that it pays only for what
// it shows. Each file is read at most once per process per walk, with one
// read(2) into a stack buffer where the kernel's answer fits, relative to
// the open root. Start with walk_processes; every other /proc/<pid> reader
// (scan_processes, the rankings, the log's counts) goes through it.
// No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ranking/badness.h"
#include "ranking/memcg.h"

// One scanned process. The all-zero value is the valid starting value; every
// field that cannot be read (the process vanished, a file is unreadable or
// malformed) keeps its zero.
struct ProcessEntry {
    int32_t pid;           // numeric name of the /proc directory
    int32_t oom_score;     // /proc/<pid>/oom_score, raw as the kernel reports it
    int32_t oom_score_adj; // /proc/<pid>/oom_score_adj, -1000..1000
    char comm[256];        // the whole name (comm without its final newline, which
                           // may itself hold a newline), NUL-terminated
    long rss_kb;           // VmRSS of /proc/<pid>/status, in kB
};

// The files (and status lines) a walk reads per process.
enum ProcessField : uint32_t {
    field_comm = 1u << 0,          // comm: ProcessEntry::comm
    field_oom_score = 1u << 1,     // oom_score
    field_oom_score_adj = 1u << 2, // oom_score_adj
    field_status_memory = 1u << 3, // status: State, PPid, VmRSS, VmSwap, VmPTE
    field_status_threads = 1u << 4,// status: State and Threads (the log's counts)
    field_status_uid = 1u << 5,    // status: the real uid (first field of Uid:)
    field_start = 1u << 6,         // stat: starttime (and the name, so comm is not opened)
    field_cgroup = 1u << 7,        // cgroup: the memory controller's line
    field_tasks = 1u << 8,         // task/<tid>/status: memory of a live thread when the
                                   // main thread exited (State Z, Threads > 1, no Vm lines)
    field_status_name = 1u << 9,   // status: the Name line (ScannedProcess::status_name), so
                                   // that a name is known without opening comm
};
constexpr uint32_t status_fields =
    field_status_memory | field_status_threads | field_status_uid | field_status_name;

// What the walk read of one process.
struct ScannedProcess {
    ProcessEntry entry;
    ProcessMemory memory;      // status figures behind the badness
    int32_t threads = -1;      // Threads line; -1 unknown
    int64_t uid = -1;          // real uid of the Uid line; -1 unknown
    int64_t start_ticks = -1;  // stat starttime, clock ticks after boot; -1 not read or unknown
    int32_t memory_tid = 0;    // the thread whose status gave `memory` (field_tasks); 0 the process
    // The Name line of status with the kernel's two escapes undone (a newline
    // and a backslash are written as backslash-n and two backslashes): the
    // same bytes as comm, NUL-terminated; has_status_name says the line was
    // there (field_status_name).
    char status_name[256] = {};
    bool has_status_name = false;
    uint32_t fields = 0;       // fields already read (or tried)
    bool unreadable = false;   // a file was there but refused (not a process that exited)
    bool vanished = false;     // the process exited while it was read
    // The memory cgroup path of the cgroup file, "" when not read or without
    // the controller's line. It points into the walk's buffer: valid until
    // the next process's cgroup is read; copy it to keep it.
    std::string_view memcg;
};

// One walk of a /proc tree. The record holds the open root, the buffer of
// the cgroup file and the counts; it is closed when destroyed.
struct ProcessWalk {
    std::string proc_root = "/proc";
    uint32_t fields = 0;                               // read for every process before `each`
    CgroupVersion memcg_version = CgroupVersion::none; // which line field_cgroup takes
    // A process read before the walk (pid 2, which tells the pid namespace):
    // met in the listing, it is handed over as read, not read again.
    const ScannedProcess *preread = nullptr;

    int dir_fd = -1;      // the open root while walking
    int failure = 0;      // errno of a failure that ends the walk (EMFILE, ENFILE, ENOMEM, ...)
    long listed = 0;      // process directories met
    long vanished = 0;    // of them, gone before or while they were read
    long unreadable = 0;  // of them, with a file that was refused
    char cgroup_text[4096]; // the last cgroup file read, for ScannedProcess::memcg
    char prefix[16];        // "<prefix_pid>/", the start of the last path opened
    size_t prefix_len = 0;  // bytes of `prefix`; 0 none yet
    int32_t prefix_pid = 0;

    ProcessWalk() = default;
    ProcessWalk(const ProcessWalk &) = delete;
    ProcessWalk &operator=(const ProcessWalk &) = delete;
    ~ProcessWalk();
};

// Opens the root and calls `each` once per process directory in listing
// order, with `walk.fields` read; a process that vanished is counted in
// `walk.vanished` and not handed over. False, with errno set, when the root
// cannot be opened or listed, or when a file could not be opened for want of
// descriptors or memory (EMFILE, ENFILE, ENOMEM: then nothing can be trusted,
// and walk.failure says which).
bool walk_processes(ProcessWalk &walk, const std::function<void(ScannedProcess &)> &each);

// Reads the fields of `fields` that `p` has not had yet, during the walk (or
// after it, while `walk` is open). False when the process vanished (counted
// once in walk.vanished) or the walk failed (walk.failure set).
bool read_fields(ProcessWalk &walk, ScannedProcess &p, uint32_t fields);

// p.memcg as the thread whose memory stands for `p` has it (p.memory_tid,
// from field_tasks): a leader that exited shows the root ("/") while the
// threads living on, and the memory the kernel charges, stay in their
// cgroup. False when there is no such thread or it could not be read (p's
// counts are left as they were).
bool read_thread_cgroup(ProcessWalk &walk, ScannedProcess &p);

// Appends one entry per process found under `proc_root` (default "/proc") in
// directory-listing order; a process that vanished while it was read is left
// out. False, with errno, when the walk fails (see walk_processes); nothing
// is appended when the root cannot be opened.
bool scan_processes(std::vector<ProcessEntry> &out, const std::string &proc_root = "/proc");

// walk_processes with the four files of the table and the status memory.
bool scan_each_process(const std::string &proc_root,
                       const std::function<void(const ScannedProcess &)> &each);

// starttime of /proc/<pid>/stat (clock ticks after boot): the process's age.
// -1 when the process is gone or the file is malformed.
int64_t read_start_ticks(const std::string &proc_root, int32_t pid);

// The fields of one file's text, for the fuzz targets and the tests: what
// the walk takes from a comm, status, stat or cgroup file's bytes.
void parse_comm_text(const char *text, size_t len, char (&comm)[256]);
void parse_status_text(const char *text, size_t len, uint32_t fields, ScannedProcess &p);
int64_t parse_stat_start(const char *text, size_t len, char (&comm)[256], bool want_name);
std::string_view parse_cgroup_memcg(const char *text, size_t len, CgroupVersion version);

// Sorts the whole vector in place, highest oom_score first (no second key).
void rank_entries(std::vector<ProcessEntry> &entries);

// "FIRST TO DIE" above 499, "high" from 200, "medium" from 50, else "low".
// The thresholds are on the kernel's classic 0..1000 scale.
const char *risk_label(int32_t oom_score);

// Since Linux 5.9 oom_score is reported on a 0..2000 scale (an ordinary
// process with adjustment 0 shows 666). These decide which scale the running
// kernel uses, from its release string (live rankings first weigh the scores
// themselves, see ScaleEvidence), so that live labels can be taken on
// the classic scale. The override is a seam for tests.
bool kernel_release_uses_doubled_scale(const std::string &release);
bool kernel_uses_doubled_scale();                  // from kernel_release(), cached
void set_kernel_scale_override(int doubled);       // -1 = ask uname again, 0/1 = forced
int kernel_scale_override();                       // -1 none, else the forced 0/1

// The release the running kernel reports (uname), "" when it cannot be had.
std::string kernel_release();

// The score brought back to 0..1000 when `doubled` (score x 3 / 2 - 1000,
// integer arithmetic), else the score unchanged.
int32_t classic_oom_score(int32_t oom_score, bool doubled);
