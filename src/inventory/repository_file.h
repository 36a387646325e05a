#pragma once

// Reading the repository description file through the XML library's reader,
// with what the library says about the file held back until it is known
// whether the file is damaged. The library's own types stay in the source.

#include <memory>
#include <optional>
#include <string>

namespace zorbex {

/// Where the XML library found a repository file broken: its first error.
struct repository_damage {
    int line = 0;
    std::string message;  ///< the library's text, without its line end
};

/// One pass of the reader through a repository file: node by node, and
/// through the attributes of each node. While it lives, what the library
/// writes on this thread's message channel is kept, not shown.
class repository_file_reader {
  public:
    /// Opens the file at `path`, close-on-exec. Nothing when it cannot be
    /// opened or is a folder.
    static std::optional<repository_file_reader> open(const char* path);

    repository_file_reader(repository_file_reader&&) noexcept;
    repository_file_reader& operator=(repository_file_reader&&) noexcept;
    ~repository_file_reader();

    /// Moves to the next node; false at the end of the document or where the
    /// reader stopped on a damaged one.
    bool next_node();
    /// The number of attributes of the current node.
    int attribute_count();
    /// The current element's own line, where the tree keeps it; 0 otherwise.
    long element_line();
    /// Moves to the current node's next attribute; false when there is none.
    bool next_attribute();
    /// The current attribute's name and value (either may be null).
    const char* attribute_name();
    const char* attribute_value();

    /// Ends the reading: the library's first error when the reader stopped at
    /// one, nothing when it read the document to its end. The reader is freed
    /// and the messages kept are given back to the library's message channel,
    /// or, when the document is damaged, dropped: the caller tells the damage.
    std::optional<repository_damage> finish();

  private:
    struct state;
    explicit repository_file_reader(std::unique_ptr<state> state);
    std::unique_ptr<state> state_;
};

/// From now on, what the XML library writes on this thread's message channel
/// is added to `kept` instead.
void keep_library_messages_on_this_thread(std::string& kept);

}  // namespace zorbex
