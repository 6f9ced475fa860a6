// Test helpers for PNG files: an independent decoder (libpng, tests only)
// and a reader of the raw file bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb; // rows top to bottom, R G B per pixel
};

// False with libpng's message when the file is not a valid PNG.
bool decode_png(const std::string &path, DecodedPng &image, std::string &error);

std::vector<uint8_t> read_bytes(const std::string &path);
