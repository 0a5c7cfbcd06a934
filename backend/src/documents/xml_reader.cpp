/*
 * Wraps libxml2's pull reader and turns its failures into Result values. create puts a State on
 * the heap and gives libxml2 its address as the context of two callbacks: one fetches bytes from
 * the source, the other records the first fatal error. Each call of next moves on by one node and
 * maps libxml2's node type to Node; the name, value and attribute methods then look at that node.
 * The callbacks run inside libxml2 and can only leave their errors in State, where next picks them
 * up.
 */
#include "documents/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <mutex>

namespace kesmor::documents {
namespace {

// No XML_PARSE_NOENT (entities stay references), no XML_PARSE_DTDLOAD (no
// external subset, so no external entity either), no XML_PARSE_XINCLUDE, no
// XML_PARSE_HUGE (the parser's own limits on text and depth hold).
constexpr int PARSE_OPTIONS = XML_PARSE_NONET | XML_PARSE_COMPACT;

std::string_view view(xmlChar const* text)
{
    // libxml2 answers null for a node without a name or value, and a string_view must not be built
    // from a null pointer.
    return text ? std::string_view(reinterpret_cast<char const*>(text)) : std::string_view();
}

// The message without the line break libxml2 ends it with.
std::string message_of(xmlError const* error)
{
    std::string_view text = error && error->message ? std::string_view(error->message) : "malformed XML";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return std::string(text);
}

}

struct XmlReader::State {
    Source source;
    xmlTextReaderPtr reader = nullptr;
    std::optional<std::string> source_error;
    std::optional<std::string> fatal_error;
    // Set by the first failure that next reports; later calls then answer the same error without
    // calling libxml2 again.
    bool failed = false;

    ~State()
    {
        if (reader)
            xmlFreeTextReader(reader);
    }

    // Called by libxml2 when it needs input; answers the number of bytes, 0 at the end or -1 on
    // failure. No exception may leave it, as its callers are C functions.
    static int read(void* context, char* buffer, int size) noexcept
    {
        auto* state = static_cast<State*>(context);
        try {
            auto got = state->source(buffer, static_cast<std::size_t>(size));
            if (!got) {
                state->source_error = got.error().message;
                return -1;
            }
            return static_cast<int>(got.value());
        } catch (...) {
            state->source_error = "reading the input failed";
            return -1;
        }
    }

    // Keeps the first fatal error; namespace and other recoverable errors do
    // not stop the parse and are not reported.
    static void on_error(void* context, xmlErrorPtr error) noexcept
    {
        auto* state = static_cast<State*>(context);
        if (error && error->level == XML_ERR_FATAL && !state->fatal_error) {
            try {
                state->fatal_error = message_of(error);
            } catch (...) {
            }
        }
    }
};

XmlReader::XmlReader(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

// Defined here, where State is complete, as unique_ptr needs that to destroy it. A move passes on
// the pointer alone, so the address libxml2 holds stays valid.
XmlReader::XmlReader(XmlReader&&) noexcept = default;
XmlReader& XmlReader::operator=(XmlReader&&) noexcept = default;
XmlReader::~XmlReader() = default;

Result<XmlReader> XmlReader::create(Source source)
{
    // Sets up the library's globals once, before any thread parses.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    auto state = std::make_unique<State>();
    state->source = std::move(source);
    state->reader = xmlReaderForIO(&State::read, nullptr, state.get(), nullptr, "UTF-8", PARSE_OPTIONS);
    if (!state->reader) {
        if (state->source_error)
            return Error { *state->source_error };
        return Error { "the XML reader could not be made" };
    }
    xmlTextReaderSetStructuredErrorHandler(state->reader, &State::on_error, state.get());
    return XmlReader(std::move(state));
}

bool XmlReader::source_failed() const
{
    return m_state->source_error.has_value();
}

Result<XmlReader::Node> XmlReader::next()
{
    auto& state = *m_state;
    auto failure = [&]() -> Error {
        state.failed = true;
        // The source's error goes first: a broken read can also make the parser complain of input
        // cut short, which is only the consequence.
        if (state.source_error)
            return Error { *state.source_error };
        if (state.fatal_error)
            return Error { *state.fatal_error };
        return Error { "malformed XML" };
    };
    if (state.failed)
        return failure();
    int status = xmlTextReaderRead(state.reader);
    // source_error is tested even when a node was read, since libxml2 reads ahead and may still
    // have nodes from earlier blocks.
    if (status < 0 || state.source_error)
        return failure();
    // An end that follows a fatal error is a failure, so that a broken document is not taken for a
    // complete one.
    if (status == 0)
        return state.fatal_error ? Result<Node>(failure()) : Result<Node>(Node::End);
    switch (xmlTextReaderNodeType(state.reader)) {
    case XML_READER_TYPE_ELEMENT:
        // Only <a/> counts as empty; <a></a> comes as a StartElement and an EndElement.
        return xmlTextReaderIsEmptyElement(state.reader) == 1 ? Node::EmptyElement : Node::StartElement;
    case XML_READER_TYPE_END_ELEMENT:
        return Node::EndElement;
    case XML_READER_TYPE_TEXT:
        return Node::Text;
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        return Node::Whitespace;
    case XML_READER_TYPE_CDATA:
        return Node::CData;
    default:
        return Node::Other;
    }
}

std::string_view XmlReader::name() const
{
    return view(xmlTextReaderConstName(m_state->reader));
}

std::string_view XmlReader::local_name() const
{
    return view(xmlTextReaderConstLocalName(m_state->reader));
}

// The view points into libxml2's memory and lasts only until the reader moves on.
std::string_view XmlReader::value() const
{
    return view(xmlTextReaderConstValue(m_state->reader));
}

void XmlReader::for_each_attribute(std::function<void(std::string_view, std::string_view)> const& visit)
{
    auto* reader = m_state->reader;
    if (xmlTextReaderMoveToFirstAttribute(reader) != 1)
        return;
    do
        if (xmlTextReaderIsNamespaceDecl(reader) != 1)
            visit(view(xmlTextReaderConstLocalName(reader)), view(xmlTextReaderConstValue(reader)));
    while (xmlTextReaderMoveToNextAttribute(reader) == 1);
    // The loop leaves the reader on an attribute, where local_name would answer for that
    // attribute; this puts it back on the element.
    xmlTextReaderMoveToElement(reader);
}

}
