#include "inventory/firmware_tool.h"

#include <signal.h>

#include "inventory/adapter_query.h"

namespace zorbex {

namespace {

/// A burn of the program: the tool's output goes into the request's file.
class program_burn final : public running_burn {
  public:
    program_burn(const std::string& program, const std::vector<std::string>& argv,
                 const burn_request& request)
        : program_(program, argv, request.output_fd, request.echo_fd,
                   {.own_session = true,
                    .on_wake = request.on_wake,
                    .ignored_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ},
                    .raise_limits = true,
                    .inherited_fds = request.held_fds}) {}

    int end_fd() override { return program_.end_fd(); }
    bool step() override { return program_.step(); }
    child_outcome wait() override { return program_.wait(); }

  private:
    echoed_program program_;
};

}  // namespace

std::vector<firmware_query> firmware_tool_program::query(
    const std::vector<std::string>& addresses) const {
    return run_firmware_queries(*this, addresses, adapter_labels);
}

std::unique_ptr<running_burn> firmware_tool_program::start_burn(const burn_request& request) const {
    // The burn runs in a session of its own, the stop signals ignored and its
    // limits lifted: a flash left half written may not come back, so nothing
    // that ends the run (a terminal's signal, a service stop sent to every
    // process of it, a limit it was started with) may end the tool. It holds
    // the descriptors it is handed until it ends.
    std::vector<std::string> argv{name};
    if (request.quiet) argv.push_back("-s");
    argv.insert(argv.end(), {"-y", "-d", request.address, "-i", request.image_path, "b"});
    return std::make_unique<program_burn>(program, argv, request);
}

}  // namespace zorbex
