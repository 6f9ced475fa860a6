// The window's form and actions; see layout.h. build_widgets creates the form
// at its 760 x 560 places; place_widgets then fits it to the window.
#include "gui/layout.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "gui/memory_gauge.h"
#include "gui/report_table.h"
#include "gui/save_prompt.h"
#include "report/example.h"
#include "report/wide_columns.h"
#include "render/contrast.h"
#include "render/frame.h"
#include "render/panels.h"
#include "widgets/widget.h"

namespace {

const char title_text[] = "Who the kernel would kill first, by OOM score (0-1000).";
// The same on a kernel that doubles the score (5.9 on), once a scan showed it.
const char doubled_title_text[] = "Who the kernel would kill first, by OOM score (0-2000).";
static_assert(sizeof(title_text) == sizeof(doubled_title_text), "the form's width holds both");
const char entry_placeholder[] = "processes to show, 0 to 100 (empty = 10)";
const char bad_top_message[] = "killrank: GUI top must be between 0 and 100 (empty = 10)";
const int max_top = 100;
const size_t last_line_limit = 110; // bytes shown in the last-line label

// The form's margins: 20 pixels to the window's left and right edges, the
// report view ending 48 above the bottom edge and the last-line label 18
// above it (at 560 high: 512 and 520..542).
const int margin = 20;
const int view_bottom_gap = 48;
const int last_line_top_gap = 40, last_line_bottom_gap = 18;
const int button_gap = 10;
const int min_view_lines = 3; // the report view is usable with three lines

// The button row at its natural widths, left to right.
struct ButtonPlace {
    const char *text;
    int x, width;
};
constexpr ButtonPlace button_row[] = {
    {"Scan processes", 20, 160},
    {"Run selftest", 190, 140},
    {"Show example data", 340, 190},
};
constexpr int button_count = sizeof(button_row) / sizeof(button_row[0]);
static_assert(button_count == 3, "scan, self-test and example buttons");
static_assert(button_row[0].x == margin, "the row starts at the margin");
static_assert(button_row[1].x == button_row[0].x + button_row[0].width + button_gap &&
                  button_row[2].x == button_row[1].x + button_row[1].width + button_gap,
              "buttons are 10 apart");

Button *row_button(int i)
{
    Widgets &w = widgets();
    Button *buttons[] = {w.scan_button, w.selftest_button, w.example_button};
    return buttons[i];
}

// A button narrower than its caption plus the caption margins would cut it.
int button_min_width(const Button &b)
{
    WidgetStyle style = b.w.style();
    return text_width(style.font, b.w.text) + 2 * caption_margin(style);
}

// Each button keeps its natural width while the row fits in `room` pixels;
// otherwise each gives up the same share of what it can spare above its
// minimum, down to the minimum.
void place_button_row(int room)
{
    int natural = 0, spare = 0, minimum[button_count];
    for (int i = 0; i < button_count; i++) {
        minimum[i] = std::min(button_min_width(*row_button(i)), button_row[i].width);
        natural += button_row[i].width;
        spare += button_row[i].width - minimum[i];
    }
    int need = std::min(std::max(natural + (button_count - 1) * button_gap - room, 0), spare);
    int cut[button_count], cut_total = 0;
    for (int i = 0; i < button_count; i++) {
        cut[i] = spare > 0 ? (button_row[i].width - minimum[i]) * need / spare : 0;
        cut_total += cut[i];
    }
    // The shares are rounded down; the pixels they leave go to buttons that
    // can still spare one.
    for (int i = 0; cut_total < need; i = (i + 1) % button_count) {
        if (button_row[i].width - cut[i] > minimum[i]) {
            cut[i]++;
            cut_total++;
        }
    }
    int x = margin;
    for (int i = 0; i < button_count; i++) {
        Widget &bw = row_button(i)->w;
        bw.x1 = x;
        bw.x2 = x + button_row[i].width - cut[i];
        x = bw.x2 + button_gap;
    }
}

void set_span(Widget &w, int x1, int x2, int y1, int y2)
{
    w.x1 = x1;
    w.x2 = x2;
    w.y1 = y1;
    w.y2 = y2;
}

// The view tabs share the title row, right of the title's text: 25 pixels
// high between the entry (bottom 44) and the button row (top 82), 3 apart,
// each its caption plus 6 pixels either side while the row has room, down
// to the caption alone.
const int tab_top = 53, tab_bottom = 78;
const int tab_gap = 3, tab_padding = 6;
const int title_tab_gap = 8; // between the title's text and the first tab

int tab_min_width(const Button &b) { return button_min_width(b); }

int tabs_min_width()
{
    int total = -tab_gap;
    for (Button *tab : widgets().view_tabs)
        total += tab_min_width(*tab) + tab_gap;
    return total;
}

// The right end of the title's text.
int title_text_end()
{
    const Label &title = *widgets().title_label;
    WidgetStyle style = title.w.style();
    return title.w.x1 + caption_margin(style) + text_width(style.font, title.w.text);
}

// Right-aligned at `right`; each tab gives up the same share of its padding
// when the row is short of room.
void place_view_tabs(int right)
{
    Widgets &w = widgets();
    int room = right - (title_text_end() + title_tab_gap);
    int spare = std::max(0, room - tabs_min_width());
    int padding = std::min(tab_padding, spare / (2 * view_count));
    int x = right;
    for (int i = view_count - 1; i >= 0; i--) {
        Widget &tw = w.view_tabs[i]->w;
        int width = tab_min_width(*w.view_tabs[i]) + 2 * padding;
        set_span(tw, x - width, x, tab_top, tab_bottom);
        x -= width + tab_gap;
    }
}

// The tab of the view in use is latched.
void mark_view_tab()
{
    for (int i = 0; i < view_count; i++)
        if (widgets().view_tabs[i])
            widgets().view_tabs[i]->latched = i == static_cast<int>(live_view().view);
}

std::string strip_blanks(const std::string &text)
{
    const char *blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string scan_status(const ConsoleRun &run)
{
    return string_printf("scan: rc %d", run.exit_code);
}

// Hands `job` to the scan thread; the status says it runs.
void start_job(const ScanJob &job)
{
    std::string error;
    if (!request_scan(live_scan(), job, error)) {
        ConsoleRun failed;
        failed.err.push_back("killrank: " + error);
        failed.exit_code = 1;
        show_result(failed, job.selftest ? "selftest: rc 1" : "scan: rc 1");
        return;
    }
    update_status();
}

void run_selftest_action()
{
    ScanJob job;
    job.words = {"--selftest"};
    job.echo = true;
    job.selftest = true;
    start_job(job);
}

void scan_words(const std::vector<std::string> &words)
{
    LiveView &live = live_view();
    live.words = words;
    live.example_shown = false;
    live.note.clear();
    ScanJob job;
    job.words = words;
    job.echo = true;
    start_job(job);
}

// The report's rows coloured by their RISK label, from the theme's palette
// (built-in colours without a theme), each moved until it reads at 4.5:1 on
// the view's fill. "low" keeps the text colour; a process the kernel never
// picks is muted.
struct RiskColor {
    const char *label;
    PaletteSlot slot;
    Rgb builtin;
};
constexpr RiskColor risk_colors[] = {
    {"FIRST TO DIE", PaletteSlot::red, Rgb{200, 0, 0}},
    {"high", PaletteSlot::orange, Rgb{190, 90, 0}},
    {"medium", PaletteSlot::yellow, Rgb{130, 110, 0}},
    {"unknown", PaletteSlot::muted, Rgb{110, 110, 110}},
    {"never", PaletteSlot::muted, Rgb{110, 110, 110}},
};
static_assert(sizeof(risk_colors) / sizeof(risk_colors[0]) == 5,
              "every risk label but low has a colour");

// The table's marks on the view: its rows coloured by their RISK, the
// predicted victim marked, the header pinned and the sorted heading marked;
// a report that is not a table (an error, a help text) keeps the text colour.
void mark_report_table(TextView &view, const WindowTable &table)
{
    view.line_colors.clear();
    for (const std::string &label : table.labels)
        view.line_colors.push_back(
            label.empty() ? report_text_color(view.caret_color, view.fill_color) // the text colour
                          : report_risk_color(label.c_str(), view.fill_color));
    view.marked_line = table.victim_line;
    view.header_lines = table.header_lines;
    view.line_notes = table.notes;
    view.note_column = table.note_column;
    view.sort_mark_start = table.mark_start;
    view.sort_mark_length = table.mark_length;
    view.sort_mark_up = table.mark_up;
    view.sort_mark_note = table.mark_note;
}

// A new report at the same scroll position, the caret kept where it was.
void set_text_keeping_place(TextView &view, const std::string &text)
{
    int top = view.top_line, caret = view.caret, left = view.scroll_x;
    view.set_text(text);
    view.caret = view.anchor = std::min<int>(caret, static_cast<int>(view.w.text.size()));
    view.top_line = top;
    view.scroll_lines(0);
    view.scroll_x = left;
    view.scroll_sideways(0);
}

// A report in the view: a table laid out in the window's sort (`seen`, the
// ranking behind it, tells the processes never picked), any other text as
// it is.
void show_report_text(TextView &view, const std::string &text, const RankedScan *seen,
                      bool keep_place)
{
    ShownTable &shown = shown_table();
    shown.table = read_report_table(text, seen);
    WindowTable table = window_table(shown.table, shown.sort);
    const std::string &shown_text = shown.table.is_table ? table.text : text;
    if (keep_place)
        set_text_keeping_place(view, shown_text);
    else
        view.set_text(shown_text);
    mark_report_table(view, table);
}

// A click on a heading of the pinned header: the rows sorted by that
// column, or the other way when they already are; the view stays where it is.
void sort_by_header_press(TextView &view)
{
    ShownTable &shown = shown_table();
    int column = column_at(shown.table, view.header_press, view.header_press_note);
    if (column < 0)
        return;
    shown.sort = sort_after_click(shown.table, shown.sort, column);
    WindowTable table = window_table(shown.table, shown.sort);
    set_text_keeping_place(view, table.text);
    mark_report_table(view, table);
}

// Every widget draws on `drawable`: the frame's pixmap, which a resize
// replaces.
void aim_widgets_at(Widgets &w, Drawable drawable)
{
    for (const FormWidget &f : w.form)
        f.record().window = drawable;
}

void draw_form_widget(const FormWidget &f)
{
    switch (f.kind) {
    case WidgetKind::label:
        f.label->draw();
        break;
    case WidgetKind::entry:
        f.entry->draw();
        break;
    case WidgetKind::button:
        f.button->draw();
        break;
    case WidgetKind::text_view:
        f.view->draw();
        break;
    }
}

// The form's table entry of each kind of widget.
FormWidget form_widget(Label *l) { return FormWidget{WidgetKind::label, l}; }
FormWidget form_widget(Entry *e) { return FormWidget{WidgetKind::entry, nullptr, e}; }
FormWidget form_widget(Button *b) { return FormWidget{WidgetKind::button, nullptr, nullptr, b}; }
FormWidget form_widget(TextView *v)
{
    return FormWidget{WidgetKind::text_view, nullptr, nullptr, nullptr, v};
}

} // namespace

Widget &FormWidget::record() const
{
    switch (kind) {
    case WidgetKind::entry:
        return entry->w;
    case WidgetKind::button:
        return button->w;
    case WidgetKind::text_view:
        return view->w;
    case WidgetKind::label:
        break;
    }
    return label->w;
}

bool offer_form_key(KeySym keysym, const char *text)
{
    for (const FormWidget &f : widgets().form) {
        bool taken = f.kind == WidgetKind::entry       ? f.entry->handle_key(keysym, text)
                     : f.kind == WidgetKind::button    ? f.button->handle_key(keysym)
                     : f.kind == WidgetKind::text_view ? f.view->handle_key(keysym, text)
                                                       : false;
        if (taken)
            return true;
    }
    return false;
}

bool offer_form_shortcut(KeySym keysym, unsigned state)
{
    for (const FormWidget &f : widgets().form) {
        bool taken = f.kind == WidgetKind::entry       ? f.entry->handle_shortcut(keysym, state)
                     : f.kind == WidgetKind::text_view ? f.view->handle_shortcut(keysym, state)
                                                       : false;
        if (taken)
            return true;
    }
    return false;
}

Widget *offer_form_press(int x, int y, unsigned button)
{
    for (const FormWidget &f : widgets().form) {
        bool taken = f.kind == WidgetKind::entry       ? f.entry->handle_press(x, y, button)
                     : f.kind == WidgetKind::button    ? f.button->handle_press(x, y, button)
                     : f.kind == WidgetKind::text_view ? f.view->handle_press(x, y, button)
                                                       : false;
        if (taken)
            return &f.record();
    }
    return nullptr;
}

bool offer_form_release(int x, int y, unsigned button)
{
    for (const FormWidget &f : widgets().form) {
        bool taken = f.kind == WidgetKind::entry       ? f.entry->end_drag(button)
                     : f.kind == WidgetKind::button    ? f.button->handle_release(x, y, button)
                     : f.kind == WidgetKind::text_view ? f.view->end_drag(button)
                                                       : false;
        if (taken)
            return true;
    }
    return false;
}

Widgets &widgets()
{
    static Widgets all;
    return all;
}

Frame &main_frame()
{
    static Frame frame;
    return frame;
}

void build_widgets()
{
    Widgets &w = widgets();
    w.top_label = make_label("Top N:", 17, 115);
    w.title_label = make_label(title_text, 55, 720);
    w.top_entry = make_entry(145, 12, 740, 44);
    w.top_entry->placeholder = entry_placeholder;
    w.top_entry->set_text("");
    Button **buttons[button_count] = {&w.scan_button, &w.selftest_button, &w.example_button};
    for (int i = 0; i < button_count; i++)
        *buttons[i] = make_button(button_row[i].text, button_row[i].x, button_row[i].width);
    w.status_label = make_label("", 124, 720);
    w.result_view = make_text_view(20, 152, 740, 512);
    w.result_view->editable = false;
    // A ranking row is one line at every width: cut at the view's edge.
    w.result_view->wrap = false;
    w.result_view->scroll_bar = true;
    w.result_view->on_header_press = [] { sort_by_header_press(*widgets().result_view); };
    w.last_line_label = make_label("", 520, 720);
    // These two show report and status text, which is data: an "&" in a
    // process name is shown as it is, not read as a mnemonic marker.
    w.status_label->use_mnemonic = false;
    w.last_line_label->use_mnemonic = false;
    w.form = {form_widget(w.top_label),       form_widget(w.title_label),
              form_widget(w.top_entry),       form_widget(w.scan_button),
              form_widget(w.selftest_button), form_widget(w.example_button),
              form_widget(w.status_label),    form_widget(w.result_view),
              form_widget(w.last_line_label)};
    w.focus.members.clear();
    for (const FormWidget &f : w.form)
        if (f.takes_events())
            w.focus.members.push_back(&f.record());
    focus_widget(w.focus, &w.top_entry->w);

    // The actions change the widgets only: the event that ran one is
    // answered with the one full redraw of the loop.
    w.scan_button->on_click = [] { scan_action(); };
    w.selftest_button->on_click = [] { run_selftest_action(); };
    w.example_button->on_click = [] {
        show_example("mock data");
        live_view().example_shown = true;
    };
    w.top_entry->on_activate = [] { scan_action(); };

    for (int i = 0; i < view_count; i++) {
        const ViewPlace &v = view_table[i];
        Button *tab = make_button(v.caption, 0, 0);
        w.view_tabs[i] = tab;
        ReportView view = v.view;
        tab->on_click = [view] { choose_view(view); };
    }
    place_view_tabs(740);
    mark_view_tab();
    build_save_prompt();
    MemoryGauge &gauge = memory_gauge();
    init_widget(gauge.w, "GtkLevelBar");
    set_span(gauge.w, 540, 740, 82, 116);
}

FormSize form_min_size()
{
    Widgets &w = widgets();
    if (!w.result_view)
        return FormSize();
    int buttons = -button_gap;
    for (int i = 0; i < button_count; i++)
        buttons += std::min(button_min_width(*row_button(i)), button_row[i].width) + button_gap;
    buttons += button_gap + gauge_min_width(); // the gauge ends the row
    // The title is the widest fixed text; it starts after its label's margin.
    WidgetStyle title_style = w.title_label->w.style();
    int title = caption_margin(title_style) + text_width(title_style.font, w.title_label->w.text);
    const TextView &view = *w.result_view;
    int view_height = 2 * view.effective_padding() + min_view_lines * view.line_height();
    // The tabs share the title's row.
    title += title_tab_gap + tabs_min_width();
    FormSize size;
    size.width = std::max(2 * margin + std::max(buttons, title), save_prompt_min_width());
    size.height = w.result_view->w.y1 + view_height + view_bottom_gap;
    return size;
}

void place_widgets(int width, int height)
{
    Widgets &w = widgets();
    if (!w.result_view)
        return;
    FormSize least = form_min_size();
    width = std::max(width, least.width);
    height = std::max(height, least.height);
    int right = width - margin;
    w.title_label->w.x2 = right;
    place_view_tabs(right);
    w.top_entry->w.x2 = right;
    // The gauge takes the row's right end, at its narrowest; the buttons the
    // rest (all of their natural widths at 760).
    place_button_row(right - margin - button_gap - gauge_min_width());
    set_span(memory_gauge().w, w.example_button->w.x2 + button_gap, right, 82, 116);
    w.status_label->w.x2 = right;
    set_span(w.result_view->w, margin, right, w.result_view->w.y1, height - view_bottom_gap);
    set_span(w.last_line_label->w, margin, right, height - last_line_top_gap,
             height - last_line_bottom_gap);
    place_save_prompt(right, height);
    w.result_view->scroll_lines(0);
}

void scan_action()
{
    std::string top = strip_blanks(widgets().top_entry ? widgets().top_entry->w.text : "");
    const LiveView &live = live_view();
    if (top.empty()) {
        scan_words(view_words(live.view, live.cgroup, {}));
        return;
    }
    // atoi's reading, but a count beyond the int range is out of range rather
    // than wrapped into it ("4294967301" must not pass as 5).
    bool overflowed = false;
    int n = atoi_clamped(top, &overflowed);
    if (!overflowed && n >= 0 && n <= max_top) {
        // The text itself, not the number: the console tool reads it the same way.
        scan_words(view_words(live.view, live.cgroup, {"-n", top}));
        return;
    }
    ConsoleRun bad;
    bad.err.push_back(bad_top_message);
    bad.exit_code = 2;
    show_result(bad, "scan: bad top");
}

Rgb report_text_color(Rgb want, Rgb fill)
{
    // The rounded style paints the view's fill as a gradient, lighter at the
    // top and darker at the bottom: a row reads on every part of it only if
    // it reads on both ends as well as on the fill. All three lie on the
    // same side (dark or light), so each step moves the same way and keeps
    // the ones before it.
    Rgb top, bottom;
    panel_gradient(fill, top, bottom);
    Rgb c = readable_on(want, fill, min_report_contrast);
    c = readable_on(c, top, min_report_contrast);
    return readable_on(c, bottom, min_report_contrast);
}

Rgb report_risk_color(const char *label, Rgb background)
{
    for (const RiskColor &r : risk_colors)
        if (strcmp(r.label, label) == 0)
            return report_text_color(theme_color_or(r.slot, r.builtin), background);
    return report_text_color(theme_color_or(PaletteSlot::foreground, Rgb{20, 20, 20}),
                             background);
}

LiveView &live_view()
{
    static LiveView live;
    return live;
}

void choose_view(ReportView view)
{
    LiveView &live = live_view();
    live.view = view;
    live.cgroup.clear();
    mark_view_tab();
    scan_action();
}

bool open_cgroup_row(int line)
{
    LiveView &live = live_view();
    if (live.view != ReportView::cgroups || !live.cgroup.empty())
        return false;
    // The rows as the view shows them (were they ever reordered there, the
    // row is still found by its first column).
    const TextView *view = widgets().result_view;
    std::string path = view ? cgroup_of_row(view->w.text, line, live.cgroup_paths) : "";
    if (path.empty())
        return false;
    live.cgroup = path;
    scan_action();
    return true;
}

bool leave_cgroup()
{
    if (live_view().cgroup.empty())
        return false;
    choose_view(ReportView::cgroups);
    return true;
}

bool offer_tab_press(int x, int y, unsigned button)
{
    for (Button *tab : widgets().view_tabs) {
        if (tab && tab->handle_press(x, y, button)) {
            tab->w.focused = false; // the keys choose views; the focus stays put
            return true;
        }
    }
    return false;
}

bool offer_tab_release(int x, int y, unsigned button)
{
    for (Button *tab : widgets().view_tabs)
        if (tab && tab->handle_release(x, y, button))
            return true;
    return false;
}

void refresh_scan()
{
    ScanJob job;
    job.words = live_view().words;
    start_job(job);
}

// The run in the widgets; `keep_place` keeps the report view's scroll.
static void display_result(const ConsoleRun &run, const std::string &status, bool keep_place,
                           const RankedScan *seen = nullptr)
{
    Widgets &w = widgets();
    if (!w.result_view)
        return;
    std::string text = sanitize_text(run.out);
    for (const std::string &line : run.err)
        text += sanitize_text(line) + "\n";
    show_report_text(*w.result_view, text, seen, keep_place);
    live_view().status = sanitize_text(status);
    update_status();
    // An error line is shown whole: it is the reason the run failed.
    w.last_line_label->set_text(run.err.empty() ? last_line(run.out)
                                                : sanitize_text(run.err.back()));
}

void show_result(const ConsoleRun &run, const std::string &status)
{
    print_console_run(run);
    display_result(run, status, false);
}

void show_scan_result(const ScanResult &result)
{
    LiveView &live = live_view();
    if (result.job.save) {
        live.note = sanitize_text(save_outcome(result));
        update_status();
        return;
    }
    live.next_refresh = console_clock_seconds() + live.interval;
    const ConsoleRun &run = result.run;
    bool refresh = !result.job.echo;
    if (refresh && (live.example_shown || (widgets().result_view && widgets().result_view->dragging))) {
        update_status();
        return;
    }
    if (result.job.echo)
        print_console_run(run);
    // A view left while its scan ran: the scan of the view now shown follows.
    if (!result.job.selftest && result.job.words != live.words) {
        update_status();
        return;
    }
    // Views that walk no /proc of their own (the kernel log's history, the
    // actors and room) have no counts to tell.
    bool walked = result.seen.scanned > 0;
    std::string status = result.job.selftest ? string_printf("selftest: rc %d", run.exit_code)
                         : run.exit_code != 0 ? scan_status(run)
                         : walked             ? scanned_status(result)
                                              : read_status(result);
    if (!result.job.selftest) {
        live.scanned = true;
        live.cgroup_paths = result.cgroup_paths;
    }
    if (run.exit_code == 0 && !result.job.selftest && walked && widgets().title_label)
        widgets().title_label->set_text(result.seen.scale == ScoreScale::doubled
                                            ? doubled_title_text
                                            : title_text);
    display_result(run, status, refresh, run.exit_code == 0 ? &result.seen : nullptr);
}

void update_status()
{
    Widgets &w = widgets();
    if (!w.status_label)
        return;
    std::string text = live_view().status;
    // Which cgroup's ranking is shown, and the way back to the list.
    if (!live_view().cgroup.empty())
        text += "; cgroup " + sanitize_text(cut_middle(live_view().cgroup, 40)) +
                " (Escape: back)";
    // Until its report is shown, a finished scan still counts as running.
    if (scan_busy(live_scan()) || scan_result_waiting(live_scan()))
        text += text.empty() ? "Scanning..." : "; scanning...";
    if (live_view().paused)
        text += text.empty() ? "Paused" : "; paused";
    if (!live_view().note.empty())
        text += (text.empty() ? "" : "; ") + live_view().note;
    w.status_label->set_text(text);
}

void toggle_pause()
{
    live_view().paused = !live_view().paused;
    update_status();
}

void show_example(const std::string &status)
{
    ConsoleRun run = example_ranking();
    print_console_run(run);
    Widgets &w = widgets();
    if (!w.result_view)
        return;
    show_report_text(*w.result_view, sanitize_text(run.out), nullptr, false);
    live_view().status = status;
    update_status();
    w.last_line_label->set_text(last_line(run.out));
}

std::string last_line(const std::string &text)
{
    std::string s = sanitize_text(text);
    size_t end = s.find_last_not_of('\n');
    if (end == std::string::npos)
        return std::string();
    size_t newline = s.rfind('\n', end);
    size_t start = newline == std::string::npos ? 0 : newline + 1;
    std::string line = s.substr(start, end - start + 1);
    if (line.size() > last_line_limit)
        line.resize(last_line_limit);
    return line;
}

// Drops ESC "[" and everything up to and including the first ASCII letter
// (to the end when none follows); returns the index after the sequence.
static size_t skip_control_sequence(const std::string &text, size_t esc)
{
    for (size_t i = esc + 2; i < text.size(); i++) {
        char c = text[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            return i + 1;
    }
    return text.size();
}

std::string sanitize_text(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 27 && i + 1 < text.size() && text[i + 1] == '[') {
            i = skip_control_sequence(text, i);
            continue;
        }
        out += (c == '\t' || c == '\n' || (c >= 32 && c <= 126)) ? static_cast<char>(c) : '?';
        i++;
    }
    return out;
}

void redraw_all()
{
    Frame &frame = main_frame();
    Widgets &w = widgets();
    // Labels paint no background: the frame's clear is what empties the
    // status and last-line strips. Nothing clears them again after the
    // panels, whose drop shadows reach into both strips.
    Drawable drawable = begin_frame(frame);
    if (w.result_view) {
        aim_widgets_at(w, drawable);
        for (const FormWidget &f : w.form)
            draw_form_widget(f);
        mark_view_tab();
        for (Button *tab : w.view_tabs) {
            tab->w.window = drawable;
            tab->draw();
        }
        draw_save_prompt(drawable);
        // The example is no machine's: beside it the gauge shows no figures
        // either, so that a capture of it (--example) is the same every time.
        MemoryGauge &gauge = memory_gauge();
        gauge.w.window = drawable;
        bool had = gauge.has_sample;
        gauge.has_sample = had && !live_view().example_shown;
        draw_memory_gauge(gauge);
        gauge.has_sample = had;
    }
    end_frame(frame);
}
