#include "front_end/run_dispatch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "front_end/boot_probe.h"
#include "front_end/command_line.h"
#include "front_end/front_end_texts.h"
#include "front_end/readiness_check.h"
#include "front_end/run_lock.h"
#include "inventory/adapter_query.h"
#include "inventory/firmware_tool.h"
#include "inventory/pci_bus.h"
#include "jobs/burn_batch.h"
#include "jobs/burn_history.h"
#include "jobs/discovery/report_reader.h"
#include "jobs/discovery/report_writer.h"
#include "jobs/exit_request.h"
#include "jobs/installed_report.h"
#include "jobs/run_document.h"
#include "jobs/upgrade/upgrade_run.h"
#include "support/fd_io.h"
#include "support/host_name.h"
#include "support/text_format.h"
#include "support/unique_fd.h"
#include "support/xml_library.h"

namespace zorbex {

namespace {

void print_banner() {
    const std::string rule(98, '#');
    std::string banner = "\n" + rule + "\n";
    banner += front_end_texts::banner_title;
    banner += front_end_texts::banner_subtitle;
    banner += rule + "\n\n";
    std::fwrite(banner.data(), 1, banner.size(), stdout);
}

/// Runs the job the options name.
exit_status run_job(run& run) {
    switch (run.opts.mode()) {
        case run_mode::show_installed:
            return show_installed_firmware(run);
        case run_mode::discover:
            return write_discovery_report(run);
        case run_mode::apply_report:
            return apply_discovery_report(run);
        case run_mode::upgrade:
        case run_mode::yes_upgrade:
        case run_mode::silent_upgrade:
        case run_mode::forced_silent_upgrade:
            return upgrade_adapters(run);
    }
    return upgrade_adapters(run);
}

/// Whether the repository's own firmware tool can be run; otherwise standard
/// error says why, and where a folder without a repository is the reason.
bool repository_tool_usable(error_record& errors) {
    const std::string tool = firmware_tool_program::for_boot(secure_boot::off).program;
    if (::access(tool.c_str(), X_OK) == 0) return true;
    const int error = errno;
    struct stat folder {};
    if (::stat("nic_fw", &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        std::error_code unknown;
        const std::string here = std::filesystem::current_path(unknown).string();
        write_error(strprintf(front_end_texts::no_repository_folder, tool.c_str(),
                              here.empty() ? "the current folder" : here.c_str()),
                    &errors);
    } else {
        write_error(strprintf(front_end_texts::repository_tool_unusable, tool.c_str(),
                              std::strerror(error)),
                    &errors);
    }
    return false;
}

/// What the front end knows of the run at any moment, so that the JSON
/// document tells of a run that ends early too. The lock outlives the run.
struct front_end_state {
    options opts;
    error_record errors;
    lock_outcome lock = lock_outcome::not_reached;
    std::optional<held_run_lock> run_lock;
    /// The outside world the run works on; it outlives the run.
    system_boot_probe probe;
    std::optional<firmware_tool_program> tool;
    system_pci_bus bus;
    std::optional<run> current;
};

/// Under --json: standard output is /dev/null while the run works (its
/// messages, the commands' echoes, the tools it starts), and the document
/// goes to the standard output the program was started with.
class document_output {
  public:
    document_output() = default;
    document_output(const document_output&) = delete;
    document_output& operator=(const document_output&) = delete;

    /// From now on the run's standard output is /dev/null.
    void set_aside_standard_output() {
        std::fflush(stdout);
        saved_ = unique_fd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        const unique_fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (saved_.valid() && null.valid()) ::dup2(null.get(), STDOUT_FILENO);
        wanted_ = true;
    }
    /// Whether the run's document is wanted.
    bool wanted() const { return wanted_; }

    void write(const std::string& document) const {
        std::fflush(stdout);
        write_all(saved_.valid() ? saved_.get() : STDOUT_FILENO, document);
    }

  private:
    unique_fd saved_;
    bool wanted_ = false;
};

/// The argument check and the options, and under --json whether the run may
/// write its document. The exit status when the run ends there.
std::optional<exit_status> read_arguments(int argc, char** argv, bool json, options& opts,
                                          document_output& document) {
    const argument_shape shape = check_argument_shape(argc, argv, opts);
    if (shape == argument_shape::boot_setting) return exit_status::success;
    if (shape != argument_shape::go_on) {
        usage(opts);
        return exit_status::not_done;
    }
    if (!parse_options(argc, argv, opts)) return exit_status::not_done;
    if (json) {
        // The interactive modes ask on standard output: no document for them,
        // nor for options that are refused together.
        if (options_refused(opts) || opts.traits().asks) {
            usage(opts);
            return exit_status::not_done;
        }
        opts.json = true;
        document.set_aside_standard_output();
    }
    return std::nullopt;
}

/// Takes the run lock, held until the run ends; a second run is refused
/// before any tool runs. The state tells the outcome either way.
void take_lock(front_end_state& state) {
    try {
        state.run_lock.emplace(take_run_lock(&state.errors));
        state.lock = lock_outcome::taken;
    } catch (const exit_request& refused) {
        state.lock =
            refused.status == exit_status::busy ? lock_outcome::busy : lock_outcome::refused;
        throw;
    }
}

/// The boot mode, as the readiness check found and showed it; nothing when
/// the check could not tell, which ends the run.
std::optional<secure_boot> check_secure_boot(const boot_probe& probe, const console& out,
                                             error_record& errors) {
    switch (check_boot_mode(probe, &errors)) {
        case boot_check::secure_boot_off:
            out.print(front_end_texts::secure_boot_off);
            return secure_boot::off;
        case boot_check::secure_boot_on:
            out.print(front_end_texts::secure_boot_on);
            return secure_boot::on;
        case boot_check::tool_missing:
            out.print(front_end_texts::secure_boot_tools_missing);
            errors.add_lines(front_end_texts::secure_boot_tools_missing);
            return std::nullopt;
        case boot_check::check_failed:
            out.print(front_end_texts::boot_mode_unknown);
            errors.add_lines(front_end_texts::boot_mode_unknown);
            return std::nullopt;
    }
    return secure_boot::off;
}

/// The run's exit status from its job's: a run that found its repository
/// file damaged, or entries in it that cannot be offered, does not end as a
/// success; its own errors and a cancel keep their status.
exit_status run_status(const run& run, exit_status job_status) {
    if ((run.repository.found_damaged() || run.repository.found_unusable_entries()) &&
        (job_status == exit_status::success || job_status == exit_status::not_done))
        return exit_status::failed;
    return job_status;
}

/// Everything after the questions about the program itself: argument check,
/// options, banner, lock, readiness check, combination rules and one job.
/// Returns the exit status; state tells what was reached.
exit_status run_front_end(int argc, char** argv, bool json, front_end_state& state,
                          document_output& document) {
    options& opts = state.opts;
    if (const std::optional<exit_status> ended = read_arguments(argc, argv, json, opts, document))
        return *ended;

    const console out(opts.quiet());
    if (!opts.json) print_banner();
    if (::geteuid() != 0) write_all(STDERR_FILENO, front_end_texts::not_root);
    // A time limit that cannot be meant is refused before any tool runs.
    if (const char* limit = std::getenv(query_timeout_variable); !query_time_limit(limit)) {
        write_error(strprintf(front_end_texts::query_timeout_refused, limit), &state.errors);
        return exit_status::not_done;
    }
    if (const char* bound = std::getenv(burns_at_once_variable); !burns_at_once(bound)) {
        write_error(strprintf(front_end_texts::burns_at_once_refused, bound), &state.errors);
        return exit_status::not_done;
    }
    take_lock(state);
    const std::optional<secure_boot> boot = check_secure_boot(state.probe, out, state.errors);
    if (!boot) return exit_status::not_done;

    if (options_refused(opts)) {
        usage(opts);
        return exit_status::not_done;
    }
    if (*boot == secure_boot::off && !repository_tool_usable(state.errors))
        return exit_status::not_done;
    warn_of_repository_open_to_others();
    state.tool.emplace(firmware_tool_program::for_boot(*boot));
    run& run = state.current.emplace(opts, *state.tool, state.bus, state.run_lock->fd());
    run.errors = &state.errors;
    return run_status(run, run_job(run));
}

}  // namespace

int zorbex_main(int argc, char** argv) {
    // A write beyond the file size limit that the run was started with fails
    // (as any failed write) instead of ending the run, in a burn's middle too.
    ::signal(SIGXFSZ, SIG_IGN);
    const xml_library xml;
    // Questions about the program itself are answered before anything
    // else: no banner, no lock, no tool.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf(front_end_texts::version_line, ZORBEX_VERSION);
        return exit_code(exit_status::success);
    }
    if (const std::optional<bool> as_json = history_request(argc, argv))
        return exit_code(show_burn_history(*as_json));
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(front_end_texts::help_text, stdout);
        return exit_code(exit_status::success);
    }
    // --json may stand anywhere; the rest of the words are checked as if it
    // were not there.
    const bool json = take_word(argc, argv, "--json");
    front_end_state state;
    document_output document;
    exit_status status = exit_status::not_done;
    try {
        status = run_front_end(argc, argv, json, state, document);
    } catch (const exit_request& request) {
        status = request.status;
    }
    if (document.wanted()) {
        const run_ending ending{status, state.lock, this_host_name()};
        document.write(run_document_text(run_document(
            state.opts, state.current ? &*state.current : nullptr, state.errors.lines(), ending)));
    }
    return exit_code(status);
}

}  // namespace zorbex
