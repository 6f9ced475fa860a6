// Whether a process shares its parent's memory map: a child between vfork
// and exec does, and the kernel never picks it. Asked of the kernel with
// kcmp(KCMP_VM); start with shares_parent_mm. No X header may be included
// anywhere under ranking/.
#pragma once

#include <cstdint>

// True when kcmp says `pid` and `ppid` use one memory map. False when they
// do not, or when the kernel cannot tell (no kcmp, no permission, a process
// gone): the caller then only knows the kernel's own 0.
bool shares_parent_mm(int32_t pid, int32_t ppid);
