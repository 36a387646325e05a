// A stand-in for logind on a private bus, for the tests of the shutdown
// inhibitor:
//
//   fake_login1 ADDRESS RECORD_FILE
//
// connects to the bus at ADDRESS, owns the name org.freedesktop.login1 and
// answers org.freedesktop.login1.Manager.Inhibit on /org/freedesktop/login1
// as logind does: with the writing end of a new pipe, which the caller holds
// for as long as the inhibitor lasts. It appends to RECORD_FILE one line per
// call and one per inhibitor given up (every copy of the descriptor closed):
//
//   inhibit 1 123456789 shutdown:sleep:idle|zorbex|why|block
//   release 1 126456790
//
// with the inhibitor's number and the time in microseconds of
// CLOCK_MONOTONIC (the clock every process of the machine shares). It writes
// "ready" on standard output once it owns the name, and runs until it is
// killed.

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fd_io.h"

namespace {

struct held_inhibitor {
    int read_end;
    int number;
};

struct service {
    std::string record_path;
    /// How long an Inhibit call waits, after it is recorded, for its answer:
    /// a logind that is slow to answer.
    int reply_delay_ms = 0;
    std::vector<held_inhibitor> held;
    int given = 0;
};

std::string now_usec() {
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

void record(const service& s, const std::string& line) {
    int fd = ::open(s.record_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    zorbex::write_all(fd, line + "\n");
    ::close(fd);
}

int inhibit(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
    service& s = *static_cast<service*>(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    int r = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    const int number = ++s.given;
    record(s, "inhibit " + std::to_string(number) + " " + now_usec() + " " + what + "|" + who +
                  "|" + why + "|" + mode);
    if (s.reply_delay_ms > 0) ::usleep(static_cast<useconds_t>(s.reply_delay_ms) * 1000);
    r = sd_bus_reply_method_return(call, "h", ends[1]);  // the reply takes a copy
    ::close(ends[1]);
    if (r < 0) {
        ::close(ends[0]);
        return r;
    }
    s.held.push_back({ends[0], number});
    return r;
}

const sd_bus_vtable manager_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int fail(const char* what, int r) {
    std::fprintf(stderr, "fake_login1: %s: %s\n", what, std::strerror(-r));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: fake_login1 ADDRESS RECORD_FILE [REPLY_DELAY_MS]\n", stderr);
        return 2;
    }
    service s;
    s.record_path = argv[2];
    if (argc == 4) s.reply_delay_ms = std::atoi(argv[3]);

    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r < 0) return fail("sd_bus_new", r);
    if ((r = sd_bus_set_address(bus, argv[1])) < 0) return fail("sd_bus_set_address", r);
    if ((r = sd_bus_set_bus_client(bus, 1)) < 0) return fail("sd_bus_set_bus_client", r);
    if ((r = sd_bus_negotiate_fds(bus, 1)) < 0) return fail("sd_bus_negotiate_fds", r);
    if ((r = sd_bus_start(bus)) < 0) return fail("connecting to the bus", r);
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", manager_vtable, &s);
    if (r < 0) return fail("sd_bus_add_object_vtable", r);
    if ((r = sd_bus_request_name(bus, "org.freedesktop.login1", 0)) < 0)
        return fail("owning org.freedesktop.login1", r);
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        while ((r = sd_bus_process(bus, nullptr)) > 0) {
        }
        if (r < 0) return fail("sd_bus_process", r);
        std::vector<pollfd> watched = {
            {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}};
        for (const held_inhibitor& h : s.held) watched.push_back({h.read_end, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), 50) < 0 && errno != EINTR)
            return fail("poll", -errno);
        // Nothing is ever written into a pipe: its reading end wakes up only
        // when the last copy of the writing end is closed.
        for (std::size_t i = s.held.size(); i-- > 0;) {
            if (watched[i + 1].revents == 0) continue;
            record(s, "release " + std::to_string(s.held[i].number) + " " + now_usec());
            ::close(s.held[i].read_end);
            s.held.erase(s.held.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}
