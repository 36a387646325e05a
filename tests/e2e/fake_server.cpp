#include "fake_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fake_state.h"

extern char** environ;

namespace zorbex_e2e {

namespace fs = std::filesystem;

// ---- Answers and documents ----

std::string query_line(std::string_view label, std::string_view value) {
    std::string line = std::string(label) + ":";
    line.resize(std::max<std::size_t>(line.size() + 1, 23), ' ');
    return line + std::string(value) + "\n";
}

std::string standard_query_output(std::string_view version, std::string_view psid) {
    return query_line("Image type", "FS4") + query_line("FW Version", version) +
           query_line("FW Release Date", "12.3.2023") +
           query_line("Description", "UID                GuidsNumber") +
           query_line("Base GUID", "N/A                8") +
           query_line("Base MAC", "N/A                8") + query_line("Image VSD", "N/A") +
           query_line("Device VSD", "N/A") + query_line("PSID", psid) +
           query_line("Security Attributes", "N/A");
}

tool_answer burn_succeeds() {
    const std::string step = "Burning FW image without signatures - ";
    std::string out = "\n";
    for (int percent = 0; percent <= 100; percent += 25)
        out += "\r" + step + std::to_string(percent) + "%";
    out += "\r" + step + "OK  \n";
    out += "Restoring signature                     - OK\n";
    out += "-I- To load new FW run a firmware reset or reboot the machine.\n";
    return {.out = out};
}

tool_answer burn_fails(int exit_status, std::string out) {
    return {.out = std::move(out), .exit_status = exit_status};
}

tool_answer psid_mismatch(std::string_view flash_psid, std::string_view image_psid) {
    return burn_fails(1, "\n-E- PSID mismatch. The PSID on flash (" + std::string(flash_psid) +
                             ") differs from the PSID in the given image (" +
                             std::string(image_psid) + ").\n");
}

tool_answer killed_by(int signal) {
    return {.out = "\rBurning FW image without signatures - 12%", .signal = signal};
}

tool_answer cannot_open_device(std::string_view address) {
    return {.out = cannot_open_device_text(address), .exit_status = 1};
}

fake_adapter adapter_with_firmware(std::string_view version, std::string_view psid) {
    return {.query = {.out = standard_query_output(version, psid)}};
}

tool_answer secure_boot_enabled() {
    return {.out = "SecureBoot enabled\n"};
}
tool_answer secure_boot_disabled() {
    return {.out = "SecureBoot disabled\n"};
}
tool_answer no_efi_variables() {
    return {.err = "EFI variables are not supported on this system\n", .exit_status = 1};
}

namespace {

/// The text without the lines a memory checker writes about itself,
/// "--PID-- ..." (the program's own lines stay as they are).
std::string without_checker_notes(const std::string& err) {
    static const std::regex note("^--[0-9]+-- ");
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        if (!std::regex_search(line, note)) kept += line;
        start = end;
    }
    return kept;
}

std::string xml_escaped(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string repository_element(const repository_entry& e) {
    const std::pair<const char*, const std::string*> attributes[] = {
        {"name", &e.name},         {"venid", &e.venid},   {"devid", &e.devid},
        {"subvenid", &e.subvenid}, {"PSID", &e.psid},     {"subdevid", &e.subdevid},
        {"rom", &e.rom},           {"fwFile", &e.fw_file}};
    std::string element = "<image";
    for (const auto& [name, value] : attributes)
        element += std::string(" ") + name + "=\"" + xml_escaped(*value) + "\"";
    return element + "/>";
}

std::string repository_document(const std::vector<repository_entry>& entries) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<repository>\n";
    for (const repository_entry& e : entries) doc += "  " + repository_element(e) + "\n";
    return doc + "</repository>\n";
}

void scenario::use_repository(const std::vector<repository_entry>& entries) {
    repository_xml = repository_document(entries);
    for (const repository_entry& e : entries) {
        const bool inside = !e.fw_file.empty() && e.fw_file.front() != '/' &&
                            ("/" + e.fw_file + "/").find("/../") == std::string::npos;
        if (inside) repository_files.try_emplace(e.fw_file, "image " + e.rom);
    }
}

void scenario::add_adapter(const std::string& address, std::string_view version,
                           std::string_view psid) {
    devices.push_back({.address = address});
    adapters[address] = adapter_with_firmware(version, psid);
}

// ---- Results ----

std::ostream& operator<<(std::ostream& os, const tool_call& call) {
    os << call.role << " (" << call.program << "):";
    for (const std::string& a : call.argv) os << " [" << a << "]";
    return os;
}

std::vector<std::vector<std::string>> run_result::argvs_of(std::string_view role) const {
    std::vector<std::vector<std::string>> argvs;
    for (const tool_call& c : calls)
        if (c.role == role) argvs.push_back(c.argv);
    return argvs;
}

std::ostream& operator<<(std::ostream& os, const run_result& r) {
    os << "\n--- exit status " << r.exit_status;
    if (r.signal != 0) os << ", signal " << r.signal;
    if (r.timed_out) os << ", TIMED OUT";
    os << "\n--- stdout:\n" << r.out << "\n--- stderr:\n" << r.err << "\n--- calls:\n";
    for (const tool_call& c : r.calls) os << "  " << c << "\n";
    return os << "--- mstflint.log:\n" << r.log << "---\n";
}

// ---- Reading outputs ----

namespace {

// "Thu Dec 17 12:15:00 2020": what ctime gives, without its line end.
bool looks_like_time(std::string_view t) {
    if (t.size() != 24) return false;
    auto alpha = [&](std::size_t i) { return std::isalpha(static_cast<unsigned char>(t[i])); };
    auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(t[i])); };
    for (std::size_t i : {0, 1, 2, 4, 5, 6})
        if (!alpha(i)) return false;
    for (std::size_t i : {9, 11, 12, 14, 15, 17, 18, 20, 21, 22, 23})
        if (!digit(i)) return false;
    return t[3] == ' ' && t[7] == ' ' && (t[8] == ' ' || digit(8)) && t[10] == ' ' &&
           t[13] == ':' && t[16] == ':' && t[19] == ' ';
}

constexpr std::size_t tag_size = 11;
constexpr std::size_t time_size = 24;
// "TAG [" + time + "] "
constexpr std::size_t entry_head_size = tag_size + 2 + time_size + 2;

bool entry_starts_at(std::string_view log, std::size_t pos) {
    if (pos != 0 && log[pos - 1] != '\n') return false;
    std::string_view head = log.substr(pos, entry_head_size);
    return head.size() == entry_head_size && head[0] == '[' && head.substr(tag_size, 2) == " [" &&
           looks_like_time(head.substr(tag_size + 2, time_size)) &&
           head.substr(tag_size + 2 + time_size) == "] ";
}

}  // namespace

std::vector<log_entry> log_entries(std::string_view log) {
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < log.size(); ++pos)
        if (entry_starts_at(log, pos)) starts.push_back(pos);

    std::vector<log_entry> entries;
    auto text_until = [&](std::size_t from, std::size_t to) {
        std::string_view text = log.substr(from, to - from);
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        return std::string(text);
    };
    if (starts.empty() || starts[0] > 0)
        if (!log.empty())
            entries.push_back({"", "", text_until(0, starts.empty() ? log.size() : starts[0])});
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::size_t begin = starts[i];
        std::size_t end = i + 1 < starts.size() ? starts[i + 1] : log.size();
        entries.push_back({std::string(log.substr(begin, tag_size)),
                           std::string(log.substr(begin + tag_size + 2, time_size)),
                           text_until(begin + entry_head_size, end)});
    }
    return entries;
}

std::string strip_log_times(std::string_view log) {
    std::string stripped;
    for (std::size_t pos = 0; pos < log.size();) {
        if (entry_starts_at(log, pos)) {
            stripped += log.substr(pos, tag_size);
            pos += tag_size + 2 + time_size + 1;  // keeps the blank before the text
        } else {
            stripped += log[pos++];
        }
    }
    return stripped;
}

std::string mask_temp_names(std::string_view text) {
    std::string masked(text);
    auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t pos = masked.find("data"); pos != std::string::npos;
         pos = masked.find("data", pos + 1)) {
        std::size_t suffix = pos + 4, after = suffix + 6;
        if (pos > 0 && word_char(masked[pos - 1])) continue;
        if (after > masked.size() || (after < masked.size() && word_char(masked[after]))) continue;
        bool random = true;
        for (std::size_t i = suffix; i < after; ++i)
            random = random && std::isalnum(static_cast<unsigned char>(masked[i]));
        if (random) masked.replace(suffix, 6, "XXXXXX");
    }
    return masked;
}

// ---- Running ----

namespace {

#ifndef ZORBEX_BINARY
#error "ZORBEX_BINARY must name the zorbex binary"
#endif
#ifndef FAKE_TOOL_BINARY
#error "FAKE_TOOL_BINARY must name the fake tool binary"
#endif

constexpr const char* pci_devices_dir = "/sys/bus/pci/devices";

void write_file(const fs::path& path, std::string_view content, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    fs::permissions(path, perms);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Puts the scenario's tool program (the fake tool unless it names another) at `path`.
void install_fake_tool(const scenario& s, const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(s.tools_program.empty() ? FAKE_TOOL_BINARY : s.tools_program, path,
                  fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms(0755));
}

/// What a directory holds, by path relative to it.
struct tree_listing {
    std::map<std::string, std::string> files;  ///< regular files: their bytes
    std::map<std::string, unsigned> modes;     ///< regular files: their permission bits
    std::map<std::string, std::string> links;  ///< symbolic links: their targets
    std::set<std::string> fifos;
};

/// Everything under `dir` but its folders and `skip`; links are not followed.
tree_listing read_tree(const fs::path& dir, const std::set<std::string>& skip) {
    tree_listing listing;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::string name = it->path().lexically_relative(dir).string();
        if (skip.count(name)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            listing.links[name] = fs::read_symlink(it->path()).string();
        } else if (fs::is_fifo(status)) {
            listing.fifos.insert(name);
        } else if (fs::is_regular_file(status)) {
            listing.files[name] = read_file(it->path());
            listing.modes[name] = static_cast<unsigned>(status.permissions());
        }
    }
    return listing;
}

/// The scenario's directories under the host's /tmp, removed with the object.
class scenario_root {
  public:
    scenario_root() {
        char pattern[] = "/tmp/zorbex-e2e-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        path_ = pattern;
    }
    ~scenario_root() {
        std::error_code ec;
        if (fs::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
        // The overlay leaves a work directory without any permission bits,
        // which a user who is not root cannot empty before opening it up.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
             it.increment(ec))
            if (it->is_directory())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
        if (ec) ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
    }
    scenario_root(const scenario_root&) = delete;
    scenario_root& operator=(const scenario_root&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const char* sub) const { return path_ / sub; }

  private:
    fs::path path_;
};

void write_pci_tree(const fs::path& dir, const std::vector<fake_pci_device>& devices) {
    fs::create_directories(dir);
    for (const fake_pci_device& d : devices) {
        auto hex = [](unsigned value, int digits) {
            char text[16];
            std::snprintf(text, sizeof text, "0x%0*x\n", digits, value);
            return std::string(text);
        };
        // A config space header that agrees with the files: identifiers,
        // class and subsystem, little-endian, header type 0.
        std::string config(256, '\0');
        auto put16 = [&](std::size_t at, unsigned v) {
            config[at] = static_cast<char>(v & 0xff);
            config[at + 1] = static_cast<char>((v >> 8) & 0xff);
        };
        put16(0x00, d.vendor);
        put16(0x02, d.device);
        config[0x09] = static_cast<char>(d.class_code & 0xff);
        put16(0x0a, d.class_code >> 8);
        put16(0x2c, d.subsystem_vendor);
        put16(0x2e, d.subsystem_device);

        std::map<std::string, std::string> files = {
            {"vendor", hex(d.vendor, 4)},
            {"device", hex(d.device, 4)},
            {"subsystem_vendor", hex(d.subsystem_vendor, 4)},
            {"subsystem_device", hex(d.subsystem_device, 4)},
            {"class", hex(d.class_code, 6)},
            {"irq", "0\n"},
            {"resource", ""},
            {"config", config},
        };
        for (const auto& [name, content] : d.files) files[name] = content;
        for (const std::string& name : d.missing_files) files.erase(name);
        fs::create_directories(dir / d.address);
        for (const auto& [name, content] : files) write_file(dir / d.address / name, content);
        if (!d.physical_function.empty())
            fs::create_directory_symlink("../" + d.physical_function, dir / d.address / "physfn");
    }
}

void write_answer(const fs::path& state, const char* tool, const std::string& command,
                  const std::string& key, const tool_answer& a) {
    fs::path dir = state / tool / command / key;
    write_file(dir / "out", a.out);
    write_file(dir / "err", a.err);
    write_file(dir / "exit_status", std::to_string(a.exit_status));
    write_file(dir / "signal", std::to_string(a.signal));
    write_file(dir / "delay_ms", std::to_string(a.delay_ms));
    write_file(dir / "endless", a.endless ? "1" : "0");
    write_file(dir / "busy_ms", std::to_string(a.busy_ms));
}

/// An attribute value as an XML reader gives it: escapes undone, literal
/// line ends and tabs read as blanks.
std::string unescaped_attribute(const std::string& value) {
    static const std::pair<const char*, char> escapes[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
        {"&#10;", '\n'}, {"&#13;", '\r'}, {"&#9;", '\t'}};
    std::string plain;
    for (std::size_t i = 0; i < value.size();) {
        bool replaced = false;
        for (const auto& [escape, c] : escapes) {
            if (value.compare(i, std::strlen(escape), escape) == 0) {
                plain += c;
                i += std::strlen(escape);
                replaced = true;
                break;
            }
        }
        // A literal line end or tab in an attribute reads as a blank.
        if (!replaced) {
            const char c = value[i++];
            plain += c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
        }
    }
    return plain;
}

/// The rom of each element of a repository document by its fwFile, for
/// the elements that have both; the first element of a name counts.
std::map<std::string, std::string> image_versions(const std::string& document) {
    static const std::regex element("<[^<>]*>");
    static const std::regex file_attribute("fwFile=\"([^\"]*)\"");
    static const std::regex rom_attribute("rom=\"([^\"]*)\"");
    std::map<std::string, std::string> versions;
    for (auto it = std::sregex_iterator(document.begin(), document.end(), element);
         it != std::sregex_iterator(); ++it) {
        const std::string tag = it->str();
        std::smatch file, rom;
        if (std::regex_search(tag, file, file_attribute) &&
            std::regex_search(tag, rom, rom_attribute))
            versions.emplace(unescaped_attribute(file[1].str()), rom[1].str());
    }
    return versions;
}

void write_state(const fs::path& state, const scenario& s) {
    fs::create_directories(state);
    for (const auto& [address, adapter] : s.adapters) {
        write_answer(state, "firmware", "query", address_key(address), adapter.query);
        write_answer(state, "firmware", "burn", address_key(address), adapter.burn);
        if (adapter.query_after_burn)
            write_answer(state, "firmware", "query_after_burn", address_key(address),
                         *adapter.query_after_burn);
    }
    if (s.repository_xml)
        for (const auto& [file, version] : image_versions(*s.repository_xml))
            write_file(state / "image_versions" / image_key(file), version);
    if (s.mokutil) write_answer(state, "mokutil", "sb-state", any_address, *s.mokutil);
    if (s.mst) {
        write_answer(state, "mst", "status", any_address, s.mst->status);
        write_answer(state, "mst", "start", any_address, s.mst->start);
    }
    if (s.getmlnxinfo) {
        write_answer(state, "getmlnxinfo", "imgfile", any_address, s.getmlnxinfo->answer);
        for (const auto& [address, a] : s.getmlnxinfo->by_address)
            write_answer(state, "getmlnxinfo", "imgfile", address_key(address), a);
    }
}

/// Fills the working directory; returns the paths of the fake tools put there.
std::set<std::string> write_work_dir(const fs::path& work, const scenario& s) {
    std::set<std::string> tools;
    fs::create_directories(work);
    for (const auto& [path, content] : s.work_files) {
        if (!path.empty() && path.back() == '/') {
            fs::create_directories(work / path);
        } else {
            auto mode = s.work_modes.find(path);
            write_file(work / path, content,
                       fs::perms(mode == s.work_modes.end() ? 0644 : mode->second));
        }
    }
    for (const auto& [path, target] : s.work_links) {
        fs::create_directories((work / path).parent_path());
        fs::create_symlink(target, work / path);
    }
    for (const std::string& path : s.work_fifos) {
        fs::create_directories((work / path).parent_path());
        if (::mkfifo((work / path).c_str(), 0644) != 0)
            throw std::runtime_error("cannot make the FIFO " + path);
    }
    if (s.repository_xml) write_file(work / "nic_fw/NICFWData.xml", *s.repository_xml);
    for (const auto& [name, content] : s.repository_files)
        write_file(work / "nic_fw" / name, content);
    if (s.repository_tool) {
        install_fake_tool(s, work / "nic_fw/mstflint");
        tools.insert("nic_fw/mstflint");
    }
    if (s.getmlnxinfo) {
        install_fake_tool(s, work / "getmlnxinfo");
        tools.insert("getmlnxinfo");
    }
    return tools;
}

std::vector<tool_call> parse_calls(std::string_view text, const std::string& work_dir) {
    std::vector<tool_call> calls;
    std::size_t pos = 0;
    auto bad = [&](const char* what) {
        ADD_FAILURE() << "malformed calls file (" << what << ") at byte " << pos;
        return calls;
    };
    auto read_number = [&](char end) -> std::optional<std::size_t> {
        std::size_t stop = text.find(end, pos);
        if (stop == std::string_view::npos || stop == pos) return std::nullopt;
        std::size_t n = 0;
        for (char c : text.substr(pos, stop - pos)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        pos = stop + 1;
        return n;
    };
    while (pos < text.size()) {
        if (text.substr(pos, call_marker.size()) != call_marker) return bad("marker");
        pos += call_marker.size();
        std::optional<std::size_t> count = read_number('\n');
        if (!count || *count < 2) return bad("field count");
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < *count; ++i) {
            std::optional<std::size_t> size = read_number(':');
            if (!size || pos + *size >= text.size() || text[pos + *size] != '\n')
                return bad("field");
            fields.emplace_back(text.substr(pos, *size));
            pos += *size + 1;
        }
        tool_call call{fields[0], fields[1], {fields.begin() + 2, fields.end()}};
        // Files of the working directory are named as zorbex names them.
        if (call.program.starts_with(work_dir + "/"))
            call.program = "./" + call.program.substr(work_dir.size() + 1);
        calls.push_back(std::move(call));
    }
    return calls;
}

/// Everything the child needs, prepared before the fork so that the child
/// makes system calls only.
struct child_plan {
    bool as_root = true;
    std::string uid_map, gid_map;
    std::vector<std::string> whiteouts;
    std::string pci_dir;
    std::string run_dir;  // shown as /run when not empty
    std::string overlay_options;
    std::string root, root_seen_from_tmp, private_tmp;
    std::string work_dir;
    int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;
    bool stdin_closed = false;
    int umask = -1;      // none: the test process's own
    int report_fd = -1;  // setup failures go back to the parent through it
    std::string program;
    std::vector<char*> argv, envp;
};

bool write_text(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Reports which step failed and with which error number, then ends the child.
[[noreturn]] void child_failed(const child_plan& p, const char* step) {
    int error = errno;
    (void)!::write(p.report_fd, &error, sizeof error);
    (void)!::write(p.report_fd, step, std::strlen(step));
    _exit(125);
}

[[noreturn]] void run_child(const child_plan& p) {
    ::setpgid(0, 0);  // one process group, so that a timeout can end all of it
    if (p.as_root) {
        if (::unshare(CLONE_NEWNS) != 0) child_failed(p, "unshare(CLONE_NEWNS)");
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            child_failed(p, "unshare(CLONE_NEWUSER|CLONE_NEWNS)");
        if (!write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", p.uid_map) ||
            !write_text("/proc/self/gid_map", p.gid_map))
            child_failed(p, "writing the user namespace's id maps");
    }
    // From here on nothing may reach the host's mount table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        child_failed(p, "making / private");
    // A later run of a sequence finds the whiteouts of the first in place.
    for (const std::string& w : p.whiteouts)
        if (::mknod(w.c_str(), S_IFCHR | 0000, makedev(0, 0)) != 0 && errno != EEXIST)
            child_failed(p, "creating an overlay whiteout");
    if (::mount(p.pci_dir.c_str(), pci_devices_dir, nullptr, MS_BIND, nullptr) != 0)
        child_failed(p, "bind mount over /sys/bus/pci/devices");
    if (::mount("overlay", "/usr/bin", "overlay", 0, p.overlay_options.c_str()) != 0)
        child_failed(p, "overlay on /usr/bin");
    if (!p.run_dir.empty() && ::mount(p.run_dir.c_str(), "/run", nullptr, MS_BIND, nullptr) != 0)
        child_failed(p, "bind mount over /run");
    // A private /tmp, in which the scenario's own directory is still seen at
    // its usual path, so that every path the fixture hands over stays valid.
    if (::mount(p.root.c_str(), p.root_seen_from_tmp.c_str(), nullptr, MS_BIND, nullptr) != 0)
        child_failed(p, "bind mount of the scenario directory");
    if (::mount(p.private_tmp.c_str(), "/tmp", nullptr, MS_BIND | MS_REC, nullptr) != 0)
        child_failed(p, "bind mount over /tmp");
    if (::chdir(p.work_dir.c_str()) != 0) child_failed(p, "chdir to the working directory");
    if (::dup2(p.stdin_fd, STDIN_FILENO) < 0 || ::dup2(p.stdout_fd, STDOUT_FILENO) < 0 ||
        ::dup2(p.stderr_fd, STDERR_FILENO) < 0)
        child_failed(p, "redirecting the standard streams");
    if (p.stdin_closed) ::close(STDIN_FILENO);
    if (p.umask >= 0) ::umask(static_cast<mode_t>(p.umask));
    // The program starts as from a plain shell, whatever the test runner
    // set: default signal actions (a runner in the background ignores
    // SIGINT), nothing blocked, no inherited descriptor but the three.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
    child_failed(p, "execve");
}

int open_for_child(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    return fd;
}

/// ZORBEX_E2E_WRAPPER split at blanks, its first word found through PATH:
/// the command zorbex runs under (a memory checker, for example), the
/// program's path after its words; empty when the variable is not set.
std::vector<std::string> wrapper_command() {
    const char* setting = std::getenv("ZORBEX_E2E_WRAPPER");
    std::vector<std::string> words;
    std::istringstream in(setting ? setting : "");
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty() || words[0].find('/') != std::string::npos) return words;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / words[0];
        if (::access(candidate.c_str(), X_OK) == 0) {
            words[0] = candidate.string();
            break;
        }
        start = end + 1;
    }
    return words;
}

/// The read ends of the scenario's FIFOs during one run, and what came out.
class fifo_readers {
  public:
    /// Opens each FIFO that is still one, without waiting for a writer.
    fifo_readers(const fs::path& work, const std::set<std::string>& fifos) {
        for (const std::string& name : fifos) {
            std::error_code ec;
            if (!fs::is_fifo(fs::symlink_status(work / name, ec))) continue;
            int fd = ::open((work / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) throw std::runtime_error("cannot open the FIFO " + name);
            readers_.push_back({name, fd});
        }
    }
    ~fifo_readers() {
        for (const reader& r : readers_) ::close(r.fd);
    }
    fifo_readers(const fifo_readers&) = delete;
    fifo_readers& operator=(const fifo_readers&) = delete;

    /// Takes what has been written so far, so that a writer never waits for room.
    void drain(std::map<std::string, std::string>& output) {
        for (const reader& r : readers_) {
            std::string& text = output[r.name];
            char buffer[4096];
            for (ssize_t n; (n = ::read(r.fd, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<std::size_t>(n));
        }
    }

  private:
    struct reader {
        std::string name;
        int fd;
    };
    std::vector<reader> readers_;
};

/// A run under way: its process, which is also its process group.
struct started_run {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point deadline;
};

/// Starts the planned program, with standard streams from and to the files
/// in `io`, and waits until it has been executed (or its setup failed, which
/// is reported as a test failure).
started_run start_run(child_plan& plan, std::chrono::milliseconds timeout, const fs::path& io) {
    started_run run;
    plan.stdin_fd = open_for_child(io / "stdin", O_RDONLY);
    plan.stdout_fd = open_for_child(io / "out", O_WRONLY | O_CREAT | O_TRUNC);
    plan.stderr_fd = open_for_child(io / "err", O_WRONLY | O_CREAT | O_TRUNC);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    plan.report_fd = report[1];

    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid == 0) run_child(plan);
    for (int fd : {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd, report[1]}) ::close(fd);
    if (pid < 0) {
        ::close(report[0]);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    ::setpgid(pid, pid);
    run.pid = pid;
    run.deadline = std::chrono::steady_clock::now() + timeout;

    // The report pipe closes at the exec; anything in it is a setup failure.
    std::string setup_failure;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        setup_failure.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    if (setup_failure.size() >= sizeof(int)) {
        int error = 0;
        std::memcpy(&error, setup_failure.data(), sizeof error);
        ADD_FAILURE() << "fake server setup failed: " << setup_failure.substr(sizeof error) << ": "
                      << std::strerror(error);
    }
    return run;
}

/// Whether the run has ended, without reaping it.
bool has_ended(const started_run& run) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == run.pid;
}

/// Waits for the run to end (or its timeout); fills the result's status and
/// standard output and error, and what it wrote into the FIFOs.
void finish_run(const started_run& run, const fs::path& io, fifo_readers& fifos,
                run_result& result) {
    result.pid = run.pid;
    if (run.pid > 0) {
        // Wait for the end without reaping, so that the process group cannot
        // be gone (and its number reused) when it is killed below.
        while (!has_ended(run)) {
            if (std::chrono::steady_clock::now() >= run.deadline) {
                result.timed_out = true;
                break;
            }
            fifos.drain(result.fifo_output);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Ends the run on a timeout, and whatever it left running otherwise.
        ::kill(-run.pid, SIGKILL);
        int status = 0;
        while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    fifos.drain(result.fifo_output);
    result.out = read_file(io / "out");
    result.err = read_file(io / "err");
}

/// A fake server laid out on disk for one scenario, and the runs on it. Each
/// slot is one run that may go on at the same time as the others: its own
/// standard streams and its own /usr/bin layer (an overlay's upper folder
/// serves one mount at a time); the rest of the server is shared.
class server_on_disk {
  public:
    explicit server_on_disk(const scenario& s) : s_(s) {
        write_pci_tree(root_ / "pci", s.devices);
        write_state(state(), s);
        installed_tools_ = write_work_dir(work(), s);
        fs::create_directories(private_tmp() / root_name());
        fs::create_directories(run_dir());
        // The burn history of the server's own, where the runs' burns are
        // kept unless the scenario names another file.
        fs::create_directories(history_file().parent_path());
        fs::permissions(history_file().parent_path(), fs::perms(0755));
        if (s.history) write_file(history_file(), *s.history);
        if (!s.run_setup.empty()) {
            const std::string command =
                "cd '" + run_dir().string() + "' && { " + s.run_setup + "\n}";
            if (std::system(command.c_str()) != 0)
                ADD_FAILURE() << "the scenario's /run setup failed: " << s.run_setup;
        }

        base_.as_root = ::geteuid() == 0;
        base_.uid_map = "0 " + std::to_string(::geteuid()) + " 1";
        base_.gid_map = "0 " + std::to_string(::getegid()) + " 1";
        base_.pci_dir = (root_ / "pci").string();
        base_.root = root_.path().string();
        base_.root_seen_from_tmp = (private_tmp() / root_name()).string();
        base_.private_tmp = private_tmp().string();
        base_.work_dir = work().string();
        base_.stdin_closed = s.stdin_closed;
        base_.umask = s.umask ? static_cast<int>(*s.umask & 0777) : -1;
        // Every run has a /run of the server's own, so that runs of
        // different tests never take each other's lock; on a machine without
        // /run the lock file is named in the environment instead.
        std::error_code ec;
        const bool host_run = fs::is_directory(host_run_dir, ec);
        if (host_run) base_.run_dir = run_dir().string();
        base_.program = seen_by_the_run(s.program.empty() ? zorbex_binary() : s.program);
        // Under a wrapper zorbex is the wrapper's argument; the fixture's own
        // test programs run as they are.
        // A file under /tmp that a word of the wrapper names (a memory
        // checker's suppressions) is handed on as the program is; the
        // terminal driver runs zorbex under the wrapper itself, from its
        // setting.
        std::vector<std::string> wrapper = wrapper_command();
        for (std::string& word : wrapper) word = option_seen_by_the_run(word);
        if (s.program.empty()) wrapper_ = wrapper;
        under_checker_ = !wrapper.empty();
        wrapped_program_ = base_.program;
        if (!wrapper_.empty()) base_.program = wrapper_[0];
        // A wrapper slows the program down many times over.
        timeout_ = wrapper_.empty() ? s.timeout : 10 * s.timeout;

        // The machine's system bus and lock file stay out of reach: a
        // scenario names its own when it wants one. The unattended modes burn
        // one adapter after the other, so that the tools' calls come in one
        // order; a scenario of burns side by side sets its own bound.
        std::map<std::string, std::string> settings = {
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root_ / "no-system-bus").string()},
            {"ZORBEX_HISTORY", history_file().string()},
            {"ZORBEX_BURNS_AT_ONCE", "1"}};
        if (!host_run) {
            fs::create_directories(run_dir() / "zorbex");
            settings["ZORBEX_LOCK_FILE"] = (run_dir() / "zorbex" / "zorbex.lock").string();
        }
        if (under_checker_) {
            std::string words;
            for (const std::string& word : wrapper) words += (words.empty() ? "" : " ") + word;
            settings["ZORBEX_E2E_WRAPPER"] = words;
        }
        for (const auto& [name, value] : s.environment) settings[name] = seen_by_the_run(value);
        settings[state_variable] = state().string();
        const std::set<std::string> removed = {"ZORBEX_LOCK_FILE"};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string name(std::string_view(*e).substr(0, std::string_view(*e).find('=')));
            if (!settings.count(name) && !removed.count(name)) env_.push_back(*e);
        }
        for (const auto& [name, value] : settings) env_.push_back(name + "=" + value);
    }

    /// The scenario's working directory, where zorbex runs.
    fs::path work() const { return root_ / "work"; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    /// The plan of a run in `slot` with these arguments (after argv[0]).
    child_plan& plan(std::size_t slot, const std::vector<std::string>& args) {
        slot_files& files = slot_of(slot);
        child_plan& p = files.plan;
        p = base_;
        p.whiteouts = files.whiteouts;
        p.overlay_options = "lowerdir=/usr/bin,upperdir=" + files.upper.string() +
                            ",workdir=" + files.overlay_work.string() +
                            (p.as_root ? "" : ",userxattr");
        files.argv = {"zorbex"};
        if (!wrapper_.empty()) {
            files.argv = wrapper_;
            if (s_.ends_inside_a_library && fs::path(wrapper_[0]).filename() == "valgrind")
                files.argv.push_back("--leak-check=no");
            files.argv.push_back(wrapped_program_);
        }
        for (const std::string& a : args) files.argv.push_back(seen_by_the_run(a));
        for (std::string& a : files.argv) p.argv.push_back(a.data());
        p.argv.push_back(nullptr);
        for (std::string& e : env_) p.envp.push_back(e.data());
        p.envp.push_back(nullptr);
        return p;
    }

    fs::path io(std::size_t slot) { return slot_of(slot).io; }

    /// Forgets the calls recorded so far.
    void clear_calls() {
        std::error_code ec;
        fs::remove(state() / calls_file, ec);
    }

    /// Fills in what the server holds now: the tool calls recorded since
    /// clear_calls(), the log, /tmp and the working directory.
    void collect(run_result& result) {
        // A memory checker reports on standard error, in lines "==PID== ...",
        // also for a child of zorbex whose own status zorbex alone sees. On a
        // terminal, standard error is in the transcript, the output.
        if (under_checker_) {
            const std::regex report("(^|\n)==[0-9]+== ");
            for (const std::string* stream : {&result.err, &result.out})
                if (std::regex_search(*stream, report))
                    ADD_FAILURE() << "the wrapper reported:\n" << *stream;
        }
        // Its notes about itself ("--PID-- ...", such as a system call it does
        // not know, which it writes when zorbex first makes that call) are not
        // zorbex's output.
        if (under_checker_) {
            result.err = without_checker_notes(result.err);
            result.out = without_checker_notes(result.out);
        }
        result.work_dir = work().string();
        result.calls = parse_calls(read_file(state() / calls_file), work().string());
        result.tmp_files = read_tree(private_tmp(), {root_name()}).files;
        tree_listing work_listing = read_tree(work(), installed_tools_);
        result.work_files = std::move(work_listing.files);
        result.work_modes = std::move(work_listing.modes);
        result.work_links = std::move(work_listing.links);
        result.work_fifos = std::move(work_listing.fifos);
        tree_listing run_listing = read_tree(run_dir(), {});
        result.run_files = std::move(run_listing.files);
        result.run_modes = std::move(run_listing.modes);
        result.run_links = std::move(run_listing.links);
        if (auto log = result.work_files.find("mstflint.log"); log != result.work_files.end())
            result.log = log->second;
        std::error_code ec;
        if (fs::exists(history_file(), ec)) result.history = read_file(history_file());
    }

  private:
    static constexpr const char* host_run_dir = "/run";

    /// The private /tmp hides the host's /tmp: a file there that the run is
    /// to use (the program, an argument or a setting naming a program or a
    /// library of the build) is handed to it as a link inside the scenario's
    /// directory, which the run sees. Anything else stays as it is.
    /// As seen_by_the_run, for an option that may name the file after its
    /// "=" ("--suppressions=/tmp/...").
    std::string option_seen_by_the_run(const std::string& word) {
        const std::size_t equals = word.find('=');
        if (!word.starts_with("--") || equals == std::string::npos) return seen_by_the_run(word);
        return word.substr(0, equals + 1) + seen_by_the_run(word.substr(equals + 1));
    }

    std::string seen_by_the_run(const std::string& text) {
        if (!text.starts_with("/")) return text;
        std::error_code ec;
        const fs::path resolved = fs::canonical(text, ec);
        if (ec || !resolved.string().starts_with("/tmp/") || !fs::is_regular_file(resolved, ec))
            return text;
        const fs::path root = fs::canonical(root_.path(), ec);
        if (!ec && resolved.string().starts_with(root.string() + "/")) return text;
        auto [carried, added] = carried_.try_emplace(resolved.string());
        if (added) {
            const fs::path link = root_.path() / ("carried-" + std::to_string(carried_.size()) +
                                                  "-" + resolved.filename().string());
            std::error_code link_error;
            fs::create_hard_link(resolved, link, link_error);
            if (link_error) fs::copy_file(resolved, link);
            carried->second = link.string();
        }
        return carried->second;
    }

    struct slot_files {
        fs::path upper, overlay_work, io;
        std::vector<std::string> whiteouts;
        std::vector<std::string> argv;
        child_plan plan;
    };

    fs::path state() const { return root_ / "state"; }
    fs::path private_tmp() const { return root_ / "tmp"; }
    fs::path run_dir() const { return root_ / "run"; }
    fs::path history_file() const { return root_ / "var-lib-zorbex" / "history.jsonl"; }
    std::string root_name() const { return root_.path().filename().string(); }

    slot_files& slot_of(std::size_t slot) {
        while (slots_.size() <= slot) {
            const std::string suffix = slots_.empty() ? "" : "-" + std::to_string(slots_.size());
            slot_files& files = slots_.emplace_back();
            files.upper = root_.path() / ("usr-bin" + suffix);
            files.overlay_work = root_.path() / ("usr-bin-work" + suffix);
            files.io = root_.path() / ("io" + suffix);
            fs::create_directories(files.upper);
            fs::create_directories(files.overlay_work);
            fs::create_directories(files.io);
            write_file(files.io / "stdin", s_.stdin_text);
            // /usr/bin: each tool is either the fake or hidden by a whiteout,
            // never whatever this machine happens to have installed.
            const std::pair<const char*, bool> system_tools[] = {
                {"mokutil", s_.mokutil.has_value()},
                {"mst", s_.mst.has_value()},
                {"flint", s_.flint}};
            for (const auto& [name, present] : system_tools) {
                if (present)
                    install_fake_tool(s_, files.upper / name);
                else
                    files.whiteouts.push_back((files.upper / name).string());
            }
        }
        return slots_[slot];
    }

    const scenario& s_;
    scenario_root root_;
    std::set<std::string> installed_tools_;
    child_plan base_;
    std::vector<std::string> wrapper_;
    bool under_checker_ = false;  ///< zorbex runs under the wrapper, here or in a driver
    std::string wrapped_program_;
    std::chrono::milliseconds timeout_{};
    std::vector<std::string> env_;
    std::deque<slot_files> slots_;
    /// Host files under /tmp and their links in the scenario's directory.
    std::map<std::string, std::string> carried_;
};

}  // namespace

std::string zorbex_binary() {
    const char* override_path = std::getenv("ZORBEX_E2E_BINARY");
    return override_path && *override_path ? override_path : ZORBEX_BINARY;
}

std::vector<run_result> run_zorbex_sequence(
    const scenario& s, const std::vector<std::vector<std::string>>& args_list) {
    std::vector<run_result> results;
    server_on_disk server(s);
    for (const std::vector<std::string>& args : args_list) {
        run_result& result = results.emplace_back();
        // Each result holds the calls of its own run.
        server.clear_calls();
        child_plan& plan = server.plan(0, args);
        fifo_readers fifos(server.work(), s.work_fifos);
        finish_run(start_run(plan, server.timeout(), server.io(0)), server.io(0), fifos, result);
        server.collect(result);
    }
    return results;
}

run_result run_zorbex(const scenario& s) {
    return run_zorbex_sequence(s, {s.args}).front();
}

std::vector<run_result> run_zorbex_together(const scenario& s,
                                            const std::vector<std::vector<std::string>>& args_list,
                                            const std::optional<file_shows>& start_next_when) {
    server_on_disk server(s);
    fifo_readers fifos(server.work(), s.work_fifos);
    std::vector<started_run> runs;
    for (std::size_t i = 0; i < args_list.size(); ++i) {
        if (i > 0 && start_next_when) {
            const fs::path watched = server.work() / start_next_when->file;
            while (read_file(watched).find(start_next_when->text) == std::string::npos) {
                if (has_ended(runs.back()) ||
                    std::chrono::steady_clock::now() >= runs.back().deadline) {
                    ADD_FAILURE() << start_next_when->file << " never showed \""
                                  << start_next_when->text << "\" while run " << i
                                  << " went on; run " << i + 1 << " starts anyway";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        runs.push_back(start_run(server.plan(i, args_list[i]), server.timeout(), server.io(i)));
    }
    std::vector<run_result> results(args_list.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
        finish_run(runs[i], server.io(i), fifos, results[i]);
    for (run_result& result : results) server.collect(result);
    return results;
}

}  // namespace zorbex_e2e
