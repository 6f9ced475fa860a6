// See e2e_util.h.
#include "tests/e2e/e2e_util.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never jumps when the system time is set, so the timeouts built on this hold.
int ms_since(Clock::time_point start)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Windows come and go while the tests walk the tree; their errors are normal.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

void ignore_x_errors() { XSetErrorHandler(ignore_x_error); }

// Reads until the pipe is empty for now. That needs the O_NONBLOCK set in spawn: on a blocking
// pipe the loop would hang until the child wrote more or ended. `fd` is a reference, so closing it
// here also marks it closed in the Child.
bool drain(int &fd, std::string &into)
{
    if (fd < 0)
        return false;
    bool got = false;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            got = true;
            continue;
        }
        // Zero bytes is end of file: no process holds the write end any more. The -1 tells pump
        // and wait_exit that this pipe is finished.
        if (n == 0) {
            close(fd);
            fd = -1;
        }
        return got;
    }
}

// Depth first, the window itself before its children; the title must match exactly. Returns 0 when
// nothing matches.
Window search_tree(Display *d, Window w, const std::string &title)
{
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool match = title == name;
        XFree(name);
        if (match)
            return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    // A window can vanish between being listed by its parent and being asked here; that counts as
    // no match.
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; i++)
        found = search_tree(d, children[i], title);
    if (children)
        XFree(children);
    return found;
}

} // namespace

// ---- processes ----

std::string killrank_bin()
{
    // Without KILLRANK_BIN the bare name is left for execvp to look up in PATH.
    const char *bin = getenv("KILLRANK_BIN");
    return bin ? bin : "killrank";
}

// True means only that the fork worked. A program that cannot be executed shows up later, as exit
// status 127 from wait_exit. On false both pipes are closed again and `child` is unchanged.
bool spawn(Child &child, const std::string &program, const std::vector<std::string> &args,
           const std::vector<EnvChange> &env)
{
    int out[2], err[2];
    if (pipe(out) != 0)
        return false;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // Descriptors 1 and 2 keep the write ends open, so the originals can go. The read ends
        // must go too: a child holding its own out[0] would never get SIGPIPE after close_stdout.
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        // An ignored signal stays ignored across exec, so the default is restored whatever the
        // test process had set.
        signal(SIGPIPE, SIG_DFL);
        // Applied in order and only in the child: a later entry for the same name wins, and the
        // test's own environment stays as it was.
        for (const EnvChange &e : env) {
            if (e.unset)
                unsetenv(e.name.c_str());
            else
                setenv(e.name.c_str(), e.value.c_str(), 1);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        // _exit, not exit: the forked copy must not run the test program's exit handlers or flush
        // its copied stdio buffers.
        _exit(127);
    }
    // While the parent held a write end, drain would never see end of file and the last loop of
    // wait_exit would not finish.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return false;
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    // Starting from a new Child drops the output collected from an earlier run.
    child = Child();
    child.pid = pid;
    child.out_fd = out[0];
    child.err_fd = err[0];
    return true;
}

bool spawn_killrank(Child &child, const std::vector<std::string> &args,
                    const std::vector<EnvChange> &env)
{
    return spawn(child, killrank_bin(), args, env);
}

bool spawn_window(Child &child, const std::vector<std::string> &args,
                  const std::vector<EnvChange> &env)
{
    std::vector<std::string> words = args;
    words.push_back("--example");
    return spawn(child, killrank_bin(), words, env);
}

// Waits up to `ms` for either pipe, then empties both. poll skips a descriptor of -1, so one
// closed pipe does no harm.
void pump(Child &child, int ms)
{
    pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    // With both pipes closed there is nothing to poll; sleeping instead keeps the callers' loops
    // from spinning.
    if (child.out_fd >= 0 || child.err_fd >= 0)
        poll(fds, 2, ms);
    else if (ms > 0)
        sleep_ms(ms);
    drain(child.out_fd, child.out);
    drain(child.err_fd, child.err);
}

// The output is collected before each test of `done`, so the condition sees the newest text, and
// it is tested at least once even with a timeout of 0. The child's exit does not end the wait:
// only `done` or the timeout does.
bool wait_until(Child &child, const std::function<bool()> &done, int timeout_ms)
{
    Clock::time_point start = Clock::now();
    for (;;) {
        pump(child, 0);
        if (done())
            return true;
        if (ms_since(start) > timeout_ms)
            return false;
        pump(child, 20);
    }
}

// Saves the raw status and sets pid to -1, so later calls return true at once and nobody signals
// or waits for a number the kernel may have reused. WNOHANG only asks; options of 0 block until
// the child ends.
static bool reap(Child &child, int options)
{
    if (child.pid <= 0)
        return true;
    int status = 0;
    pid_t r = waitpid(child.pid, &status, options);
    if (r == child.pid) {
        child.status = status;
        child.pid = -1;
        return true;
    }
    return false;
}

// Follows the shell's convention: exit(2) gives 2, death by SIGTERM (15) gives 128 + 15 = 143.
static int exit_code(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Returns the exit code, or -1 after killing a child that outlived the timeout. If alive has
// already reaped the child, the saved status is used.
int wait_exit(Child &child, int timeout_ms)
{
    Clock::time_point start = Clock::now();
    while (!reap(child, WNOHANG)) {
        if (ms_since(start) > timeout_ms) {
            kill_child(child);
            return -1;
        }
        // Reading while waiting is necessary: a child that filled a pipe would block in its write
        // and never exit.
        pump(child, 20);
    }
    // The pipes may still hold the last output.
    while (child.out_fd >= 0 || child.err_fd >= 0)
        pump(child, 100);
    return exit_code(child.status);
}

// Asking also reaps a child that has ended; its status is kept, so wait_exit still returns the
// right code afterwards.
bool alive(Child &child) { return !reap(child, WNOHANG); }

// With the reader gone, the child's next write to standard output raises SIGPIPE. The -1 keeps
// pump and wait_exit away from the closed descriptor.
void close_stdout(Child &child)
{
    if (child.out_fd >= 0) {
        close(child.out_fd);
        child.out_fd = -1;
    }
}

// A file that cannot be opened gives no lines, the same as an empty one.
std::vector<std::string> file_lines(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return {};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return split_lines(text);
}

static bool ends_with(const std::string &s, const std::string &tail)
{
    // The size is compared first because the unsigned subtraction would wrap around for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Returns an empty string for a good log, otherwise the first problem found, as text for a failure
// message. A good log has the header, then a sample row, and exactly one shutdown row, at the end.
std::string metrics_log_problem(const std::string &path)
{
    std::vector<std::string> lines = file_lines(path);
    if (lines.size() < 3)
        return "fewer than three lines in " + path;
    if (lines[0] != "timestamp,app,event,mem_available_kb,mem_free_kb,swap_free_kb")
        return "header " + lines[0];
    if (lines[1].find(",killrank,sample,") == std::string::npos)
        return "no sample row first: " + lines[1];
    int shutdowns = 0;
    for (const std::string &l : lines)
        shutdowns += l.find(",shutdown,") != std::string::npos;
    // The shutdown row leaves the three memory columns empty, hence the three commas at its end.
    if (shutdowns != 1 || !ends_with(lines.back(), ",killrank,shutdown,,,"))
        return "last row " + lines.back() + ", shutdown rows " + std::to_string(shutdowns);
    return std::string();
}

// SIGKILL cannot be caught, so the blocking reap returns. A second call finds pid and both
// descriptors at -1 and does nothing.
void kill_child(Child &child)
{
    if (child.pid > 0) {
        kill(child.pid, SIGKILL);
        reap(child, 0);
    }
    drain(child.out_fd, child.out);
    drain(child.err_fd, child.err);
    // drain closes a pipe only at end of file; one still held open by a descendant of the child is
    // closed here.
    for (int *fd : {&child.out_fd, &child.err_fd}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

// A final newline adds no empty line: "a\nb" and "a\nb\n" both give two lines, "\n" gives one
// empty line and "" gives none.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Counts newlines, so an unfinished last line is left out: "a\nb" is 1 here but two lines for
// split_lines.
int count_lines(const std::string &text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// ---- windows and input ----

Window find_window(Display *display, const std::string &title, int timeout_ms)
{
    // Xlib's default handler ends the process on an error such as BadWindow. The replacement holds
    // for the whole process and stays installed.
    ignore_x_errors();
    Clock::time_point start = Clock::now();
    for (;;) {
        // Each round starts again from the root, because a window manager may have moved the
        // window into a frame since the last one.
        Window w = search_tree(display, DefaultRootWindow(display), title);
        if (w) {
            // Wait until it is on the screen.
            XWindowAttributes wa;
            // IsViewable means that the window and all its ancestors are mapped; mapped alone
            // would not be enough inside an unmapped frame.
            if (XGetWindowAttributes(display, w, &wa) && wa.map_state == IsViewable)
                return w;
        }
        if (ms_since(start) > timeout_ms)
            return 0;
        sleep_ms(20);
    }
}

// Gives the place of the window's inner top left corner on the root, and its size without border.
// wa.x and wa.y would not do: they are relative to the parent, which may be a window manager's
// frame.
bool window_frame(Display *display, Window window, int &x, int &y, int &width, int &height)
{
    XWindowAttributes wa;
    if (!XGetWindowAttributes(display, window, &wa))
        return false;
    Window child;
    if (!XTranslateCoordinates(display, window, wa.root, 0, 0, &x, &y, &child))
        return false;
    width = wa.width;
    height = wa.height;
    return true;
}

// x and y are relative to the window. The fake events act like a real pointer and go to whatever
// lies on top at that point, so the window must not be covered there.
void click(Display *display, Window window, int x, int y)
{
    int wx, wy, w, h;
    if (!window_frame(display, window, wx, wy, w, h))
        return;
    // Screen -1 means the screen the pointer is on.
    XTestFakeMotionEvent(display, -1, wx + x, wy + y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    // XSync returns once the server has processed the events; the program under test may not have
    // handled them yet, so tests must still wait for the effect.
    XSync(display, False);
}

void drag(Display *display, Window window, int x1, int y1, int x2, int y2)
{
    int wx, wy, w, h;
    if (!window_frame(display, window, wx, wy, w, h))
        return;
    XTestFakeMotionEvent(display, -1, wx + x1, wy + y1, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    // A stop halfway gives the program motion while the button is down before the end point: from
    // 10 to 50 it passes 30.
    XTestFakeMotionEvent(display, -1, wx + (x1 + x2) / 2, wy + (y1 + y2) / 2, 0);
    XTestFakeMotionEvent(display, -1, wx + x2, wy + y2, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
}

// X has no wheel event: each notch is a press and release of a button, by convention 4 for up and
// 5 for down.
void turn_wheel(Display *display, Window window, int x, int y, unsigned button, int notches)
{
    int wx, wy, w, h;
    if (!window_frame(display, window, wx, wy, w, h))
        return;
    XTestFakeMotionEvent(display, -1, wx + x, wy + y, 0);
    for (int i = 0; i < notches; i++) {
        XTestFakeButtonEvent(display, button, True, 0);
        XTestFakeButtonEvent(display, button, False, 0);
    }
    XSync(display, False);
}

// The keys go to the window with the input focus. No modifier is pressed, so a keysym that needs
// Shift would type its unshifted character.
void press_keys(Display *display, const std::vector<KeySym> &keys)
{
    for (KeySym k : keys) {
        KeyCode code = XKeysymToKeycode(display, k);
        XTestFakeKeyEvent(display, code, True, 0);
        XTestFakeKeyEvent(display, code, False, 0);
    }
    XSync(display, False);
}

// Digits and lower-case letters have consecutive keysyms. Other characters except the space are
// dropped silently: "Kill 9" gives i, l, l, space, 9.
std::vector<KeySym> keys_for(const std::string &text)
{
    std::vector<KeySym> keys;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            keys.push_back(XK_0 + (c - '0'));
        else if (c >= 'a' && c <= 'z')
            keys.push_back(XK_a + (c - 'a'));
        else if (c == ' ')
            keys.push_back(XK_space);
    }
    return keys;
}

// Imitates a window manager's message, for example with the WM_DELETE_WINDOW atom to ask for
// closing.
void send_protocol_message(Display *display, Window window, Atom atom)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(atom);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &e);
    XSync(display, False);
}

// ---- pixels ----

Rgb8 hex_rgb(uint32_t rgb)
{
    // For example 0x1e90ff gives 30, 144, 255.
    return Rgb8{static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff),
                static_cast<int>(rgb & 0xff)};
}

// The WCAG contrast ratio, whatever the order of the colours: 1 for equal ones, up to (1 + 0.05) /
// (0 + 0.05) = 21 for black on white.
double contrast_of(Rgb8 a, Rgb8 b)
{
    auto luminance = [](Rgb8 c) {
        auto linear = [](int v) {
            double x = v / 255.0;
            // Undoes the sRGB curve; values up to 10 (10 / 255 = 0.0392) fall in its straight
            // part.
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
    };
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb8 Picture::at(int x, int y) const
{
    // Outside the picture the answer is a colour no pixel can have, so a comparison with a real
    // colour fails instead of reading past the buffer.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return Rgb8{-1, -1, -1};
    // Three bytes a pixel, rows without padding: at width 100, pixel (5, 2) starts at (2 * 100 +
    // 5) * 3 = 615.
    size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return Rgb8{rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Assumes a true-colour visual with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
// XGetPixel takes care of the image's byte order and row padding.
static void image_to_picture(XImage *image, int width, int height, Picture &picture)
{
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    size_t i = 0;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            unsigned long p = XGetPixel(image, x, y);
            picture.rgb[i++] = static_cast<uint8_t>((p >> 16) & 0xff);
            picture.rgb[i++] = static_cast<uint8_t>((p >> 8) & 0xff);
            picture.rgb[i++] = static_cast<uint8_t>(p & 0xff);
        }
    }
}

bool grab_window(Display *display, Window window, Picture &picture)
{
    XWindowAttributes wa;
    // XGetImage fails with BadMatch on a window that is not viewable.
    if (!XGetWindowAttributes(display, window, &wa) || wa.map_state != IsViewable)
        return false;
    XImage *image = XGetImage(display, window, 0, 0, wa.width, wa.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    image_to_picture(image, wa.width, wa.height, picture);
    XDestroyImage(image);
    return true;
}

bool read_png(const std::string &path, Picture &picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Set before PNG_IMAGE_SIZE, which depends on it. libpng converts any PNG to this format, and
    // the row stride of 0 below means packed rows, the layout Picture::at expects.
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    bool ok = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

TextFont load_text_font(Display *display)
{
    TextFont f;
    f.font = XLoadQueryFont(display, "-misc-fixed-medium-r-normal--13-*");
    if (f.font) {
        f.ascent = f.font->ascent;
        f.descent = f.font->descent;
    }
    return f;
}

// Resetting the struct makes a second call harmless and lets shows_text see that there is no font.
void free_text_font(Display *display, TextFont &font)
{
    if (font.font)
        XFreeFont(display, font.font);
    font = TextFont();
}

// When only the font is missing this returns false with the display open, so close_test_screen is
// still needed; it accepts a null display as well.
bool open_test_screen(Display *&display, TextFont &font, int &line)
{
    display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    font = load_text_font(display);
    line = font.ascent + font.descent + 4;
    return font.font != nullptr;
}

void close_test_screen(Display *display, TextFont &font)
{
    if (!display)
        return;
    // The font goes first, since freeing it needs the connection.
    free_text_font(display, font);
    XCloseDisplay(display);
}

// The reverse of the unpacking in image_to_picture: {20, 20, 20} becomes 0x141414.
static unsigned long true_color(Rgb8 c)
{
    return (static_cast<unsigned long>(c.r) << 16) | (c.g << 8) | c.b;
}

bool shows_text(Display *display, const TextFont &font, const Picture &picture, int x,
                int baseline, const std::string &text, Rgb8 fg, Rgb8 bg, int clear_after,
                bool any_ink)
{
    // The expected text is drawn with the same server font into a pixmap and compared pixel by
    // pixel, so one differing pixel means false. With `any_ink` only the split between background
    // and anything else counts, so the text may have another colour.
    if (!font.font)
        return false;
    // The extra width must show plain background, so a longer text that merely begins with `text`
    // does not pass.
    int w = XTextWidth(font.font, text.c_str(), static_cast<int>(text.size())) + clear_after;
    int h = font.ascent + font.descent;
    // X places text by its baseline; the compared rectangle starts one ascent above it.
    int top = baseline - font.ascent;
    if (x < 0 || top < 0 || x + w > picture.width || top + h > picture.height)
        return false;
    Window root = DefaultRootWindow(display);
    Pixmap pm = XCreatePixmap(display, root, w, h, DefaultDepth(display, DefaultScreen(display)));
    GC gc = XCreateGC(display, pm, 0, nullptr);
    XSetForeground(display, gc, true_color(bg));
    XFillRectangle(display, pm, gc, 0, 0, w, h);
    XSetForeground(display, gc, true_color(fg));
    XSetFont(display, gc, font.font->fid);
    XDrawString(display, pm, gc, 0, font.ascent, text.c_str(), static_cast<int>(text.size()));
    XImage *image = XGetImage(display, pm, 0, 0, w, h, AllPlanes, ZPixmap);
    XFreeGC(display, gc);
    XFreePixmap(display, pm);
    if (!image)
        return false;
    Picture want;
    image_to_picture(image, w, h, want);
    XDestroyImage(image);
    for (int yy = 0; yy < h; yy++)
        for (int xx = 0; xx < w; xx++)
            if (any_ink ? (picture.at(x + xx, top + yy) == bg) != (want.at(xx, yy) == bg)
                        : !(picture.at(x + xx, top + yy) == want.at(xx, yy)))
                return false;
    return true;
}

// ---- window manager ----

// openbox announces itself before it manages new windows; a probe window
// that it reparents into a frame shows that it does.
static bool wm_manages_new_windows(Display *d, int timeout_ms)
{
    Window root = DefaultRootWindow(d);
    Window probe = XCreateSimpleWindow(d, root, 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(d, probe);
    XSync(d, False);
    bool managed = false;
    Clock::time_point start = Clock::now();
    while (!managed && ms_since(start) < timeout_ms) {
        Window r, parent, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, probe, &r, &parent, &children, &count)) {
            // Without a manager the mapped probe stays a direct child of the root; a new parent is
            // the frame.
            managed = parent != root;
            if (children)
                XFree(children);
        }
        if (!managed)
            sleep_ms(20);
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    return managed;
}

// On success the caller owns `pid` and ends it with stop_window_manager. If the manager does not
// take the probe within 10 seconds it is stopped here and `pid` is -1.
bool start_window_manager(const std::string &display_name, pid_t &pid)
{
    Display *d = XOpenDisplay(display_name.c_str());
    if (!d)
        return false;
    pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        setenv("DISPLAY", display_name.c_str(), 1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
        _exit(127);
    }
    bool up = pid > 0 && wm_manages_new_windows(d, 10000);
    XCloseDisplay(d);
    if (!up)
        stop_window_manager(pid);
    return up;
}

// Waits until the manager has really ended, so no zombie is left. Setting pid to -1 makes a second
// call do nothing.
void stop_window_manager(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// ---- the form as drawn without a theme ----

bool flat_form_shows(Display *display, const TextFont &font, const Picture &picture,
                     const FormText &want, int window_height)
{
    const Rgb8 text = {20, 20, 20}, white = {255, 255, 255};
    const int label_line = font.ascent + font.descent + 2;
    // Centres the line in a label 22 pixels high: with ascent 11 and descent 2 the line is 15, (22
    // - 15) / 2 = 3, and the baseline lies 14 below the top.
    const int label_baseline = (22 - label_line) / 2 + font.ascent; // below the label's top
    const int view_line = font.ascent + font.descent + 4;
    const int view_padding = 6;
    for (size_t i = 0; i < want.view_lines.size(); i++) {
        int baseline = 152 + view_padding + static_cast<int>(i) * view_line + font.ascent;
        if (!shows_text(display, font, picture, 20 + view_padding, baseline, want.view_lines[i],
                        text, white, 0, true))
            return false;
    }
    // When `want.status` is only the beginning of the status, whatever follows is not checked;
    // otherwise 48 pixels after it must be blank. The last line is placed from the bottom edge: in
    // a window 400 high its label starts at 360.
    return shows_text(display, font, picture, 22, 124 + label_baseline, want.status, text, white,
                      want.status_prefix ? 0 : 48) &&
           shows_text(display, font, picture, 22, window_height - 40 + label_baseline,
                      want.last_line, text,
                      white);
}
