// The render mode's decision from the environment. What each mode does with
// an Expose is tested with the frame, in frame_test.cpp.
#include <gtest/gtest.h>

#include "render/render_mode.h"
#include "tests/render/x_fixture.h"

TEST(RenderMode, DecidedFromTheEnvironmentValue)
{
    struct Case {
        const char *value;
        RenderMode mode;
    } cases[] = {
        {nullptr, RenderMode::retained},   {"immediate", RenderMode::immediate},
        {"dirty", RenderMode::dirty},      {"retained", RenderMode::retained},
        {"DIRTY", RenderMode::retained},   {"prerender", RenderMode::retained},
        {"", RenderMode::retained},        {"dirty ", RenderMode::retained},
    };
    for (const Case &c : cases)
        EXPECT_EQ(render_mode_from_env(c.value), c.mode) << (c.value ? c.value : "(unset)");
}
