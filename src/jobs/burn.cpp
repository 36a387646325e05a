#include "jobs/burn.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "inventory/adapter_query.h"
#include "inventory/version.h"
#include "jobs/burn_history.h"
#include "jobs/burn_texts.h"
#include "jobs/exit_status.h"
#include "jobs/inventory_printer.h"
#include "support/deferred_signals.h"
#include "support/fd_io.h"
#include "support/file_text.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/system_bus.h"
#include "support/temp_file.h"
#include "support/text_format.h"
#include "support/unique_file.h"

namespace zorbex {

namespace {

constexpr const char* burn_data_pattern = "/tmp/dataXXXXXX";
constexpr const char* image_folder = "./nic_fw/";
/// Longest image name: the image path, folder included, holds 999 characters.
constexpr std::size_t max_image_name = 990;

/// Logs the failure and records it. The PSID test tells a board that does not
/// take this image apart from any other failure; the data file's path on the
/// second line shows where the tool's own words are. Returns whether it was
/// a PSID mismatch.
bool record_burn_failure(run& run, const std::string& data_file_name) {
    run.burns.any_failed = true;
    // Shown as the search it is, done here without a shell or grep.
    run.out.show_command("grep -i \"PSID Mismatch\" " + shell_quote(data_file_name) +
                         " > /dev/null");
    const std::optional<std::string> tool_said = read_file_text(data_file_name);
    if (tool_said && contains_nocase(*tool_said, "PSID Mismatch")) {
        run.log.error(event_text(burn_texts::psid_mismatch_event, data_file_name.c_str()));
        return true;
    }
    run.log.error(event_text(burn_texts::burn_failed_event, data_file_name.c_str()));
    return false;
}

/// How the tool's run ended, for the log.
std::string burn_outcome_text(const child_outcome& outcome) {
    if (!outcome.started) return "not started";
    if (outcome.exited)
        return outcome.exit_status == 0 ? "success"
                                        : strprintf("exit status %d", outcome.exit_status);
    return strprintf("killed by signal %d", outcome.signal_number);
}

/// A burn that cannot start: recorded as failed for `why` (the summary's
/// words) and logged with `event`. Returns the burn's result, 1.
int32_t burn_not_started(run& run, const char* why, const std::string& event) {
    run.burns.any_failed = true;
    run.burns.last_failure = why;
    run.log.error(event);
    return 1;
}

/// Reads the query of the adapter made after a burn that the tool called
/// successful: it must show the image's version as "FW Version" (the flash;
/// the running firmware may stay older until a reset) and the PSID it had.
/// Fills what it saw into `facts`; returns whether the burn took.
bool verify_burn(const run& run, const adapter& adapter, const std::string& image_name,
                 burn_facts& facts, const firmware_query& query) {
    const std::string bus = adapter.bus_address.value_or("");
    const std::optional<shown_firmware> shown = read_shown_firmware(run, query, bus);
    const std::optional<firmware_version> version =
        shown ? firmware_version::read(shown->version) : std::nullopt;
    if (!version) {
        run.log.error(event_text(burn_texts::unreadable_after_burn_event, bus.c_str(),
                                 image_name.c_str(), facts.target_version.c_str()));
        return false;
    }
    facts.version_after = version->text();
    facts.running_after = running_version_of(query, 2).value_or("");
    if (facts.version_after != facts.target_version) {
        run.log.error(event_text(burn_texts::shows_other_version_event, bus.c_str(),
                                 facts.version_after.c_str(), image_name.c_str(),
                                 facts.target_version.c_str()));
        return false;
    }
    const std::string& expected_psid = adapter.psid.value_or("");
    if (shown->psid != expected_psid) {
        run.log.error(event_text(burn_texts::shows_other_psid_event, bus.c_str(),
                                 shown->psid.c_str(), image_name.c_str(), expected_psid.c_str()));
        return false;
    }
    return true;
}

/// Appends the burn that was started to the burn history, however it ended.
void record_in_history(const run& run, const adapter& adapter, bool burnt) {
    adapter_result burn;
    burn.address = adapter.bus_address.value_or("");
    burn.product = adapter.product_name.value_or("");
    burn.kind = burnt ? adapter_outcome::burnt : adapter_outcome::failed;
    if (!burnt) burn.outcome = run.burns.last_failure;
    burn.burn = run.burns.last_burn;
    // In its turn with the events: burns side by side keep the adapters' order.
    run.log.in_turn([line = history_line_of(run, adapter, burn), &log = run.log] {
        append_to_burn_history(line, log);
    });
}

/// Whether a signal came while logind was asked or the adapter was looked at
/// (which may take a while): then the burn is not started at all, and the
/// run is told why.
bool interrupted_before_burn(run& run, deferred_signals& deferred, const std::string& bus) {
    const int early = deferred.first_signal();
    if (early == 0) return false;
    run.log.show_error(strprintf(burn_texts::interrupted_before_burn, bus.c_str()));
    run.log.write(TAG_WARNING,
                  event_text(burn_texts::interrupted_before_burn_event, early, bus.c_str()));
    if (run.burns.interruption.signal_number == 0)
        run.burns.interruption = {early, bus, false, false};
    deferred.ignore_after_end();
    run.burns.last_failure = "interrupted before the burn started";
    return true;
}

/// What the run's document and the history keep of a burn that starts now.
void record_burn_start(run& run, const adapter& adapter, const std::string& image_path,
                       const std::string& version) {
    burn_facts& facts = run.burns.last_burn.emplace();
    facts.image_path = image_path;
    facts.image_sha256 = sha256_of_file(image_path).value_or("");
    facts.version_before = adapter.installed_version.text();
    facts.target_version = version;
    facts.started_utc = utc_timestamp(std::time(nullptr));
}

/// The tool's burn as the run asks for it: its output into the data file,
/// the run's lock and the inhibitor held until it ends.
burn_request burn_request_of(const run& run, const burn_target& target,
                             const burn_in_progress& burn, int inhibitor_fd) {
    return {.address = burn.bus,
            .image_path = burn.image_path,
            .quiet = target.quiet_tool,
            .output_fd = burn.data_file->fd.get(),
            .echo_fd = -1,
            .held_fds = {run.lock_fd, inhibitor_fd}};
}

/// Runs the firmware tool's burn, its output into the data file and echoed
/// on the console unless it is quiet, holding the run's lock and the
/// inhibitor until it ends.
child_outcome run_burn_tool(run& run, const burn_target& target, const burn_in_progress& burn,
                            const std::function<void()>& report_signal, int inhibitor_fd) {
    burn_request request = burn_request_of(run, target, burn, inhibitor_fd);
    request.echo_fd = run.out.quiet() ? -1 : STDOUT_FILENO;
    request.on_wake = report_signal;
    return run.tool.burn(request);
}

/// Logs that the tool's burn ended, and how long it took.
void record_burn_end(run& run, const std::string& bus, const std::string& image_path,
                     const child_outcome& outcome,
                     std::chrono::steady_clock::time_point burn_started) {
    run.log.write(TAG_INFO, event_text(burn_texts::burn_ended_event, image_path.c_str(),
                                       bus.c_str(), burn_outcome_text(outcome).c_str()));
    if (run.burns.last_burn)
        run.burns.last_burn->duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - burn_started)
                                               .count();
}

/// Shows how the burn ended and counts it: a tool that says it burnt is
/// believed only once the adapter shows it, by the query `after` the burn
/// when given (else the adapter is queried now). Whether the image was burnt.
bool tell_burn_outcome(run& run, const adapter& adapter, const burn_target& target,
                       const std::string& bus, const std::string& image_name,
                       const child_outcome& outcome, const std::string& data_file_name,
                       const firmware_query* after) {
    const bool tool_succeeded = outcome.succeeded();
    const bool burnt = tool_succeeded &&
                       verify_burn(run, adapter, image_name, *run.burns.last_burn,
                                   after != nullptr ? *after : run_firmware_query(run.tool, bus));
    if (burnt) {
        run.burns.any_flashed = true;
        run.out.print(strprintf(burn_texts::flashed, bus.c_str()));
        run.log.write(TAG_INFO, event_text(burn_texts::flashed_event, target.mac_text.c_str()));
    } else if (tool_succeeded) {
        run.burns.any_failed = true;
        run.burns.last_failure = burn_texts::not_verified_outcome;
        run.out.print(strprintf(burn_texts::flash_failed, bus.c_str(),
                                run.burns.last_failure.c_str(), data_file_name.c_str()));
    } else {
        const bool mismatch = record_burn_failure(run, data_file_name);
        run.burns.last_failure =
            mismatch ? burn_texts::psid_mismatch_outcome : burn_outcome_text(outcome);
        run.out.print(strprintf(burn_texts::flash_failed, bus.c_str(),
                                run.burns.last_failure.c_str(), data_file_name.c_str()));
    }
    return burnt;
}

/// A signal that came during the burn stops the run after it: further
/// signals of the same kinds wait (are ignored) until it has logged why and
/// ended with its status.
void stop_after_signal_in_burn(run& run, deferred_signals& deferred, const std::string& bus,
                               int reported_signal, bool burnt) {
    if (reported_signal != 0 && run.burns.interruption.signal_number == 0)
        run.burns.interruption = {reported_signal, bus, !burnt};
    if (reported_signal != 0) deferred.ignore_after_end();
}

}  // namespace

void report_deferred_signal(const run& run, const deferred_signals& deferred,
                            const std::string& bus, int& reported) {
    const int signal_number = deferred.first_signal();
    if (signal_number == 0 || reported != 0) return;
    reported = signal_number;
    run.log.show_error(strprintf(burn_texts::burn_goes_on, bus.c_str()));
    run.log.write(TAG_WARNING,
                  event_text(burn_texts::burn_goes_on_event, bus.c_str(), signal_number));
}

std::optional<unique_fd> hold_off_shutdown(run& run, const std::vector<std::string>& buses) {
    std::string why = strprintf(burn_texts::inhibitor_reason, buses.front().c_str());
    if (buses.size() > 1) {
        std::string all;
        for (const std::string& bus : buses) all += (all.empty() ? "" : ", ") + bus;
        why = strprintf(burn_texts::inhibitor_reason_for_several, all.c_str());
    }
    std::string failure;
    std::optional<unique_fd> inhibitor =
        take_inhibitor({"shutdown:sleep:idle", "zorbex", why, "block"}, failure);
    if (!inhibitor && !run.burns.inhibitor_warning_logged) {
        run.burns.inhibitor_warning_logged = true;
        run.log.write(TAG_WARNING, event_text(burn_texts::no_inhibitor_event, failure.c_str()));
    }
    return inhibitor;
}

std::optional<burn_in_progress> prepare_burn(run& run, const adapter& adapter,
                                             const burn_target& target) {
    burn_in_progress burn;
    burn.bus = adapter.bus_address.value_or("");

    // The repository offers no image without a file name. A longer name than
    // the path holds would name another file: it is not burnt.
    const std::string& image_name = target.image_file;
    if (image_name.size() > max_image_name) {
        burn_not_started(
            run, "image file name too long",
            event_text(burn_texts::image_name_too_long_event, burn.bus.c_str(), max_image_name));
        return std::nullopt;
    }
    burn.image_path = image_folder + image_name;

    // The data file keeps what the tool said, for the PSID test and for the
    // administrator; it is not removed.
    burn.data_file = make_temp_file(burn_data_pattern);
    if (!burn.data_file) {
        burn_not_started(run, "no data file for the tool's output",
                         event_text(burn_texts::no_data_file_event, burn_data_pattern));
        return std::nullopt;
    }
    return burn;
}

std::optional<int32_t> begin_burn(run& run, const adapter& adapter, const burn_target& target,
                                  burn_in_progress& burn, deferred_signals& deferred,
                                  const std::function<burn_verdict()>& last_look) {
    // What the adapter is and holds may have changed while logind was
    // asked: the last look comes now, with shutdown held off.
    const burn_verdict verdict = last_look ? last_look() : burn_verdict::burn;
    if (verdict != burn_verdict::burn) std::remove(burn.data_file->name.c_str());
    if (interrupted_before_burn(run, deferred, burn.bus)) return 1;
    if (verdict == burn_verdict::nothing_to_do) return 0;
    if (verdict == burn_verdict::refused) return 1;
    const std::string version = target.version.text();
    run.log.write(TAG_INFO, event_text(burn_texts::burning_event, burn.image_path.c_str(),
                                       burn.bus.c_str(), version.c_str()));
    record_burn_start(run, adapter, burn.image_path, version);
    burn.started = std::chrono::steady_clock::now();
    return std::nullopt;
}

std::unique_ptr<running_burn> start_burn_tool(const run& run, const burn_target& target,
                                              const burn_in_progress& burn, int inhibitor_fd) {
    return run.tool.start_burn(burn_request_of(run, target, burn, inhibitor_fd));
}

int32_t finish_burn(run& run, const adapter& adapter, const burn_target& target,
                    burn_in_progress& burn, const child_outcome& outcome,
                    const firmware_query* after) {
    burn.data_file->fd.reset();
    record_burn_end(run, burn.bus, burn.image_path, outcome, burn.started);
    const bool burnt = tell_burn_outcome(run, adapter, target, burn.bus, target.image_file, outcome,
                                         burn.data_file->name, after);
    record_in_history(run, adapter, burnt);
    return burnt ? 0 : 1;
}

int32_t burn_image(run& run, const adapter& adapter, const burn_target& target,
                   const std::function<burn_verdict()>& last_look) {
    run.burns.last_burn.reset();
    std::optional<burn_in_progress> burn = prepare_burn(run, adapter, target);
    if (!burn) return 1;
    const std::string& bus = burn->bus;

    // From here until the outcome is recorded, the signals that would end the
    // run wait: a flash left half written may not come back. The tool runs in
    // a session of its own, out of reach of the terminal's signals, and
    // starts with the signals of a stop ignored, so that even a stop sent to
    // every process of the run (a service manager's) leaves it burning; its
    // file size and CPU time limits are lifted. It also holds the run's lock
    // and the inhibitor, so that both last until it has ended even when
    // zorbex is killed outright.
    deferred_signals deferred(deferred_signals::ending_signals());
    int reported_signal = 0;
    auto report_signal = [&] { report_deferred_signal(run, deferred, bus, reported_signal); };

    child_outcome outcome;  // not started: a failure
    {
        const std::optional<unique_fd> inhibitor = hold_off_shutdown(run, {bus});
        if (const std::optional<int32_t> not_burnt =
                begin_burn(run, adapter, target, *burn, deferred, last_look))
            return *not_burnt;
        report_signal();
        outcome =
            run_burn_tool(run, target, *burn, report_signal, inhibitor ? inhibitor->get() : -1);
    }  // the inhibitor goes as soon as the tool has ended
    report_signal();
    const int32_t result = finish_burn(run, adapter, target, *burn, outcome, nullptr);
    report_signal();
    stop_after_signal_in_burn(run, deferred, bus, reported_signal, result == 0);
    return result;
}

std::optional<exit_status> stop_after_interrupted_burn(const run& run) {
    const interrupted_burn& interruption = run.burns.interruption;
    if (interruption.signal_number == 0) return std::nullopt;
    run.log.write(TAG_INFO, event_text(burn_texts::run_stopped_event,
                                       interruption.started ? "after" : "before",
                                       interruption.bus.c_str(), interruption.signal_number));
    // The run ends now: a console that has gone away must not change its status.
    ::signal(SIGPIPE, SIG_IGN);
    return interruption.failed ? exit_status::failed : exit_status::cancelled;
}

}  // namespace zorbex
