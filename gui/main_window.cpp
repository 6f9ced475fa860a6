// The main window and its event loop; see main_window.h. gui_main runs the
// set-up in a fixed order (the worker must exist before the window is mapped,
// so that a metrics log that cannot be opened ends the run unseen), then
// blocks in XNextEvent and redraws everything when a widget took an event.
#include "gui/main_window.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <csignal>
#include <cstdio>

#include "gui/layout.h"
#include "render/frame.h"
#include "render/text_style.h"
#include "runtime/worker.h"
#include "widgets/widget.h"

const char window_title[] = "killrank - util_quadra";

namespace {

const char font_name[] = "-misc-fixed-medium-r-normal--13-*";
const int style_corner_radius = 6;
const int style_border_width = 1;

// Lives as long as the process: the widgets keep a pointer to it. Emptied
// (fonts stay in the font cache) when the window closes.
StyleTable style_table;

void add_window_styles(StyleTable &table)
{
    add_style(table, "default", theme_color_or(PaletteSlot::surface, Rgb{225, 225, 225}),
              theme_color_or(PaletteSlot::pressed_fill, Rgb{120, 120, 120}),
              theme_color_or(PaletteSlot::foreground, Rgb{60, 60, 60}),
              theme_color_or(PaletteSlot::foreground, Rgb{20, 20, 20}), style_corner_radius,
              style_border_width, font_name);
    add_style(table, "dark", Rgb{45, 45, 48}, Rgb{20, 20, 22}, Rgb{200, 200, 200},
              Rgb{240, 240, 240}, style_corner_radius, style_border_width, font_name);
    for (size_t i = 0; i < table.styles.size(); i++) {
        if (table.styles[i].name == "default") {
            table.current = static_cast<int>(i);
            break;
        }
    }
}

// Lets window managers and task bars tell the window apart.
void set_class_hint(Display *display, Window window)
{
    XClassHint hint;
    char name[] = "killrank", class_name[] = "Killrank";
    hint.res_name = name;
    hint.res_class = class_name;
    XSetClassHint(display, window, &hint);
}

// Tab and Shift+Tab move the focus along the window's chain once no widget
// took the key (an editable text view would keep Tab for itself). Shift+Tab
// arrives as ISO_Left_Tab, or as Tab with Shift where the keymap lacks it.
bool offer_focus_key(KeySym keysym, unsigned state)
{
    if (keysym == XK_ISO_Left_Tab)
        return focus_next(widgets().focus, true);
    if (keysym == XK_Tab)
        return focus_next(widgets().focus, (state & ShiftMask) != 0);
    return false;
}

bool offer_key(XKeyEvent &key)
{
    char text[32];
    KeySym keysym = NoSymbol;
    int n = XLookupString(&key, text, 31, &keysym, nullptr);
    text[n > 0 ? n : 0] = '\0';
    Widgets &w = widgets();
    if (!w.result_view)
        return false;
    return w.top_entry->handle_key(keysym, text) || w.scan_button->handle_key(keysym) ||
           w.selftest_button->handle_key(keysym) || w.example_button->handle_key(keysym) ||
           w.result_view->handle_key(keysym, text) || offer_focus_key(keysym, key.state);
}

// The widget that took the press, null when none did.
Widget *press_taker(const XButtonEvent &b)
{
    Widgets &w = widgets();
    if (w.scan_button->handle_press(b.x, b.y, b.button))
        return &w.scan_button->w;
    if (w.selftest_button->handle_press(b.x, b.y, b.button))
        return &w.selftest_button->w;
    if (w.example_button->handle_press(b.x, b.y, b.button))
        return &w.example_button->w;
    if (w.result_view->handle_press(b.x, b.y, b.button))
        return &w.result_view->w;
    if (w.top_entry->handle_press(b.x, b.y, b.button))
        return &w.top_entry->w;
    return nullptr;
}

// A press that a widget took moves the focus to it.
bool offer_press(const XButtonEvent &b)
{
    if (!widgets().result_view)
        return false;
    Widget *taker = press_taker(b);
    if (!taker)
        return false;
    follow_press_focus(widgets().focus, taker);
    return true;
}

bool offer_release(const XButtonEvent &b)
{
    Widgets &w = widgets();
    if (!w.result_view)
        return false;
    return w.scan_button->handle_release(b.x, b.y, b.button) ||
           w.selftest_button->handle_release(b.x, b.y, b.button) ||
           w.example_button->handle_release(b.x, b.y, b.button) ||
           w.top_entry->end_drag(b.button);
}

bool offer_motion(const XMotionEvent &m)
{
    Entry *entry = widgets().top_entry;
    if (!entry || !entry->dragging)
        return false;
    entry->drag_to(m.x);
    return true;
}

EventOutcome redraw_if(bool taken) { return taken ? EventOutcome::redraw : EventOutcome::none; }

} // namespace

WindowGeometry window_geometry(const CommonOptions &opts, int screen_width, int screen_height)
{
    if (opts.fullscreen)
        return WindowGeometry{0, 0, screen_width - 2, screen_height - 2};
    return WindowGeometry{window_x, window_y, opts.width ? opts.width : default_width,
                          opts.height ? opts.height : default_height};
}

unsigned long window_background(Display *display, int screen, const Theme *theme)
{
    if (!theme)
        return WhitePixel(display, screen);
    const uint8_t *bg = theme_slot(*theme, PaletteSlot::background);
    XColor color{};
    color.red = static_cast<unsigned short>(bg[0] * 257);
    color.green = static_cast<unsigned short>(bg[1] * 257);
    color.blue = static_cast<unsigned short>(bg[2] * 257);
    color.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, screen), &color))
        return WhitePixel(display, screen);
    return color.pixel;
}

EventOutcome dispatch_event(XEvent &event, Window window, Atom wm_delete)
{
    switch (event.type) {
    case KeyPress:
        return redraw_if(offer_key(event.xkey));
    case ButtonPress:
        return redraw_if(offer_press(event.xbutton));
    case ButtonRelease:
        return redraw_if(offer_release(event.xbutton));
    case MotionNotify:
        return redraw_if(offer_motion(event.xmotion));
    case Expose: {
        const XExposeEvent &e = event.xexpose;
        return redraw_if(!present_expose(main_frame(), e.x, e.y, e.width, e.height));
    }
    case ConfigureNotify:
        // No redraw: a window that grew gets an Expose, which finds the
        // frame of another size and redraws; that redraw remakes the frame.
        if (event.xconfigure.window == window)
            note_window_size(main_frame(), event.xconfigure.width, event.xconfigure.height);
        return EventOutcome::none;
    case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == wm_delete)
            return EventOutcome::close;
        return EventOutcome::none;
    default:
        return EventOutcome::none;
    }
}

bool create_main_window(MainWindow &win, const CommonOptions &opts, const AppDeclaration &app)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int screen = DefaultScreen(display);
    unsigned long background = window_background(display, screen, opts.theme);
    WindowGeometry g = window_geometry(opts, DisplayWidth(display, screen),
                                       DisplayHeight(display, screen));
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), g.x, g.y,
                                        g.width, g.height, 1, BlackPixel(display, screen),
                                        background);
    init_frame(main_frame(), display, window, g.width, g.height, DefaultDepth(display, screen),
               background);
    start_background_services(display, &main_frame().shared, worker_settings(opts, app));
    XStoreName(display, window, window_title);
    set_class_hint(display, window);
    XSelectInput(display, window, window_event_mask);
    Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &wm_delete, 1);
    XMapWindow(display, window);

    GC gc = DefaultGC(display, screen);
    style_table = StyleTable();
    style_table.display = display;
    style_table.window = window;
    style_table.screen = screen;
    style_table.gc = gc;
    add_window_styles(style_table);
    widget_context() = WidgetContext{display, screen, window, gc, &style_table};
    win = MainWindow{display, screen, window, gc, wm_delete};
    build_widgets();
    return true;
}

bool open_main_window(MainWindow &win, const CommonOptions &opts, const AppDeclaration &app)
{
    if (!create_main_window(win, opts, app))
        return false;
    show_example("mock data (launch)");
    redraw_all();
    return true;
}

int run_event_loop(MainWindow &win)
{
    for (;;) {
        XEvent event;
        XNextEvent(win.display, &event);
        EventOutcome outcome = dispatch_event(event, win.window, win.wm_delete);
        if (outcome == EventOutcome::redraw)
            redraw_all();
        else if (outcome == EventOutcome::close)
            break;
    }
    // The detached worker may still lock the display or capture; its
    // connection then stays open until the process ends.
    if (!background_services_running())
        XCloseDisplay(win.display);
    win.display = nullptr;
    style_table = StyleTable();
    return 0;
}

int gui_main(const CommonOptions &opts, const AppDeclaration &app)
{
    // A reader that goes away (killrank | head) must not kill the window at
    // the next echo; the write fails quietly instead.
    signal(SIGPIPE, SIG_IGN);
    MainWindow win;
    if (!open_main_window(win, opts, app)) {
        fputs("killrank: cannot open display\n", stderr);
        return 1;
    }
    return run_event_loop(win);
}
