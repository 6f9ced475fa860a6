// Counting X round trips without touching the client: a relay that sits
// between one X client and the server, passes every byte through unchanged,
// and parses both directions of the protocol stream. Each request's major
// opcode is remembered by its sequence number; each reply (and error) from
// the server is then counted against the request it answers. A client
// reaches the relay by using its display name in DISPLAY.
#pragma once

#include <atomic>
#include <string>
#include <thread>

struct ReplyCounter {
    std::string display;                 // ":M", for the client's DISPLAY
    std::string server_socket;           // the real server's socket path
    int listen_fd = -1;
    int display_number = -1;
    std::thread relay;
    std::atomic<unsigned long> requests[256] = {};
    std::atomic<unsigned long> replies[256] = {}; // by opcode of the request answered
    std::atomic<unsigned long> errors[256] = {};
    std::atomic<uint8_t> opcode_of_seq[65536] = {};
};

// Listens on a free display number (claimed with an X lock file, so that no
// X server started meanwhile takes it) and relays one client connection to
// `server_display` (":N"). False with a reason when no socket could be made.
bool start_reply_counter(ReplyCounter &counter, const std::string &server_display,
                         std::string &error);

// Waits for the relayed connection to close, then removes the socket and the
// lock file.
void stop_reply_counter(ReplyCounter &counter);

struct ReplyCounts {
    unsigned long requests[256] = {};
    unsigned long replies[256] = {};
    unsigned long errors[256] = {};
};

// A consistent snapshot needs the client to have received every reply it is
// waiting for; callers take it right after XSync.
ReplyCounts snapshot_counts(const ReplyCounter &counter);

// Name of a core request opcode ("GetImage"), or "opcode N".
std::string request_name(int opcode);
