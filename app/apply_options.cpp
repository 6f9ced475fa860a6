// Parsed options applied to rendering; see apply_options.h.
#include "app/apply_options.h"

#include <cstdlib>

#include "render/color.h"
#include "render/rounded_style.h"
#include "render/themes.h"

RenderMode render_mode_for(const CommonOptions &o, RenderMode fallback)
{
    if (!o.render_mode_name.empty()) {
        if (o.prerender || o.render_mode_name == "prerender" || o.render_mode_name == "retained")
            return RenderMode::retained;
        if (o.render_mode_name == "immediate")
            return RenderMode::immediate;
        // Any other non-empty name ends here, "dirty" included, and the fallback is then not
        // consulted.
        return RenderMode::dirty;
    }
    return o.prerender ? RenderMode::retained : fallback;
}

void apply_common_options(const CommonOptions &opts)
{
    set_active_theme(opts.theme);
    // The current mode goes in as the fallback, so options that name none leave it unchanged; a
    // repeated call falls back to what the previous one set.
    render_mode() = render_mode_for(opts, render_mode());
    init_rounded_style(opts.theme, rounded_switch_off(getenv("PANELKIT_ROUNDED")));
    set_cache_disabled(cache_switch_on(getenv("PANELKIT_NO_CACHE")));
}
