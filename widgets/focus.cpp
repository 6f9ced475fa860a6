// Focus chain operations; see focus.h. A widget sets its own `focused` flag
// when a press takes it; these take the flag off every other member, so one
// focus mark shows at a time.
#include "widgets/focus.h"

void focus_widget(FocusChain &chain, Widget *target)
{
    for (Widget *w : chain.members)
        w->focused = w == target;
}

Widget *focused_member(const FocusChain &chain)
{
    for (Widget *w : chain.members)
        if (w->focused)
            return w;
    return nullptr;
}

bool follow_press_focus(FocusChain &chain, Widget *pressed)
{
    if (!pressed || !pressed->focused)
        return false;
    bool moved = false;
    for (Widget *w : chain.members)
        if (w != pressed && w->focused) {
            w->focused = false;
            moved = true;
        }
    return moved;
}

static bool takes_focus(const Widget *w) { return w->visible && w->enabled; }

bool focus_next(FocusChain &chain, bool backward)
{
    int n = static_cast<int>(chain.members.size());
    int from = -1;
    for (int i = 0; i < n; i++)
        if (chain.members[i]->focused) {
            from = i;
            break;
        }
    int step = backward ? n - 1 : 1; // modulo n: one back or one forward
    int at = from >= 0 ? from : (backward ? 0 : n - 1);
    for (int tried = 0; tried < n; tried++) {
        at = (at + step) % n;
        if (takes_focus(chain.members[at])) {
            focus_widget(chain, chain.members[at]);
            return true;
        }
    }
    return false;
}
