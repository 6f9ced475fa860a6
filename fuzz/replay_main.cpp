// main() of the replay programs: runs a fuzz target once over every file in
// the directories (or files) named on the command line, the way libFuzzer
// runs a corpus, but built with the ordinary compiler and without coverage.
// The test suite uses it to keep the seed corpus and every saved crash input
// passing. Exit status 0 when every input passed; a failing check aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

void collect(const std::string &path, std::vector<std::string> &files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "replay: no such input: %s\n", path.c_str());
        exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        collect(path + "/" + n, files);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++)
        collect(argv[i], files);
    std::vector<std::string> contents(files.size());
    for (size_t i = 0; i < files.size(); i++)
        if (!read_file(files[i], contents[i])) {
            fprintf(stderr, "replay: cannot read %s\n", files[i].c_str());
            return 2;
        }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (size_t i = 0; i < files.size(); i++) {
        fprintf(stderr, "replay: %s\n", files[i].c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(contents[i].data()),
                               contents[i].size());
    }
    fprintf(stderr, "replay: %zu inputs passed\n", files.size());
    return files.empty() ? 2 : 0;
}
