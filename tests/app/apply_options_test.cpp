// The options step: which render mode wins, and what it leaves in the
// process-wide theme and rounded style.
#include <cstdlib>
#include <gtest/gtest.h>

#include "app/apply_options.h"
#include "render/color.h"
#include "render/rounded_style.h"
#include "render/themes.h"

namespace {

// An empty name stands for no --render-mode on the command line; every other field keeps its
// default.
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
    // Differs from retained, the mode prerender gives, so a row where prerender wins cannot pass
    // by returning the fallback. The second row changes the fallback to dirty to show that it is
    // really passed through.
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
    // Compares pointers: the active theme must be the very record that find_theme returned.
    EXPECT_EQ(active_theme(), o.theme);
    EXPECT_TRUE(rounded_style().enabled);
    EXPECT_DOUBLE_EQ(rounded_style().shadow_strength, 0.45); // a dark theme
    // Theme and style outlive the test, so both go back to their defaults for the tests that
    // follow.
    set_active_theme(nullptr);
    rounded_style() = RoundedStyle();
}

// PANELKIT_ROUNDED and PANELKIT_NO_CACHE are taken here, once: what they say
// at this step holds, whatever they say later.
TEST(ApplyOptions, EnvironmentSwitchesAreTakenOnce)
{
    // A null pointer means unset. Matching is exact: "OFF", "ON", "yes" and the empty string leave
    // the defaults.
    const struct {
        const char *rounded, *no_cache;
        bool want_rounded, want_uncached;
    } cases[] = {
        {nullptr, nullptr, true, false},
        {"off", "on", false, true},
        {"0", "1", false, true},
        {"OFF", "ON", true, false},
        {"", "yes", true, false},
    };
    CommonOptions o;
    o.theme = find_theme("nord");
    for (const auto &c : cases) {
        c.rounded ? setenv("PANELKIT_ROUNDED", c.rounded, 1) : unsetenv("PANELKIT_ROUNDED");
        c.no_cache ? setenv("PANELKIT_NO_CACHE", c.no_cache, 1) : unsetenv("PANELKIT_NO_CACHE");
        // Keeps one row's style out of the next. The cache switch is not reset here, so the fourth
        // row, after two that disabled the cache, also proves that applying turns it back on.
        rounded_style() = RoundedStyle();
        apply_common_options(o);
        // Sets both variables to the opposite of the expected result, so a late read of the
        // environment would fail. For "off" and "on" they become "1" and "0", yet rounding must
        // stay off and the cache disabled.
        setenv("PANELKIT_ROUNDED", c.want_rounded ? "off" : "1", 1);
        setenv("PANELKIT_NO_CACHE", c.want_uncached ? "0" : "1", 1);
        EXPECT_EQ(rounded_in_effect(), c.want_rounded) << (c.rounded ? c.rounded : "(unset)");
        EXPECT_EQ(cache_disabled(), c.want_uncached) << (c.no_cache ? c.no_cache : "(unset)");
    }
    // The last row leaves both variables set.
    unsetenv("PANELKIT_ROUNDED");
    unsetenv("PANELKIT_NO_CACHE");
    set_cache_disabled(false);
    set_active_theme(nullptr);
    rounded_style() = RoundedStyle();
}

} // namespace
