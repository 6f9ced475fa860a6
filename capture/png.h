// A PNG writer on a page: 8-bit RGB, one IDAT holding a zlib stream of
// stored (uncompressed) deflate blocks, with its own Adler-32 and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

uint32_t adler32(const uint8_t *data, size_t size);
uint32_t crc32_bitwise(const uint8_t *data, size_t size);

// The zlib stream (header 78 01, stored blocks of at most 65535 bytes, Adler-32).
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t> &raw);

// Length, type, data and the CRC of type + data. False when a write failed.
bool write_png_chunk(FILE *file, const char type[4], const std::vector<uint8_t> &data);

// Writes width x height RGB pixels (rows top to bottom) to `path`. On any
// failure (create, write or close) the partial file is removed and `error`
// is "cannot write screenshot <path>".
bool write_png(const std::string &path, int32_t width, int32_t height, const uint8_t *rgb,
               std::string &error);
