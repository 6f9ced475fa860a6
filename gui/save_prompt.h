// The save prompt: Ctrl+S opens a row at the window's bottom (in place of the
// last-line label) with a path entry and the two formats, JSON and
// Prometheus text. Return (or Ctrl+S again) saves the view shown through the
// console's own writers on the scan thread; Escape closes the row. The
// outcome is told in the status line. Start with open_save_prompt; the
// event loop offers events to the row first while it is open.
#pragma once

#include <X11/Xlib.h>
#include <string>

#include "gui/live_scan.h"
#include "widgets/button.h"
#include "widgets/entry.h"
#include "widgets/label.h"

struct SavePrompt {
    Label *label = nullptr; // "Save view as:"
    Entry *path = nullptr;
    Button *json = nullptr, *prometheus = nullptr; // the chosen one latched
    SaveFormat format = SaveFormat::json;
    bool open = false;
    Widget *focus_before = nullptr; // focused when the prompt opened; gets it back
};

// Process-wide like the form's widgets; built by build_save_prompt.
SavePrompt &save_prompt();

// Creates the row's widgets, hidden. build_widgets calls it.
void build_save_prompt();

// Places the row for a window `height` high between the margins left and
// `right`.
void place_save_prompt(int right, int height);

// The narrowest row that keeps the label and both captions whole and a
// usable path entry.
int save_prompt_min_width();

// Shows the row (hiding the last-line label), its entry focused and in the
// focus chain with the format buttons. Does nothing when open.
void open_save_prompt();
// Hides it, the focus back where it was.
void close_save_prompt();

// Asks for a save of the view shown to the prompt's path in its format and
// closes the prompt; false (the prompt stays open, the status tells why)
// when there is no path, the example is shown, or a save already waits.
bool save_shown_view();

// The status text a finished save leaves: where it went, or why not.
std::string save_outcome(const ScanResult &result);

// Events while the prompt is open, before the form's widgets: keys (Escape
// closes, Ctrl+S and Return in the entry save, Control and Shift
// combinations to the entry), presses, releases and a drag in the entry.
bool offer_prompt_key(KeySym keysym, const char *text, unsigned state);
Widget *offer_prompt_press(int x, int y, unsigned button);
bool offer_prompt_release(int x, int y, unsigned button);
bool offer_prompt_motion(int x);

// Draws the row when open (redraw_all calls it).
void draw_save_prompt(Drawable drawable);
