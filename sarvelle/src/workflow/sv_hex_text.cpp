/*
 * Turns bytes into hexadecimal text through a digit table and back through digit_value; the
 * QString form narrows its text to Latin-1 and hands it to the string_view form.
 */
#include "workflow/sv_hex_text.h"

#include <QByteArray>

namespace {

int digit_value(char c)
{
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

} // namespace

std::string hex_encode(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A plain char may be signed: 0xE9 would then be negative, and its shifted value would
        // index before the table.
        const auto b = static_cast<unsigned char>(bytes[i]);
        text[2 * i] = digits[b >> 4];
        text[2 * i + 1] = digits[b & 0x0F];
    }
    return text;
}

std::string hex_decode(std::string_view text)
{
    std::string bytes;
    bytes.resize(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // "4a" gives 16 x 4 + 10 = 74, the byte 'J'.
        const int value = 16 * digit_value(text[2 * i]) + digit_value(text[2 * i + 1]);
        bytes[i] = static_cast<char>(value);
    }
    return bytes;
}

std::string hex_decode(const QString& text)
{
    // One byte per character, so that pairs stay pairs: characters beyond
    // Latin-1 become '?', which counts as 0.
    const QByteArray latin = text.toLatin1();
    // The view borrows latin's bytes, so latin must live until the call returns.
    return hex_decode(std::string_view(latin.constData(), static_cast<std::size_t>(latin.size())));
}
