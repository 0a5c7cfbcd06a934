/*
 * Turns raw message bytes into decoded text, either just the fields a listing needs or a whole
 * message with its body. Both entry points parse with the same shared options, then pass GMime's
 * strings through text_of. The address lists and parts they look at belong to the parsed message,
 * so its reference must be held until the texts have been copied out.
 */
#include "mime_reading.h"

#include "g_ref.h"
#include "html_text.h"
#include "platform/utf8.h"


namespace kesmor::platform {
namespace {

// Multiparts nested deeper than this are not looked into for a body.
constexpr int MAX_PART_DEPTH = 32;

GRef<GMimeMessage> parse_message(std::string_view bytes)
{
    auto stream = GRef<GMimeStream>::adopt(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    auto parser = GRef<GMimeParser>::adopt(g_mime_parser_new_with_stream(stream.get()));
    return GRef<GMimeMessage>::adopt(g_mime_parser_construct_message(parser.get(), mail_parser_options()));
}

// Null, as GMime gives for a missing header, becomes an empty string, so callers need no check.
std::string text_of(char const* text)
{
    return text ? utf8::replace_invalid(text) : std::string();
}

std::string addresses_text(InternetAddressList* list)
{
    if (!list)
        return {};
    // FALSE leaves names decoded and readable instead of encoding them for a header.
    GCharPtr text(internet_address_list_to_string(list, nullptr, FALSE));
    return text_of(text.get());
}

// The address of the first mailbox of a list, looking into groups.
std::optional<std::string> first_address(InternetAddressList* list, int depth = 0)
{
    // The list itself is depth 0 and the members of its groups depth 1; a group inside a group is
    // not searched.
    if (!list || depth > 1)
        return std::nullopt;
    for (int i = 0, n = internet_address_list_length(list); i < n; ++i) {
        auto* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            auto text = text_of(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
            if (!text.empty())
                return text;
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            if (auto inner = first_address(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), depth + 1))
                return inner;
        }
    }
    return std::nullopt;
}

// The first text part of the subtype that is no attachment, depth first.
GMimeTextPart* find_text_part(GMimeObject* object, char const* subtype, int depth)
{
    // The root is depth 0, so parts at depth 32 are still examined and those at 33 are not.
    if (!object || depth > MAX_PART_DEPTH)
        return nullptr;
    if (GMIME_IS_MULTIPART(object)) {
        auto* multipart = GMIME_MULTIPART(object);
        for (int i = 0, n = g_mime_multipart_get_count(multipart); i < n; ++i)
            if (auto* found = find_text_part(g_mime_multipart_get_part(multipart, i), subtype, depth + 1))
                return found;
        return nullptr;
    }
    // A forwarded message (message/rfc822) is an attachment of its own.
    if (!GMIME_IS_TEXT_PART(object) || g_mime_part_is_attachment(GMIME_PART(object)))
        return nullptr;
    auto* type = g_mime_object_get_content_type(object);
    return type && g_mime_content_type_is_type(type, "text", subtype) ? GMIME_TEXT_PART(object) : nullptr;
}

std::string part_text(GMimeTextPart* part)
{
    GCharPtr text(g_mime_text_part_get_text(part));
    return text_of(text.get());
}

}

GMimeParserOptions* mail_parser_options()
{
    // The language runs this initializer once, with other threads waiting for it. The options are
    // not freed, so the pointer stays valid.
    static GMimeParserOptions* options = [] {
        g_mime_init();
        auto* made = g_mime_parser_options_new();
        // Order matters: Latin-1 accepts any byte and would hide whatever followed it. A lone 0xE9
        // before an ASCII letter is invalid UTF-8 and is read as "é" by Windows-1252.
        char const* charsets[] = { "UTF-8", "windows-1252", "ISO-8859-1", nullptr };
        g_mime_parser_options_set_fallback_charsets(made, charsets);
        return made;
    }();
    return options;
}

std::optional<MailHeaders> parse_mail_headers(std::string_view header_block)
{
    auto message = parse_message(header_block);
    if (!message)
        return std::nullopt;
    auto* from = g_mime_message_get_from(message.get());
    return MailHeaders {
        .subject = text_of(g_mime_message_get_subject(message.get())),
        .sender = first_address(from).value_or("Unknown"),
        .from = addresses_text(from),
    };
}

std::optional<MailMessage> parse_mail_message(std::string_view bytes)
{
    auto message = parse_message(bytes);
    if (!message)
        return std::nullopt;
    MailMessage out {
        .subject = text_of(g_mime_message_get_subject(message.get())),
        .body = {},
        .to = addresses_text(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO)),
        .cc = addresses_text(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC)),
    };
    auto* body = g_mime_message_get_mime_part(message.get());
    // The whole tree is searched for plain text before HTML is considered, so a plain part wins
    // even when it comes after an HTML one. With neither, the body stays empty and the message is
    // still returned.
    if (auto* plain = find_text_part(body, "plain", 0))
        out.body = part_text(plain);
    else if (auto* html = find_text_part(body, "html", 0))
        out.body = html_to_text(part_text(html));
    return out;
}

}
