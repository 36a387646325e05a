#pragma once

#include "jobs/exit_status.h"

namespace zorbex {

/// Thrown by a job or the front end where a fatal condition ends the run: the
/// top level catches it and ends the process with `status`. Whatever the
/// thrower printed before throwing is all the user sees of it.
struct exit_request {
    exit_status status;
};

}  // namespace zorbex
