// A PNG writer on a page: 8-bit RGB, one IDAT holding a zlib stream of
// stored (uncompressed) deflate blocks, with its own Adler-32 and CRC-32.
// Start at write_png; the file is about as large as the raw pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

uint32_t adler32(const uint8_t *data, size_t size);
// The PNG/zlib CRC (reflected 0xEDB88320), bit by bit, without a table.
uint32_t crc32_bitwise(const uint8_t *data, size_t size);

// The raw image data: per row a filter byte 0 and width x 3 RGB bytes.
std::vector<uint8_t> png_raw_rows(int32_t width, int32_t height, const uint8_t *rgb);

// The zlib stream (header 78 01, stored blocks of at most 65535 bytes, Adler-32).
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t> &raw);

// Appends length, type, data and the CRC of type + data to `out`. False
// (and nothing appended) when the data is longer than a PNG chunk may be
// (2^31 - 1 bytes).
bool write_png_chunk(std::vector<uint8_t> &out, const char type[4],
                     const std::vector<uint8_t> &data);

// The whole PNG file of width x height RGB pixels (rows top to bottom) in
// `out`: signature, IHDR, one IDAT, IEND. False when a chunk would be too long.
bool png_file_bytes(int32_t width, int32_t height, const uint8_t *rgb, std::vector<uint8_t> &out);

// Builds the file in memory and writes it to `path` through the one
// whole-file writer (base/atomic_write.h: its link, FIFO and mode rules),
// creating missing directories. On any failure nothing is left behind (no
// partial file, no directory made), whatever was at `path` is kept, and
// `error` is "cannot write screenshot <path>".
bool write_png(const std::string &path, int32_t width, int32_t height, const uint8_t *rgb,
               std::string &error);
