// The window's side of the X selections: the text it offers as PRIMARY (the
// report view's dragged selection) and CLIPBOARD (what Ctrl+C copied), taking
// ownership, and answering other clients' requests for it. Start with
// answer_selection_request.
#pragma once

#include <X11/Xlib.h>
#include <cstddef>
#include <string>

// The protocol's atoms beside the predefined PRIMARY and STRING.
struct SelectionAtoms {
    Atom clipboard = None, targets = None, utf8_string = None;
    Atom paste = None; // the window's own property that pasted text is delivered into
};
SelectionAtoms intern_selection_atoms(Display *display);

// What the window offers. Served on SelectionRequest while owned; a
// SelectionClear (another client took the selection) drops it.
struct SelectionOffer {
    std::string primary, clipboard;
    bool owns_primary = false, owns_clipboard = false;
    // Server time of the last claim of each: a SelectionClear older than it
    // (the window's own giving up, read after it claimed anew) is stale.
    Time primary_time = CurrentTime, clipboard_time = CurrentTime;
};

// Asks the owner of `selection` for its text as UTF8_STRING, delivered into
// the window's paste property; the answer comes as SelectionNotify.
void request_paste(Display *display, Window window, Atom selection, const SelectionAtoms &atoms,
                   Time time);

// The text of a SelectionNotify that answers request_paste, read from the
// paste property and deleted there. False when the owner refused (no owner,
// no text target), or sent an incremental transfer or a text over
// `max_bytes`, which a paste into a one-line field does not take.
bool read_paste(Display *display, const XSelectionEvent &notify, const SelectionAtoms &atoms,
                size_t max_bytes, std::string &text);

// Takes `selection` for `window` at `time` (the event that asked for it);
// false when the server kept another owner.
bool claim_selection(Display *display, Window window, Atom selection, Time time);

// Answers one SelectionRequest: TARGETS, UTF8_STRING and STRING of a
// selection the window owns are written to the requestor's property; any
// other target, a selection not owned, or a text too long for one property
// (the incremental protocol is not spoken) is refused with property None. A
// requestor that has gone away meanwhile is no error.
void answer_selection_request(const XSelectionRequestEvent &request,
                              const SelectionOffer &offer, const SelectionAtoms &atoms);

// The longest text sent in one property: the server's request limit less
// the request's own header.
size_t max_property_bytes(Display *display);

// Installs, once per process, the X error handler that lets a selection
// reply fail quietly; every other error goes on to the handler that was
// installed before it (Xlib's default ends the program).
void install_selection_error_trap();
