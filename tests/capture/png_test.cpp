// The PNG writer: exact bytes of a tiny file, the stored-block framing,
// round trips through libpng, and failures that must not pass as success.
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/png.h"
#include "tests/capture/png_decode.h"
#include "tests/x11/xvfb.h"

namespace {

// Checks the PNG writer from both sides: its raw bytes, chunk by chunk and block by block, and the
// pixels that libpng reads back. Generated patterns go through write_png into a temporary
// directory, and the file is then inspected with read_bytes, stored_blocks or decode_png. The
// failure tests look at the message and at what remains in the directory. TempDir owns that
// directory and removes it when its scope ends.
struct TempDir {
    std::string path = make_temp_dir();
    // As a destructor this also runs when a failed ASSERT returns early from the test.
    ~TempDir() { remove_tree(path); }
};

// Hidden names count too, so a leftover temporary file shows up whatever it is called. A directory
// that cannot be opened counts as empty.
size_t directory_entries(const std::string &dir)
{
    size_t count = 0;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            count++;
    closedir(d);
    return count;
}

// PNG stores its numbers with the high byte first. The caller must make sure that four bytes exist
// from `at` on.
uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A pattern in which every pixel and channel differs from its mirror images
// and from the other channels, so flips, shifts and swaps all show.
std::vector<uint8_t> pattern(int32_t width, int32_t height)
{
    // Widening before the multiplication keeps the size from being computed in 32 bits.
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(y * 13 + x * 3 + 1);
            p[2] = uint8_t((x ^ y) * 5 + 2);
        }
    return rgb;
}

// One stored deflate block: its first header byte and the number of data bytes it carries.
struct StoredBlock {
    uint8_t final_flag;
    size_t length;
};

// Walks the IDAT of a file that write_png made: one IDAT right after IHDR.
std::vector<StoredBlock> stored_blocks(const std::vector<uint8_t> &file, size_t &raw_size)
{
    std::vector<StoredBlock> blocks;
    raw_size = 0;
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, CRC 4.
    size_t idat = 8 + 25;
    EXPECT_EQ(0, memcmp(&file[idat + 4], "IDAT", 4));
    // For the 1 x 1 file the IDAT data is 15 bytes long and starts at 41, so the blocks end at 41
    // + 15 - 4 = 52. The single block starts at 43 and takes 5 + 4 bytes, which ends there
    // exactly.
    size_t end = idat + 8 + be32(file, idat) - 4; // the Adler-32 follows the blocks
    EXPECT_EQ(file[idat + 8], 0x78);
    EXPECT_EQ(file[idat + 9], 0x01);
    for (size_t at = idat + 10; at < end;) {
        // Deflate puts the low byte first, unlike the chunk lengths read by be32.
        size_t len = file[at + 1] | file[at + 2] << 8;
        size_t nlen = file[at + 3] | file[at + 4] << 8;
        // The second length is the one's complement of the first.
        EXPECT_EQ(len ^ 0xFFFF, nlen);
        // The type bits of a stored block are zero, so the whole byte is 0 or, for the last block,
        // 1.
        blocks.push_back({file[at], len});
        raw_size += len;
        // The block header is the flag byte and two 16-bit lengths.
        at += 5 + len;
    }
    return blocks;
}

TEST(PngTest, OneRedPixelIsTheKnown72ByteFile)
{
    TempDir dir;
    std::string path = dir.path + "/red.png";
    const uint8_t red[3] = {0xFF, 0, 0};
    std::string error;
    ASSERT_TRUE(write_png(path, 1, 1, red, error)) << error;
    // The 72 bytes are 8 for the signature, 25 for IHDR, 12 + 15 for IDAT and 12 for IEND.
    const std::vector<uint8_t> expected = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0F, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00,
        0x8D, 0x1D, 0xE5, 0x82, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42,
        0x60, 0x82};
    EXPECT_EQ(read_bytes(path), expected);
}

TEST(PngTest, ChecksumsMatchPublishedValues)
{
    const struct {
        const char *text;
        uint32_t crc;
        uint32_t adler;
    } cases[] = {
        {"", 0x00000000, 0x00000001},
        {"123456789", 0xCBF43926, 0x091E01DE},
        {"Wikipedia", 0xADAAC02E, 0x11E60398},
    };
    for (const auto &c : cases) {
        const uint8_t *data = reinterpret_cast<const uint8_t *>(c.text);
        EXPECT_EQ(crc32_bitwise(data, strlen(c.text)), c.crc) << c.text;
        EXPECT_EQ(adler32(data, strlen(c.text)), c.adler) << c.text;
    }
    // Adler-32 reduces at every byte: 4096 bytes of 0xFF wrap both sums.
    std::vector<uint8_t> ones(4096, 0xFF);
    // A plain reference in 64 bits, with no shortcut. The first sum passes 65521 at byte 257,
    // where 1 + 257 * 255 = 65536.
    uint64_t a = 1, b = 0;
    for (uint8_t byte : ones) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32(ones.data(), ones.size()), uint32_t(b << 16 | a));
}

TEST(PngTest, StoredBlocksSplitAt65535WithoutAnEmptyTail)
{
    // Raw size is height * (1 + 3 * width), the extra byte being the filter type of the row. For
    // 760 x 560 that is 2281 * 560 = 1277360, or 19 full blocks and 32195 bytes. The file adds 20
    // * 5 for block headers, 6 for the zlib header and Adler-32, and 57 for the signature and
    // chunk framing: 1277523.
    const struct {
        int32_t width, height;
        size_t blocks, last_length, file_size;
    } cases[] = {
        {760, 560, 20, 32195, 1277523}, // the default window
        {28, 771, 1, 65535, 0},         // raw size exactly 65535
        {428, 102, 2, 65535, 0},        // raw size exactly 2 x 65535
        {1, 1, 1, 4, 72},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::string path = dir.path + "/blocks.png";
        std::string error;
        ASSERT_TRUE(write_png(path, c.width, c.height, pattern(c.width, c.height).data(), error));
        std::vector<uint8_t> file = read_bytes(path);
        // Zero in the table means that the file size is not checked.
        if (c.file_size) {
            EXPECT_EQ(file.size(), c.file_size);
        }
        size_t raw_size = 0;
        std::vector<StoredBlock> blocks = stored_blocks(file, raw_size);
        EXPECT_EQ(raw_size, size_t(c.height) * (1 + 3 * size_t(c.width)));
        ASSERT_EQ(blocks.size(), c.blocks);
        // Blocks before the last must be full and not marked final. Writing i + 1 on the left
        // avoids subtracting from an unsigned size.
        for (size_t i = 0; i + 1 < blocks.size(); i++) {
            EXPECT_EQ(blocks[i].final_flag, 0);
            EXPECT_EQ(blocks[i].length, 65535u);
        }
        EXPECT_EQ(blocks.back().final_flag, 1);
        EXPECT_EQ(blocks.back().length, c.last_length);
        // IEND closes the file right after the single IDAT.
        ASSERT_GE(file.size(), 12u);
        // The closing chunk is 12 bytes with no data, so its type stands 8 bytes before the end,
        // ahead of the CRC.
        EXPECT_EQ(0, memcmp(&file[file.size() - 8], "IEND", 4));
    }
}

TEST(PngTest, LibpngReadsBackTheExactPixels)
{
    const int32_t sizes[][2] = {{1, 1}, {3, 2}, {2, 3}, {28, 771}, {428, 102}, {760, 560},
                                {4000, 3}};
    TempDir dir;
    for (const auto &size : sizes) {
        int32_t w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<uint8_t> rgb = pattern(w, h);
        // The same path serves every size, so from the second round on write_png also has to
        // replace an existing file with one of another length.
        std::string path = dir.path + "/round.png";
        std::string error;
        ASSERT_TRUE(write_png(path, w, h, rgb.data(), error)) << error;
        DecodedPng image;
        ASSERT_TRUE(decode_png(path, image, error)) << error;
        EXPECT_EQ(image.width, uint32_t(w));
        EXPECT_EQ(image.height, uint32_t(h));
        EXPECT_TRUE(image.rgb == rgb);
    }
}

TEST(PngTest, AsymmetricImageKeepsOrientationAndChannels)
{
    // 3 x 2: top row red, green, blue; bottom row white, black, a mixed grey.
    const uint8_t rgb[] = {255, 0, 0, 0, 255, 0,   0, 0, 255,
                           255, 255, 255, 0, 0, 0, 0x33, 0x66, 0x99};
    TempDir dir;
    std::string path = dir.path + "/asym.png";
    std::string error;
    ASSERT_TRUE(write_png(path, 3, 2, rgb, error));
    DecodedPng image;
    ASSERT_TRUE(decode_png(path, image, error)) << error;
    ASSERT_EQ(image.rgb.size(), sizeof rgb);
    auto pixel = [&](int x, int y) {
        // The inner 3 is the image width, the outer 3 the bytes per pixel.
        const uint8_t *p = &image.rgb[(y * 3 + x) * 3];
        return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(pixel(0, 0), 0xFF0000u);
    EXPECT_EQ(pixel(1, 0), 0x00FF00u);
    EXPECT_EQ(pixel(2, 0), 0x0000FFu);
    EXPECT_EQ(pixel(0, 1), 0xFFFFFFu);
    EXPECT_EQ(pixel(2, 1), 0x336699u);
}

TEST(PngTest, CreatesMissingDirectories)
{
    TempDir dir;
    std::string path = dir.path + "/a/b/shot.png";
    const uint8_t grey[3] = {9, 9, 9};
    std::string error;
    ASSERT_TRUE(write_png(path, 1, 1, grey, error)) << error;
    // The same size as the 1 x 1 file above; the colour does not change the length of stored data.
    EXPECT_EQ(read_bytes(path).size(), 72u);
}

TEST(PngTest, FailuresAreReportedAndLeaveNoPartialFile)
{
    TempDir dir;
    std::string blocker = dir.path + "/plain";
    FILE *f = fopen(blocker.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    std::vector<uint8_t> rgb = pattern(760, 560);
    // The three paths fail for different reasons but must all give the same message with the path
    // in it.
    const std::string paths[] = {
        blocker + "/sub/shot.png", // directory part is a regular file
        dir.path,                  // a directory
        "/dev/full",               // every write fails
    };
    for (const std::string &path : paths) {
        std::string error;
        EXPECT_FALSE(write_png(path, 760, 560, rgb.data(), error)) << path;
        EXPECT_EQ(error, "cannot write screenshot " + path);
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)); // only files the writer made are removed
}

TEST(PngTest, WriteErrorMidFileKeepsWhatWasThere)
{
    // A file-size limit makes the writes past 64 KiB fail with EFBIG, as a
    // full disk would; the limit is set in a child so the tests keep theirs.
    // Without an older file nothing is left; an older screenshot at the path
    // survives byte for byte; no temporary file stays behind either way.
    const std::string older = "an older screenshot";
    // The directory is created anew in each round, so the entry count at the end belongs to that
    // round alone.
    for (bool had_older : {false, true}) {
        SCOPED_TRACE(had_older ? "older file" : "new file");
        TempDir dir;
        std::string path = dir.path + "/big.png";
        if (had_older) {
            FILE *f = fopen(path.c_str(), "w");
            ASSERT_TRUE(f);
            fputs(older.c_str(), f);
            fclose(f);
        }
        std::vector<uint8_t> rgb = pattern(760, 560);
        pid_t pid = fork();
        if (pid == 0) {
            // Without this the signal would kill the child, and write_png would never get to
            // report the error.
            signal(SIGXFSZ, SIG_IGN);
            // The whole file would need 1277523 bytes, so the limit strikes early in the image
            // data.
            struct rlimit limit = {65536, 65536};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::string error;
            bool ok = write_png(path, 760, 560, rgb.data(), error);
            // Exit code 0 stands for the expected failure, 10 for a false success and 11 for a
            // wrong message. _exit keeps the child from running the parent's exit handlers and
            // flushing copied stdio buffers.
            _exit(ok ? 10 : error == "cannot write screenshot " + path ? 0 : 11);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        if (had_older)
            EXPECT_EQ(read_file(path), older);
        else
            EXPECT_NE(access(path.c_str(), F_OK), 0) << "partial file left behind";
        // The older screenshot is the one entry allowed; a second would be a leftover.
        EXPECT_EQ(directory_entries(dir.path), had_older ? 1u : 0u);
    }
}

TEST(PngTest, ReplacingAScreenshotKeepsItsMode)
{
    TempDir dir;
    std::string path = dir.path + "/shot.png";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);
    // chmod is not subject to the umask, so the starting mode is exactly 0640 in any environment.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::vector<uint8_t> rgb = pattern(3, 2);
    std::string error;
    ASSERT_TRUE(write_png(path, 3, 2, rgb.data(), error)) << error;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(directory_entries(dir.path), 1u);
}

} // namespace
