#pragma once

// The state one run shares between its parts: the adapter records, the
// repository entry, the run-state flag word and the process-wide variables.
// Nothing else in the program is global.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/adapter.h"
#include "support/c_handles.h"

namespace zorbex {

// Option bits of g_iFlag (low byte), set once by the entry point.
inline constexpr int32_t OPT_SHOW_CURRENT = 0x01;
inline constexpr int32_t OPT_SILENT = 0x02;
inline constexpr int32_t OPT_FORCE = 0x04;
inline constexpr int32_t OPT_P = 0x08;
inline constexpr int32_t OPT_YES = 0x10;
inline constexpr int32_t OPT_DISCOVER = 0x20;
inline constexpr int32_t OPT_USE_REPORT = 0x40;
inline constexpr int32_t OPTION_BITS = 0xff;

// Status bits of g_iFlag (second byte), only ever added during a run.
inline constexpr int32_t ST_CANCELLED = 0x0100;
inline constexpr int32_t ST_FAILED = 0x0200;
inline constexpr int32_t ST_FLASHED = 0x0400;
inline constexpr int32_t ST_SELECT_DONE = 0x0800;
inline constexpr int32_t ST_PATIENCE_SHOWN = 0x1000;

/// Most interfaces one run handles.
inline constexpr int max_interfaces = 100;
/// Most repository entries one adapter holds.
inline constexpr int max_fw_entries = static_cast<int>(max_offered_images);
/// Most characters of an interface list entry or a firmware tool value.
inline constexpr std::size_t max_list_text = 49;
/// Most devices, and most characters of a PSID, taken from a discovery report.
inline constexpr int max_report_devices = 50;
inline constexpr std::size_t max_report_psid = 499;

/// One repository entry, all texts owned copies.
struct XMLFW_INFO {
    text pxmlName;
    text pxmlVenId;
    text pxmlDevId;
    text pxmlSubVenId;
    text pxmlSubDevId;
    text pxmlRom;
    text pxmlFwImage;
    text pxmlPSID;
};

extern int32_t g_iFlag;
extern int32_t silent;
extern int32_t boot_value;
extern int32_t boot_mode_value;

/// The adapter table; empty until a mode fills it.
extern std::vector<adapter> g_ninfo;
extern int32_t g_nNics;
extern int32_t g_nMellanoxPorts;
extern int32_t fw_invalid;
extern int32_t fw_invalid_count;
extern int32_t read_discovery;

extern std::string g_XMLDiscoveryReport;
inline constexpr const char* g_XMLDiscoveryReportDefault = "nicdiscovery.xml";

/// The event log stream, open from the start of a mode to the end of the process.
extern unique_file pmstflint_fout;

/// PCI class codes (base class, subclass) of the interfaces to enumerate.
inline constexpr std::array<int32_t, 4> class_code{0x0C06, 0x0200, 0x0280, 0x0207};

inline constexpr const char* g_XMLFwFile = "nic_fw/NICFWData.xml";
inline constexpr const char* g_XMLNicName = "name";
inline constexpr const char* g_XMLVenId = "venid";
inline constexpr const char* g_XMLDevId = "devid";
inline constexpr const char* g_XMLSubVenId = "subvenid";
inline constexpr const char* g_XMLSubDevId = "subdevid";
inline constexpr const char* g_XMLPSID = "PSID";
inline constexpr const char* g_XMLrom = "rom";
inline constexpr const char* g_XMLFwImage = "fwFile";

/// Puts every variable above back to its initial value (for tests).
void reset_run_state();

}  // namespace zorbex
