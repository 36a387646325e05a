#pragma once

// The firmware tool that queries and burns the adapters, as the jobs see it:
// queries of a list of addresses, each with its answer, and burns started
// and then waited for. The program that does it (firmware_tool_program) is
// the repository's own copy, or the installed one while SecureBoot is on
// (only a signed tool can reach the adapters then).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inventory/adapter.h"
#include "support/process.h"

namespace zorbex {

enum class secure_boot { off, on };

/// The value the firmware tool gave for one label.
struct firmware_value {
    bool found = false;  ///< a value was found
    /// The value when found; otherwise an empty text when nothing but blanks
    /// followed the label on its line, and nothing in every other case.
    text value;
};

/// What one query of an adapter said of one label.
struct labelled_value {
    bool matched = false;  ///< an output line held the label
    firmware_value cut;    ///< cut_firmware_value's result on the first such line
};

/// One query of an adapter, read for several labels (a firmware_tool's
/// queries: adapter_labels, in adapter_query.h).
struct firmware_query {
    bool started = false;    ///< the tool's child process could be made
    bool timed_out = false;  ///< it was stopped at the time limit
    int time_limit_seconds = 0;
    std::vector<labelled_value> values;  ///< one per label, in the labels' order
};

/// One burn of an image into an adapter, as the burn step asks for it.
struct burn_request {
    std::string address;     ///< the adapter's bus address
    std::string image_path;  ///< as the tool is given it, "./nic_fw/fw.bin"
    bool quiet = false;      ///< the tool is told to be quiet (-s)
    /// Where the tool's standard output and error go (a file, read back at
    /// its own offset).
    int output_fd = -1;
    /// Where that output is echoed as the file grows; negative: nowhere.
    int echo_fd = -1;
    /// Called each time the wait for the tool wakes up, and once at its end.
    std::function<void()> on_wake{};
    /// Descriptors the tool keeps open until it ends (the run's lock, an
    /// inhibitor); negative entries are passed over.
    std::vector<int> held_fds{};
};

/// A burn under way. Its end is waited for at once (wait), or from a loop of
/// the caller's that watches end_fd() and calls step().
class running_burn {
  public:
    virtual ~running_burn() = default;
    /// Readable once the tool has ended; -1 when there is none to watch
    /// (ended, or no such descriptor: then step() every few milliseconds).
    virtual int end_fd() = 0;
    /// Without waiting: shows what the tool said since, notes its end. True
    /// once it has ended.
    virtual bool step() = 0;
    /// Waits for the end; how the tool ended (not started: a failure).
    virtual child_outcome wait() = 0;
};

/// Queries started one at a time while other children run (the burns), read
/// and waited for together with them from one loop of the caller's, in this
/// thread.
class query_set {
  public:
    virtual ~query_set() = default;
    /// Starts the query of the adapter at `address` (for adapter_labels)
    /// under `key`. One that cannot start is done at once, not started.
    virtual void start(std::size_t key, const std::string& address) = 0;
    /// How many of its queries have not been taken yet: under way, or done
    /// and waiting for take_done.
    virtual std::size_t pending() const = 0;
    /// Waits until one of its queries has something to read or is done, one
    /// of the other children the caller waits for may have ended (their
    /// `other_end_fds`, as running_burn::end_fd gives them; a negative one
    /// is looked at every few milliseconds), a signal interrupts the wait,
    /// or `until` comes. Returns at once while a query is done and not taken.
    virtual void wait(const std::vector<int>& other_end_fds,
                      std::chrono::steady_clock::time_point until) = 0;
    /// The queries done since the last call, each with its key and answer.
    virtual std::vector<std::pair<std::size_t, firmware_query>> take_done() = 0;
};

/// The firmware tool.
class firmware_tool {
  public:
    virtual ~firmware_tool() = default;

    /// Queries the adapters at `addresses` (side by side, within a time
    /// limit each) for adapter_labels; the answers are in the addresses'
    /// order. Prints and logs nothing: take_firmware_value reports each.
    virtual std::vector<firmware_query> query(const std::vector<std::string>& addresses) const = 0;

    /// A set of queries that start one by one while burns run (the checks
    /// after burns that run side by side).
    virtual std::unique_ptr<query_set> make_query_set() const = 0;

    /// Starts the burn that `request` asks for.
    virtual std::unique_ptr<running_burn> start_burn(const burn_request& request) const = 0;

    /// Starts the burn and waits for its end.
    child_outcome burn(const burn_request& request) const { return start_burn(request)->wait(); }
};

/// The firmware tool as a program: its queries run as one set of children
/// read in one loop (run_piped), its burns as a program whose output goes
/// into the request's file (echoed_program).
class firmware_tool_program final : public firmware_tool {
  public:
    /// The repository's own copy while SecureBoot is off, the installed one
    /// while it is on.
    static firmware_tool_program for_boot(secure_boot boot) {
        if (boot == secure_boot::on) return {"/usr/bin/flint", "flint"};
        return {"./nic_fw/mstflint", "mstflint"};
    }

    firmware_tool_program(std::string program, std::string name)
        : program(std::move(program)), name(std::move(name)) {}

    std::vector<firmware_query> query(const std::vector<std::string>& addresses) const override;
    std::unique_ptr<query_set> make_query_set() const override;
    std::unique_ptr<running_burn> start_burn(const burn_request& request) const override;

    std::string program;  ///< the path it is started by
    std::string name;     ///< its argv[0] for a burn
};

}  // namespace zorbex
