// The memory of a process whose main thread has exited while other threads
// still run: its own status shows State Z and no Vm lines, yet the kernel
// ranks (and kills) it by the memory map its live threads share. Start with
// read_live_thread_memory. No X header may be included anywhere under ranking/.
#pragma once

#include <cstdint>
#include <string>

#include "ranking/badness.h"

// True for a status the scan read as a zombie with other threads still
// counted: only these are worth the extra reads below.
bool main_thread_exited(const ProcessMemory &m);

// Fills the Vm figures and State of `m` from the first thread under
// <proc_root>/<pid>/task whose status has a memory map (as the kernel takes
// the first thread that still has one); PPid and Threads are kept. False,
// `m` untouched, when no thread has a memory map or the files are gone.
bool read_live_thread_memory(const std::string &proc_root, int32_t pid, ProcessMemory &m);
