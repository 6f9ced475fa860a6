// libpng's simplified reading API; it checks every chunk CRC and, through
// zlib, the Adler-32 of the image data.
#include "tests/capture/png_decode.h"

#include <cstdio>
#include <cstring>
#include <png.h>

// Reads PNG files back for the tests, either decoded to packed RGB rows or as raw bytes.
bool decode_png(const std::string &path, DecodedPng &image, std::string &error)
{
    png_image png;
    // libpng expects a cleared structure with the version set before the first call.
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        error = png.message;
        return false;
    }
    // Set between the two calls, this makes libpng convert to three bytes per pixel;
    // PNG_IMAGE_SIZE below depends on it.
    png.format = PNG_FORMAT_RGB;
    image.width = png.width;
    image.height = png.height;
    image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path.c_str(), "rb");
    // An unopenable file gives the same empty result as an empty one.
    if (!f)
        return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}
