// Selection ownership and replies; see selection.h. A reply writes into a
// window of another client, which may be destroyed at any time: its errors
// are expected and must not reach Xlib's default handler, which would end
// the program. The trap brackets the reply with XLockDisplay so that no other
// thread's request can fall into the bracket.
#include "gui/selection.h"

#include <X11/Xatom.h>
#include <atomic>

namespace {

// Process-wide, as X's error handler is: the first request serial of the
// reply being sent, while one is (0 otherwise), and the handler found before.
// The handler runs on whichever thread reads the error, so the serial is
// atomic.
struct ReplyErrorTrap {
    std::atomic<unsigned long> first_serial{0};
    XErrorHandler previous = nullptr;
    bool installed = false;
};
ReplyErrorTrap reply_trap;

int trap_reply_errors(Display *display, XErrorEvent *error)
{
    unsigned long first = reply_trap.first_serial.load();
    if (first != 0 && error->serial >= first)
        return 0; // the requestor went away: nothing to answer
    return reply_trap.previous ? reply_trap.previous(display, error) : 0;
}

} // namespace

SelectionAtoms intern_selection_atoms(Display *display)
{
    SelectionAtoms atoms;
    atoms.clipboard = XInternAtom(display, "CLIPBOARD", False);
    atoms.targets = XInternAtom(display, "TARGETS", False);
    atoms.utf8_string = XInternAtom(display, "UTF8_STRING", False);
    atoms.paste = XInternAtom(display, "KILLRANK_PASTE", False);
    return atoms;
}

void request_paste(Display *display, Window window, Atom selection, const SelectionAtoms &atoms,
                   Time time)
{
    XConvertSelection(display, selection, atoms.utf8_string, atoms.paste, window, time);
}

bool read_paste(Display *display, const XSelectionEvent &notify, const SelectionAtoms &atoms,
                size_t max_bytes, std::string &text)
{
    if (notify.property != atoms.paste)
        return false; // refused (None), or not the answer to a paste
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char *data = nullptr;
    long max_units = static_cast<long>((max_bytes + 3) / 4);
    int status = XGetWindowProperty(display, notify.requestor, atoms.paste, 0, max_units, True,
                                    AnyPropertyType, &type, &format, &count, &left, &data);
    if (status != Success)
        return false;
    bool ok = data && format == 8 && left == 0 &&
              (type == atoms.utf8_string || type == XA_STRING);
    if (ok)
        text.assign(reinterpret_cast<const char *>(data), count);
    if (data)
        XFree(data);
    if (!ok) // an INCR answer or a leftover: not kept in the property
        XDeleteProperty(display, notify.requestor, atoms.paste);
    return ok;
}

bool claim_selection(Display *display, Window window, Atom selection, Time time)
{
    XSetSelectionOwner(display, selection, window, time);
    return XGetSelectionOwner(display, selection) == window;
}

size_t max_property_bytes(Display *display)
{
    long units = XExtendedMaxRequestSize(display);
    if (units <= 0)
        units = XMaxRequestSize(display);
    return static_cast<size_t>(units) * 4 - 64;
}

void install_selection_error_trap()
{
    if (reply_trap.installed)
        return;
    reply_trap.installed = true;
    reply_trap.previous = XSetErrorHandler(trap_reply_errors);
}

void answer_selection_request(const XSelectionRequestEvent &request,
                              const SelectionOffer &offer, const SelectionAtoms &atoms)
{
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    const std::string *text = nullptr;
    if (request.selection == XA_PRIMARY && offer.owns_primary)
        text = &offer.primary;
    else if (request.selection == atoms.clipboard && offer.owns_clipboard)
        text = &offer.clipboard;
    // Clients older than ICCCM 2 name no property: the target's name is used.
    Atom property = request.property != None ? request.property : request.target;
    Display *d = request.display;

    XLockDisplay(d);
    reply_trap.first_serial = NextRequest(d);
    if (text && request.target == atoms.targets) {
        Atom offered[] = {atoms.targets, atoms.utf8_string, XA_STRING};
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(offered), 3);
        reply.property = property;
    } else if (text && (request.target == atoms.utf8_string || request.target == XA_STRING) &&
               text->size() <= max_property_bytes(d)) {
        // The report is printable ASCII, tabs and newlines: the same bytes in
        // UTF-8 and Latin-1.
        XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(text->data()),
                        static_cast<int>(text->size()));
        reply.property = property;
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
    XSync(d, False); // any error of the reply arrives inside the bracket
    reply_trap.first_serial = 0;
    XUnlockDisplay(d);
}
