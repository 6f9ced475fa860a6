// Writes one PNG of W x H pixels and exits: the subject of the instruction
// counts (callgrind) of bench/run.sh, which are repeatable where times are not.
//   killrank_png_once W H PATH
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/png.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: killrank_png_once W H PATH\n");
        return 2;
    }
    int w = atoi(argv[1]), h = atoi(argv[2]);
    if (w < 1 || h < 1)
        return 2;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = static_cast<unsigned char>(i * 7 + i / 4096);
    std::string error;
    if (!write_png(argv[3], w, h, rgb.data(), error)) {
        fprintf(stderr, "killrank_png_once: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
