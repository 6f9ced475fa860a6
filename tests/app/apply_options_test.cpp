// The options step: which render mode wins, and what it leaves in the
// process-wide theme and rounded style.
#include <gtest/gtest.h>

#include "app/apply_options.h"
#include "render/rounded_style.h"
#include "render/themes.h"

namespace {

CommonOptions with_mode(const char *name, bool prerender)
{
    CommonOptions o;
    o.render_mode_name = name;
    o.prerender = prerender;
    return o;
}

// The fallback stands for the mode PANELKIT_RENDER_MODE decided; the command
// line beats it, and --prerender beats --render-mode.
TEST(ApplyOptions, RenderModePrecedence)
{
    const RenderMode from_env = RenderMode::immediate;
    const struct {
        const char *name;
        bool prerender;
        RenderMode fallback, want;
    } cases[] = {
        {"", false, from_env, from_env},
        {"", false, RenderMode::dirty, RenderMode::dirty},
        {"", true, from_env, RenderMode::retained},
        {"dirty", false, from_env, RenderMode::dirty},
        {"retained", false, from_env, RenderMode::retained},
        {"prerender", false, from_env, RenderMode::retained},
        {"immediate", false, RenderMode::retained, RenderMode::immediate},
        {"immediate", true, from_env, RenderMode::retained},
        {"dirty", true, from_env, RenderMode::retained},
    };
    for (const auto &c : cases)
        EXPECT_EQ(render_mode_for(with_mode(c.name, c.prerender), c.fallback), c.want)
            << "'" << c.name << "' prerender " << c.prerender;
}

TEST(ApplyOptions, ThemeAndRoundedStyleFollowTheRecord)
{
    CommonOptions o;
    o.theme = find_theme("dracula");
    ASSERT_NE(o.theme, nullptr);
    apply_common_options(o);
    EXPECT_EQ(active_theme(), o.theme);
    EXPECT_TRUE(rounded_style().enabled);
    EXPECT_DOUBLE_EQ(rounded_style().shadow_strength, 0.45); // a dark theme
    set_active_theme(nullptr);
    rounded_style() = RoundedStyle();
}

} // namespace
