// The process-wide render mode: how Expose events reach the window from the
// frame (render/frame.h). immediate redraws the frame on every Expose;
// dirty shows the exposed rectangle of the current frame; retained shows
// the whole frame.
#pragma once

enum class RenderMode : int { immediate = 0, dirty = 1, retained = 2 };

// The process-wide mode. The first call decides it from PANELKIT_RENDER_MODE
// ("immediate", "dirty"; anything else or unset: retained); the entry's
// options step writes through the same reference afterwards.
RenderMode &render_mode();

// Decides a mode from the value of PANELKIT_RENDER_MODE (null = unset).
RenderMode render_mode_from_env(const char *value);
