#pragma once

// The pure part of the adapter simulator: the text formats of its state and
// image files, and what the simulated firmware tool prints and does for a
// query or a burn. adapter_simulator.cpp does the reading, writing, sleeping
// and exiting around it; the formats are described at the top of that file.

#include <optional>
#include <string>
#include <string_view>

namespace zorbex_simulator {

// ---- Settings files: "key=value" lines ----

/// The value of the last line "key=value" in the text, blanks around key and
/// value removed; lines starting with '#' and lines without '=' are skipped.
std::optional<std::string> setting(std::string_view text, std::string_view key);

/// The text without any line of the key; every other line is kept.
std::string without_setting(std::string_view text, std::string_view key);

/// The text with the key set to the value: its first line becomes
/// "key=value", later lines of that key are dropped, and a key that is not
/// there is appended. Every other line is kept as it was.
std::string with_setting(std::string_view text, std::string_view key, std::string_view value);

// ---- Versions ----

struct fw_version {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned release = 0;
    bool operator==(const fw_version&) const = default;
};

/// Three dot-separated decimal numbers; nothing for any other text.
std::optional<fw_version> parse_version(std::string_view text);

/// The form the firmware tool prints: "%d.%d.%04d".
std::string version_text(const fw_version& v);

// ---- Adapters and images ----

/// How a burn ends. writes_nothing: the tool says it burnt and exits 0, but
/// the flash keeps what it held (a tool that failed to notice a failed write).
enum class burn_behaviour { succeeds, fails, killed, writes_nothing };

/// Default length of a burn, so that a person sees the progress move.
inline constexpr int default_burn_ms = 3000;

/// One simulated adapter, as its state file describes it.
struct adapter_state {
    fw_version version{};
    /// The firmware that runs until a reboot loads the one on the flash;
    /// nothing when it is the one on the flash.
    std::optional<fw_version> running;
    std::string psid;
    burn_behaviour burn = burn_behaviour::succeeds;
    int burn_ms = default_burn_ms;
    /// How long a query takes before it answers; real adapters take about a second.
    int query_ms = 0;
    /// Shown by the query; functions of one card show the same. Without a
    /// setting, the simulator gives each address its own (own_base_mac).
    std::string base_mac = "0002c9000000";
    /// What getmlnxinfo answers after the '#'; nothing makes it answer "0".
    std::optional<std::string> image_name;
};

/// The Base MAC of an adapter whose state file sets none: the last twelve
/// hexadecimal digits of its address, so that each address is a card of its
/// own.
std::string own_base_mac(std::string_view address);

/// Reads a state file's text; on failure `error` says what is wrong.
std::optional<adapter_state> parse_adapter(std::string_view text, std::string& error);

/// What a firmware image file states about itself.
struct image_info {
    fw_version version{};
    std::string psid;
};

/// Reads an image file's text; nothing when it does not state a version and a PSID.
std::optional<image_info> parse_image(std::string_view text);

/// A device address that can name a state file: hexadecimal digits, colons
/// and dots, not starting with a dot.
bool is_device_address(std::string_view address);

// ---- What the firmware tool prints ----

/// "Label:" padded with blanks so that the value starts at column 24, the
/// value and a line end.
std::string query_line(std::string_view label, std::string_view value);

/// The whole answer to "-d ADDR q".
std::string query_output(const adapter_state& adapter);

/// The answer for a device that does not exist.
std::string cannot_open_device_text(std::string_view address);

/// One progress step, rewritten in place: "\rBurning FW image without signatures - NN%".
std::string progress_step(int percent);

/// What a burn prints and how it ends, before any time passes.
struct burn_plan {
    std::string before;         ///< printed first
    int last_percent = -1;      ///< the burn runs through 0..last_percent; -1: it never starts
    bool show_progress = true;  ///< each of those steps is printed
    std::string after;          ///< printed after the progress
    int exit_status = 0;        ///< when not killed
    bool killed = false;        ///< the tool dies of SIGKILL after `after`
    bool takes_image = false;   ///< the flash has the image's version afterwards
};

/// The burn of `image` into `adapter`; `silent` (-s) leaves out the progress
/// and the closing lines, never an error.
burn_plan plan_burn(const adapter_state& adapter, const image_info& image, bool silent);

}  // namespace zorbex_simulator
