#include "jobs/upgrade/image_choice.h"

#include <string>

#include "console/console.h"
#include "inventory/version.h"
#include "jobs/upgrade/upgrade_texts.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

/// Longest MAC text taken from a record.
constexpr std::size_t max_mac_text = 4095;

std::string limited(std::string s, std::size_t max_chars) {
    if (s.size() > max_chars) s.resize(max_chars);
    return s;
}

}  // namespace

answer offer_newest_image(const run& run, const adapter& adapter, upgrade_walk& walk) {
    const char* bus = adapter.bus_address ? adapter.bus_address->c_str() : "";
    const bool answers_itself = run.opts.traits().answers_itself;

    const std::vector<firmware_version> versions = versions_lowest_first(adapter.images);

    const bool newer = has_newer_image(adapter);
    if (newer) run.out.print(strprintf(upgrade_texts::newer_offered, bus));

    run.out.print(
        strprintf(upgrade_texts::installed_version, adapter.installed_version.text().c_str(), bus));

    if (!adapter.images.empty()) {
        run.out.print(upgrade_texts::offered_versions_heading);
        for (std::size_t row = 0; row < versions.size(); ++row)
            run.out.print(strprintf(upgrade_texts::offered_version_row, static_cast<int>(row + 1),
                                    versions[row].text().c_str()));
    }

    if (newer)
        return ask_yes_no(run.out, run.log, answers_itself, upgrade_texts::flash_question,
                          answer::yes, "y");

    run.log.write(TAG_WARNING, upgrade_texts::latest_installed_event);
    run.out.print(upgrade_texts::nothing_newer);

    // Only a plain -s run skips an up-to-date adapter; -s -F rewrites it.
    if (run.opts.traits().skips_up_to_date) {
        ++walk.up_to_date_skipped;
        return answer::no;
    }
    return ask_yes_no(run.out, run.log, answers_itself, upgrade_texts::flash_question, answer::no,
                      "n");
}

void select_firmware(const run& run, adapter& adapter, upgrade_walk& walk) {
    if (!adapter.is_read()) return;

    // An entry without a usable image name is only warned about; it stays listed.
    for (const offered_image& image : adapter.images) {
        if (!image.file || image.file->find("n/a") != std::string::npos)
            run.log.write(TAG_WARNING, event_text(upgrade_texts::no_image_file_event,
                                                  repository_description_file));
    }

    switch (offer_newest_image(run, adapter, walk)) {
        case answer::yes:
            adapter.selected = true;
            break;
        case answer::this_one_and_stop:
            adapter.selected = true;
            walk.offer_no_more = true;
            break;
        // Not selected; what the inventory found of it stays, for the run's
        // JSON document.
        case answer::quit:
            adapter.selected = false;
            walk.cancelled = true;
            break;
        case answer::no:
            adapter.selected = false;
            break;
    }
}


burn_target newest_image_target(run& run, adapter& adapter) {
    const offered_image& image = adapter.images[*newest_image(adapter.images)];
    if (!run.burns.patience_shown) {
        run.burns.patience_shown = true;
        run.log.write(TAG_INFO, upgrade_texts::be_patient_event);
    }
    run.log.write(TAG_INFO, event_text(upgrade_texts::selecting_event,
                                       image.name.value_or("").c_str(),
                                       adapter.mac_address.value_or("").c_str()));
    const std::string mac_text = limited(adapter.mac_address.value_or(""), max_mac_text);
    adapter.mac_address = format_mac(mac_text);
    return {.image_file = image.file.value_or(""),
            .version = image.version,
            .mac_text = *adapter.mac_address,
            .quiet_tool = run.opts.traits().quiet_tool};
}

std::string format_mac(const std::string& mac) {
    static constexpr std::size_t kept[] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16};
    std::string compact;
    for (std::size_t position : kept)
        if (position < mac.size()) compact += mac[position];
    return compact;
}


}  // namespace zorbex
