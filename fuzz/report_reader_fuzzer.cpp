// A discovery report from another machine, through the -u mode's reader:
// either it is refused with an event, or every device it gives is one the
// -d mode could have written, within the reader's limits.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "inventory/version.h"
#include "jobs/discovery/report_format.h"
#include "jobs/discovery/report_parser.h"

namespace {

using zorbex_fuzz::check;

// The fields are signed, so a negative value has to be ruled out as well as one above four
// hexadecimal digits.
bool within_identifier(int32_t value) {
    return value >= 0 && value <= 0xFFFF;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Sets up the XML library once, before the first input is run.
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = zorbex_fuzz::input_file(data, size, "report.xml");
    // Has to come before the read, or libxml would print its complaints about malformed input.
    zorbex_fuzz::quiet_xml_library();

    const zorbex::report_reading reading = zorbex::read_report_file(path);
    // Refusal is all or nothing: it carries an event, and no devices read before the fault may
    // remain in the result.
    if (reading.refusal) {
        check(!reading.refusal->event.empty(), "a refusal without its event");
        check(reading.devices.empty(), "a refused report gave devices");
        return 0;
    }
    check(reading.devices.size() <= static_cast<std::size_t>(zorbex::report::max_devices),
          "more devices taken than the reader takes");
    for (const zorbex::report_device& record : reading.devices) {
        // A missing PSID counts as length 0 and passes; only one that is present can be too long.
        check(record.psid.value_or("").size() <= zorbex::report::max_psid,
              "a PSID beyond its limit was taken");
        check(within_identifier(record.vendor_id) && within_identifier(record.device_id) &&
                  within_identifier(record.subsystem_vendor_id) &&
                  within_identifier(record.subsystem_device_id),
              "an identifier beyond four hexadecimal digits");
        check(record.query == zorbex::query_state::not_asked,
              "a device the reader calls queried");
        check(record.images.empty(), "the reader took repository images");
        // The address is taken apart and rebuilt: "0000:03:00.0" gives "0000:03", "00" and "0".
        // The length test must come first, since substr throws when its start lies beyond the end.
        // Comparing the rebuilt text with the whole address also covers the separators at
        // positions 7 and 10, which the parts leave out.
        check(record.bus_address && record.bus_address->size() == 12 &&
                  zorbex::canonical_pci_address(
                      record.bus_address->substr(0, 7), record.bus_address->substr(8, 2),
                      record.bus_address->substr(11)) == record.bus_address,
              "a device whose address is not a canonical PCI address");
        const zorbex::report_firmware& firmware = record.firmware;
        // An empty version is allowed here, for a device with nothing to burn.
        check(firmware.version.empty() || zorbex::firmware_version::read(firmware.version),
              "a version that is not one was taken");
        // Unlike the version above, an empty text gets no exemption here: the field must be the
        // not_available marker or readable as a version.
        check(firmware.active_version == zorbex::report::not_available ||
                  zorbex::firmware_version::read(firmware.active_version),
              "an installed version that is neither a version nor n/a was taken");
        // Together with the version check above, this means that a selected device has a version
        // that can be read.
        check(!record.selected || !firmware.version.empty(),
              "a device to burn without a version");
    }
    return 0;
}
