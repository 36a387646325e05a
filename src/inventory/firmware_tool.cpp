#include "inventory/firmware_tool.h"

#include <signal.h>

#include <map>
#include <utility>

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

/// The program's queries as a child set: each a command of a piped_set.
class program_query_set final : public query_set {
  public:
    explicit program_query_set(const firmware_tool_program& tool) : tool_(tool) {}

    void start(std::size_t key, const std::string& address) override {
        auto& run = runs_[key] =
            std::make_unique<firmware_query_run>(tool_, address, adapter_labels);
        child_outcome not_started;
        if (!children_.start(key, run->command(), not_started))
            done_.emplace_back(key, answer_of(key, not_started));
    }
    std::size_t pending() const override { return children_.running() + done_.size(); }
    void wait(const std::vector<int>& other_end_fds,
              std::chrono::steady_clock::time_point until) override {
        if (!done_.empty()) return;
        children_.wait(other_end_fds, until);
        for (const auto& [key, outcome] : children_.take_done())
            done_.emplace_back(key, answer_of(key, outcome));
    }
    std::vector<std::pair<std::size_t, firmware_query>> take_done() override {
        return std::exchange(done_, {});
    }

  private:
    /// The answer of the query under `key`, which has ended with `outcome`.
    firmware_query answer_of(std::size_t key, const child_outcome& outcome) {
        firmware_query answer = runs_.at(key)->finish(outcome);
        runs_.erase(key);
        return answer;
    }

    const firmware_tool_program& tool_;
    // The set reads into the runs: they go after it.
    std::map<std::size_t, std::unique_ptr<firmware_query_run>> runs_;
    piped_set children_;
    std::vector<std::pair<std::size_t, firmware_query>> done_;
};

}  // namespace

std::unique_ptr<query_set> firmware_tool_program::make_query_set() const {
    return std::make_unique<program_query_set>(*this);
}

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
