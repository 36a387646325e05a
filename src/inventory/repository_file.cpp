#include "inventory/repository_file.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <sys/stat.h>

#include <cstdarg>
#include <string_view>
#include <utility>

#include "support/text_format.h"
#include "support/unique_fd.h"
#include "support/xml_handles.h"

namespace zorbex {

namespace {

/// An XML library message channel that keeps the text in a std::string.
void keep_complaint(void* complaints, const char* format, ...) {
    va_list args;
    va_start(args, format);
    static_cast<std::string*>(complaints)->append(vstrprintf(format, args));
    va_end(args);
}

/// While one lives, what the XML library writes on this thread's message
/// channel is added to `kept` instead.
class library_messages_kept {
  public:
    explicit library_messages_kept(std::string& kept)
        : previous_(xmlGenericError), previous_context_(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(&kept, keep_complaint);
    }
    ~library_messages_kept() { xmlSetGenericErrorFunc(previous_context_, previous_); }
    library_messages_kept(const library_messages_kept&) = delete;
    library_messages_kept& operator=(const library_messages_kept&) = delete;

  private:
    xmlGenericErrorFunc previous_;
    void* previous_context_;
};

/// The word the library puts before "warning" or "error" for messages from
/// this part of it.
const char* domain_word(int domain) {
    switch (domain) {
        case XML_FROM_PARSER:
            return "parser ";
        case XML_FROM_NAMESPACE:
            return "namespace ";
        case XML_FROM_DTD:
        case XML_FROM_VALID:
            return "validity ";
        case XML_FROM_MEMORY:
            return "memory ";
        case XML_FROM_IO:
            return "I/O ";
        default:
            return "";
    }
}

/// Writes a message of the reader on the library's message channel the way
/// the library writes it when nobody takes its messages: where, what kind,
/// the text, and the line of the document it points into with a caret.
void pass_on_like_the_library(const xmlError& error) {
    // Only these parts of the library raise their messages with a parser context.
    const bool from_parser = error.domain == XML_FROM_PARSER || error.domain == XML_FROM_HTML ||
                             error.domain == XML_FROM_DTD || error.domain == XML_FROM_NAMESPACE ||
                             error.domain == XML_FROM_IO;
    const auto* ctxt = from_parser ? static_cast<const xmlParserCtxt*>(error.ctxt) : nullptr;
    xmlParserInputPtr input = nullptr, entity = nullptr;
    if (ctxt != nullptr) {
        input = ctxt->input;
        if (input != nullptr && input->filename == nullptr && ctxt->inputNr > 1) {
            entity = input;
            input = ctxt->inputTab[ctxt->inputNr - 2];
        }
    }
    std::string text;
    if (input != nullptr && input->filename != nullptr)
        text += strprintf("%s:%d: ", input->filename, input->line);
    else if (input != nullptr && error.line != 0 && error.domain == XML_FROM_PARSER)
        text += strprintf("Entity: line %d: ", input->line);
    else if (ctxt == nullptr && error.file != nullptr)
        text += strprintf("%s:%d: ", error.file, error.line);
    else if (ctxt == nullptr && error.line != 0 && error.domain == XML_FROM_PARSER)
        text += strprintf("Entity: line %d: ", error.line);
    const auto* node = static_cast<const xmlNode*>(error.node);
    if (node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr)
        text += strprintf("element %s: ", reinterpret_cast<const char*>(node->name));
    text += domain_word(error.domain);
    text += error.level == XML_ERR_WARNING ? "warning : " : "error : ";
    if (error.message == nullptr) {
        text += "out of memory error\n";
    } else {
        const std::string_view message = error.message;
        text += message;
        if (!message.empty() && message.back() != '\n') text += '\n';
    }
    xmlGenericError(xmlGenericErrorContext, "%s", text.c_str());
    if (ctxt == nullptr) return;
    xmlParserPrintFileContext(input);
    if (entity != nullptr) {
        if (entity->filename != nullptr)
            xmlGenericError(xmlGenericErrorContext, "%s:%d: \n", entity->filename, entity->line);
        else if (error.line != 0 && error.domain == XML_FROM_PARSER)
            xmlGenericError(xmlGenericErrorContext, "Entity: line %d: \n", entity->line);
        xmlParserPrintFileContext(entity);
    }
}

/// The library's text without the line end it puts after it.
std::string without_line_end(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

/// What the reader reported on its way through one document.
struct reader_messages {
    std::optional<repository_damage> first_error;
};

/// The reader's structured message channel: notes the first error (a
/// warning is none) and passes every message on as the library would show it.
void on_reader_message(void* messages, xmlErrorPtr error) {
    if (error == nullptr) return;
    auto& kept = *static_cast<reader_messages*>(messages);
    if (error->level >= XML_ERR_ERROR && !kept.first_error)
        kept.first_error = repository_damage{error->line, without_line_end(error->message)};
    pass_on_like_the_library(*error);
}

}  // namespace

struct repository_file_reader::state {
    // In this order, so that the message channel is given back before the
    // reader is freed and the file closed, also when the reading is left early.
    unique_fd opened;
    unique_xml_reader reader;
    std::string library_said;
    std::optional<library_messages_kept> kept;
    reader_messages messages;
    int status = 0;  ///< the reader's last answer
};

repository_file_reader::repository_file_reader(std::unique_ptr<state> state)
    : state_(std::move(state)) {}
repository_file_reader::repository_file_reader(repository_file_reader&&) noexcept = default;
repository_file_reader& repository_file_reader::operator=(repository_file_reader&&) noexcept =
    default;
repository_file_reader::~repository_file_reader() = default;

std::optional<repository_file_reader> repository_file_reader::open(const char* path) {
    // A folder opens like a file and then reads as a broken document; it
    // cannot be read, as a missing file cannot, rather than holding nothing.
    struct stat file {};
    if (::stat(path, &file) == 0 && S_ISDIR(file.st_mode)) return std::nullopt;
    xmlResetLastError();
    auto s = std::make_unique<state>();
    // Opened here, close-on-exec, so that the tools the run starts meanwhile
    // do not get it; the reader does not close it.
    s->opened = unique_fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!s->opened.valid()) return std::nullopt;
    s->reader.reset(xmlReaderForFd(s->opened.get(), path, nullptr, 0));
    if (!s->reader) return std::nullopt;
    // The reader's messages are held back until it is known whether the
    // document is damaged: then its first error alone is told, by the caller.
    s->kept.emplace(s->library_said);
    xmlTextReaderSetStructuredErrorHandler(s->reader.get(), on_reader_message, &s->messages);
    return repository_file_reader(std::move(s));
}

bool repository_file_reader::next_node() {
    state_->status = xmlTextReaderRead(state_->reader.get());
    return state_->status == 1;
}

int repository_file_reader::attribute_count() {
    return xmlTextReaderAttributeCount(state_->reader.get());
}

long repository_file_reader::element_line() {
    xmlNodePtr node = xmlTextReaderCurrentNode(state_->reader.get());
    return node != nullptr ? xmlGetLineNo(node) : 0;
}

bool repository_file_reader::next_attribute() {
    return xmlTextReaderMoveToNextAttribute(state_->reader.get()) == 1;
}

const char* repository_file_reader::attribute_name() {
    return reinterpret_cast<const char*>(xmlTextReaderConstName(state_->reader.get()));
}

const char* repository_file_reader::attribute_value() {
    return reinterpret_cast<const char*>(xmlTextReaderConstValue(state_->reader.get()));
}

std::optional<repository_damage> repository_file_reader::finish() {
    std::optional<repository_damage> damage;
    if (state_->status != 0) {
        const xmlError* last = xmlGetLastError();
        if (state_->messages.first_error)
            damage = std::move(state_->messages.first_error);
        else if (last != nullptr && last->code != XML_ERR_OK)  // raised apart from the reader
            damage = repository_damage{last->line, without_line_end(last->message)};
        else
            damage = repository_damage{xmlTextReaderGetParserLineNumber(state_->reader.get()), ""};
    }
    state_->reader.reset();
    state_->kept.reset();
    if (!damage && !state_->library_said.empty())
        xmlGenericError(xmlGenericErrorContext, "%s", state_->library_said.c_str());
    return damage;
}

void keep_library_messages_on_this_thread(std::string& kept) {
    xmlSetGenericErrorFunc(&kept, keep_complaint);
}

}  // namespace zorbex
