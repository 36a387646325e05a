#pragma once

// What the fuzz targets share: a scratch folder of the process's own, the
// input written to a file there, a check that turns a broken invariant into
// a finding, and an XML library that keeps its complaints to itself.

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <sanitizer/common_interface_defs.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorbex_fuzz {

/// Ends the run as a finding when `ok` is false. The message goes where the
/// sanitizer reports go, which stays open when the fuzzer closes stderr.
inline void check(bool ok, const char* what) {
    if (ok) return;
    __sanitizer_report_error_summary(what);
    std::abort();
}

/// A folder under $TMPDIR (else /tmp) that only this process uses, made at
/// the first call and removed when the process exits normally.
inline const std::filesystem::path& scratch_dir() {
    // Never destroyed, so that the removal at exit still finds the name.
    static const std::filesystem::path* const dir = [] {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "zorbex-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr, "cannot make the scratch folder");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_dir(), ignored);
        });
        return new std::filesystem::path(pattern);
    }();
    return *dir;
}

/// Writes the input to the file `name` in the scratch folder, replacing what
/// an earlier input left there; returns the file's path.
inline std::string input_file(const uint8_t* data, size_t size, const char* name) {
    const std::string path = (scratch_dir() / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot write the input file");
    check(size == 0 || std::fwrite(data, 1, size, f) == size, "short write of the input file");
    check(std::fclose(f) == 0, "cannot close the input file");
    return path;
}

inline void ignore_xml_error(void*, const char*, ...) {}

/// No parser complaint reaches the terminal; called before every input, as
/// the program's own cleanup of the library may reset its settings.
inline void quiet_xml_library() {
    xmlSetGenericErrorFunc(nullptr, ignore_xml_error);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

/// The parts of `text` between the separators (all of them, empty ones too).
inline std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zorbex_fuzz
