// A private X server for tests: Xvfb on a free display (-displayfd), no TCP,
// with the core fonts of xfonts-base. Test binaries that link
// killrank_test_xvfb get a main() that starts one (24-bit) for the whole
// binary, sets DISPLAY and stops it at the end; start_xvfb starts more.
#pragma once

#include <string>
#include <sys/types.h>

struct XvfbServer {
    pid_t pid = -1;
    std::string display; // ":N"
};

// depth 24 unless asked; width x height screen. False with a reason on failure.
bool start_xvfb(XvfbServer &server, std::string &error, int depth = 24, int width = 1280,
                int height = 1024);
void stop_xvfb(XvfbServer &server);

// The server started by the test main(), for tests that need its name.
const XvfbServer &test_xvfb();

// A fresh temporary directory, removed with its contents by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string &dir);

// Whole-file helpers for tests: read_file gives "" for a missing file.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);
