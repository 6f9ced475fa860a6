// A PNG writer on a page: 8-bit RGB, one IDAT holding a zlib stream of
// stored (uncompressed) deflate blocks, with its own Adler-32 and CRC-32.
// Start at write_png; the file is about as large as the raw pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

uint32_t adler32(const uint8_t *data, size_t size);
// The PNG/zlib CRC (reflected 0xEDB88320), bit by bit, without a table.
uint32_t crc32_bitwise(const uint8_t *data, size_t size);

// The raw image data: per row a filter byte 0 and width x 3 RGB bytes.
std::vector<uint8_t> png_raw_rows(int32_t width, int32_t height, const uint8_t *rgb);

// The zlib stream (header 78 01, stored blocks of at most 65535 bytes, Adler-32).
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t> &raw);

// Length, type, data and the CRC of type + data. False when a write failed
// or the data is longer than a PNG chunk may be (2^31 - 1 bytes).
bool write_png_chunk(FILE *file, const char type[4], const std::vector<uint8_t> &data);

// Writes width x height RGB pixels (rows top to bottom) to `path`. On any
// failure (create, write or close) a partial regular file is removed and
// `error` is "cannot write screenshot <path>".
bool write_png(const std::string &path, int32_t width, int32_t height, const uint8_t *rgb,
               std::string &error);
