// Shared by the widget tests: switches the rounded style on (a theme was
// chosen) or off (a theme with PANELKIT_ROUNDED=off at start) for the
// current test.
#pragma once

#include "render/rounded_style.h"
#include "render/themes.h"

enum class Look { flat, rounded };

inline const char *look_name(Look look) { return look == Look::rounded ? "rounded" : "flat"; }

inline void use_look(Look look)
{
    rounded_style() = RoundedStyle();
    init_rounded_style(find_theme("github-light"), look == Look::flat);
}
