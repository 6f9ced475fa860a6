// The window's fixed form: nine widgets, the four actions behind them, the
// display filter and the full redraw.
#pragma once

#include <string>

#include "ranking/console.h"
#include "widgets/button.h"
#include "widgets/entry.h"
#include "widgets/label.h"
#include "widgets/text_view.h"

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
};

Widgets &widgets();

// Creates the nine widgets (from widget_context()) and binds the four actions.
void build_widgets();

void scan_action();
void show_result(const ConsoleRun &run, const std::string &status);
void show_example(const std::string &status);
std::string last_line(const std::string &text);
std::string sanitize_text(const std::string &text);
void redraw_all();
