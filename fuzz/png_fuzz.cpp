// write_png round trips through libpng, an independent decoder, for
// arbitrary small sizes and pixels; the two checksums and the stored zlib
// stream are compared with zlib's own. Sizes reach past one 65535-byte
// stored block so that block boundaries are crossed.
#include <png.h>
#include <zlib.h>

#include "capture/png.h"
#include "fuzz/fuzz_support.h"

namespace {

// Set once by LLVMFuzzerInitialize before any input runs; each input then reuses the same file
// name in it.
std::string work_dir;

std::string size_note(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void check_checksums(const std::vector<uint8_t> &bytes)
{
    // zlib's start values are 1 for Adler-32 and 0 for CRC-32. The two-argument adler32 below is
    // the project's own overload, told apart from zlib's by its argument count.
    uLong a = ::adler32(1L, bytes.data(), static_cast<uInt>(bytes.size()));
    FUZZ_CHECK(::adler32(bytes.data(), bytes.size()) == a, "Adler-32 differs from zlib's");
    uLong c = ::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size()));
    FUZZ_CHECK(crc32_bitwise(bytes.data(), bytes.size()) == c, "CRC-32 differs from zlib's");
}

void check_zlib_stream(const std::vector<uint8_t> &raw)
{
    std::vector<uint8_t> stream = zlib_stored(raw);
    // Rounds up, so 65535 bytes take one block and 65536 take two; empty data still needs one
    // final block.
    size_t blocks = raw.empty() ? 1 : (raw.size() + 65534) / 65535;
    // Two header bytes, five per stored block (a flag byte and two 16-bit lengths), the data, and
    // a four-byte Adler-32.
    FUZZ_CHECK(stream.size() == 2 + 5 * blocks + raw.size() + 4,
               "stream of " + std::to_string(stream.size()) + " bytes for " +
                   std::to_string(raw.size()));
    // The spare byte lets a stream that decodes one byte too long show up in back_size, and keeps
    // the buffer non-empty for empty data.
    std::vector<uint8_t> back(raw.size() + 1);
    uLongf back_size = back.size();
    int rc = uncompress(back.data(), &back_size, stream.data(), stream.size());
    FUZZ_CHECK(rc == Z_OK, "zlib refuses the stream: " + std::to_string(rc));
    FUZZ_CHECK(back_size == raw.size() && std::equal(raw.begin(), raw.end(), back.begin()),
               "zlib decodes other bytes");
}

void check_round_trip(int w, int h, const std::vector<uint8_t> &rgb)
{
    const std::string path = work_dir + "/shot.png";
    std::string error;
    FUZZ_CHECK(write_png(path, w, h, rgb.data(), error), "write_png failed: " + error);
    std::string file;
    read_file(path, file);
    // Each row is a filter byte and three bytes per pixel: 51 * (1 + 3 * 428) = 65535.
    size_t raw = size_t(h) * (1 + 3 * size_t(w));
    size_t blocks = (raw + 65534) / 65535;
    // Signature 8, IHDR 25, framing of a single IDAT 12, the zlib stream, IEND 12; splitting the
    // data over more IDAT chunks would fail here.
    FUZZ_CHECK(file.size() == 8 + 25 + 12 + 2 + 5 * blocks + raw + 4 + 12,
               size_note(w, h) + " gives " + std::to_string(file.size()) + " bytes");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    FUZZ_CHECK(png_image_begin_read_from_memory(&image, file.data(), file.size()),
               size_note(w, h) + ": libpng: " + image.message);
    FUZZ_CHECK(image.width == unsigned(w) && image.height == unsigned(h), size_note(w, h));
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it. RGB rows come out unpadded, so they compare directly
    // with the input.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    FUZZ_CHECK(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr),
               size_note(w, h) + ": libpng: " + image.message);
    FUZZ_CHECK(decoded == rgb, size_note(w, h) + ": decoded pixels differ");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    work_dir = fuzz_temp_dir("png");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzReader in(data, size);
    int w = in.range(1, 512), h = in.range(1, 128); // 428 x 51 is exactly one block
    std::string pixels = in.rest();
    // Starts zeroed, so an input with no bytes left after the sizes gives a black image; otherwise
    // bytes 10, 20 become 10, 20, 11, 21, 12 and so on.
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // The fuzzer's bytes repeated over the image: runs, gradients and noise
    // all come out of short inputs.
    for (size_t i = 0; i < rgb.size() && !pixels.empty(); i++)
        rgb[i] = static_cast<uint8_t>(pixels[i % pixels.size()] + (i / pixels.size()));
    check_checksums(std::vector<uint8_t>(data, data + size));
    check_zlib_stream(png_raw_rows(w, h, rgb.data()));
    check_round_trip(w, h, rgb);
    return 0;
}
