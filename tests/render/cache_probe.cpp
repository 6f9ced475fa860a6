// Run by the cache tests as a child process, because the cache switch is
// decided once per process. Asks for one colour, one font and one width
// twice each on $DISPLAY and prints what the repeats cost:
//   colour=<requests> font=<requests> widths=<entries in the width cache>
// It starts the way the entry starts, with the options step, which takes
// the switch. With the argument "late", PANELKIT_NO_CACHE=1 is set after the
// first colour request, which must change nothing.
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/apply_options.h"
#include "render/text_style.h"

template <typename F> static unsigned long requests(Display *display, F action)
{
    unsigned long before = NextRequest(display);
    action();
    return NextRequest(display) - before;
}

int main(int argc, char **argv)
{
    apply_common_options(CommonOptions());
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    int screen = DefaultScreen(display);
    alloc_color(display, screen, 12, 34, 56);
    if (argc > 1 && strcmp(argv[1], "late") == 0)
        setenv("PANELKIT_NO_CACHE", "1", 1);
    unsigned long colour = requests(display, [&] { alloc_color(display, screen, 12, 34, 56); });
    XFontStruct *font = load_font(display, "fixed");
    if (!font)
        return 3;
    unsigned long font_repeat = requests(display, [&] { load_font(display, "fixed"); });
    text_width(font, "probe");
    text_width(font, "probe");
    printf("colour=%lu font=%lu widths=%zu\n", colour, font_repeat, text_width_cache_size());
    XCloseDisplay(display);
    return 0;
}
