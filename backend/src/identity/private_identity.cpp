/*
 * Converts the identity record to and from JSON. For reading, deserialize_private_identity feeds
 * the text to the parser through CountingIterator, which counts the bytes taken, and the parser
 * sends its events to RecordReader. That class files each value under a field index, checks the
 * record when the outermost container closes, and uses the shared byte count to place its errors.
 * take_record may be called only after a parse without error. Writing is one function that builds
 * an ordered object.
 */
#include "identity/private_identity.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <iterator>

namespace kesmor::identity {
namespace {

// The position of a name is its field index everywhere: in m_seen and m_values, in the array form
// of the record, in the two constants below and in the plain numbers of take_record. A change of
// order must reach all of them.
constexpr std::size_t FIELD_COUNT = 6;
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES { "id", "username", "public_key", "signing_key",
    "machine_name", "created_at" };
constexpr std::size_t USERNAME = 1;
constexpr std::size_t SIGNING_KEY = 3;
// One past the last index, so it must be ruled out before a field number is used on m_seen or
// m_values.
constexpr std::size_t IGNORED = FIELD_COUNT;

bool is_optional(std::size_t field)
{
    return field == USERNAME || field == SIGNING_KEY;
}

// The field a key fills; IGNORED for keys the record does not know.
std::size_t identity_field_from_name(std::string_view key)
{
    // Both names lead to one index, so a record that has both fails with "duplicate field
    // `signing_key`".
    if (key == "private_key")
        return SIGNING_KEY;
    for (std::size_t i = 0; i < FIELD_COUNT; ++i)
        if (FIELD_NAMES[i] == key)
            return i;
    return IGNORED;
}

// What a value of the wrong type is expected to be.
std::string_view identity_expecting()
{
    return "struct PrivateIdentity";
}

// A byte iterator that reports how far the parser has read, so that errors
// found by the handler can say where they are.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char const&;

    CountingIterator() = default;
    CountingIterator(char const* at, std::size_t* consumed)
        : m_at(at)
        , m_consumed(consumed)
    {
    }

    reference operator*() const { return *m_at; }
    CountingIterator& operator++()
    {
        ++m_at;
        // The end iterator carries no counter. Copies share the counter through the pointer, so
        // counting goes on when the parser works on a copy of the first iterator.
        if (m_consumed)
            ++*m_consumed;
        return *this;
    }
    CountingIterator operator++(int)
    {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(CountingIterator const& other) const { return m_at == other.m_at; }

private:
    char const* m_at = nullptr;
    std::size_t* m_consumed = nullptr;
};

using Json = nlohmann::json;

// Builds the record from the parser's events, checking each field's type,
// duplicates and presence. Keys of other names are skipped with their
// values, however deeply nested.
class RecordReader final : public nlohmann::json_sax<Json> {
public:
    RecordReader(std::string_view text, std::size_t const& consumed)
        : m_text(text)
        , m_consumed(consumed)
    {
    }

    std::optional<std::string> const& error() const { return m_error; }

    // Needs a successful parse: close() has then made sure that the four required slots,
    // dereferenced here, hold text. The values are moved out, so it works once.
    PrivateIdentity take_record()
    {
        PrivateIdentity record;
        record.id = std::move(*m_values[0]);
        record.username = std::move(m_values[1]);
        record.public_key = std::move(*m_values[2]);
        record.signing_key = std::move(m_values[3]);
        record.machine_name = std::move(*m_values[4]);
        record.created_at = std::move(*m_values[5]);
        return record;
    }

    // Each scalar event goes to value() with a phrase for the error message, and only a string
    // brings a text along. The exact word "null" matters, because value() compares it to let an
    // optional field be null.
    bool null() override { return value("null", std::nullopt); }
    bool boolean(bool v) override { return value(fmt::format("boolean `{}`", v), std::nullopt); }
    bool number_integer(number_integer_t v) override { return value(fmt::format("integer `{}`", v), std::nullopt); }
    bool number_unsigned(number_unsigned_t v) override { return value(fmt::format("integer `{}`", v), std::nullopt); }
    bool number_float(number_float_t v, string_t const&) override
    {
        return value(fmt::format("floating point `{}`", v), std::nullopt);
    }
    bool string(string_t& v) override
    {
        // The quoted and escaped form for messages is built first, because the next line moves the
        // text away.
        auto kind = fmt::format("string {}", Json(v).dump());
        return value(kind, std::move(v));
    }
    bool binary(binary_t&) override { return value("bytes", std::nullopt); }

    bool start_object(std::size_t) override { return open(Container::Object, "map"); }
    bool start_array(std::size_t) override { return open(Container::Array, "sequence"); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override
    {
        // Depth 1 is the record itself. Keys further down belong to the value of an unknown key
        // and must not change m_pending.
        if (m_depth != 1)
            return true;
        m_pending = identity_field_from_name(name);
        // m_seen is set once a value has been accepted. Unknown keys are not tracked, so they may
        // repeat.
        if (m_pending != IGNORED && m_seen[m_pending])
            return fail(fmt::format("duplicate field `{}`", FIELD_NAMES[m_pending]));
        return true;
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& e) override
    {
        // "[json.exception.parse_error.101] parse error at line 1, column 1: ..."
        std::string_view what = e.what();
        if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string_view::npos)
            what.remove_prefix(end + 2);
        m_error = std::string(what);
        return false;
    }

private:
    enum class Container {
        None,
        Object,
        Array,
    };

    // The field that a value at depth 1 fills, or IGNORED.
    std::size_t target()
    {
        if (m_top == Container::Array)
            return m_elements < FIELD_COUNT ? m_elements : IGNORED;
        return m_pending;
    }

    // A scalar value arrived.
    bool value(std::string const& kind, std::optional<std::string> text)
    {
        // The whole document is a single scalar, not an object or array.
        if (m_depth == 0)
            return fail(fmt::format("invalid type: {}, expected {}", kind, identity_expecting()));
        if (m_depth > 1)
            return true;
        // Must come before the count goes up: the first array element finds m_elements at 0 and so
        // fills field 0, "id".
        std::size_t field = target();
        // A seventh element raises the count to 7 and fails with "invalid length 7".
        if (m_top == Container::Array && ++m_elements > FIELD_COUNT)
            return fail(fmt::format(
                "invalid length {}, expected {} with {} elements", m_elements, identity_expecting(), FIELD_COUNT));
        if (field == IGNORED)
            return true;
        if (!text && !(kind == "null" && is_optional(field)))
            return fail(fmt::format("invalid type: {}, expected a string", kind));
        // Set for an accepted null as well, so a null username followed by a second username is
        // still a duplicate.
        m_seen[field] = true;
        m_values[field] = std::move(text);
        return true;
    }

    bool open(Container container, std::string_view kind)
    {
        // The outermost container decides between the object and array forms; a container at depth
        // 1 is the value of a field or of an unknown key.
        if (m_depth == 0) {
            m_top = container;
        } else if (m_depth == 1) {
            std::size_t field = target();
            if (m_top == Container::Array && ++m_elements > FIELD_COUNT)
                return fail(fmt::format(
                    "invalid length {}, expected {} with {} elements", m_elements, identity_expecting(), FIELD_COUNT));
            // All six fields hold text, so an object or array can stand only under an unknown key,
            // where the growing depth makes its contents be skipped.
            if (field != IGNORED)
                return fail(fmt::format("invalid type: {}, expected a string", kind));
        }
        ++m_depth;
        return true;
    }

    bool close()
    {
        // Inner containers need no check; the record is complete only when the outermost one
        // closes.
        if (--m_depth != 0)
            return true;
        if (m_top == Container::Array) {
            if (m_elements < FIELD_COUNT)
                return fail(fmt::format(
                    "invalid length {}, expected {} with {} elements", m_elements, identity_expecting(), FIELD_COUNT));
            return true;
        }
        // Goes in field order, so the first missing required field is the one named. An absent
        // username or signing_key leaves its slot empty.
        for (std::size_t field = 0; field < FIELD_COUNT; ++field)
            if (!is_optional(field) && !m_seen[field])
                return fail(fmt::format("missing field `{}`", FIELD_NAMES[field]));
        return true;
    }

    bool fail(std::string message)
    {
        auto read = m_text.substr(0, std::min(m_consumed, m_text.size()));
        auto line = 1 + std::count(read.begin(), read.end(), '\n');
        auto line_start = read.rfind('\n');
        auto column = line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1;
        m_error = fmt::format("{} at line {} column {}", message, line, column);
        return false;
    }

    std::string_view m_text;
    // A reference, so that it follows the count while the parser runs; the counter must outlive
    // the reader.
    std::size_t const& m_consumed;
    std::optional<std::string> m_error;
    Container m_top = Container::None;
    int m_depth = 0;
    // The field named by the latest key at depth 1; used in the object form only.
    std::size_t m_pending = IGNORED;
    std::size_t m_elements = 0;
    std::array<bool, FIELD_COUNT> m_seen {};
    std::array<std::optional<std::string>, FIELD_COUNT> m_values {};
};

}

Result<PrivateIdentity> deserialize_private_identity(std::string_view text)
{
    std::size_t consumed = 0;
    RecordReader reader(text, consumed);
    CountingIterator first(text.data(), &consumed);
    // Needs no counter because it never moves; equality compares positions alone.
    CountingIterator last(text.data() + text.size(), nullptr);
    bool parsed = Json::sax_parse(first, last, &reader);
    // The fallback text covers a parse that stops without the reader having stored an error.
    if (!parsed || reader.error())
        return Error { reader.error().value_or("invalid identity record") };
    return reader.take_record();
}

std::string serialize_private_identity(PrivateIdentity const& record)
{
    auto optional = [](std::optional<std::string> const& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    // ordered_json keeps the order of insertion, while plain json would sort the keys and put
    // created_at first.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = record.id;
    out["username"] = optional(record.username);
    out["public_key"] = record.public_key;
    out["signing_key"] = optional(record.signing_key);
    out["machine_name"] = record.machine_name;
    out["created_at"] = record.created_at;
    return out.dump(2);
}

}
