// Helpers shared by the fuzz targets: reading structured values out of the
// fuzzer's bytes, a hard check that survives release builds, a private
// working directory, a fixed fake /proc tree, and silencing the program's
// own terminal output around a call.
//
// Every target is one LLVMFuzzerTestOneInput. The same sources are built
// twice: with clang and libFuzzer by `make fuzz`, and with the ordinary
// compiler into replay programs (replay_main.cpp) that the test suite runs
// over the seed corpus and the saved crash inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Prints the failed condition and the target's note on the real standard
// error, then aborts, so that libFuzzer records the input as a crash.
#define FUZZ_CHECK(cond, note)                                                                 \
    do {                                                                                       \
        if (!(cond))                                                                           \
            fuzz_fail(__FILE__, __LINE__, #cond, (note));                                      \
    } while (0)

[[noreturn]] void fuzz_fail(const char *file, int line, const char *cond, const std::string &note);

// Consumes the input from the front; reads past the end give zeros.
struct FuzzReader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;

    FuzzReader(const uint8_t *d, size_t n) : data(d), size(n) {}
    bool done() const { return pos >= size; }
    uint8_t byte();
    uint16_t u16();
    int range(int lo, int hi); // lo..hi inclusive
    std::string bytes(size_t n); // up to n bytes, fewer at the end
    std::string rest();
};

// The input split at NUL bytes into words ("a\0b" gives a, b; a trailing
// NUL adds no empty word). Argument vectors cannot hold NUL, so this is
// exactly the set of possible vectors.
std::vector<std::string> split_words(const uint8_t *data, size_t size);

// Every '/' replaced by '_': file names the program may create then stay in
// the current directory, the target's private one.
void confine_paths(std::vector<std::string> &words);

// A fresh directory under $TMPDIR (or /tmp), removed at exit.
std::string fuzz_temp_dir(const char *tag);

// Removes everything inside `dir` (not `dir` itself).
void empty_dir(const std::string &dir);

// Writes `content` to `path` whole; aborts the run when it cannot.
void write_file(const std::string &path, const std::string &content);
bool read_file(const std::string &path, std::string &content);

// A /proc look-alike with a dozen processes of distinct scores, including
// vanished ones (a directory without files), malformed numbers, a 255-byte
// name, names with control and high bytes, a non-numeric directory and a
// numeric plain file. Built once per process; returns its root.
const std::string &fake_proc_root();

// Standard output and error go to /dev/null while a QuietScope lives;
// fuzz_fail and the sanitizers keep writing to the real standard error.
struct QuietScope {
    int saved_out = -1, saved_err = -1;
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope &) = delete;
    QuietScope &operator=(const QuietScope &) = delete;
};
