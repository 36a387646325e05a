#include "support/deferred_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace zorbex {
namespace {

sighandler_t disposition_of(int signal_number) {
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    return current.sa_handler;
}

// A signal that arrives while the object lives is kept, not acted on; the
// dispositions are what they were once the object is gone.
TEST(DeferredSignals, KeepTheFirstSignalAndRestoreTheDispositions) {
    ASSERT_EQ(disposition_of(SIGTERM), SIG_DFL);
    {
        deferred_signals deferred({SIGTERM, SIGHUP});
        EXPECT_EQ(deferred.first_signal(), 0);
        ::raise(SIGTERM);  // would end the test program
        ::raise(SIGHUP);
        EXPECT_EQ(deferred.first_signal(), SIGTERM);
        ::raise(SIGPIPE);  // ignored while the object lives
    }
    EXPECT_EQ(disposition_of(SIGTERM), SIG_DFL);
    EXPECT_EQ(disposition_of(SIGHUP), SIG_DFL);
    EXPECT_EQ(disposition_of(SIGPIPE), SIG_DFL);
}

// A run under nohup has SIGHUP ignored: it stays ignored, so a hang-up
// neither ends the run nor counts as a reason to stop it.
TEST(DeferredSignals, IgnoredSignalStaysIgnored) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &previous);
    {
        deferred_signals deferred({SIGHUP});
        EXPECT_EQ(disposition_of(SIGHUP), SIG_IGN);
        ::raise(SIGHUP);
        EXPECT_EQ(deferred.first_signal(), 0);
    }
    EXPECT_EQ(disposition_of(SIGHUP), SIG_IGN);
    ::sigaction(SIGHUP, &previous, nullptr);
}

// A run that stops because of a signal keeps the signals away until it ends.
TEST(DeferredSignals, IgnoredAfterTheEndWhenAsked) {
    {
        deferred_signals deferred({SIGUSR1});
        ::raise(SIGUSR1);
        EXPECT_EQ(deferred.first_signal(), SIGUSR1);
        deferred.ignore_after_end();
    }
    EXPECT_EQ(disposition_of(SIGUSR1), SIG_IGN);
    EXPECT_EQ(disposition_of(SIGPIPE), SIG_IGN);
    ::signal(SIGUSR1, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace
}  // namespace zorbex
