// The render mode; see render_mode.h. What each mode does with an Expose is
// in frame.cpp, present_expose.
#include "render/render_mode.h"

#include <cstdlib>
#include <cstring>

RenderMode render_mode_from_env(const char *value)
{
    if (value && strcmp(value, "immediate") == 0)
        return RenderMode::immediate;
    if (value && strcmp(value, "dirty") == 0)
        return RenderMode::dirty;
    return RenderMode::retained;
}

RenderMode &render_mode()
{
    static RenderMode mode = render_mode_from_env(getenv("PANELKIT_RENDER_MODE"));
    return mode;
}
