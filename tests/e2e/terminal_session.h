#pragma once

// Runs zorbex on a fake server from a pseudo-terminal, typing answers once
// the questions are on the screen.

#include <string>
#include <string_view>
#include <vector>

#include "fake_server.h"

namespace zorbex_e2e {

/// Wait until the terminal shows `expect` (after the previous step's text),
/// then type `keys` ("\r" is the Enter key, "\x03" Ctrl-C, which the terminal
/// turns into SIGINT for its foreground process group). With `signal` set,
/// that signal goes to zorbex alone instead; with `hang_up` the terminal is
/// closed instead, as when its window is closed, and SIGHUP goes to zorbex's
/// process group, as a login shell sends it to its jobs (no step can follow).
/// With `in_file` set, the step waits for `expect` in that file of the
/// working directory instead of on the terminal.
struct terminal_step {
    std::string expect;
    std::string keys;
    int signal = 0;
    bool hang_up = false;
    std::string in_file{};
};

/// Like run_zorbex(), but zorbex's standard input, output and error are one
/// pseudo-terminal and the steps are typed into it; the scenario's stdin_text
/// is not used. `out` holds everything the terminal showed, typed echo
/// included, and `err` what the driver itself had to say. A step whose text
/// never appears makes the exit status 124.
run_result run_zorbex_on_terminal(scenario s, const std::vector<terminal_step>& steps);

/// A terminal transcript with the terminal's "\r\n" line ends made "\n".
std::string terminal_text(std::string_view transcript);

}  // namespace zorbex_e2e
