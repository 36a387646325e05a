#include "terminal_session.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef TERMINAL_DRIVER_BINARY
#error "TERMINAL_DRIVER_BINARY must name the terminal driver binary"
#endif

namespace zorbex_e2e {

namespace {

namespace fs = std::filesystem;

constexpr const char* carried_binary = ".zorbex-on-terminal";

}  // namespace

run_result run_zorbex_on_terminal(scenario s, const std::vector<terminal_step>& steps) {
    // The same binary choice as run_zorbex(), handed to the driver that the
    // fake server runs in its place.
    std::string zorbex = zorbex_binary();

    // The fake server's private /tmp hides a build under /tmp; such a binary
    // goes along as a file of the working directory, which the driver makes
    // executable before it runs it.
    std::error_code error;
    const bool hidden = fs::canonical(zorbex, error).string().starts_with("/tmp/");
    if (hidden) {
        std::ifstream in(zorbex, std::ios::binary);
        s.work_files[carried_binary] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        zorbex = std::string("./") + carried_binary;
    }

    std::vector<std::string> args = {zorbex};
    if (hidden) args.push_back("--make-executable");
    for (const terminal_step& step : steps) {
        if (step.in_file.empty())
            args.insert(args.end(), {"--expect", step.expect});
        else
            args.insert(args.end(), {"--expect-in", step.in_file, step.expect});
        if (step.hang_up)
            args.push_back("--hang-up");
        else if (step.signal != 0)
            args.insert(args.end(), {"--signal", std::to_string(step.signal)});
        else
            args.insert(args.end(), {"--type", step.keys});
    }
    args.push_back("--");
    args.insert(args.end(), s.args.begin(), s.args.end());
    s.args = std::move(args);
    s.program = TERMINAL_DRIVER_BINARY;
    s.stdin_text.clear();
    run_result r = run_zorbex(s);
    r.work_files.erase(carried_binary);
    return r;
}

std::string terminal_text(std::string_view transcript) {
    std::string text;
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        if (transcript[i] == '\r' && i + 1 < transcript.size() && transcript[i + 1] == '\n')
            continue;
        text += transcript[i];
    }
    return text;
}

}  // namespace zorbex_e2e
