/*
 * Turns the results collected in the run into lines of text, in the order they were recorded, for
 * the event log and, on request, the console.
 */
#include "jobs/run_summary.h"

#include "console/console.h"
#include "support/text_format.h"

namespace zorbex {

namespace {

constexpr const char* summary_heading = "\nWhat this run did with each adapter:\n";
constexpr const char* summary_row = "  %s  %s  %s  %s\n";
constexpr const char* summary_event = "Result for %s (%s): %s, %s\n";

/// "before -> after", the version left as it was, or that none was read.
std::string versions_of(const adapter_result& result) {
    // Tested first: without a version read before, the text is the same whatever `after` holds.
    // Otherwise "2.7.0" and "2.9.1" give "2.7.0 -> 2.9.1".
    if (result.before.empty()) return "firmware not read";
    if (result.after.empty()) return result.before;
    return result.before + " -> " + result.after;
}

}  // namespace

void summarize_run(const run& run, bool on_console) {
    // Leaves before the heading, so that it never stands without rows.
    if (run.results.empty()) return;
    if (on_console) run.out.print(summary_heading);
    for (const adapter_result& result : run.results) {
        const std::string product = result.product.empty() ? "no product name" : result.product;
        const std::string versions = versions_of(result);
        if (on_console)
            run.out.print(
                event_text(summary_row, result.address, product, versions, result.outcome));
        // Outside the on_console test: the log gets each result either way.
        run.log.write(TAG_INFO,
                      event_text(summary_event, result.address, product, versions, result.outcome));
    }
}

}  // namespace zorbex
