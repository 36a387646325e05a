#include "jobs/upgrade/image_choice.h"

#include <string>

#include "console/console.h"
#include "inventory/version.h"
#include "jobs/upgrade/upgrade_texts.h"
#include "support/text_format.h"

namespace zorbex {

answer offer_newest_image(const run& run, const adapter& adapter, upgrade_walk& walk) {
    const char* bus = adapter.bus_address ? adapter.bus_address->c_str() : "";
    const bool answers_itself = run.opts.silent || run.opts.yes;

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
    if (run.opts.plain_silent()) {
        ++walk.up_to_date_skipped;
        return answer::no;
    }
    return ask_yes_no(run.out, run.log, answers_itself, upgrade_texts::flash_question, answer::no,
                      "n");
}

void select_firmware(const run& run, adapter& adapter, upgrade_walk& walk) {
    if (!(adapter.flags & adapter_queried)) return;

    // An entry without a usable image name is only warned about; it stays listed.
    for (const offered_image& image : adapter.images) {
        if (!image.file || image.file->find("n/a") != std::string::npos)
            run.log.write(TAG_WARNING, event_text(upgrade_texts::no_image_file_event,
                                                  repository_description_file));
    }

    switch (offer_newest_image(run, adapter, walk)) {
        case answer::yes:
            adapter.flags |= adapter_selected;
            break;
        case answer::this_one_and_stop:
            adapter.flags |= adapter_selected;
            walk.offer_no_more = true;
            break;
        // Not selected; what the inventory found of it stays, for the run's
        // JSON document.
        case answer::quit:
            adapter.flags &= ~adapter_selected;
            walk.cancelled = true;
            break;
        case answer::no:
            adapter.flags &= ~adapter_selected;
            break;
    }
}

}  // namespace zorbex
