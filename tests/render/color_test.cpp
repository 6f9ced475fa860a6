// Colour allocation: what reaches the server, the cache switch (in child
// processes, since it is decided once per process), refusals, theme colours.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "render/color.h"
#include "tests/render/x_fixture.h"

namespace {

// Runs the cache probe with PANELKIT_NO_CACHE set to `value` (null: unset).
std::string run_probe(const char *value, const char *arg = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (value)
            setenv("PANELKIT_NO_CACHE", value, 1);
        else
            unsetenv("PANELKIT_NO_CACHE");
        execl(RENDER_CACHE_PROBE, RENDER_CACHE_PROBE, arg, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "probe failed: " + std::to_string(status);
    return out;
}

} // namespace

TEST(CacheSwitch, OnlyExactlyOneOrOnTurnsTheCachesOff)
{
    // A repeated font load is OpenFont + QueryFont again; a colour is one
    // AllocColor; a width costs no request, so the cache's size tells.
    const std::string cached = "colour=0 font=0 widths=1\n";
    const std::string uncached = "colour=1 font=2 widths=0\n";
    struct Case {
        const char *value;
        const std::string &expect;
    } cases[] = {
        {nullptr, cached}, {"1", uncached}, {"on", uncached}, {"yes", cached},
        {"ON", cached},    {"1 ", cached},  {"", cached},     {"0", cached},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run_probe(c.value), c.expect) << (c.value ? c.value : "(unset)");
}

TEST(CacheSwitch, ChangingTheVariableAfterTheFirstRequestHasNoEffect)
{
    EXPECT_EQ(run_probe(nullptr, "late"), "colour=0 font=0 widths=1\n");
}

TEST(AllocColor, ARepeatedColourCostsNoSecondRequest)
{
    ASSERT_FALSE(cache_disabled()) << "run the tests without PANELKIT_NO_CACHE";
    Display *d = test_display();
    int s = DefaultScreen(d);
    unsigned long pixel = 0;
    EXPECT_EQ(requests_made(d, [&] { pixel = alloc_color(d, s, 255, 128, 7); }), 1u);
    EXPECT_EQ(pixel, 0xFF8007u);
    EXPECT_EQ(requests_made(d, [&] { pixel = alloc_color(d, s, 255, 128, 7); }), 0u);
    EXPECT_EQ(pixel, 0xFF8007u);
    // Components are cut to 8 bits for the key: 256 + 7 is the same entry...
    EXPECT_EQ(requests_made(d, [&] { alloc_color(d, s, 255, 128, 263); }), 0u);
    // ...while another colour is a new request.
    EXPECT_EQ(requests_made(d, [&] { alloc_color(d, s, 255, 128, 8); }), 1u);
}

TEST(AllocColor, RefusedAllocationGivesBlackAndIsNotRemembered)
{
    // An 8-bit screen has a 256-entry colormap that fills up.
    XvfbServer server;
    std::string error;
    ASSERT_TRUE(start_xvfb(server, error, 8, 320, 240)) << error;
    Display *d = open_kept_display(server);
    ASSERT_NE(d, nullptr);
    int s = DefaultScreen(d);
    ASSERT_EQ(DefaultVisual(d, s)->c_class, PseudoColor);
    int refused = -1;
    for (int i = 0; i < 400 && refused < 0; ++i) {
        if (alloc_color(d, s, i % 20 * 10 + 10, i / 20 * 10 + 10, 255) == BlackPixel(d, s))
            refused = i;
    }
    ASSERT_GE(refused, 0) << "the colormap never filled";
    int r = refused % 20 * 10 + 10, g = refused / 20 * 10 + 10;
    unsigned long pixel = 0;
    EXPECT_EQ(requests_made(d, [&] { pixel = alloc_color(d, s, r, g, 255); }), 1u);
    EXPECT_EQ(pixel, BlackPixel(d, s));
    // A colour that was granted is still answered from the cache.
    EXPECT_EQ(requests_made(d, [&] { alloc_color(d, s, 10, 10, 255); }), 0u);
    stop_xvfb(server);
}

TEST(ThemeColorOr, FallbackWithoutThemeElseThePaletteSlot)
{
    const Rgb fallback{225, 225, 225};
    set_active_theme(nullptr);
    for (PaletteSlot slot : {PaletteSlot::background, PaletteSlot::surface, PaletteSlot::extra})
        EXPECT_EQ(theme_color_or(slot, fallback), fallback);
    set_active_theme(find_theme("github-dark"));
    EXPECT_EQ(theme_color_or(PaletteSlot::surface, fallback), (Rgb{0x16, 0x1b, 0x22}));
    EXPECT_EQ(theme_color_or(PaletteSlot::muted, fallback), (Rgb{0x8b, 0x94, 0x9e}));
    set_active_theme(nullptr);
}
