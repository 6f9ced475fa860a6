// The built-in colour themes and the process-wide active theme. Start with
// find_theme; the catalogue itself is one constant table in themes.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

// Palette slots; the value is the index into Theme::palette.
enum class PaletteSlot : int {
    background, foreground, surface, accent, selection, pressed_fill, muted,
    green, yellow, red, blue, green_alt, yellow_alt, red_alt, purple, cyan, orange, extra,
};
constexpr int palette_slot_count = static_cast<int>(PaletteSlot::extra) + 1;
static_assert(palette_slot_count == 18, "eighteen palette slots");

struct Theme {
    const char *id;    // command-line name, lower case with hyphens, unique
    const char *title; // display title (not printed by this program)
    const char *blurb; // one-line description, printed by the listing
    bool dark;
    uint8_t palette[palette_slot_count][3]; // red, green, blue per slot
};

constexpr int theme_count = 12;

const std::array<Theme, theme_count> &theme_catalogue();

// Exact, byte-wise lookup in catalogue order; null when no id equals `name`.
const Theme *find_theme(const std::string &name);

// The heading and one "  %-20s %s (%s)\n" line per theme to `out`.
void list_themes(FILE *out);

// The red, green, blue bytes of one slot of `theme`.
const uint8_t *theme_slot(const Theme &theme, PaletteSlot slot);

// The process-wide active theme, null when none was chosen. Written by the
// entry's options step (app/apply_options.h) and by tests.
const Theme *active_theme();
void set_active_theme(const Theme *theme);
