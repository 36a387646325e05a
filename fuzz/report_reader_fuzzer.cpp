// A discovery report from another machine, through both passes of the -u
// mode's reader: either it is refused with status 2, or every record it
// fills stays within the reader's limits.

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/report_format.h"
#include "discovery/report_reader.h"
#include "fuzz_support.h"
#include "inventory/run_state.h"

namespace {

using zorbex_fuzz::check;

bool within_identifier(int32_t value) {
    return value >= 0 && value <= 0xFFFF;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = zorbex_fuzz::input_file(data, size, "report.xml");
    zorbex::reset_run_state();
    // The refusals are logged, to a log nobody reads.
    zorbex::pmstflint_fout.reset(std::fopen("/dev/null", "a"));
    zorbex_fuzz::quiet_xml_library();

    int32_t devices = -1;
    std::vector<zorbex::report_firmware> firmware;
    const int32_t result = zorbex::load_discovery_report(path, devices, firmware);
    check(result == 0 || result == 2, "the reader returned another result than 0 or 2");
    if (result == 0) {
        check(devices >= 0 && devices <= zorbex::report::max_devices,
              "more devices taken than the reader takes");
        check(zorbex::g_ninfo.size() == static_cast<std::size_t>(devices) &&
                  zorbex::firmware_id.size() == static_cast<std::size_t>(devices),
              "not one record and one PSID per device");
        for (const std::string& psid : zorbex::firmware_id)
            check(psid.size() <= zorbex::report::max_psid, "a PSID beyond its limit was taken");
        check(firmware.size() == static_cast<std::size_t>(devices),
              "not one firmware statement per device");
        for (const zorbex::report_firmware& f : firmware)
            check(f.version.value_or("").size() <= zorbex::report::max_reader_value &&
                      f.active_version.value_or("").size() <= zorbex::report::max_reader_value,
                  "a version beyond its limit was taken");
        for (const zorbex::nic_info& record : zorbex::g_ninfo) {
            check(within_identifier(record.ven_id) && within_identifier(record.dev_id) &&
                      within_identifier(record.sub_ven_id) && within_identifier(record.sub_dev_id),
                  "an identifier beyond four hexadecimal digits");
            check((record.flags & ~(zorbex::NIC_QUERIED | zorbex::NIC_SELECTED)) == 0,
                  "a record flag the reader does not set");
            check(record.fw_count == 0, "the reader counted repository entries");
            check(!record.pbus_info || record.pbus_info->size() <= zorbex::report::max_bus_address,
                  "a bus address beyond its limit was taken");
            check((record.flags & zorbex::NIC_SELECTED) == 0 || record.pbus_info.has_value(),
                  "a selected device without a bus address");
            check((record.flags & zorbex::NIC_QUERIED) != 0 ||
                      (record.uCurROMmaj == 0 && record.uCurROMmin == 0 && record.uCurROMrel == 0),
                  "an installed version without the queried mark");
        }
    }
    zorbex::reset_run_state();
    return 0;
}
