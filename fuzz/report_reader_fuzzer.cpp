// A discovery report from another machine, through both passes of the -u
// mode's reader: either it is refused with status 2, or every record it
// fills stays within the reader's limits.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "jobs/discovery/report_format.h"
#include "jobs/discovery/report_reader.h"
#include "jobs/run.h"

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
    // The refusals are logged, to a log nobody reads.
    const zorbex::event_log log(zorbex::unique_file(std::fopen("/dev/null", "a")));
    zorbex_fuzz::quiet_xml_library();

    std::vector<zorbex::report_device> devices;
    const int32_t result = zorbex::load_discovery_report(path, devices, log);
    check(result == 0 || result == 2, "the reader returned another result than 0 or 2");
    if (result == 0) {
        check(devices.size() <= static_cast<std::size_t>(zorbex::report::max_devices),
              "more devices taken than the reader takes");
        for (const zorbex::report_device& record : devices) {
            check(record.psid.value_or("").size() <= zorbex::report::max_psid,
                  "a PSID beyond its limit was taken");
            check(record.firmware.version.value_or("").size() <= zorbex::report::max_reader_value &&
                      record.firmware.active_version.value_or("").size() <=
                          zorbex::report::max_reader_value,
                  "a version beyond its limit was taken");
            check(within_identifier(record.vendor_id) && within_identifier(record.device_id) &&
                      within_identifier(record.subsystem_vendor_id) &&
                      within_identifier(record.subsystem_device_id),
                  "an identifier beyond four hexadecimal digits");
            check((record.flags & ~(zorbex::adapter_queried | zorbex::adapter_selected)) == 0,
                  "a record flag the reader does not set");
            check(record.images.empty(), "the reader took repository images");
            check(!record.bus_address ||
                      record.bus_address->size() <= zorbex::report::max_bus_address,
                  "a bus address beyond its limit was taken");
            check((record.flags & zorbex::adapter_selected) == 0 || record.bus_address.has_value(),
                  "a selected device without a bus address");
            check((record.flags & zorbex::adapter_queried) != 0 ||
                      record.installed_version == zorbex::firmware_version{},
                  "an installed version without the queried mark");
        }
    }
    return 0;
}
