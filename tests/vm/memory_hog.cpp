// A process for the VM tests that takes memory as told:
//   memory_hog hold NAME MIB ADJ     names itself NAME, sets oom_score_adj ADJ,
//                                    touches MIB MiB, says "held NAME PID", waits
//   memory_hog grow STEP_MIB MS ADJ  sets ADJ, then touches STEP_MIB more every MS ms
//                                    until killed
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

bool set_adj(const char *adj)
{
    FILE *f = fopen("/proc/self/oom_score_adj", "w");
    if (!f)
        return false;
    bool ok = fputs(adj, f) >= 0;
    return fclose(f) == 0 && ok;
}

void touch(long mib)
{
    size_t bytes = static_cast<size_t>(mib) << 20;
    char *p = static_cast<char *>(malloc(bytes));
    if (!p)
        exit(5);
    memset(p, 0x5a, bytes);
    // The block is never read nor freed: without this the compiler drops the
    // malloc and the memset together, and nothing is touched at -O2.
    asm volatile("" : : "r"(p) : "memory");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "hold") == 0) {
        prctl(PR_SET_NAME, argv[2]);
        if (!set_adj(argv[4]))
            return 4;
        touch(atol(argv[3]));
        printf("held %s %d\n", argv[2], static_cast<int>(getpid()));
        fflush(stdout);
        for (;;)
            pause();
    }
    if (argc == 5 && strcmp(argv[1], "grow") == 0) {
        if (!set_adj(argv[4]))
            return 4;
        long step = atol(argv[2]), ms = atol(argv[3]);
        struct timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (;;) {
            touch(step);
            next.tv_nsec += ms * 1000000L;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    fprintf(stderr, "usage: memory_hog hold NAME MIB ADJ | grow STEP_MIB MS ADJ\n");
    return 2;
}
