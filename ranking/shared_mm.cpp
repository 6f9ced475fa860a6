// kcmp(KCMP_VM) between a process and its parent; see shared_mm.h. The
// pids are the caller's own pid namespace's, so this is asked only of the
// live /proc.
#include "ranking/shared_mm.h"

#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

bool shares_parent_mm(int32_t pid, int32_t ppid)
{
#ifdef SYS_kcmp
    if (pid <= 0 || ppid <= 0)
        return false;
    // 0: the same object; 1, 2, 3: ordered differently; -1: cannot tell.
    return syscall(SYS_kcmp, static_cast<long>(pid), static_cast<long>(ppid), KCMP_VM, 0L, 0L) == 0;
#else
    (void)pid;
    (void)ppid;
    return false;
#endif
}
