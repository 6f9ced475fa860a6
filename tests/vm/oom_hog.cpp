// A process for OOM tests in the guest: "oom_hog MIB" prints "hog PID
// start", touches MIB MiB in 1 MiB steps, prints "hog PID ready" and waits
// to be killed. Nothing but libc, so the guest needs no more libraries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    int mib = argc > 1 ? atoi(argv[1]) : 0;
    printf("hog %d start\n", static_cast<int>(getpid()));
    fflush(stdout);
    for (int i = 0; i < mib; i++) {
        char *p = static_cast<char *>(malloc(1 << 20));
        if (!p)
            return 3;
        memset(p, 0x5a, 1 << 20);
    }
    printf("hog %d ready\n", static_cast<int>(getpid()));
    fflush(stdout);
    for (;;)
        pause();
}
