#pragma once

#include <libxml/parser.h>

namespace zorbex {

/// The XML library, set up once for the process before anything uses it and
/// cleaned up once when nothing uses it any more. The top level holds one for
/// the whole run.
class xml_library {
  public:
    xml_library() {
        LIBXML_TEST_VERSION
        xmlInitParser();
    }
    ~xml_library() { xmlCleanupParser(); }
    xml_library(const xml_library&) = delete;
    xml_library& operator=(const xml_library&) = delete;
};

}  // namespace zorbex
