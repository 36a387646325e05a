#pragma once

namespace zorbex {

/// Thrown where a fatal condition ends the run: the top level catches it and
/// returns `status` as the process exit status. Whatever the thrower printed
/// before throwing is all the user sees of it.
struct exit_request {
    int status;
};

}  // namespace zorbex
