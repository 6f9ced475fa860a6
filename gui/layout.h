// The window's form: nine widgets, the four actions behind them, the display
// filter and the full redraw. Start with build_widgets; every action ends in
// show_result or show_example, which echo the run on the terminal and put its
// filtered text into the widgets. place_widgets fits the form to the window.
#pragma once

#include <string>
#include <vector>

#include "gui/live_scan.h"
#include "gui/views.h"
#include "report/console.h"
#include "render/frame.h"
#include "widgets/button.h"
#include "widgets/entry.h"
#include "widgets/focus.h"
#include "widgets/label.h"
#include "widgets/text_view.h"

// One widget of the form: its kind and the one pointer that kind fills.
enum class WidgetKind { label, entry, button, text_view };
struct FormWidget {
    WidgetKind kind = WidgetKind::label;
    Label *label = nullptr;
    Entry *entry = nullptr;
    Button *button = nullptr;
    TextView *view = nullptr;

    Widget &record() const; // the leading record of whichever is filled
    bool takes_events() const { return kind != WidgetKind::label; }
};

// The nine widgets, null until build_widgets has run. Created once, never freed.
struct Widgets {
    Label *top_label = nullptr;
    Label *title_label = nullptr;
    Entry *top_entry = nullptr;
    Button *scan_button = nullptr;
    Button *selftest_button = nullptr;
    Button *example_button = nullptr;
    Label *status_label = nullptr;
    TextView *result_view = nullptr;
    Label *last_line_label = nullptr;
    // Every widget once, in creation order, which is the order they are
    // drawn in; those that take events, in the same order, are the order
    // keys, presses and releases are offered in (entry, the three buttons,
    // the text view: none overlaps another) and the Tab order of `focus`.
    std::vector<FormWidget> form;
    // The window's one keyboard focus. The entry holds it when the window opens.
    FocusChain focus;
    // The view switch on the title row, one tab per view_table entry, right
    // of the title; the view in use is latched. Outside the form's table and
    // its focus chain (the keys are Alt+1 .. Alt+5): drawn after the form,
    // offered presses before it.
    Button *view_tabs[view_count] = {};
};

Widgets &widgets();

// An event offered along the form's widgets that take events, stopping at
// the first that takes it. A key: Entry, Button and TextView handle_key. A
// press: each one's handle_press; the taker is returned (null: none took
// it). A release: the entry's and the view's end_drag and the buttons'
// handle_release.
bool offer_form_key(KeySym keysym, const char *text);
// Control and Shift combinations: the entry's and the view's handle_shortcut.
bool offer_form_shortcut(KeySym keysym, unsigned state);
Widget *offer_form_press(int x, int y, unsigned button);
bool offer_form_release(int x, int y, unsigned button);

// The main window's frame, process-wide like the widgets: create_main_window
// sets it up, redraw_all draws into it, the event loop answers Expose and
// ConfigureNotify from it, and the background worker reads its `shared`
// part for the screenshot.
Frame &main_frame();

// Creates the nine widgets (from widget_context()) in form order, binds the
// four actions (scan, self-test, example, and the entry's Return) and gives
// the entry the focus.
void build_widgets();

// Fits the form to a window of width x height pixels: the entry, the labels
// and the report view stretch with the width, the report view with the
// height; the buttons keep their widths and narrow (down to their captions)
// only when the row does not fit. At 760 x 560 the places are the form's
// original ones. A window smaller than form_min_size() is laid out at that
// size (the rest is cut off by the window's edge). Keeps the report view's
// top line within its new range.
void place_widgets(int width, int height);

// The smallest window in which every widget keeps its content: the title's
// text and each button's caption inside their boxes, the report view three
// lines high. Measured with the widgets' current style; needs build_widgets.
struct FormSize {
    int width = 0, height = 0;
};
FormSize form_min_size();

// The live refresh: what the last scan asked for and when the next one is
// due. Process-wide like the widgets; the actions and the event loop read it.
struct LiveView {
    std::vector<std::string> words; // the console words of the last scan asked for
    double interval = 2;            // seconds between refreshes (--interval)
    bool paused = false;            // the pause toggle: no refresh by itself
    bool example_shown = false;     // the example holds the view: no refresh until a scan
    bool scanned = false;           // a scan has been shown since the window opened
    double next_refresh = 0;        // monotonic seconds (console_clock_seconds)
    std::string status;             // the status of the last result, before the marks
    ReportView view = ReportView::ranking; // the view in use (its tab is latched)
    std::string cgroup;             // the cgroup whose ranking is shown from the cgroups view; "" none
    // The whole paths of the last --cgroups report's rows, for choosing a row.
    std::vector<std::string> cgroup_paths;
    std::string note; // said after the status until the next scan asked for (a save's outcome)
};

LiveView &live_view();

// Runs the console tool for the entry's count (blanks stripped; empty = the
// tool's default of ten rows) on the scan thread; a count outside 0..100 is
// shown as an error at once and the tool is not run. The result is shown
// when the loop takes it (show_scan_result).
void scan_action();

// Switches to `view` (out of a cgroup's ranking) and scans it at once with
// the entry's count, as scan_action does.
void choose_view(ReportView view);

// In the cgroups view: shows the ranking of the cgroup that report line
// `line` names (--cgroup PATH). False when the line names none.
bool open_cgroup_row(int line);

// From a cgroup's ranking back to the list of cgroups. False when no
// cgroup's ranking is shown.
bool leave_cgroup();

// A press or release on the view tabs; true when one took it. A tab takes
// no keyboard focus.
bool offer_tab_press(int x, int y, unsigned button);
bool offer_tab_release(int x, int y, unsigned button);

// Asks for a scan with the words of the last one, not echoed: the refresh.
void refresh_scan();

// Shows a finished job: a failed run as show_result shows it, a scan with
// scanned_status; echoed on the terminal when the job asked for it. A
// refresh keeps the report view's scroll position, and is dropped while the
// view is being dragged.
void show_scan_result(const ScanResult &result);

// The status label: the last status, then the cgroup whose ranking is shown
// ("; cgroup PATH (Escape: back)"), "; scanning..." while a scan runs (or
// its report waits to be shown), "; paused" while the refresh is paused and
// the note.
void update_status();

// The pause toggle.
void toggle_pause();

// Echoes `run` on the terminal and shows it, filtered, in the text view, the
// status label and the last-line label.
void show_result(const ConsoleRun &run, const std::string &status);

// Shows the example ranking with `status` (not filtered) in the status label.
void show_example(const std::string &status);

// The text colour of report rows with RISK `label` ("FIRST TO DIE", "high",
// "medium", "unknown"; any other: the foreground) on `background`: the
// theme's red, orange, yellow or muted slot (built-in colours without a
// theme), moved until it reads at min_report_contrast on `background` and
// on both ends of its rounded-style gradient (report_text_color). The window colours
// its table rows with it and marks the first row, the predicted victim.
constexpr double min_report_contrast = 4.5;
Rgb report_risk_color(const char *label, Rgb background);
// `want` moved until it reads at min_report_contrast on the view's `fill`
// and on both ends of the gradient the rounded style draws from it.
Rgb report_text_color(Rgb want, Rgb fill);

// The last non-empty line of sanitize_text(text), cut to 110 bytes.
std::string last_line(const std::string &text);

// What the window shows for a byte string: terminal control sequences
// (ESC "[" ... letter) dropped, tab, line feed and printable ASCII kept,
// every other byte (CR, other controls, DEL, bytes >= 128) shown as "?".
std::string sanitize_text(const std::string &text);

// The full redraw, into the frame: clears it, draws every widget (the
// widgets are aimed at the frame's pixmap first), then shows the frame on the
// window. With no widgets built it clears only.
void redraw_all();
