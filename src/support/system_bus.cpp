#include "support/system_bus.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zorbex {

namespace {

/// A logind that does not answer within this time counts as absent.
constexpr uint64_t inhibit_timeout_usec = 10 * 1000 * 1000;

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
    std::string message(int result) const {
        if (error_.message != nullptr && *error_.message != '\0') return error_.message;
        return std::strerror(result < 0 ? -result : result);
    }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

}  // namespace

std::optional<unique_fd> take_inhibitor(const inhibitor_request& request, std::string& failure) {
    sd_bus* opened = nullptr;
    int result = sd_bus_open_system(&opened);
    unique_sd_bus bus(opened);
    if (result < 0) {
        failure = std::string("cannot connect to the system bus: ") + std::strerror(-result);
        return std::nullopt;
    }
    sd_bus_set_method_call_timeout(bus.get(), inhibit_timeout_usec);

    bus_error error;
    sd_bus_message* replied = nullptr;
    result = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "Inhibit", error.get(), &replied,
                                "ssss", request.what.c_str(), request.who.c_str(),
                                request.why.c_str(), request.mode.c_str());
    unique_sd_bus_message reply(replied);
    if (result < 0) {
        failure = error.message(result);
        return std::nullopt;
    }

    int held = -1;
    result = sd_bus_message_read(reply.get(), "h", &held);
    if (result < 0) {
        failure = error.message(result);
        return std::nullopt;
    }
    // The reply owns its descriptor: keep a copy of our own.
    unique_fd inhibitor(::fcntl(held, F_DUPFD_CLOEXEC, 3));
    if (!inhibitor.valid()) {
        failure = std::strerror(errno);
        return std::nullopt;
    }
    return inhibitor;
}

}  // namespace zorbex
