#pragma once

// The one request the program makes on the system bus: a shutdown inhibitor
// from logind.

#include <optional>
#include <string>

#include "support/unique_fd.h"

namespace zorbex {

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
