// Preloaded into the real binary by the out-of-memory test: the allocation
// numbered KILLRANK_FAIL_NEW_AT (counted from the first operator new) throws
// std::bad_alloc, as one that finds no memory left does; every other
// allocation succeeds, as they do again once the unwinding has freed memory.
#include <cstdlib>
#include <new>

namespace {

long countdown()
{
    static long left = [] {
        const char *at = getenv("KILLRANK_FAIL_NEW_AT");
        return at ? atol(at) : 0;
    }();
    return left > 0 ? --left : -1;
}

} // namespace

void *operator new(std::size_t size)
{
    if (countdown() == 0)
        throw std::bad_alloc();
    if (void *p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, std::size_t) noexcept { free(p); }
