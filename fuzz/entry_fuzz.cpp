// Arbitrary sequences of key, press, release, motion and set_text events on
// an Entry of arbitrary geometry and settings, flat or rounded, with the
// 8-pixel default or an uneven font. After every event: caret and anchor lie
// in the text, the scroll offset is not negative and keeps the caret inside
// the inner width, the filters (digits, case, maximum length) hold, a
// read-only entry's text changes only through set_text, and the callbacks
// run only for the events that may run them.
#include <X11/keysym.h>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "fuzz/widget_support.h"
#include "widgets/entry.h"

namespace {

const KeySym keys[] = {XK_Return, XK_KP_Enter, XK_Left,  XK_Right, XK_Home, XK_End,
                       XK_BackSpace, XK_Delete, XK_Tab,  XK_Escape, XK_a,  XK_F1,
                       XK_space,  XK_Up,     XK_Down,  XK_Page_Up};

// Copied before each event and compared after it, which tells whether that event ran a callback.
struct Counters {
    int changes = 0, activations = 0;
};

std::string state_of(const Entry &e)
{
    return "text '" + e.w.text + "' caret " + std::to_string(e.caret) + " anchor " +
           std::to_string(e.anchor) + " scroll " + std::to_string(e.scroll_x) + " inner " +
           std::to_string(e.inner_width()) + " caret_x " + std::to_string(e.caret_x(e.caret));
}

// Called after the first set_text and after every event, so a failure names the event that broke
// the state.
void check_entry(const Entry &e, const std::string &event)
{
    std::string note = event + ": " + state_of(e);
    int len = static_cast<int>(e.w.text.size());
    FUZZ_CHECK(e.caret >= 0 && e.caret <= len, note);
    FUZZ_CHECK(e.anchor >= 0 && e.anchor <= len, note);
    FUZZ_CHECK(e.scroll_x >= 0, note);
    // An entry narrower than its own margins has a negative inner width, and no scroll offset
    // could show the caret there.
    if (e.inner_width() >= 0) {
        // Both edges count as visible: with caret_x 120, scroll 40 and inner width 80 the caret is
        // shown at 80, which still passes.
        int shown = e.caret_x(e.caret) - e.scroll_x;
        FUZZ_CHECK(shown >= 0 && shown <= e.inner_width(), note + "\n  caret out of view");
    }
    if (e.max_length > 0)
        FUZZ_CHECK(len <= e.max_length, note);
    // The filters are checked byte by byte for ASCII letters and digits; under case_mode 1 or 2 a
    // byte above 0x7f passes.
    for (char c : e.w.text) {
        if (e.digits_only)
            FUZZ_CHECK(c >= '0' && c <= '9', note);
        if (e.case_mode == 1)
            FUZZ_CHECK(!(c >= 'a' && c <= 'z'), note);
        if (e.case_mode == 2)
            FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), note);
    }
    // Losing the focus must also end a drag.
    FUZZ_CHECK(!e.dragging || e.w.focused, note);
}

void configure(Entry &e, FuzzReader &in)
{
    // The two lowest bits are inverted, so a zero byte, which is also what spent input yields,
    // gives an editable, enabled entry. A value of 5 gives a read-only one that takes digits only.
    uint8_t flags = in.byte();
    e.editable = !(flags & 1);
    e.w.enabled = !(flags & 2);
    e.digits_only = flags & 4;
    e.select_all_on_click = flags & 8;
    e.masked = flags & 16;
    e.hide_selection_unfocused = flags & 32;
    e.align = in.range(-1, 2);
    e.case_mode = in.range(0, 3);
    // -1 and 0 both count as no limit in check_entry.
    e.max_length = in.range(-1, 12);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzReader in(data, size);
    uint8_t look = in.byte();
    fuzz_widget_setup(look & 1, look & 2);
    int x1 = in.range(-50, 400), y1 = in.range(-50, 400);
    // The second corner is an offset from the first, so the box may be empty but is never
    // inverted.
    std::unique_ptr<Entry> e(make_entry(x1, y1, x1 + in.range(0, 400), y1 + in.range(0, 60)));
    configure(*e, in);
    Counters counts;
    e->on_change = [&counts] { counts.changes++; };
    e->on_activate = [&counts] { counts.activations++; };
    // The settings come first, so this text already has to obey the filters. Callbacks it runs are
    // not judged, as the counts are first copied inside the loop.
    e->set_text(in.bytes(in.range(0, 30)));
    check_entry(*e, "set_text");

    for (int step = 0; !in.done() && step < 200; step++) {
        Counters before = counts;
        std::string text_before = e->w.text;
        std::string event;
        // Stays false for mouse events and set_text, so the checks below forbid those to run
        // either callback.
        bool key_taken = false;
        switch (in.byte() % 7) {
        case 0:
        case 1: {
            KeySym k = keys[in.byte() % (sizeof keys / sizeof keys[0])];
            // The text is drawn independently of the key, so Return or Left may arrive with
            // letters or raw bytes.
            std::string text = in.bytes(in.range(0, 3));
            event = "key " + std::to_string(k);
            key_taken = e->handle_key(k, text.c_str());
            break;
        }
        case 2: {
            std::string text = in.bytes(in.range(1, 8)); // several bytes in one key
            event = "typed '" + text + "'";
            key_taken = e->handle_key(XK_a, text.c_str());
            break;
        }
        case 3: {
            // The offsets reach past the largest box of 400 by 60 on every side, so presses
            // outside the entry occur too.
            int x = x1 + in.range(-30, 450), y = y1 + in.range(-10, 70);
            event = "press " + std::to_string(x) + "," + std::to_string(y);
            e->handle_press(x, y, in.range(1, 3));
            break;
        }
        case 4:
            event = "release";
            e->end_drag(in.range(1, 3));
            break;
        case 5:
            event = "motion";
            if (e->dragging)
                e->drag_to(x1 + in.range(-300, 800));
            break;
        default:
            event = "set_text";
            e->set_text(in.bytes(in.range(0, 30)));
            break;
        }
        check_entry(*e, event);
        FUZZ_CHECK(key_taken || counts.changes == before.changes, event + ": on_change ran");
        FUZZ_CHECK(key_taken || counts.activations == before.activations,
                   event + ": on_activate ran");
        if (!e->editable && event != "set_text")
            FUZZ_CHECK(e->w.text == text_before, event + ": a read-only entry was edited");
        // The focus is read after the event, so a key that was taken must also leave the entry
        // focused.
        if (!e->w.focused || !e->w.enabled)
            FUZZ_CHECK(!key_taken, event + ": an unfocused or disabled entry took a key");
    }
    return 0;
}
