#include "console/console.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>

#include "support/fd_io.h"
#include "support/file_safety.h"
#include "support/process.h"
#include "support/text_format.h"
#include "support/unique_fd.h"

namespace zorbex {

namespace {

constexpr std::size_t answer_max_chars = 499;
/// The status of a command stopped at its time limit, as timeout(1) gives.
constexpr int32_t stopped_command_status = 124;
constexpr std::size_t answer_log_max_chars = 499;

/// One whole event line: "TAG [time] text\n".
std::string event_line(const char* tag, std::string_view text) {
    std::time_t now = std::time(nullptr);
    char time_text[52] = "";
    if (ctime_r(&now, time_text) == nullptr) time_text[0] = '\0';
    std::string_view stamp = time_text;
    if (auto end = stamp.find('\n'); end != std::string_view::npos) stamp = stamp.substr(0, end);
    std::string line = tag;
    line += " [";
    line += stamp;
    line += "] ";
    line += text;
    line += '\n';
    return line;
}

}  // namespace

void held_output::release() {
    std::vector<std::function<void()>> writes = std::move(writes_);
    writes_.clear();
    for (const std::function<void()>& write : writes) write();
}

void console::print(std::string_view message) const {
    if (quiet_) return;
    if (held_ != nullptr) {
        held_->add([message = std::string(message)] {
            std::fwrite(message.data(), 1, message.size(), stdout);
        });
        return;
    }
    std::fwrite(message.data(), 1, message.size(), stdout);
}

void console::show_command(const std::string& command) const {
    if (held_ != nullptr) {
        held_->add([command] { zorbex::show_command(command); });
        return;
    }
    zorbex::show_command(command);
}

void event_log::write(const char* tag, std::string_view text) const {
    if (!stream_) return;
    // The whole line goes out in one write to the file, opened for appending,
    // so that the events of another program appending to the same log never
    // land in the middle of it, however long it is. It goes to the stream's
    // descriptor, past its buffer, so nothing waits there to be flushed.
    std::string line = event_line(tag, text.substr(0, max_log_text));
    const int fd = fileno(stream_.get());
    if (held_ != nullptr) {
        held_->add([fd, line = std::move(line)] { write_all(fd, line); });
        return;
    }
    write_all(fd, line);
}

void error_record::add_lines(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) lines_.emplace_back(line);
    }
}

void write_error(std::string_view text, error_record* errors) {
    std::fflush(stdout);
    write_all(STDERR_FILENO, text);
    if (errors != nullptr) errors->add_lines(text);
}

void event_log::show_or_hold(std::string text) const {
    if (held_ != nullptr) {
        held_->add([text = std::move(text), errors = errors_] { write_error(text, errors); });
        return;
    }
    write_error(text, errors_);
}

void event_log::error(std::string_view text) const {
    write(TAG_ERROR, text);
    show_or_hold(error_line(text));
}

void event_log::show_error(std::string_view text) const {
    show_or_hold(std::string(text));
}

std::string error_line(std::string_view text) {
    std::string line = "zorbex: ";
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view part = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (part.empty()) continue;
        if (!first) line += "; ";
        line += part;
        first = false;
    }
    return line + "\n";
}

bool log_event_to_file(const char* path, const char* tag, std::string_view text) {
    if (untrusted_link_owner(path)) return false;
    unique_fd log(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
    return log.valid() && write_all(log.get(), event_line(tag, text.substr(0, max_log_text)));
}

std::optional<event_log> event_log::open_for_run(error_record* errors) {
    if (const std::optional<uid_t> owner = untrusted_link_owner(event_log_name)) {
        write_error(strprintf(untrusted_link_error, event_log_name, static_cast<unsigned>(*owner)),
                    errors);
        return std::nullopt;
    }
    // "e": the log is ours; the tools and shells the run starts do not get it.
    unique_file stream(std::fopen(event_log_name, "ae"));
    if (!stream) {
        int error = errno;
        write_error(strprintf("FWUPG_ERROR: could not open %s (%d), %s\n", event_log_name, error,
                              source_position().c_str()),
                    errors);
        return std::nullopt;
    }
    return event_log(std::move(stream), errors);
}

answer ask_yes_no(const console& out, const event_log& log, bool answers_itself,
                  const std::string& prompt, answer default_answer, const char* default_letter) {
    if (answers_itself) return answer::yes;

    std::string prompt_line = strprintf("%s y/n/q (%s):", prompt.c_str(), default_letter);
    out.print(prompt_line);
    std::fflush(stdout);

    std::string line;
    if (!read_line_limited(stdin, answer_max_chars, line)) {
        out.print("Unknown input problem!\nQuit...\n");
        return answer::quit;
    }
    // A line longer than an answer holds is read to its end, so that nothing
    // of it answers the next question; no answer word is that long.
    bool overlong = false;
    if (line.back() != '\n') {
        for (int c; (c = std::getc(stdin)) != EOF && c != '\n';) overlong = true;
    }

    // What was typed is logged on one line, its line end as it came.
    const bool ended = !line.empty() && line.back() == '\n';
    std::string logged = prompt_line + " " +
                         one_line(std::string_view(line).substr(0, line.size() - (ended ? 1 : 0))) +
                         (ended ? "\n" : "") + "\n";
    if (logged.size() > answer_log_max_chars) logged.resize(answer_log_max_chars);
    log.write(TAG_INFO, logged);

    return overlong ? answer::no : judge_answer(line, default_answer);
}

answer judge_answer(std::string line, answer default_answer) {
    // Only Enter alone takes the default: a one-letter answer at the very end
    // of the input, without a line end, is that letter.
    if (line == "\n") return default_answer;
    if (!line.empty() && line.back() == '\n') line.pop_back();

    for (const char* word : {"y", "yes", "Y", "Yes", "YES"})
        if (line == word) return answer::yes;
    for (const char* word : {"q", "Q", "Quit", "QUIT", "quit"})
        if (line == word) return answer::quit;
    for (const char* word : {"c", "C"})
        if (line == word) return answer::this_one_and_stop;
    return answer::no;
}

void show_command(const std::string& command) {
    std::printf("%s \n", command.c_str());
    std::fflush(stdout);
}

int32_t do_command_within(const std::string& shown, const std::string& program,
                          const std::vector<std::string>& argv, int output_fd,
                          std::chrono::milliseconds time_limit) {
    show_command(shown);
    const child_outcome ran = run_within(program, argv, {.output_fd = output_fd}, time_limit);
    if (ran.timed_out) return stopped_command_status;
    std::fputs(shell_complaint(program, ran).c_str(), stderr);
    return shell_status_of(ran);
}

}  // namespace zorbex
