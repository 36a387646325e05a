#pragma once

// Console messages that obey the quiet modes, the event log, yes/no
// questions and shell commands with an echo.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zorbex {

// Event tags, each exactly 11 characters.
inline constexpr const char* TAG_ERROR = "[ERROR]    ";
inline constexpr const char* TAG_WARNING = "[WARNING]  ";
inline constexpr const char* TAG_INFO = "[INFO]     ";

// Answer codes of nfwu_yesno.
inline constexpr int32_t ANSWER_YES = 0;
inline constexpr int32_t ANSWER_NO = 1;
inline constexpr int32_t ANSWER_QUIT = 2;
inline constexpr int32_t ANSWER_C = 3;

inline constexpr const char* event_log_name = "mstflint.log";

/// Writes `msg` unchanged to standard output, unless -s, -d or -u is in force.
void print_message(std::string_view msg);

/// Appends "TAG [time] text\n" to `pevent_file` in one write, while logging is on.
void log_mellanox_event(std::FILE* pevent_file, const char* pevent_tag,
                        std::string_view pextra_text);

/// Most characters of the text of one event.
inline constexpr std::size_t max_log_text = 4095;

/// Logs to the run's event log stream, the text cut to max_log_text.
void log_event(const char* tag, std::string_view text);

/// Appends one event to the log file at `path` without opening the run's log
/// stream: the file is opened, the line written in one write and the file
/// closed again. False when the line could not be written.
bool log_event_to_file(const char* path, const char* tag, std::string_view text);

/// Opens the event log for appending as the run's log stream; a failure is
/// fatal: message on standard error, exit status 1.
void open_event_log();

/// The question both image-choice prompts ask.
std::string fw_version_message();

/// Asks `prompt` with the choices y/n/q and the default letter `yorn`; an
/// empty answer gives `def_ans`. Answers itself with ANSWER_YES under -s or -y.
int32_t nfwu_yesno(const std::string& prompt, int32_t def_ans, const char* yorn);

/// The answer code of one answer line as read (its line end, if any, still on
/// it): `def_ans` for Enter alone (nothing but the line end), otherwise the
/// exact yes, quit and c words, else ANSWER_NO.
int32_t judge_answer(std::string answer, int32_t def_ans);

/// Echoes the command line on standard output (always), runs it through the
/// shell and returns its exit status; 255 when the shell could not run it.
int32_t do_command(const std::string& command);

}  // namespace zorbex
