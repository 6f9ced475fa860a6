// Arbitrary sequences of key, press, wheel, drag and set_text events on a TextView of
// arbitrary geometry and settings, flat or rounded, with the 8-pixel default
// or an uneven font. After every event: the caret lies in the text; the
// layout covers every byte but the newlines exactly once, in order, and a
// wrapped line fits the box unless it is a single byte; the first visible
// line is not negative and lies within the layout (a Delete may leave it past
// the end until the next event that scrolls or pages); a caret move keeps the
// caret's line in view; a read-only view's text changes only through
// set_text; on_change runs only for a key the view took; the selection's
// ends lie in the text, and a wheel turn leaves top_line within 0..the last
// page.
#include <X11/keysym.h>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "fuzz/widget_support.h"
#include "widgets/text_view.h"

namespace {

const KeySym keys[] = {XK_Left,    XK_Right,   XK_Home,   XK_End,    XK_Up,     XK_Down,
                       XK_Page_Up, XK_Page_Down, XK_Return, XK_KP_Enter, XK_BackSpace,
                       XK_Delete,  XK_Tab,     XK_Escape, XK_a,      XK_F1};

bool moves_caret(KeySym k)
{
    return k == XK_Left || k == XK_Right || k == XK_Home || k == XK_End;
}

std::string state_of(const TextView &v, const std::vector<LineSpan> &lines)
{
    return "text of " + std::to_string(v.w.text.size()) + " bytes, caret " +
           std::to_string(v.caret) + ", top_line " + std::to_string(v.top_line) + ", " +
           std::to_string(lines.size()) + " lines, " + std::to_string(v.visible_line_count()) +
           " visible";
}

void check_layout(const TextView &v, const std::vector<LineSpan> &lines, const std::string &note)
{
    FUZZ_CHECK(!lines.empty(), note);
    const std::string &t = v.w.text;
    WidgetStyle style = v.w.style();
    int avail = v.w.width() - 2 * v.effective_padding() - 4;
    bool wrapping = v.wrap && avail > 10;
    size_t pos = 0; // every byte before pos is covered, or a newline
    for (const LineSpan &s : lines) {
        FUZZ_CHECK(s.start >= 0 && s.length >= 0 && size_t(s.start) + s.length <= t.size(), note);
        while (pos < size_t(s.start)) {
            FUZZ_CHECK(t[pos] == '\n', note + "\n  byte " + std::to_string(pos) + " is in no line");
            pos++;
        }
        FUZZ_CHECK(size_t(s.start) == pos, note + "\n  lines overlap or go back");
        std::string bytes = t.substr(s.start, s.length);
        FUZZ_CHECK(bytes.find('\n') == std::string::npos, note + "\n  a line holds a newline");
        if (wrapping && s.length > 1)
            FUZZ_CHECK(text_width(style.font, bytes) <= avail, note + "\n  a line overflows");
        pos += s.length;
    }
    while (pos < t.size()) {
        FUZZ_CHECK(t[pos] == '\n', note + "\n  the tail is in no line");
        pos++;
    }
}

struct Checker {
    bool past_end_allowed = false; // after a Delete, until top_line is back in range

    void check(const TextView &v, const std::string &event, bool deleted)
    {
        std::vector<LineSpan> lines = v.layout();
        std::string note = event + ": " + state_of(v, lines);
        FUZZ_CHECK(v.caret >= 0 && size_t(v.caret) <= v.w.text.size(), note);
        check_layout(v, lines, note);
        FUZZ_CHECK(v.visible_line_count() >= 1, note);
        int ci = v.caret_line(lines);
        FUZZ_CHECK(ci >= 0 && size_t(ci) < lines.size(), note);
        FUZZ_CHECK(v.top_line >= 0, note);
        past_end_allowed = past_end_allowed || deleted;
        bool in_range = size_t(v.top_line) < lines.size();
        if (in_range)
            past_end_allowed = false;
        FUZZ_CHECK(in_range || past_end_allowed, note + "\n  top_line past the last line");
        int32_t start = v.selection_start(), end = v.selection_end();
        FUZZ_CHECK(0 <= start && start <= end && size_t(end) <= v.w.text.size(),
                   note + "\n  selection outside the text");
        FUZZ_CHECK(v.selected_text() == v.w.text.substr(start, end - start), note);
    }
};

void configure(TextView &v, FuzzReader &in)
{
    uint8_t flags = in.byte();
    v.editable = !(flags & 1);
    v.w.enabled = !(flags & 2);
    v.wrap = !(flags & 4);
    v.accepts_tab = !(flags & 8);
    v.accepts_return = !(flags & 16);
    v.align = in.range(0, 2);
    v.max_length = in.range(-1, 60);
    v.padding = in.range(0, 30);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzReader in(data, size);
    uint8_t look = in.byte();
    fuzz_widget_setup(look & 1, look & 2);
    int x1 = in.range(-50, 300), y1 = in.range(-50, 300);
    std::unique_ptr<TextView> v(
        make_text_view(x1, y1, x1 + in.range(0, 400), y1 + in.range(0, 300)));
    configure(*v, in);
    int changes = 0;
    v->on_change = [&changes] { changes++; };
    Checker checker;
    checker.check(*v, "creation", false);
    v->set_text(in.bytes(in.range(0, 200)));
    checker.check(*v, "set_text", false);

    for (int step = 0; !in.done() && step < 200; step++) {
        int changes_before = changes;
        std::string text_before = v->w.text;
        std::string event;
        bool taken = false, deleted = false;
        switch (in.byte() % 7) {
        case 0:
        case 1:
        case 2: {
            KeySym k = keys[in.byte() % (sizeof keys / sizeof keys[0])];
            std::string text = in.bytes(in.range(0, 3));
            event = "key " + std::to_string(k);
            taken = v->handle_key(k, text.c_str());
            deleted = k == XK_Delete;
            if (taken && moves_caret(k)) {
                std::vector<LineSpan> lines = v->layout();
                int d = v->caret_line(lines) - v->top_line;
                FUZZ_CHECK(d >= 0 && d < v->visible_line_count(),
                           event + ": caret out of view, " + state_of(*v, lines));
            }
            break;
        }
        case 3: {
            std::string text = in.bytes(in.range(1, 8));
            event = "typed '" + text + "'";
            taken = v->handle_key(XK_a, text.c_str());
            break;
        }
        case 4: {
            int x = x1 + in.range(-20, 450), y = y1 + in.range(-20, 350);
            event = "press " + std::to_string(x) + "," + std::to_string(y);
            v->handle_press(x, y, in.range(1, 3));
            break;
        }
        case 5: {
            int x = x1 + in.range(-20, 450), y = y1 + in.range(-80, 420);
            uint8_t what = in.byte() % 3;
            if (what == 0) {
                unsigned button = static_cast<unsigned>(in.range(3, 6));
                event = "wheel " + std::to_string(button);
                if (v->handle_wheel(x, y, button)) {
                    FUZZ_CHECK(v->top_line >= 0 && v->top_line <= v->max_top_line(),
                               event + ": " + state_of(*v, v->layout()));
                }
            } else if (what == 1) {
                event = "drag to " + std::to_string(x) + "," + std::to_string(y);
                v->drag_to(x, y);
            } else {
                event = "release";
                v->end_drag(static_cast<unsigned>(in.range(1, 3)));
            }
            break;
        }
        default:
            event = "set_text";
            v->set_text(in.bytes(in.range(0, 200)));
            break;
        }
        checker.check(*v, event, deleted);
        FUZZ_CHECK(taken || changes == changes_before, event + ": on_change ran");
        if (!v->editable && event != "set_text")
            FUZZ_CHECK(v->w.text == text_before, event + ": a read-only view was edited");
        if (v->max_length > 0 && event != "set_text" && v->w.text.size() > text_before.size())
            FUZZ_CHECK(v->w.text.size() <= size_t(v->max_length), event + ": past max_length");
    }
    return 0;
}
