// One burn on a fake firmware tool: what the tool is asked, and how the
// query after it decides whether the burn counts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "fakes.h"
#include "jobs/burn.h"
#include "jobs/burn_texts.h"
#include "scratch_folder.h"

namespace zorbex::inprocess {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* bus = "0000:05:00.0";

class Burn : public testing::Test {
  protected:
    Burn() : run_(options{}, tool_, bus_, -1) {
        run_.log = folder_.open_log();
        adapter_.bus_address = bus;
        adapter_.psid = image_psid;
        adapter_.product_name = image_product;
        adapter_.installed_version = *firmware_version::read("16.35.1012");
        adapter_.query = query_state::read;
        tool_.answers[bus] = answered("16.35.1012", image_psid);
    }
    ~Burn() override {
        for (const std::string& file : tool_.output_files) std::filesystem::remove(file);
    }

    /// Burns the repository's image into the adapter; what the console and
    /// standard error got.
    struct burnt {
        int32_t result = -1;
        std::string out;
        std::string err;
    };
    burnt burn() {
        const burn_target target{image_file, *firmware_version::read(image_version), "0002c9000001",
                                 false};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        burnt b;
        b.result = burn_image(run_, adapter_, target);
        b.out = testing::internal::GetCapturedStdout();
        b.err = testing::internal::GetCapturedStderr();
        return b;
    }

    scratch_folder folder_;
    fake_firmware_tool tool_;
    fake_pci_bus bus_;
    run run_;
    adapter adapter_;
};

// The tool's word is not enough: the adapter must show the image's version
// and the PSID it had. A tool that fails is not asked afterwards; a PSID
// mismatch in its output is told apart from other failures.
TEST_F(Burn, CountsOnlyWhatTheAdapterShowsAfterwards) {
    struct scenario {
        const char* name;
        fake_firmware_tool::burn_effect effect;
        bool counts;
        const char* event;    ///< in the log
        const char* outcome;  ///< the summary's words for a failure
    };
    const scenario scenarios[] = {
        {"burnt",
         {exited_with(0), "", answered(image_version, image_psid)},
         true,
         "MAC 0002c9000001 Upgrade SUCCESS\n",
         ""},
        {"old version stays",
         {exited_with(0), "", std::nullopt},
         false,
         "0000:05:00.0 shows firmware 16.35.1012 after the burn of fw-16.35.2000.bin; expected "
         "16.35.2000\n",
         burn_texts::not_verified_outcome},
        {"PSID changed",
         {exited_with(0), "", answered(image_version, "MT_0000000009")},
         false,
         "0000:05:00.0 shows PSID MT_0000000009 after the burn of fw-16.35.2000.bin; expected "
         "MT_0000000008\n",
         burn_texts::not_verified_outcome},
        {"unreadable afterwards",
         {exited_with(0), "", unanswered()},
         false,
         "0000:05:00.0 could not be read after the burn of fw-16.35.2000.bin; expected firmware "
         "16.35.2000\n",
         burn_texts::not_verified_outcome},
        {"PSID mismatch",
         {exited_with(1), "-E- PSID Mismatch\n", std::nullopt},
         false,
         "Fimware upgrade on this device is not supported\n",
         burn_texts::psid_mismatch_outcome},
        {"tool fails",
         {exited_with(3), "-E- Burn failed\n", std::nullopt},
         false,
         "Upgrade failed\n",
         "exit status 3"},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        tool_.answers[bus] = answered("16.35.1012", image_psid);
        tool_.burns[bus] = s.effect;
        tool_.queries.clear();
        tool_.burn_requests.clear();
        run_.burns = {};
        std::filesystem::remove(folder_.path() / "events.log");
        std::filesystem::remove(folder_.path() / "history.jsonl");
        run_.log = folder_.open_log();

        const burnt b = burn();
        const std::string& out = b.out;

        EXPECT_EQ(b.result, s.counts ? 0 : 1);
        EXPECT_EQ(run_.burns.any_flashed, s.counts);
        EXPECT_EQ(run_.burns.any_failed, !s.counts);
        EXPECT_THAT(folder_.events(), HasSubstr(s.event));
        // Only a burn the tool calls successful is checked with a query.
        const bool tool_succeeded = s.effect.outcome.exit_status == 0;
        EXPECT_EQ(tool_.queries.size(), tool_succeeded ? 1u : 0u);
        if (s.counts) {
            EXPECT_THAT(out, HasSubstr("Firmware Flashed:\tSUCCESS  for interface 0000:05:00.0\n"));
            EXPECT_EQ(run_.burns.last_burn->version_after, image_version);
            EXPECT_THAT(folder_.history(), HasSubstr("\"outcome\":\"burnt\""));
        } else {
            EXPECT_EQ(run_.burns.last_failure, s.outcome);
            EXPECT_THAT(out, HasSubstr(std::string("Firmware Flashed:\tFAILED   for interface "
                                                   "0000:05:00.0: ") +
                                       s.outcome + "; the firmware tool's output is in /tmp/data"));
            EXPECT_THAT(folder_.history(), HasSubstr("\"outcome\":\"failed\""));
            // A failure's event reaches standard error too, as one line.
            const std::string first_line(s.event, std::strcspn(s.event, "\n"));
            EXPECT_THAT(b.err, HasSubstr("zorbex: " + first_line));
        }
    }
}

// The tool is asked to burn the image's path into the adapter's address,
// quietly when the target says so, its output echoed unless the run is
// quiet, holding the run's lock.
TEST_F(Burn, AsksTheToolForWhatTheTargetAndTheRunSay) {
    tool_.burns[bus] = {exited_with(0), "", answered(image_version, image_psid)};
    EXPECT_EQ(burn().result, 0);
    ASSERT_EQ(tool_.burn_requests.size(), 1u);
    const burn_request& loud = tool_.burn_requests[0];
    EXPECT_EQ(loud.address, bus);
    EXPECT_EQ(loud.image_path, "./nic_fw/fw-16.35.2000.bin");
    EXPECT_FALSE(loud.quiet);
    EXPECT_EQ(loud.echo_fd, STDOUT_FILENO);

    options silent;
    silent.silent = true;
    run quiet_run(silent, tool_, bus_, 5);
    quiet_run.log = folder_.open_log();
    const burn_target target{image_file, *firmware_version::read(image_version), "0002c9000001",
                             true};
    EXPECT_EQ(burn_image(quiet_run, adapter_, target), 0);
    ASSERT_EQ(tool_.burn_requests.size(), 2u);
    const burn_request& quiet = tool_.burn_requests[1];
    EXPECT_TRUE(quiet.quiet);
    EXPECT_LT(quiet.echo_fd, 0);
    EXPECT_THAT(quiet.held_fds, testing::Contains(5));
}

}  // namespace
}  // namespace zorbex::inprocess
