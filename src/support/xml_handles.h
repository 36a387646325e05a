#pragma once

// Owners for the XML library's handles, each freed by the library's own
// function. Only the sources that read or write XML include this, so that the
// library's headers stay out of everything else.

#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <memory>

namespace zorbex {

struct xml_reader_deleter {
    void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};
using unique_xml_reader = std::unique_ptr<xmlTextReader, xml_reader_deleter>;

struct xml_writer_deleter {
    void operator()(xmlTextWriterPtr w) const { xmlFreeTextWriter(w); }
};
using unique_xml_writer = std::unique_ptr<xmlTextWriter, xml_writer_deleter>;

struct xml_doc_deleter {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using unique_xml_doc = std::unique_ptr<xmlDoc, xml_doc_deleter>;

/// A string the XML library handed over (not one of its Const strings).
struct xml_string_deleter {
    void operator()(xmlChar* s) const { xmlFree(s); }
};
using unique_xml_string = std::unique_ptr<xmlChar, xml_string_deleter>;

}  // namespace zorbex
