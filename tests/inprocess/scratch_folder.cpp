/*
 * Sets up the folder, the environment and the current directory that the tested program depends
 * on, and undoes them when the object goes. The variables and the current directory belong to the
 * whole process, so two of these objects must not overlap. The reading helpers return what the
 * files hold at the moment of the call.
 */
#include "scratch_folder.h"

#include <stdlib.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/unique_file.h"

namespace zorbex::inprocess {

namespace fs = std::filesystem;

namespace {

// Repeats the header's image constants by hand; a change to one has to be made in both.
const char* const repository_text =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<firmware>\n"
    "    <image name=\"Dual-port 100GbE adapter\" venid=\"15B3\" devid=\"1017\" "
    "subvenid=\"15B3\" PSID=\"MT_0000000008\" subdevid=\"0006\" rom=\"16.35.2000\" "
    "fwFile=\"fw-16.35.2000.bin\"/>\n"
    "</firmware>\n";

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

scratch_folder::scratch_folder() : previous_(fs::current_path()) {
    std::string pattern = (fs::temp_directory_path() / "zorbex-inprocess-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    fs::create_directory(path_ / "nic_fw");
    write_file(path_ / "nic_fw" / "NICFWData.xml", repository_text);
    write_file(path_ / "nic_fw" / image_file, "an image\n");
    fs::current_path(path_);
    ::setenv("ZORBEX_HISTORY", (path_ / "history.jsonl").c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (path_ / "no-bus").string()).c_str(), 1);
}

scratch_folder::~scratch_folder() {
    // Errors are dropped because a destructor must not throw. The folder is left before it is
    // deleted.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(path_, ignored);
    ::unsetenv("ZORBEX_HISTORY");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

event_log scratch_folder::open_log(error_record* errors) const {
    return event_log(unique_file(std::fopen((path_ / "events.log").c_str(), "a")), errors);
}

std::string scratch_folder::events(const std::string& log_file) const {
    // Matches a blank and the bracketed text after it, so "TAG [time] text" becomes "TAG text".
    static const std::regex time_stamp(" \\[[^\\]]*\\]");
    return std::regex_replace(file_text(path_ / log_file), time_stamp, "");
}

std::string scratch_folder::history() const {
    return file_text(path_ / "history.jsonl");
}

}  // namespace zorbex::inprocess
