// The sign-in page's reading of the service's answer: the client's error,
// the HTTP status and the body give the token or the error line.
//
// Input: one byte of client error, two bytes of HTTP status (little endian),
// then the body (fuzz/corpus_maker.cpp writes the seeds this way).
#include "account/login_page.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "account login: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    const auto error = static_cast<api_error>(data[0] % 8);
    const int status = data[1] | (data[2] << 8);
    const QByteArray body(reinterpret_cast<const char*>(data + 3), static_cast<int>(size - 3));
    const QJsonDocument json = QJsonDocument::fromJson(body);
    const myolv::login_answer answer = myolv::interpret_login_answer(
        error, api_result::error_string(error), QStringLiteral("Message"), status, json);

    if (answer.signed_in) {
        if (error != api_error::no_error || status != 200) {
            fail("signed in without a 200 answer");
        }
        if (answer.token.isEmpty() || !answer.message.isEmpty()) {
            fail("signed in without a token, or with an error line");
        }
        for (const QChar c : answer.token) {
            if (c.unicode() < 0x21 || c.unicode() > 0x7e) {
                fail("a token that is not visible ASCII");
            }
        }
    } else {
        if (!answer.token.isEmpty()) {
            fail("a token without signing in");
        }
        if (!answer.message.startsWith(QStringLiteral("Login failed: "))) {
            fail("an error line that does not start with \"Login failed: \"");
        }
    }
    if (answer.focus != myolv::login_answer::keep_focus && (error != api_error::no_error || status != 400)) {
        fail("a field focused outside a 400 answer");
    }
    return 0;
}
