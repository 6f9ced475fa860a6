// The theme catalogue: lookup, the listing's layout, and the palette rows.
#include <cstdio>
#include <gtest/gtest.h>

#include "render/themes.h"

namespace {

// Checks the theme catalogue through its public functions: lookup by id, the printed listing, the
// palette colours and the active theme pointer. The listing is written to a temporary file and
// read back line by line, with each newline kept, so that layout can be compared exactly. Several
// tests rely on catalogue order, in which the nine dark themes come before the three light ones.
// The active theme is shared by the whole process, so the test that sets it puts null back.
std::vector<std::string> listing_lines()
{
    FILE *f = tmpfile();
    list_themes(f);
    rewind(f);
    std::vector<std::string> lines;
    char buf[512];
    while (fgets(buf, sizeof buf, f))
        lines.push_back(buf);
    fclose(f);
    return lines;
}

// Takes three consecutive bytes and gives six lower-case digits, so the bytes 13, 17, 23 become
// "0d1117". The buffer has room for those and the closing NUL.
std::string hex(const uint8_t *rgb)
{
    char buf[8];
    snprintf(buf, sizeof buf, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return buf;
}

} // namespace

TEST(Themes, FindByExactId)
{
    const char *ids[] = {"github-dark", "one-dark", "dracula", "monokai", "tokyo-night",
                         "catppuccin-mocha", "nord", "solarized-dark", "gruvbox-dark",
                         "github-light", "catppuccin-latte", "solarized-light"};
    for (size_t i = 0; i < 12; i++) {
        const Theme *t = find_theme(ids[i]);
        ASSERT_NE(t, nullptr) << ids[i];
        // Comparing addresses shows that the lookup returns the catalogue's own entry, not a copy,
        // and fixes the order of the ids as well.
        EXPECT_EQ(t, &theme_catalogue()[i]) << ids[i];
        EXPECT_EQ(t->dark, i < 9) << ids[i];
    }
    // Near misses must all fail: another case, a space at either end, an empty name, and prefixes
    // of real ids.
    for (const char *name : {"Nord", "nord ", " nord", "", "nor", "github"})
        EXPECT_EQ(find_theme(name), nullptr) << name;
}

TEST(Themes, ListingLayout)
{
    std::vector<std::string> lines = listing_lines();
    // One heading and twelve themes.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "Available themes (--theme <name> or PANELKIT_THEME=<name>):\n");
    EXPECT_EQ(lines[1], "  github-dark          GitHub Primer dark; most-installed VS Code color "
                        "theme family. (dark)\n");
    EXPECT_EQ(lines[6], "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)\n");
    EXPECT_EQ(lines[12], "  solarized-light      Ink-on-cream Solarized counterpart sharing the "
                         "accent set. (light)\n");
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string suffix = i <= 9 ? " (dark)\n" : " (light)\n";
        EXPECT_EQ(lines[i].compare(lines[i].size() - suffix.size(), suffix.size(), suffix), 0)
            << lines[i];
        // Two spaces of indent, the id padded to 20 characters and one space put the blurb at
        // index 23. For "github-dark" that is 2 + 11 letters + 10 spaces.
        EXPECT_NE(lines[i][23], ' ') << "every blurb starts in column 23: " << lines[i];
        EXPECT_EQ(lines[i][22], ' ') << lines[i];
    }
}

TEST(Themes, PaletteRows)
{
    // Slots 0..6 (the ones the toolkit reads) of every theme, in catalogue order.
    const char *const rows[12][7] = {
        {"0d1117", "e6edf3", "161b22", "2f81f7", "1f6feb", "30363d", "8b949e"},
        {"282c34", "abb2bf", "21252b", "61afef", "3e4451", "4b5263", "828997"},
        {"282a36", "f8f8f2", "343746", "bd93f9", "44475a", "44475a", "6272a4"},
        {"272822", "f8f8f2", "3e3d31", "66d9ef", "49483e", "75715e", "a59f85"},
        {"1a1b26", "c0caf5", "24283b", "7aa2f7", "292e42", "3b4261", "9aa5ce"},
        {"1e1e2e", "cdd6f4", "313244", "cba6f7", "45475a", "585b70", "a6adc8"},
        {"2e3440", "eceff4", "3b4252", "88c0d0", "434c5e", "4c566a", "d8dee9"},
        {"002b36", "93a1a1", "073642", "268bd2", "073642", "586e75", "839496"},
        {"282828", "ebdbb2", "3c3836", "83a598", "504945", "665c54", "bdae93"},
        {"ffffff", "1f2328", "f6f8fa", "0969da", "ddf4ff", "d0d7de", "59636e"},
        {"eff1f5", "4c4f69", "e6e9ef", "8839ef", "ccd0da", "bcc0cc", "5c5f77"},
        {"fdf6e3", "586e75", "eee8d5", "268bd2", "eee8d5", "93a1a1", "657b83"},
    };
    // The expected rows are indexed by the catalogue's own count, so a theme added there needs its
    // row here, at the same position.
    for (int t = 0; t < theme_count; t++) {
        const Theme &theme = theme_catalogue()[t];
        for (int s = 0; s < 7; s++)
            EXPECT_EQ(hex(theme_slot(theme, static_cast<PaletteSlot>(s))), rows[t][s])
                << theme.id << " slot " << s;
        // The alternate green, yellow and red repeat slots 7, 8 and 9.
        for (int s = 0; s < 3; s++)
            EXPECT_EQ(hex(theme.palette[11 + s]), hex(theme.palette[7 + s])) << theme.id;
    }
    // In this theme the extra slot has the same colour as slot 1 of its row above.
    EXPECT_EQ(hex(theme_slot(*find_theme("monokai"), PaletteSlot::extra)), "f8f8f2");
    EXPECT_EQ(hex(theme_slot(*find_theme("tokyo-night"), PaletteSlot::orange)), "ff9e64");
}

TEST(Themes, ActiveThemePointer)
{
    // Holds only while nothing earlier in the process has set a theme.
    EXPECT_EQ(active_theme(), nullptr);
    set_active_theme(find_theme("nord"));
    EXPECT_EQ(active_theme(), find_theme("nord"));
    set_active_theme(nullptr);
    EXPECT_EQ(active_theme(), nullptr);
}
