#include "simulated_adapter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

namespace zorbex_simulator {

namespace {

std::string_view trimmed(std::string_view s) {
    // '\r' counts as a blank so that files with CRLF line ends read the same as others.
    const std::string_view blanks = " \t\r";
    std::size_t begin = s.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    std::size_t end = s.find_last_not_of(blanks);
    return s.substr(begin, end - begin + 1);
}

/// The text's lines, without their line ends; a last line without one counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // Without a newline end is npos, and substr then takes the rest of the text. The views
        // point into the caller's text, which must outlive them.
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

/// The key of a "key=value" line; nothing for comments and other lines.
std::optional<std::string_view> key_of(std::string_view line) {
    std::string_view t = trimmed(line);
    // The first '=' ends the key, so a value may itself contain '='.
    std::size_t equals = t.find('=');
    if (t.empty() || t[0] == '#' || equals == std::string_view::npos) return std::nullopt;
    return trimmed(t.substr(0, equals));
}

std::optional<unsigned> parse_number(std::string_view text) {
    unsigned value = 0;
    // Requiring digits throughout rules out signs and blanks, so the conversion below can fail
    // only on a number too large for unsigned, such as 99999999999.
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

/// Longest wait a state file may ask for, for a burn or a query: ten minutes.
constexpr unsigned max_ms = 600000;

/// Reads the setting `key` of `text` as milliseconds into `ms`, which keeps
/// its value when the setting is absent; false, with `error` saying why, when
/// the value is not a number of milliseconds up to max_ms.
bool read_ms(std::string_view text, std::string_view key, int& ms, std::string& error) {
    const std::optional<std::string> value = setting(text, key);
    if (!value) return true;
    const std::optional<unsigned> n = parse_number(*value);
    if (!n || *n > max_ms) {
        error = std::string(key) + " \"" + *value + "\" is not a number of milliseconds up to " +
                std::to_string(max_ms);
        return false;
    }
    // The limit keeps the value well inside int, also when run_progress multiplies it by a
    // percentage: 600000 * 100 is 60,000,000.
    ms = static_cast<int>(*n);
    return true;
}

}  // namespace

std::optional<std::string> setting(std::string_view text, std::string_view key) {
    std::optional<std::string> value;
    for (std::string_view line : lines_of(text)) {
        std::optional<std::string_view> k = key_of(line);
        // No early exit: a later line with the same key overwrites the value, so the last one
        // counts.
        if (k && *k == key) value = std::string(trimmed(line.substr(line.find('=') + 1)));
    }
    return value;
}

std::string without_setting(std::string_view text, std::string_view key) {
    std::string result;
    for (std::string_view line : lines_of(text)) {
        std::optional<std::string_view> k = key_of(line);
        if (!k || *k != key) result += std::string(line) + "\n";
    }
    return result;
}

// Other lines are copied untrimmed, comments included, and each ends in a newline afterwards even
// if the last one had none.
std::string with_setting(std::string_view text, std::string_view key, std::string_view value) {
    const std::string line_for_key = std::string(key) + "=" + std::string(value) + "\n";
    std::string result;
    bool written = false;
    for (std::string_view line : lines_of(text)) {
        std::optional<std::string_view> k = key_of(line);
        if (k && *k == key) {
            // Only the first match is replaced. Later ones are dropped, as setting() would
            // otherwise return their old value.
            if (!written) result += line_for_key;
            written = true;
        } else {
            result += std::string(line) + "\n";
        }
    }
    if (!written) result += line_for_key;
    return result;
}

std::optional<fw_version> parse_version(std::string_view text) {
    fw_version v;
    unsigned* parts[] = {&v.major, &v.minor, &v.release};
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = text.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        std::optional<unsigned> n = parse_number(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return v;
}

std::string version_text(const fw_version& v) {
    // With 32-bit numbers the longest text is three times ten digits, two dots and the terminating
    // zero, 33 characters in all.
    char text[48];
    std::snprintf(text, sizeof text, "%u.%u.%04u", v.major, v.minor, v.release);
    return text;
}

std::optional<adapter_state> parse_adapter(std::string_view text, std::string& error) {
    adapter_state a;
    std::optional<std::string> version = setting(text, "fw_version");
    if (!version) {
        error = "no fw_version";
        return std::nullopt;
    }
    std::optional<fw_version> v = parse_version(*version);
    if (!v) {
        error = "fw_version \"" + *version + "\" is not major.minor.release";
        return std::nullopt;
    }
    a.version = *v;

    a.psid = setting(text, "psid").value_or("");
    if (a.psid.empty()) {
        error = "no psid";
        return std::nullopt;
    }

    const std::string burn = setting(text, "burn").value_or("succeeds");
    if (burn == "succeeds") {
        a.burn = burn_behaviour::succeeds;
    } else if (burn == "fails") {
        a.burn = burn_behaviour::fails;
    } else if (burn == "killed") {
        a.burn = burn_behaviour::killed;
    } else if (burn == "writes_nothing") {
        a.burn = burn_behaviour::writes_nothing;
    } else {
        error = "burn \"" + burn + "\" is none of succeeds, fails, killed, writes_nothing";
        return std::nullopt;
    }
    if (std::optional<std::string> running = setting(text, "running_version");
        running && !running->empty()) {
        a.running = parse_version(*running);
        if (!a.running) {
            error = "running_version \"" + *running + "\" is not major.minor.release";
            return std::nullopt;
        }
    }

    if (!read_ms(text, "burn_ms", a.burn_ms, error) ||
        !read_ms(text, "query_ms", a.query_ms, error))
        return std::nullopt;
    if (std::optional<std::string> mac = setting(text, "base_mac"); mac && !mac->empty())
        a.base_mac = *mac;
    if (std::optional<std::string> image = setting(text, "image_name"); image && !image->empty())
        a.image_name = *image;
    return a;
}

std::optional<image_info> parse_image(std::string_view text) {
    // A missing version becomes an empty text, which parse_version refuses, so both cases end in
    // the same check.
    std::optional<fw_version> v = parse_version(setting(text, "fw_version").value_or(""));
    std::string psid = setting(text, "psid").value_or("");
    if (!v || psid.empty()) return std::nullopt;
    return image_info{*v, psid};
}

bool is_device_address(std::string_view address) {
    // Refusing a leading dot rules out "." and "..", which the characters allowed below would let
    // through.
    if (address.empty() || address[0] == '.') return false;
    return std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == ':' || c == '.';
    });
}

std::string own_base_mac(std::string_view address) {
    std::string digits(12, '0');
    for (char c : address)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    return digits.substr(digits.size() - 12);
}

std::string query_line(std::string_view label, std::string_view value) {
    std::string line = std::string(label) + ":";
    // Pads label and colon to 23 characters so that values line up in column 24, but by at least
    // one blank for longer labels. "PSID:" gets 18 blanks.
    line.resize(std::max<std::size_t>(line.size() + 1, 23), ' ');
    return line + std::string(value) + "\n";
}

std::string query_output(const adapter_state& a) {
    // Like the real tool, the running firmware is shown only while it is
    // not the one on the flash.
    std::string running;
    if (a.running && !(*a.running == a.version))
        running = query_line("FW Version(Running)", version_text(*a.running));
    return query_line("Image type", "FS4") + query_line("FW Version", version_text(a.version)) +
           running + query_line("FW Release Date", "12.3.2023") +
           query_line("Description", "UID                GuidsNumber") +
           query_line("Base MAC", a.base_mac + "        8") + query_line("Image VSD", "N/A") +
           query_line("Device VSD", "N/A") + query_line("PSID", a.psid) +
           query_line("Security Attributes", "N/A");
}

std::string cannot_open_device_text(std::string_view address) {
    return "-E- Cannot open Device: " + std::string(address) +
           ". No such file or directory. MFE_NO_DEV\n";
}

std::string progress_step(int percent) {
    // The carriage return without a newline makes each step overwrite the one before it on a
    // terminal.
    return "\rBurning FW image without signatures - " + std::to_string(percent) + "%";
}

namespace {

/// What the tool prints after the progress of a burn it calls successful.
constexpr const char* burn_ok_lines =
    "\rBurning FW image without signatures - OK  \n"
    "Restoring signature                     - OK\n"
    "-I- To load new FW run a firmware reset or reboot the machine.\n";

}  // namespace

burn_plan plan_burn(const adapter_state& adapter, const image_info& image, bool silent) {
    burn_plan plan;
    plan.show_progress = !silent;
    if (image.psid != adapter.psid) {
        plan.before = "\n-E- PSID mismatch. The PSID on flash (" + adapter.psid +
                      ") differs from the PSID in the given image (" + image.psid + ").\n";
        plan.exit_status = 1;
        return plan;
    }
    if (!silent)
        plan.before = "\n    Current FW version on flash:  " + version_text(adapter.version) +
                      "\n    New FW version:               " + version_text(image.version) + "\n\n";
    switch (adapter.burn) {
        case burn_behaviour::succeeds:
            plan.last_percent = 100;
            plan.takes_image = true;
            if (!silent)
                plan.after = burn_ok_lines;
            break;
        case burn_behaviour::fails:
            plan.last_percent = 60;
            plan.after = std::string(silent ? "" : "\n") +
                         "-E- Burning FW image failed: the flash did not take the write.\n";
            plan.exit_status = 1;
            break;
        case burn_behaviour::killed:
            plan.last_percent = 45;
            plan.killed = true;
            break;
        case burn_behaviour::writes_nothing:
            plan.last_percent = 100;
            if (!silent)
                plan.after = burn_ok_lines;
            break;
    }
    return plan;
}

}  // namespace zorbex_simulator
