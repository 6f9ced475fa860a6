// Shared by the widget tests: switches the rounded style on (a theme was
// chosen) or off (PANELKIT_ROUNDED=off) for the current test.
#pragma once

#include <cstdlib>

#include "render/rounded_style.h"
#include "render/themes.h"

enum class Look { flat, rounded };

inline const char *look_name(Look look) { return look == Look::rounded ? "rounded" : "flat"; }

inline void use_look(Look look)
{
    unsetenv("PANELKIT_ROUNDED");
    init_rounded_style(find_theme("github-light"));
    if (look == Look::flat)
        setenv("PANELKIT_ROUNDED", "off", 1);
}
