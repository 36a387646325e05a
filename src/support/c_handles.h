#pragma once

// Owners for the handles of the C libraries the program uses, each freed by
// the library's own function.

#include <libxml/xmlreader.h>
#include <libxml/xmlwriter.h>

#include <cstdio>
#include <memory>

extern "C" {
#include <pci/pci.h>
}

namespace zorbex {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using unique_file = std::unique_ptr<std::FILE, file_closer>;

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

struct pci_access_deleter {
    void operator()(pci_access* a) const { pci_cleanup(a); }
};
using unique_pci_access = std::unique_ptr<pci_access, pci_access_deleter>;

struct pci_dev_deleter {
    void operator()(pci_dev* d) const { pci_free_dev(d); }
};
using unique_pci_dev = std::unique_ptr<pci_dev, pci_dev_deleter>;

}  // namespace zorbex
