#include "front_end/readiness_check.h"

#include <cstdio>
#include <string>

#include "inventory/run_state.h"
#include "support/process.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

constexpr int shell_not_found = 127;

int32_t finish(int32_t result) {
    boot_value = result;
    return result;
}

}  // namespace

int32_t get_boot_mode() {
    std::string first_line;
    {
        shell_pipe mokutil("/usr/bin/mokutil --sb-state");
        if (!mokutil.is_open()) {
            std::fputs("\nERROR: In popen for mokutil, call failed \n\n", stdout);
            return finish(3);
        }
        mokutil.read_line(499, first_line);
    }
    if (!contains_nocase(first_line, "enabled")) return 0;

    const std::string status_command = "/usr/bin/mst status";
    int status = run_shell(status_command);
    if (status == -1) {
        std::printf("\nERROR: Failed to execute \"%s\"\n", status_command.c_str());
        return finish(3);
    }
    if (exit_status_of(status) == shell_not_found) {
        std::printf("\nERROR: \"%s\" command not found.\n", status_command.c_str());
        return finish(2);
    }

    status = run_shell("/usr/bin/mst start");
    if (status == -1 || exit_status_of(status) == shell_not_found) {
        std::fputs("\nERROR: Unable to start mst service\n", stdout);
        return finish(3);
    }

    status = run_shell("/usr/bin/flint --help > /dev/null");
    if (status == -1 || exit_status_of(status) == shell_not_found) return finish(2);
    return finish(1);
}

}  // namespace zorbex
