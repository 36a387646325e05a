#pragma once

// The run as one JSON document (--json): what the program is and where it
// ran, the mode, how the run ended, the adapters with what the run learnt of
// them and did with them, and its errors. docs/run-document.schema.json
// describes it.

#include <string>
#include <vector>

#include "jobs/exit_status.h"
#include "jobs/run.h"
#include "support/json_value.h"

namespace zorbex {

/// The version of the document's layout, its "format_version".
inline constexpr int run_document_format_version = 1;

/// What became of the server's lock.
enum class lock_outcome {
    taken,        ///< the run held it
    busy,         ///< another run held it
    refused,      ///< the lock file was refused or could not be locked
    not_reached,  ///< the run ended before it asked for it
};

/// "taken", "busy", "refused", "not_reached".
const char* lock_word(lock_outcome lock);

/// How the run ended, and where.
struct run_ending {
    exit_status status = exit_status::success;
    lock_outcome lock = lock_outcome::not_reached;
    std::string host;
};

/// The document of a run made with `opts`. `current` is null when the run
/// ended before its records were made; then no adapter is listed. The
/// adapters are those of the maker, in inventory order (under -u the
/// report's devices, in report order), each with the result of the run
/// for its address where the run acted.
json_value run_document(const options& opts, const run* current,
                        const std::vector<std::string>& errors, const run_ending& ending);

/// The document as written: pretty-printed with two blanks per level and
/// one line end at the end.
std::string run_document_text(const json_value& document);

}  // namespace zorbex
