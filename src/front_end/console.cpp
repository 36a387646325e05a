#include "front_end/console.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>

#include "inventory/run_state.h"
#include "support/exit_request.h"
#include "support/fd_io.h"
#include "support/process.h"
#include "support/text_format.h"
#include "support/unique_fd.h"

namespace zorbex {

namespace {

constexpr std::size_t answer_max_chars = 499;
constexpr std::size_t answer_log_max_chars = 499;

bool console_is_quiet() {
    return (g_iFlag & (OPT_SILENT | OPT_USE_REPORT | OPT_DISCOVER)) != 0;
}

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

void print_message(std::string_view msg) {
    if (console_is_quiet()) return;
    std::fwrite(msg.data(), 1, msg.size(), stdout);
}

void log_mellanox_event(std::FILE* pevent_file, const char* pevent_tag,
                        std::string_view pextra_text) {
    if (pevent_file == nullptr) return;
    // The whole line goes out in one write to the file, opened for appending,
    // so that the events of another program appending to the same log never
    // land in the middle of it, however long it is. Nothing is left in the
    // stream's buffer to come out in pieces.
    std::fflush(pevent_file);
    write_all(fileno(pevent_file), event_line(pevent_tag, pextra_text));
}

bool log_event_to_file(const char* path, const char* tag, std::string_view text) {
    unique_fd log(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
    return log.valid() && write_all(log.get(), event_line(tag, text.substr(0, max_log_text)));
}

void log_event(const char* tag, std::string_view text) {
    log_mellanox_event(pmstflint_fout.get(), tag, text.substr(0, max_log_text));
}

void open_event_log() {
    std::string name = event_log_name;
    // "e": the log is ours; the tools and shells the run starts do not get it.
    pmstflint_fout.reset(std::fopen(name.c_str(), "ae"));
    if (!pmstflint_fout) {
        int error = errno;
        std::fprintf(stderr, "FWUPG_ERROR: could not open %s (%d), %s\n", name.c_str(), error,
                     source_position().c_str());
        throw exit_request{exit_status::not_done};
    }
}

std::string fw_version_message() {
    return "Would you like to flash the firmware?\n";
}

int32_t nfwu_yesno(const std::string& prompt, int32_t def_ans, const char* yorn) {
    if (g_iFlag & OPT_SILENT) return ANSWER_YES;
    if (g_iFlag & OPT_YES) return ANSWER_YES;

    std::string prompt_line = strprintf("%s y/n/q (%s):", prompt.c_str(), yorn);
    print_message(prompt_line);
    std::fflush(stdout);

    std::string answer;
    if (!read_line_limited(stdin, answer_max_chars, answer)) {
        print_message("Unknown input problem!\nQuit...\n");
        return ANSWER_QUIT;
    }

    std::string logged = prompt_line + " " + answer + "\n";
    if (logged.size() > answer_log_max_chars) logged.resize(answer_log_max_chars);
    log_event(TAG_INFO, logged);

    return judge_answer(answer, def_ans);
}

int32_t judge_answer(std::string answer, int32_t def_ans) {
    // Only Enter alone takes the default: a one-letter answer at the very end
    // of the input, without a line end, is that letter.
    if (answer == "\n") return def_ans;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();

    for (const char* word : {"y", "yes", "Y", "Yes", "YES"})
        if (answer == word) return ANSWER_YES;
    for (const char* word : {"q", "Q", "Quit", "QUIT", "quit"})
        if (answer == word) return ANSWER_QUIT;
    for (const char* word : {"c", "C"})
        if (answer == word) return ANSWER_C;
    return ANSWER_NO;
}

int32_t do_command(const std::string& command) {
    std::printf("%s \n", command.c_str());
    int status = run_shell(command);
    if (status == -1) return 255;
    return exit_status_of(status);
}

}  // namespace zorbex
