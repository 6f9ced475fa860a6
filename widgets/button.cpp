// Button: press arms it, a release inside activates it; Return or space
// activate a focused one. draw() paints face, outline, caption, focus ring.
#include "widgets/button.h"

#include <X11/keysym.h>
#include <utility>

#include "render/panels.h"

bool Button::handle_press(int x, int y, unsigned button)
{
    if (!w.visible || !w.contains(x, y))
        return false;
    if (!w.enabled || button != 1)
        return false;
    w.focused = true;
    pressed = true;
    return true;
}

bool Button::handle_release(int x, int y, unsigned button)
{
    if (!pressed || button != 1)
        return false;
    pressed = false;
    if (!w.visible || !w.contains(x, y))
        return true; // released outside: disarmed, not activated
    activate();
    return true;
}

bool Button::handle_key(KeySym keysym)
{
    if (!w.focused || !w.enabled)
        return false;
    // Keypad Enter presses as Return does, as it does in the entry.
    if (keysym != XK_Return && keysym != XK_KP_Enter && keysym != XK_space)
        return false;
    activate();
    return true;
}

void Button::activate()
{
    if (response != 0) {
        activated = true;
        last_response = response;
    }
    if (on_click)
        on_click();
}

void Button::draw()
{
    if (!w.visible)
        return;
    WidgetStyle style = w.style();
    if (!w.enabled)
        style = override_color(w, style, StyleColor::text, disabled_text_color);
    if (pressed || latched) {
        // The rasterised face reads fill_rgb, the flat one fill_pixel.
        std::swap(style.fill_pixel, style.pressed_fill_pixel);
        style.fill_rgb = style.pressed_fill_rgb;
    }
    draw_button_face(w.display, w.window, w.gc, style, w.x1, w.y1, w.x2, w.y2);
    if (outlined)
        draw_inset_rectangle(w.display, w.window, w.gc, style, w.x1, w.y1, w.x2, w.y2, 1);
    draw_button_caption(w.display, w.window, w.gc, style, w.x1, w.y1, w.x2, w.y2, w.text);
    if (w.focused)
        draw_focus_ring(w.display, w.window, w.gc, style, w.x1, w.y1, w.x2, w.y2);
    XFlush(w.display);
}

Button *make_button(const std::string &text, int x, int width)
{
    Button *b = new Button;
    init_widget(b->w, "GtkButton");
    b->w.x1 = x;
    b->w.y1 = 82;
    b->w.x2 = x + width;
    b->w.y2 = 116;
    b->w.text = text;
    return b;
}
