// Helpers for the end-to-end tests: run the real killrank binary (KILLRANK_BIN)
// with pipes on its standard output and error, find its window, drive it with
// XTest input, compare what its window shows with text drawn by the test in
// the same core font, decode its PNG screenshots, and run a window manager.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The example ranking every launch shows and prints.
constexpr const char example_report[] =
    "PID    COMMAND              SCORE    ADJ     RSS kB  RISK\n"
    "4211   postgres               640     +0    1843200  FIRST TO DIE\n"
    "4212   redis-server           260     +0     524288  high\n"
    "4213   nginx                   75   -100      65536  medium\n"
    "4214   sshd                    12  -1000       8192  low\n"
    "example OOM ranking, postgres first to die\n";

// ---- processes ----

// One environment change for a child: a value, or unset when `unset`.
struct EnvChange {
    std::string name, value;
    bool unset = false;
};

struct Child {
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1; // read ends, non-blocking; -1 once closed
    std::string out, err;         // everything read so far
    int status = -1;              // wait status once reaped
};

std::string killrank_bin();

// Starts `program` with `args` (argv[0] is added). stdout and stderr are pipes.
bool spawn(Child &child, const std::string &program, const std::vector<std::string> &args,
           const std::vector<EnvChange> &env = {});
bool spawn_killrank(Child &child, const std::vector<std::string> &args,
                    const std::vector<EnvChange> &env = {});

// The window on the example ranking: `args` (common options), then --example.
bool spawn_window(Child &child, const std::vector<std::string> &args,
                  const std::vector<EnvChange> &env = {});

// Reads what is available (waiting up to `ms` for something to arrive).
void pump(Child &child, int ms);

// Pumps until `done` holds or `timeout_ms` passed; the last result of done().
bool wait_until(Child &child, const std::function<bool()> &done, int timeout_ms);

// Waits for the child to end (reading its output meanwhile); the exit code,
// 128 + signal when killed by one, or -1 after the timeout (the child is
// then killed).
int wait_exit(Child &child, int timeout_ms);
bool alive(Child &child);
// Closes the read end of the child's stdout, as a reader that stops early does.
void close_stdout(Child &child);
// The lines of a file, empty when it cannot be read.
std::vector<std::string> file_lines(const std::string &path);
// What a metrics log must hold after an orderly end: the header, at least one
// sample row and exactly one shutdown row, last. Empty when it does, else why not.
std::string metrics_log_problem(const std::string &path);
void kill_child(Child &child);
// Kills the child (if it still runs) when the scope ends, also after a failed
// assertion, so that nothing it holds (a mount, a file) outlives the test.
struct ChildGuard {
    Child &child;
    ~ChildGuard() { kill_child(child); }
};

// The lines of `text` (without their newlines).
std::vector<std::string> split_lines(const std::string &text);
int count_lines(const std::string &text);

// ---- windows and input ----

// The first window (depth-first from the root) whose WM_NAME is `title`.
Window find_window(Display *display, const std::string &title, int timeout_ms);
// The window's position on the root window and its size.
bool window_frame(Display *display, Window window, int &x, int &y, int &width, int &height);

// Pointer button 1 down and up at window coordinates (XTest).
void click(Display *display, Window window, int x, int y);
// Button 1 down at (x1, y1), moved to (x2, y2) and up there (XTest).
void drag(Display *display, Window window, int x1, int y1, int x2, int y2);
// `notches` clicks of wheel button 4 (up) or 5 (down) at window point (x, y).
void turn_wheel(Display *display, Window window, int x, int y, unsigned button, int notches);
// Presses and releases each keysym in turn (XTest).
void press_keys(Display *display, const std::vector<KeySym> &keys);
// The keysyms for a string of digits, lower-case letters and spaces.
std::vector<KeySym> keys_for(const std::string &text);

// Sends a ClientMessage of type WM_PROTOCOLS whose first word is `atom`, as a
// window manager does for a close request.
void send_protocol_message(Display *display, Window window, Atom atom);

// ---- pixels ----

struct Rgb8 {
    int r = 0, g = 0, b = 0;
};
inline bool operator==(Rgb8 a, Rgb8 b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
Rgb8 hex_rgb(uint32_t rgb);
// WCAG 2 contrast ratio of two colours (1 to 21), from their relative
// luminance; worked out here, apart from the program's own.
double contrast_of(Rgb8 a, Rgb8 b);

// An RGB picture: from a window read-back or a decoded PNG.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // 3 bytes per pixel, rows top to bottom
    Rgb8 at(int x, int y) const;
};

bool grab_window(Display *display, Window window, Picture &picture);
bool read_png(const std::string &path, Picture &picture);

// The window's core font for text checks, and its metrics.
struct TextFont {
    XFontStruct *font = nullptr;
    int ascent = 0, descent = 0;
};
TextFont load_text_font(Display *display);
void free_text_font(Display *display, TextFont &font);
// A window test's own connection to the server under test and the font:
// `line` is a report line's height (ascent + descent + 4). False when the
// display or the font cannot be opened. close_test_screen frees both.
bool open_test_screen(Display *&display, TextFont &font, int &line);
void close_test_screen(Display *display, TextFont &font);

// Whether `picture` shows `text` drawn in `fg` on `bg` with its baseline at
// (x, baseline), and only background for `clear_after` pixels after it.
// The reference is drawn by the test with the same font on its own display.
// With `any_ink` the glyphs may be of any colour but `bg` (report rows are
// coloured by their risk).
bool shows_text(Display *display, const TextFont &font, const Picture &picture, int x,
                int baseline, const std::string &text, Rgb8 fg, Rgb8 bg, int clear_after = 48,
                bool any_ink = false);

// ---- window manager ----

// Starts openbox on `display_name` and waits until it manages the screen.
bool start_window_manager(const std::string &display_name, pid_t &pid);
void stop_window_manager(pid_t &pid);

// ---- the form as drawn without a theme (flat panels, 2-pixel label inset) ----

// Points inside the controls, window coordinates.
constexpr int scan_button_x = 100, selftest_button_x = 260, example_button_x = 435;
constexpr int button_row_y = 99;
constexpr int entry_x = 400, entry_y = 28;

// What the window shows in the three changing places, compared with text
// drawn by the test. `view_lines` are the first lines of the text view.
struct FormText {
    std::vector<std::string> view_lines;
    std::string status;
    std::string last_line;
    bool status_prefix = false; // the status only begins with `status` (a scan's own figures follow)
};

// `window_height` places the report view's bottom and the last-line label,
// which keep their distance from the window's bottom edge.
bool flat_form_shows(Display *display, const TextFont &font, const Picture &picture,
                     const FormText &want, int window_height = 560);
