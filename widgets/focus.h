// Keyboard focus across a window's widgets: a chain of the widgets that take
// focus, in Tab order. Each widget keeps its own `focused` flag (its draw and
// key handlers read it); the chain is what keeps exactly one of them set.
// The chain belongs to the window that owns the widgets and is passed in;
// the toolkit keeps none of its own.
#pragma once

#include <vector>

#include "widgets/widget.h"

struct FocusChain {
    std::vector<Widget *> members; // Tab order; not owned
};

// `target` takes the focus and every other member loses it. A target that is
// not a member clears every member's focus and focuses nothing.
void focus_widget(FocusChain &chain, Widget *target);

// The one focused member (the first, if callers set several), else null.
Widget *focused_member(const FocusChain &chain);

// After a press that a member took: when the press focused it, the others
// lose their focus. True when the focus moved.
bool follow_press_focus(FocusChain &chain, Widget *pressed);

// Tab (backward false) and Shift+Tab: the focus moves to the next or previous
// member that is visible and enabled, wrapping around; from nothing focused,
// to the first (or last) such member. False when no member can take it.
bool focus_next(FocusChain &chain, bool backward);
