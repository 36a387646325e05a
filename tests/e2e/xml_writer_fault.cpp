// Preloaded into zorbex by the end-to-end tests to make one call of the XML
// text writer fail, as a writer that runs out of memory would. The call is
// named by ZORBEX_TEST_XML_WRITER_FAULT as "function:n", the n-th call of
// that function counted from 1; it does nothing and returns what the library
// returns for a failure (-1, or no writer). Every other call goes through.

#include <dlfcn.h>
#include <libxml/xmlwriter.h>

#include <cstdlib>
#include <string_view>

namespace {

/// Whether this call of `function` is the one to fail.
bool fails_now(std::string_view function) {
    static const char* const fault = std::getenv("ZORBEX_TEST_XML_WRITER_FAULT");
    if (fault == nullptr) return false;
    const std::string_view named(fault);
    const std::size_t colon = named.find(':');
    if (colon == std::string_view::npos || named.substr(0, colon) != function) return false;
    static int calls = 0;  // only the named function is counted
    return ++calls == std::atoi(fault + colon + 1);
}

template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

xmlTextWriterPtr xmlNewTextWriterDoc(xmlDocPtr* doc, int compression) {
    if (fails_now("xmlNewTextWriterDoc")) return nullptr;
    static auto* real = next<decltype(xmlNewTextWriterDoc)>("xmlNewTextWriterDoc");
    return real(doc, compression);
}

int xmlTextWriterStartElement(xmlTextWriterPtr writer, const xmlChar* name) {
    if (fails_now("xmlTextWriterStartElement")) return -1;
    static auto* real = next<decltype(xmlTextWriterStartElement)>("xmlTextWriterStartElement");
    return real(writer, name);
}

int xmlTextWriterWriteAttribute(xmlTextWriterPtr writer, const xmlChar* name,
                                const xmlChar* content) {
    if (fails_now("xmlTextWriterWriteAttribute")) return -1;
    static auto* real = next<decltype(xmlTextWriterWriteAttribute)>("xmlTextWriterWriteAttribute");
    return real(writer, name, content);
}

int xmlTextWriterEndElement(xmlTextWriterPtr writer) {
    if (fails_now("xmlTextWriterEndElement")) return -1;
    static auto* real = next<decltype(xmlTextWriterEndElement)>("xmlTextWriterEndElement");
    return real(writer);
}

int xmlTextWriterEndDocument(xmlTextWriterPtr writer) {
    if (fails_now("xmlTextWriterEndDocument")) return -1;
    static auto* real = next<decltype(xmlTextWriterEndDocument)>("xmlTextWriterEndDocument");
    return real(writer);
}

}  // extern "C"
