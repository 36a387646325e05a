#pragma once

// Owners for the handles of libsystemd's bus library, and the one request
// the program makes on the system bus: a shutdown inhibitor from logind.

#include <systemd/sd-bus.h>

#include <memory>
#include <optional>
#include <string>

#include "support/unique_fd.h"

namespace zorbex {

/// A bus connection, flushed and closed when released.
struct sd_bus_closer {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using unique_sd_bus = std::unique_ptr<sd_bus, sd_bus_closer>;

struct sd_bus_message_deleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using unique_sd_bus_message = std::unique_ptr<sd_bus_message, sd_bus_message_deleter>;

/// An error filled in by a bus call, freed with the object.
class bus_error {
  public:
    bus_error() = default;
    ~bus_error() { sd_bus_error_free(&error_); }
    bus_error(const bus_error&) = delete;
    bus_error& operator=(const bus_error&) = delete;
    sd_bus_error* get() { return &error_; }
    /// The error's own message, or the text of `result` (a negative errno).
    std::string message(int result) const;

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

/// A block inhibitor that logind holds until the descriptor is closed.
struct inhibitor_request {
    std::string what;  ///< for example "shutdown:sleep:idle"
    std::string who;
    std::string why;
    std::string mode;  ///< "block" or "delay"
};

/// Asks logind on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the usual
/// socket) for the inhibitor; the connection is closed again at once. On
/// failure nothing is returned and `failure` says why: the bus's own message
/// when there is a bus but no logind, the system error when there is no bus.
std::optional<unique_fd> take_inhibitor(const inhibitor_request& request, std::string& failure);

}  // namespace zorbex
