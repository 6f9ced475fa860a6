// The one place where parsed common options reach rendering: the active
// theme, the render mode and the rounded style, with the environment
// switches PANELKIT_ROUNDED and PANELKIT_NO_CACHE read here once. The entry
// calls it right after a successful parse and before anything is drawn.
#pragma once

#include "render/render_mode.h"
#include "runtime/options.h"

// The render mode the options ask for, or `fallback` (the mode decided from
// PANELKIT_RENDER_MODE) when they name none. The command line wins over the
// environment, --prerender over --render-mode.
RenderMode render_mode_for(const CommonOptions &opts, RenderMode fallback);

// Sets the active theme, the render mode and the rounded style from `opts`,
// and the cache switch from the environment.
void apply_common_options(const CommonOptions &opts);
