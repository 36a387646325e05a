/*
 * Holds the variables one run shares; a variable added here also needs its initial value restored
 * in reset_run_state.
 */
#include "inventory/run_state.h"

namespace zorbex {

int32_t g_iFlag = 0;
int32_t silent = 0;
int32_t boot_value = 0;
int32_t boot_mode_value = 0;
std::vector<adapter> g_ninfo;
int32_t g_nNics = 0;
int32_t g_nMellanoxPorts = 0;
int32_t fw_invalid = 0;
int32_t fw_invalid_count = 0;
int32_t read_discovery = 0;
std::string g_XMLDiscoveryReport;
unique_file pmstflint_fout;

void reset_run_state() {
    // Drops the option bits along with the status bits, so options must be set after this call.
    g_iFlag = 0;
    silent = 0;
    boot_value = 0;
    boot_mode_value = 0;
    // References and pointers into the table are invalid from here on.
    g_ninfo.clear();
    g_nNics = 0;
    g_nMellanoxPorts = 0;
    fw_invalid = 0;
    fw_invalid_count = 0;
    read_discovery = 0;
    g_XMLDiscoveryReport.clear();
    pmstflint_fout.reset();
}

}  // namespace zorbex
