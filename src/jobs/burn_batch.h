#pragma once

// Burns side by side: the unattended modes queue the burns of the adapters
// they chose, and the batch runs them at the same time, at most a bound at
// once, as one set of children watched from one loop in this thread. The
// functions of one card share its flash and are never burnt at the same
// time. What each adapter's handling shows and logs goes out adapter by
// adapter: the first adapter that is not complete shows it as it comes, the
// later ones hold it until those before them are complete, so that the
// run's output and log read as if the burns had run one after the other.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "inventory/adapter.h"
#include "jobs/burn.h"
#include "jobs/run.h"

namespace zorbex {

/// The environment variable that bounds how many burns run at once in the
/// unattended modes: a whole number from 1 (one after the other) to 64;
/// the default is 8.
inline constexpr const char* burns_at_once_variable = "ZORBEX_BURNS_AT_ONCE";
inline constexpr std::size_t default_burns_at_once = 8;
inline constexpr std::size_t most_burns_at_once = 64;

/// The bound by the variable's value `setting` (null when it is not set):
/// the value when it is a whole number from 1 to 64, the default when it is
/// not set or empty, nothing for anything else (which the command line
/// refuses before any tool runs).
std::optional<std::size_t> burns_at_once(const char* setting);

/// The bound of this run: the variable's, or the default.
std::size_t burns_at_once_setting();

/// What tells the functions of one card apart from those of another: what
/// the query showed as "Base GUID" and "Base MAC".
struct card_identity {
    text base_guid;
    text base_mac;
};

/// The card identity of an adapter, as its last query read it.
card_identity card_of(const adapter& adapter);

/// Whether the two show the same Base GUID or the same Base MAC; a value
/// that one of them does not show (or shows as "N/A") tells nothing.
bool same_card(const card_identity& a, const card_identity& b);

/// For each of the identities, the index of the first one of its card: the
/// one card of those that show the same Base GUID or Base MAC, directly or
/// through others.
std::vector<std::size_t> first_of_each_card(const std::vector<card_identity>& cards);

/// How a queued burn ended, for the mode that queued it.
struct batch_burn_end {
    /// burn_image's result: 0 burnt or nothing to burn, 1 otherwise.
    /// Nothing when it was not started because a signal stops the run.
    std::optional<int32_t> result;
    /// What the last look before it decided.
    burn_verdict verdict = burn_verdict::burn;
};

/// A last look that reads the adapter with one query, which the batch may
/// make just before the burns start, beside the other adapters' (so that
/// every card is known before the first burn, and the first burns start
/// after one query time).
struct query_look {
    /// Whether the look would query the adapter at all.
    std::function<bool()> queries;
    /// The look, from the query made before when given, else from its own.
    std::function<burn_verdict(const firmware_query* made_before)> take;
};

class burn_batch {
  public:
    /// Runs at most `most_at_once` burns at the same time (at least one).
    burn_batch(run& run, std::size_t most_at_once);
    /// Lets out what is still held, in order, and gives the console and the
    /// log back.
    ~burn_batch();
    burn_batch(const burn_batch&) = delete;
    burn_batch& operator=(const burn_batch&) = delete;

    /// From now on, what the run shows and logs belongs to the next adapter,
    /// until the next one begins or the burns run.
    void begin_adapter();

    using burn_done = std::function<void(const batch_burn_end&)>;
    /// Queues the burn of the target into the adapter at hand, which stays
    /// where it is until the burn has ended. `last_look` is taken as
    /// burn_image takes it, just before the tool starts. A burn with no look
    /// of its own that shares its card with an earlier burn of the batch is
    /// looked at all the same: when the adapter already shows the target's
    /// version it is not burnt again. `done` is told how the burn ended, as
    /// it ends, with what it shows and logs held with its adapter and the
    /// run's burn record holding this burn.
    void add_burn(adapter& adapter, const burn_target& target,
                  std::function<burn_verdict()> last_look, burn_done done);
    /// As add_burn, with a look that one query reads. Where more than one
    /// burn runs at once, the looks' queries are all made side by side before
    /// the first burn starts; a look that comes in the first round of burns
    /// takes its query so, a later one (after a burn has ended) makes its own.
    void add_burn(adapter& adapter, const burn_target& target, query_look last_look,
                  burn_done done);

    /// Runs the queued burns, each with its last look and the check after
    /// it, then lets out what was held, adapter by adapter. Shutdown is held
    /// off from before the first look until the last tool has ended. A
    /// signal that would end the run waits: no further burn starts, the
    /// running ones end, and run.burns.interruption says that the run stops
    /// (failed when a burn of the batch failed).
    void burn_all();

  private:
    struct queued_burn;

    void hold(std::size_t entry);
    void show_what_is_complete();
    void release_held();
    std::vector<int> running_tool_ends();
    std::size_t burning() const;
    bool shares_card_with_running(const queued_burn& burn) const;
    void look_before_the_burns();
    void start_what_can_start(deferred_signals& deferred, int inhibitor_fd);
    bool try_start(queued_burn& burn, deferred_signals& deferred, int inhibitor_fd);
    burn_verdict look_before(queued_burn& burn);
    burn_verdict shows_target_already(const queued_burn& burn);
    void tool_ended(queued_burn& burn, query_set& checks);
    void close_burn(queued_burn& burn, const batch_burn_end& how);
    void check_and_close(queued_burn& burn, const child_outcome& outcome,
                         const firmware_query* after);
    void report_signal(const deferred_signals& deferred);
    void record_interruption(deferred_signals& deferred);

    run& run_;
    std::size_t most_at_once_;
    /// What each adapter showed and logged while it was held, in order.
    std::deque<held_output> held_;
    /// The burns of each adapter that have not ended.
    std::vector<std::size_t> open_burns_;
    /// The first adapter not complete: what it gives goes out as it comes;
    /// those after it are held.
    std::size_t shown_ = 0;
    /// The adapter whose output the console and the log take now.
    std::size_t holding_ = 0;
    /// Every adapter has begun: the walk that queues the burns has ended.
    bool walk_ended_ = false;
    /// No burn has started yet: the looks made before take their queries.
    bool first_round_ = true;
    std::vector<std::unique_ptr<queued_burn>> queue_;
    int reported_signal_ = 0;
    std::string interrupted_bus_;
};

}  // namespace zorbex
