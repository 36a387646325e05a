#pragma once

// An owner for a C stream, closed with fclose.

#include <cstdio>
#include <memory>

namespace zorbex {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

}  // namespace zorbex
