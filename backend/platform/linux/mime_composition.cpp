/*
 * Turns an outgoing mail into message text by building a tree of GMime objects and printing it to
 * one string. compose_mail parses the addresses first, so a mail without a usable recipient fails
 * before a message is built. That first parse also sets GMime up through mail_parser_options, so
 * it must stay ahead of the other GMime calls. The helpers return owning references, and the
 * message or multipart given a part takes a reference of its own.
 */
#include "mime_composition.h"

#include "g_ref.h"
#include "mime_reading.h"

namespace kesmor::platform {
namespace {

// Each CR and LF becomes its own blank, so "a\r\nb" turns into "a", two blanks and "b".
std::string without_line_breaks(std::string text)
{
    for (auto& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// The addresses of a header value; null when it holds none.
GRef<InternetAddressList> parse_addresses(std::string const& text)
{
    auto list = GRef<InternetAddressList>::adopt(
        internet_address_list_parse(mail_parser_options(), without_line_breaks(text).c_str()));
    if (list && internet_address_list_length(list.get()) == 0)
        return {};
    return list;
}

bool is_blank(std::string const& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The memory stream copies the bytes, so the string need not outlive the wrapper. The default
// encoding marks them as not yet encoded; that happens when the message is printed.
GRef<GMimeDataWrapper> content_of(std::string const& bytes)
{
    auto stream = GRef<GMimeStream>::adopt(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    return GRef<GMimeDataWrapper>::adopt(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

// The text as it is, in UTF-8: g_mime_text_part_set_text would convert it
// to the narrowest charset that holds it.
GRef<GMimeObject> text_body(std::string const& body)
{
    auto part = GRef<GMimeTextPart>::adopt(g_mime_text_part_new_with_subtype("plain"));
    g_mime_part_set_content(GMIME_PART(part.get()), content_of(body).get());
    g_mime_text_part_set_charset(part.get(), "utf-8");
    // The choice is made by scanning the content, which must therefore be set already. Text with
    // bytes above 127 gets quoted-printable or base64.
    g_mime_part_set_content_encoding(GMIME_PART(part.get()),
        g_mime_part_get_best_content_encoding(GMIME_PART(part.get()), GMIME_ENCODING_CONSTRAINT_7BIT));
    return GRef<GMimeObject>::adopt(GMIME_OBJECT(part.release()));
}

GRef<GMimeObject> attachment_part(MailAttachment const& attachment)
{
    auto part = GRef<GMimePart>::adopt(g_mime_part_new_with_type("application", "octet-stream"));
    g_mime_part_set_content(part.get(), content_of(attachment.content).get());
    g_mime_part_set_filename(part.get(), attachment.file_name.c_str());
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    return GRef<GMimeObject>::adopt(GMIME_OBJECT(part.release()));
}

}

Result<std::string> compose_mail(OutgoingMail const& mail)
{
    auto to = parse_addresses(mail.to);
    if (!to)
        return Error { "no recipient address in \"to\"" };
    GRef<InternetAddressList> cc;
    // A cc of blanks counts as left out; other text must yield an address, or a mistyped one would
    // be dropped silently.
    if (!is_blank(mail.cc)) {
        cc = parse_addresses(mail.cc);
        if (!cc)
            return Error { "no address in \"cc\"" };
    }

    auto message = GRef<GMimeMessage>::adopt(g_mime_message_new(TRUE));
    internet_address_list_append(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), to.get());
    if (cc)
        internet_address_list_append(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC), cc.get());
    g_mime_message_set_subject(message.get(), without_line_breaks(mail.subject).c_str(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    GCharPtr id(g_mime_utils_generate_message_id(g_get_host_name()));
    g_mime_message_set_message_id(message.get(), id.get());

    auto body = text_body(mail.body);
    if (mail.attachments.empty()) {
        g_mime_message_set_mime_part(message.get(), body.get());
    } else {
        // The body goes in first, so a search from the front meets it before the attachments; two
        // attachments make three parts.
        auto mixed = GRef<GMimeMultipart>::adopt(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), body.get());
        for (auto const& attachment : mail.attachments)
            g_mime_multipart_add(mixed.get(), attachment_part(attachment).get());
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    GCharPtr text(g_mime_object_to_string(GMIME_OBJECT(message.get()), nullptr));
    if (!text)
        return Error { "the message could not be written" };
    return std::string(text.get());
}

}
