// The counting relay; see x_reply_counter.h. Two threads, one per direction,
// each reading, parsing and forwarding. The protocol framing used (X11 core
// protocol, little-endian clients):
// - client to server: a 12-byte setup request plus its padded auth name and
//   data; then requests whose 16-bit length at bytes 2-3 counts 4-byte
//   units, or, when it is 0 (BIG-REQUESTS), a 32-bit length at bytes 4-7.
//   Requests are numbered 1, 2, ... in order; the server answers with the low
//   16 bits of that number.
// - server to client: the setup reply (8 bytes plus 4 x the length at bytes
//   6-7); then 32-byte messages, of which replies (type 1) and generic events
//   (type 35) carry 4 x the length at bytes 4-7 more.
#include "bench/x_reply_counter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

uint32_t le16(const uint8_t *p) { return p[0] | (p[1] << 8); }
uint32_t le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

// Splits a byte stream into messages: the header bytes of the current one
// are gathered until its length is known (client_message_length and
// server_message_length), then the rest of it is passed over.
struct Framer {
    std::vector<uint8_t> head; // header bytes of the current message
    size_t skip = 0;           // body bytes of the current message still to pass
};

bool write_all(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Client to server. Returns the total length of the message whose first
// bytes are in `h`, or 0 when more bytes are needed to tell.
size_t client_message_length(const std::vector<uint8_t> &h, bool setup_done)
{
    if (!setup_done)
        return h.size() < 12 ? 0 : 12 + pad4(le16(&h[6])) + pad4(le16(&h[8]));
    if (h.size() < 4)
        return 0;
    uint32_t units = le16(&h[2]);
    if (units != 0)
        return size_t(units) * 4;
    return h.size() < 8 ? 0 : size_t(le32(&h[4])) * 4;
}

size_t server_message_length(const std::vector<uint8_t> &h, bool setup_done)
{
    if (!setup_done)
        return h.size() < 8 ? 0 : 8 + size_t(le16(&h[6])) * 4;
    if (h.size() < 32)
        return 0;
    uint8_t type = h[0] & 0x7F;
    return (type == 1 || type == 35) ? 32 + size_t(le32(&h[4])) * 4 : 32;
}

struct Direction {
    ReplyCounter *counter = nullptr;
    bool from_client = false;
    bool setup_done = false;
    uint32_t seq = 0; // requests seen (client side)
    Framer framer;
};

void on_client_message(Direction &d)
{
    if (!d.setup_done) {
        d.setup_done = true;
        return;
    }
    uint8_t opcode = d.framer.head[0];
    d.seq++;
    d.counter->opcode_of_seq[d.seq & 0xFFFF].store(opcode, std::memory_order_release);
    d.counter->requests[opcode]++;
}

void on_server_message(Direction &d)
{
    if (!d.setup_done) {
        d.setup_done = true;
        return;
    }
    const std::vector<uint8_t> &h = d.framer.head;
    uint8_t type = h[0] & 0x7F;
    if (type == 1) {
        uint8_t op = d.counter->opcode_of_seq[le16(&h[2])].load(std::memory_order_acquire);
        d.counter->replies[op]++;
    } else if (type == 0) {
        d.counter->errors[h[10]]++; // major opcode of the failed request
    }
}

// Feeds forwarded bytes through the framer; counts each message once its
// header is complete (before the bytes go on, so that a snapshot taken after
// the client has its reply includes it).
void parse(Direction &d, const uint8_t *data, size_t size)
{
    Framer &f = d.framer;
    while (size > 0) {
        if (f.skip > 0) {
            size_t n = std::min(f.skip, size);
            f.skip -= n;
            data += n;
            size -= n;
            continue;
        }
        f.head.push_back(*data++);
        size--;
        size_t total = d.from_client ? client_message_length(f.head, d.setup_done)
                                     : server_message_length(f.head, d.setup_done);
        if (total == 0 || f.head.size() < std::min<size_t>(total, 32))
            continue;
        if (d.from_client)
            on_client_message(d);
        else
            on_server_message(d);
        f.skip = total > f.head.size() ? total - f.head.size() : 0;
        f.head.clear();
    }
}

void pump(Direction d, int from, int to)
{
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        parse(d, buf, size_t(n));
        if (!write_all(to, buf, size_t(n)))
            break;
    }
    shutdown(to, SHUT_WR);
}

int connect_unix(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

std::string lock_path(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }
std::string socket_path(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

// The X servers' own convention: a lock file holding the owner's pid.
bool claim_display(int number)
{
    int fd = open(lock_path(number).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0)
        return false;
    char text[16];
    int n = snprintf(text, sizeof text, "%10d\n", int(getpid()));
    bool ok = write(fd, text, n) == n;
    close(fd);
    return ok;
}

int listen_at(int number)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path(number).c_str());
    unlink(addr.sun_path); // a stale socket of a server that left no lock file
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                    listen(fd, 1) != 0)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

void serve_one(ReplyCounter *c)
{
    int client = accept4(c->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    int server = connect_unix(c->server_socket);
    if (server < 0) {
        close(client);
        return;
    }
    Direction up_dir, down_dir;
    up_dir.counter = down_dir.counter = c;
    up_dir.from_client = true;
    std::thread up(pump, up_dir, client, server);
    pump(down_dir, server, client);
    up.join();
    close(client);
    close(server);
}

} // namespace

bool start_reply_counter(ReplyCounter &c, const std::string &server_display, std::string &error)
{
    c.server_socket = "/tmp/.X11-unix/X" + server_display.substr(server_display.find(':') + 1);
    for (int number = 200; number < 400 && c.listen_fd < 0; number++) {
        if (!claim_display(number))
            continue;
        c.listen_fd = listen_at(number);
        if (c.listen_fd < 0) {
            unlink(lock_path(number).c_str());
            continue;
        }
        c.display_number = number;
    }
    if (c.listen_fd < 0) {
        error = "no free display number for the counting relay";
        return false;
    }
    c.display = ":" + std::to_string(c.display_number);
    c.relay = std::thread(serve_one, &c);
    return true;
}

void stop_reply_counter(ReplyCounter &c)
{
    if (c.relay.joinable())
        c.relay.join();
    if (c.listen_fd >= 0)
        close(c.listen_fd);
    if (c.display_number >= 0) {
        unlink(socket_path(c.display_number).c_str());
        unlink(lock_path(c.display_number).c_str());
    }
    c.listen_fd = -1;
    c.display_number = -1;
}

ReplyCounts snapshot_counts(const ReplyCounter &c)
{
    ReplyCounts s;
    for (int i = 0; i < 256; i++) {
        s.requests[i] = c.requests[i].load();
        s.replies[i] = c.replies[i].load();
        s.errors[i] = c.errors[i].load();
    }
    return s;
}

std::string request_name(int opcode)
{
    // The core requests that have replies, by opcode.
    static const struct {
        int opcode;
        const char *name;
    } names[] = {
        {3, "GetWindowAttributes"}, {14, "GetGeometry"},     {15, "QueryTree"},
        {16, "InternAtom"},         {17, "GetAtomName"},     {20, "GetProperty"},
        {21, "ListProperties"},     {23, "GetSelectionOwner"}, {26, "GrabPointer"},
        {31, "GrabKeyboard"},       {38, "QueryPointer"},    {39, "GetMotionEvents"},
        {40, "TranslateCoordinates"}, {43, "GetInputFocus"}, {44, "QueryKeymap"},
        {47, "QueryFont"},          {48, "QueryTextExtents"}, {49, "ListFonts"},
        {50, "ListFontsWithInfo"},  {52, "GetFontPath"},     {73, "GetImage"},
        {83, "ListInstalledColormaps"}, {84, "AllocColor"},  {85, "AllocNamedColor"},
        {86, "AllocColorCells"},    {87, "AllocColorPlanes"}, {91, "QueryColors"},
        {92, "LookupColor"},        {97, "QueryBestSize"},   {98, "QueryExtension"},
        {99, "ListExtensions"},     {101, "GetKeyboardMapping"}, {103, "GetKeyboardControl"},
        {106, "GetPointerControl"}, {108, "GetScreenSaver"}, {110, "ListHosts"},
        {116, "SetPointerMapping"}, {117, "GetPointerMapping"}, {118, "SetModifierMapping"},
        {119, "GetModifierMapping"},
    };
    for (const auto &n : names)
        if (n.opcode == opcode)
            return n.name;
    return (opcode >= 128 ? "extension " : "opcode ") + std::to_string(opcode);
}
