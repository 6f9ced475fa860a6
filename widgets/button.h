// Button: a push button that runs on_click on a button-1 click inside it, or
// on Return, keypad Enter or space while focused.
#pragma once

#include <X11/Xlib.h>
#include <string>

#include "widgets/widget.h"

struct Button {
    Widget w; // the leading fields every widget record shares
    bool pressed = false;    // button 1 went down inside and is not released yet
    bool outlined = false;   // draw a 1-pixel inner outline
    bool latched = false;    // drawn pressed while set: the tab or toggle in use
    int32_t response = 0;    // recorded on activation when not 0
    Rgb disabled_text_color{140, 140, 140};
    Callback on_click;
    bool activated = false;
    int32_t last_response = 0;

    bool handle_press(int x, int y, unsigned button);
    bool handle_release(int x, int y, unsigned button);
    bool handle_key(KeySym keysym);
    void activate();
    void draw();
};

// A button at the given left and width on the row y 82..116.
Button *make_button(const std::string &text, int x, int width);
