#include "jobs/burn_batch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "inventory/adapter_query.h"
#include "jobs/burn_texts.h"
#include "jobs/inventory_printer.h"
#include "support/text_format.h"
#include "support/unique_fd.h"

namespace zorbex {

std::optional<std::size_t> burns_at_once(const char* setting) {
    const std::optional<unsigned> bound =
        whole_number_setting(setting, default_burns_at_once, most_burns_at_once);
    if (!bound) return std::nullopt;
    return *bound;
}

std::size_t burns_at_once_setting() {
    return burns_at_once(std::getenv(burns_at_once_variable)).value_or(default_burns_at_once);
}

card_identity card_of(const adapter& adapter) {
    return {adapter.base_guid, adapter.base_mac};
}

bool same_card(const card_identity& a, const card_identity& b) {
    // A card that has none shows "N/A" where the value would be.
    const auto shown = [](const text& x) { return x && !x->empty() && x->rfind("N/A", 0) != 0; };
    const auto same = [&](const text& x, const text& y) {
        return shown(x) && shown(y) && *x == *y;
    };
    return same(a.base_guid, b.base_guid) || same(a.base_mac, b.base_mac);
}

std::vector<std::size_t> first_of_each_card(const std::vector<card_identity>& cards) {
    // Each identity starts as a card of its own; two that show the same
    // value join their cards, the card keeping its lowest index.
    std::vector<std::size_t> first(cards.size());
    for (std::size_t i = 0; i < cards.size(); ++i) first[i] = i;
    const auto root = [&first](std::size_t i) {
        while (first[i] != i) i = first[i];
        return i;
    };
    for (std::size_t i = 0; i < cards.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (same_card(cards[i], cards[j])) {
                const std::size_t a = root(i), b = root(j);
                first[std::max(a, b)] = std::min(a, b);
            }
    for (std::size_t i = 0; i < cards.size(); ++i) first[i] = root(i);
    return first;
}

/// One burn of the batch, from its queueing to its end.
struct burn_batch::queued_burn {
    enum class state { waiting, burning, checking, ended };

    queued_burn(std::size_t entry, adapter& target_adapter, const burn_target& target,
                std::function<burn_verdict()> last_look, burn_done done)
        : entry(entry),
          target_adapter(target_adapter),
          target(target),
          last_look(std::move(last_look)),
          done(std::move(done)) {}

    std::size_t entry;  ///< its adapter's held output
    adapter& target_adapter;
    burn_target target;
    std::function<burn_verdict()> last_look;
    burn_done done;
    std::optional<query_look> query_look_of_it;
    /// The look's query, made before the burns started.
    std::optional<firmware_query> looked_before;
    /// It shares its card with an earlier burn of the batch.
    bool later_on_its_card = false;

    state now = state::waiting;
    burn_verdict verdict = burn_verdict::burn;
    std::optional<burn_in_progress> progress;
    std::unique_ptr<running_burn> tool;
    child_outcome outcome;
    std::optional<burn_facts> facts;
    bool failed = false;

    std::string bus() const { return target_adapter.bus_address.value_or(""); }
    /// It holds its place among the burns at once: its tool runs, or the
    /// check after it.
    bool runs() const { return now == state::burning || now == state::checking; }
};

namespace {

using clock = std::chrono::steady_clock;

/// How long one wait of the loop lasts at most; a child's end or a signal
/// ends it sooner.
constexpr std::chrono::seconds longest_wait{60};

}  // namespace

burn_batch::burn_batch(run& run, std::size_t most_at_once)
    : run_(run), most_at_once_(std::max<std::size_t>(most_at_once, 1)) {}

burn_batch::~burn_batch() {
    // A burn is never stopped: a batch left early (an error thrown through
    // it) waits for every tool that still burns.
    for (const auto& burn : queue_)
        if (burn->tool) burn->tool->wait();
    release_held();
}

void burn_batch::hold(std::size_t entry) {
    holding_ = entry;
    held_output* into = entry <= shown_ ? nullptr : &held_[entry];
    run_.out.hold_into(into);
    run_.log.hold_into(into);
}

void burn_batch::show_what_is_complete() {
    // An adapter is complete once the walk has gone past it and its burns
    // have ended; the next one's held output then goes out, and what it
    // gives from then on goes out as it comes.
    bool shown_more = false;
    while (shown_ < held_.size() && (shown_ + 1 < held_.size() || walk_ended_) &&
           open_burns_[shown_] == 0) {
        ++shown_;
        shown_more = true;
        if (shown_ < held_.size()) held_[shown_].release();
    }
    // The adapter at hand may be the one shown now: it writes out at once.
    if (shown_more && holding_ < held_.size()) hold(holding_);
}

void burn_batch::release_held() {
    run_.out.hold_into(nullptr);
    run_.log.hold_into(nullptr);
    for (std::size_t entry = shown_; entry < held_.size(); ++entry) held_[entry].release();
    held_.clear();
    open_burns_.clear();
    shown_ = 0;
    holding_ = 0;
}

void burn_batch::begin_adapter() {
    held_.emplace_back();
    open_burns_.push_back(0);
    show_what_is_complete();
    hold(held_.size() - 1);
}

void burn_batch::add_burn(adapter& adapter, const burn_target& target,
                          std::function<burn_verdict()> last_look, burn_done done) {
    if (held_.empty()) begin_adapter();
    ++open_burns_.back();
    queue_.push_back(std::make_unique<queued_burn>(held_.size() - 1, adapter, target,
                                                   std::move(last_look), std::move(done)));
}

void burn_batch::add_burn(adapter& adapter, const burn_target& target, query_look last_look,
                          burn_done done) {
    add_burn(adapter, target, std::function<burn_verdict()>{}, std::move(done));
    queue_.back()->query_look_of_it = std::move(last_look);
}

void burn_batch::look_before_the_burns() {
    // One burn at a time looks just before each burn, as it always did.
    if (most_at_once_ < 2) return;
    // The looks that query, in one set of queries.
    std::vector<queued_burn*> looking;
    std::vector<std::string> addresses;
    for (const auto& burn : queue_) {
        const std::optional<query_look>& look = burn->query_look_of_it;
        if (!look || !look->queries()) continue;
        looking.push_back(burn.get());
        addresses.push_back(burn->bus());
    }
    if (looking.empty()) return;
    std::vector<firmware_query> queries = run_.tool.query(addresses);
    // What the queries show of each card is known before any burn starts.
    const auto at = [](std::string_view label) {
        return static_cast<std::size_t>(
            std::find(adapter_labels.begin(), adapter_labels.end(), label) -
            adapter_labels.begin());
    };
    for (std::size_t i = 0; i < looking.size(); ++i) {
        looking[i]->target_adapter.base_guid = shown_value_of(queries[i], at(base_guid_label));
        looking[i]->target_adapter.base_mac = shown_value_of(queries[i], at(base_mac_label));
        looking[i]->looked_before = std::move(queries[i]);
    }
}

std::vector<int> burn_batch::running_tool_ends() {
    std::vector<int> ends;
    for (const auto& burn : queue_)
        if (burn->now == queued_burn::state::burning) ends.push_back(burn->tool->end_fd());
    return ends;
}

std::size_t burn_batch::burning() const {
    return static_cast<std::size_t>(
        std::count_if(queue_.begin(), queue_.end(), [](const auto& b) { return b->runs(); }));
}

bool burn_batch::shares_card_with_running(const queued_burn& burn) const {
    const card_identity card = card_of(burn.target_adapter);
    return std::any_of(queue_.begin(), queue_.end(), [&](const auto& other) {
        return other.get() != &burn && other->runs() &&
               same_card(card, card_of(other->target_adapter));
    });
}

burn_verdict burn_batch::shows_target_already(const queued_burn& burn) {
    // Another function of the card was burnt before: the flash they share
    // may hold the target's version now.
    const std::string bus = burn.bus();
    const firmware_query query = run_firmware_query(run_.tool, bus);
    inventory_printer events(run_.out, run_.log);
    const firmware_value shown = take_firmware_value(query, 0, bus, events, true);
    if (!shown.found || !shown.value) return burn_verdict::burn;
    const std::optional<firmware_version> version = firmware_version::read(*shown.value);
    if (!version || !(*version == burn.target.version)) return burn_verdict::burn;
    run_.log.write(TAG_INFO, event_text(burn_texts::already_has_firmware_event, bus.c_str(),
                                        version->text().c_str()));
    return burn_verdict::nothing_to_do;
}

burn_verdict burn_batch::look_before(queued_burn& burn) {
    if (burn.query_look_of_it) {
        const firmware_query* made_before =
            first_round_ && burn.looked_before ? &*burn.looked_before : nullptr;
        const burn_verdict verdict = burn.query_look_of_it->take(made_before);
        burn.looked_before.reset();
        return verdict;
    }
    if (burn.last_look) return burn.last_look();
    if (burn.later_on_its_card) return shows_target_already(burn);
    return burn_verdict::burn;
}

void burn_batch::close_burn(queued_burn& burn, const batch_burn_end& how) {
    burn.now = queued_burn::state::ended;
    if (how.result && *how.result != 0) burn.failed = true;
    hold(burn.entry);
    burn.done(how);
    --open_burns_[burn.entry];
    show_what_is_complete();
}

bool burn_batch::try_start(queued_burn& burn, deferred_signals& deferred, int inhibitor_fd) {
    hold(burn.entry);
    run_.burns.last_burn.reset();
    burn.progress = prepare_burn(run_, burn.target_adapter, burn.target);
    if (!burn.progress) {
        close_burn(burn, {1, burn_verdict::burn});
        return true;
    }
    burn.verdict = look_before(burn);
    // A look that only now read the card: it waits for the other function,
    // and is looked at again before its turn.
    if (burn.verdict == burn_verdict::burn && shares_card_with_running(burn)) {
        std::remove(burn.progress->data_file->name.c_str());
        burn.progress.reset();
        return false;
    }
    const burn_verdict verdict = burn.verdict;
    if (const std::optional<int32_t> not_burnt =
            begin_burn(run_, burn.target_adapter, burn.target, *burn.progress, deferred,
                       [verdict] { return verdict; })) {
        close_burn(burn, {*not_burnt, burn.verdict});
        return true;
    }
    // A tool that could not start has ended: the loop finds it so.
    burn.tool = start_burn_tool(run_, burn.target, *burn.progress, inhibitor_fd);
    burn.facts = run_.burns.last_burn;
    burn.now = queued_burn::state::burning;
    return true;
}

void burn_batch::start_what_can_start(deferred_signals& deferred, int inhibitor_fd) {
    // In the adapters' order, each burn as soon as a place is free (a burn
    // keeps its place until the check after it has ended) and no other
    // function of its card burns.
    for (const auto& burn : queue_) {
        if (deferred.first_signal() != 0 || run_.burns.interruption.signal_number != 0) return;
        if (burning() >= most_at_once_) return;
        if (burn->now != queued_burn::state::waiting || shares_card_with_running(*burn)) continue;
        try_start(*burn, deferred, inhibitor_fd);
    }
}

void burn_batch::check_and_close(queued_burn& burn, const child_outcome& outcome,
                                 const firmware_query* after) {
    hold(burn.entry);
    run_.burns.last_burn = burn.facts;
    const int32_t result =
        finish_burn(run_, burn.target_adapter, burn.target, *burn.progress, outcome, after);
    close_burn(burn, {result, burn.verdict});
}

void burn_batch::tool_ended(queued_burn& burn, query_set& checks) {
    burn.outcome = burn.tool->wait();
    burn.tool.reset();
    burn.now = queued_burn::state::checking;
    // The check after the burn is a query of its own, run beside the burns
    // that go on; a tool that failed needs none.
    if (burn.outcome.succeeded()) {
        const std::size_t key =
            static_cast<std::size_t>(std::find_if(queue_.begin(), queue_.end(),
                                                  [&](const auto& b) { return b.get() == &burn; }) -
                                     queue_.begin());
        checks.start(key, burn.bus());
        return;
    }
    check_and_close(burn, burn.outcome, nullptr);
}

void burn_batch::report_signal(const deferred_signals& deferred) {
    if (deferred.first_signal() == 0 || reported_signal_ != 0) return;
    // Named once, with the first burn that runs, in its adapter's turn.
    for (const auto& burn : queue_) {
        if (!burn->runs()) continue;
        interrupted_bus_ = burn->bus();
        hold(burn->entry);
        report_deferred_signal(run_, deferred, interrupted_bus_, reported_signal_);
        return;
    }
}

void burn_batch::record_interruption(deferred_signals& deferred) {
    interrupted_burn& interruption = run_.burns.interruption;
    if (reported_signal_ != 0 && interruption.signal_number == 0)
        interruption = {reported_signal_, interrupted_bus_, false, true};
    // A signal between burns, while none ran: the next one is not started.
    const auto next = std::find_if(queue_.begin(), queue_.end(), [](const auto& burn) {
        return burn->now == queued_burn::state::waiting;
    });
    if (const int early = deferred.first_signal();
        early != 0 && interruption.signal_number == 0 && next != queue_.end()) {
        const std::string bus = (*next)->bus();
        hold((*next)->entry);
        run_.log.show_error(strprintf(burn_texts::interrupted_before_burn, bus.c_str()));
        run_.log.write(TAG_WARNING,
                       event_text(burn_texts::interrupted_before_burn_event, early, bus.c_str()));
        interruption = {early, bus, false, false};
    }
    if (interruption.signal_number == 0) return;
    interruption.failed =
        interruption.failed ||
        std::any_of(queue_.begin(), queue_.end(), [](const auto& burn) { return burn->failed; });
    deferred.ignore_after_end();
}

void burn_batch::burn_all() {
    walk_ended_ = true;
    show_what_is_complete();
    if (queue_.empty()) {
        release_held();
        return;
    }
    // A burn with no look of its own that shares its card with an earlier
    // one is looked at before its turn.
    std::vector<card_identity> cards;
    std::vector<std::string> buses;
    for (const auto& burn : queue_) {
        cards.push_back(card_of(burn->target_adapter));
        buses.push_back(burn->bus());
    }
    const std::vector<std::size_t> first = first_of_each_card(cards);
    for (std::size_t i = 0; i < queue_.size(); ++i) queue_[i]->later_on_its_card = first[i] != i;

    // As for one burn: from here until every outcome is recorded, the
    // signals that would end the run wait, and shutdown is held off until
    // the last tool has ended (each tool holds the inhibitor too).
    deferred_signals deferred(deferred_signals::ending_signals());
    hold(queue_.front()->entry);
    std::optional<unique_fd> inhibitor = hold_off_shutdown(run_, buses);
    const std::unique_ptr<query_set> checks = run_.tool.make_query_set();
    look_before_the_burns();
    for (;;) {
        start_what_can_start(deferred, inhibitor ? inhibitor->get() : -1);
        first_round_ = false;
        const std::vector<int> tool_ends = running_tool_ends();
        if (tool_ends.empty() && checks->pending() == 0) break;
        if (tool_ends.empty()) inhibitor.reset();
        checks->wait(tool_ends, clock::now() + longest_wait);
        report_signal(deferred);
        for (const auto& burn : queue_)
            if (burn->now == queued_burn::state::burning && burn->tool->step())
                tool_ended(*burn, *checks);
        for (const auto& [key, answer] : checks->take_done())
            check_and_close(*queue_[key], queue_[key]->outcome, &answer);
        report_signal(deferred);
    }
    inhibitor.reset();
    record_interruption(deferred);
    for (const auto& burn : queue_)
        if (burn->now == queued_burn::state::waiting)
            close_burn(*burn, {std::nullopt, burn->verdict});
    release_held();
}

}  // namespace zorbex
