#pragma once

#include "platform/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesmor::documents {

// A pull parser over libxml2's reader for XML that comes from outside: it
// loads nothing (no network, no external DTD or entity, no XInclude) and
// never expands an entity declared in the document; such a reference is an
// Other node and its text is never seen. Character references and the five
// predefined entities are resolved. The input is read as UTF-8 whatever its
// declaration says, pulled from the source in blocks, so memory stays that of
// the node at hand. One thread at a time.
class XmlReader {
public:
    // Fills at most size bytes of buffer and answers how many; 0 at the end.
    // A failure stops the parse, and next answers its text.
    using Source = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

    enum class Node {
        StartElement,
        EndElement,
        EmptyElement,  // <a/>: no EndElement follows
        Text,
        Whitespace,    // text of blanks only
        CData,
        Other,         // comments, processing instructions, entity references, the DOCTYPE
        End,
    };

    static Result<XmlReader> create(Source source);

    XmlReader(XmlReader&&) noexcept;
    XmlReader& operator=(XmlReader&&) noexcept;
    ~XmlReader();

    // The next node. A failure is the source's text when the source failed
    // (source_failed() then holds), otherwise the parser's message of the
    // first fatal error; a failed reader stays failed.
    Result<Node> next();

    bool source_failed() const;

    // Of the current element: its name with any prefix ("w:p"), its name
    // without it ("p").
    std::string_view name() const;
    std::string_view local_name() const;

    // The text of a Text, Whitespace or CData node.
    std::string_view value() const;

    // Calls visit(local name, value) for each attribute of the current
    // element, in document order; namespace declarations are left out.
    void for_each_attribute(std::function<void(std::string_view, std::string_view)> const& visit);

private:
    struct State;
    explicit XmlReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}
