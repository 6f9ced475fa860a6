// PNG writer; see png.h. png_file_bytes builds the raw rows, the zlib stream
// and then the whole file (signature, IHDR, one IDAT and IEND) in memory;
// write_png hands it to the one whole-file writer. Sizes are
// size_t throughout: a large screen's width x height x 3 overflows 32 bits.
#include "capture/png.h"

#include "base/atomic_write.h"

namespace {

const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const size_t stored_block_max = 65535;
const size_t chunk_length_max = 0x7FFFFFFF; // PNG chunk lengths are 31-bit

const uint32_t crc_polynomial = 0xEDB88320u; // reflected

// Eight shift steps of one byte already XORed into the register.
inline uint32_t crc32_byte_steps(uint32_t crc)
{
    for (int bit = 0; bit < 8; bit++)
        crc = (crc >> 1) ^ (crc_polynomial & (0u - (crc & 1)));
    return crc;
}

uint32_t crc32_serial(uint32_t crc, const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; i++)
        crc = crc32_byte_steps(crc ^ data[i]);
    return crc;
}

// a x b modulo the CRC polynomial, in the reflected bit order (bit 31 is
// x^0), one bit at a time.
uint32_t crc32_multiply(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b >> 1) ^ (crc_polynomial & (0u - (b & 1)));
    }
    return product;
}

// x^(8 n) modulo the polynomial: what n zero bytes do to a register.
uint32_t crc32_shift_of(size_t bytes)
{
    uint32_t result = 1u << 31, power = 1u << 23; // x^0, x^8
    for (; bytes; bytes >>= 1) {
        if (bytes & 1)
            result = crc32_multiply(power, result);
        power = crc32_multiply(power, power);
    }
    return result;
}

// The same register as crc32_serial, bit by bit and without a table, but
// over eight equal slices at once: one chain of shift steps is bound by its
// latency, eight independent chains fill the pipeline. A register is linear
// in its start, so each slice starts at 0 and the slices are joined with
// joined = prefix x x^(8 len) + slice (crc32_shift_of). Large images run
// about three times faster this way.
uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t size)
{
    const size_t lanes = 8;
    if (size < 4096)
        return crc32_serial(crc, data, size);
    const size_t slice = size / lanes;
    uint32_t reg[lanes] = {crc};
    for (size_t i = 0; i < slice; i++)
        for (size_t k = 0; k < lanes; k++)
            reg[k] = crc32_byte_steps(reg[k] ^ data[k * slice + i]);
    const size_t last = size - (lanes - 1) * slice; // the last slice takes the rest
    reg[lanes - 1] = crc32_serial(reg[lanes - 1], data + lanes * slice, size - lanes * slice);
    const uint32_t shift = crc32_shift_of(slice);
    uint32_t joined = reg[0];
    for (size_t k = 1; k + 1 < lanes; k++)
        joined = crc32_multiply(shift, joined) ^ reg[k];
    return crc32_multiply(crc32_shift_of(last), joined) ^ reg[lanes - 1];
}

void put_be32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put_be32(uint8_t *out, uint32_t v)
{
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
}

std::vector<uint8_t> ihdr_data(int32_t width, int32_t height)
{
    std::vector<uint8_t> data;
    put_be32(data, uint32_t(width));
    put_be32(data, uint32_t(height));
    data.push_back(8); // bit depth
    data.push_back(2); // colour type: truecolour RGB
    data.push_back(0); // compression: deflate
    data.push_back(0); // filter method 0
    data.push_back(0); // no interlace
    return data;
}

void put_bytes(std::vector<uint8_t> &out, const void *data, size_t size)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    out.insert(out.end(), bytes, bytes + size);
}

} // namespace

uint32_t adler32(const uint8_t *data, size_t size)
{
    // Reducing after every 5552 bytes instead of every byte gives the same
    // sums: 5552 is the most bytes after which b cannot pass 2^32.
    const size_t run_max = 5552;
    uint32_t a = 1, b = 0;
    while (size > 0) {
        size_t run = size < run_max ? size : run_max;
        size -= run;
        for (; run > 0; run--) {
            a += *data++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

uint32_t crc32_bitwise(const uint8_t *data, size_t size)
{
    return crc32_update(0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> png_raw_rows(int32_t width, int32_t height, const uint8_t *rgb)
{
    size_t row_bytes = size_t(width) * 3;
    std::vector<uint8_t> raw;
    raw.reserve(size_t(height) * (1 + row_bytes));
    for (size_t y = 0; y < size_t(height); y++) {
        raw.push_back(0); // filter type none
        const uint8_t *row = rgb + y * row_bytes;
        raw.insert(raw.end(), row, row + row_bytes);
    }
    return raw;
}

std::vector<uint8_t> zlib_stored(const std::vector<uint8_t> &raw)
{
    size_t blocks = raw.empty() ? 1 : (raw.size() + stored_block_max - 1) / stored_block_max;
    std::vector<uint8_t> out;
    out.reserve(2 + 5 * blocks + raw.size() + 4);
    out.push_back(0x78);
    out.push_back(0x01);
    size_t pos = 0;
    for (size_t i = 0; i < blocks; i++) {
        size_t len = raw.size() - pos < stored_block_max ? raw.size() - pos : stored_block_max;
        out.push_back(i + 1 == blocks ? 1 : 0); // BFINAL on the last, BTYPE 00
        out.push_back(uint8_t(len));
        out.push_back(uint8_t(len >> 8));
        out.push_back(uint8_t(~len));
        out.push_back(uint8_t(~len >> 8));
        out.insert(out.end(), raw.begin() + pos, raw.begin() + pos + len);
        pos += len;
    }
    put_be32(out, adler32(raw.data(), raw.size()));
    return out;
}

bool write_png_chunk(std::vector<uint8_t> &out, const char type[4],
                     const std::vector<uint8_t> &data)
{
    if (data.size() > chunk_length_max)
        return false;
    uint8_t head[8];
    put_be32(head, uint32_t(data.size()));
    for (int i = 0; i < 4; i++)
        head[4 + i] = uint8_t(type[i]);
    uint32_t crc = crc32_update(0xFFFFFFFFu, head + 4, 4);
    crc = crc32_update(crc, data.data(), data.size()) ^ 0xFFFFFFFFu;
    uint8_t tail[4];
    put_be32(tail, crc);
    put_bytes(out, head, sizeof head);
    put_bytes(out, data.data(), data.size());
    put_bytes(out, tail, sizeof tail);
    return true;
}

bool png_file_bytes(int32_t width, int32_t height, const uint8_t *rgb, std::vector<uint8_t> &out)
{
    out.clear();
    std::vector<uint8_t> stream = zlib_stored(png_raw_rows(width, height, rgb));
    out.reserve(sizeof png_signature + 25 + 12 + stream.size() + 12);
    put_bytes(out, png_signature, sizeof png_signature);
    return write_png_chunk(out, "IHDR", ihdr_data(width, height)) &&
           write_png_chunk(out, "IDAT", stream) && write_png_chunk(out, "IEND", {});
}

bool write_png(const std::string &path, int32_t width, int32_t height, const uint8_t *rgb,
               std::string &error)
{
    error = "cannot write screenshot " + path;
    if (width < 1 || height < 1 || !rgb)
        return false;
    std::vector<uint8_t> bytes;
    if (!png_file_bytes(width, height, rgb, bytes))
        return false;
    ReplaceRules rules;
    rules.make_dirs = true;
    std::string reason; // the message stays as it always was: the path alone
    if (!write_file_atomic(path, bytes.data(), bytes.size(), reason, rules))
        return false;
    error.clear();
    return true;
}
