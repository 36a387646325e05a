#pragma once

#include "support/exit_status.h"

namespace zorbex {

/// Thrown where a fatal condition ends the run: the top level catches it and
/// returns `status` (one of exit_status) as the process exit status. Whatever
/// the thrower printed before throwing is all the user sees of it.
struct exit_request {
    int status;
};

}  // namespace zorbex
