// The account client's reading of a finished reply: the network error code,
// the HTTP status, the reason phrase, the "X-OLV-Disabled" header and the
// body give the request's outcome, and a token check's outcome gives the
// user fields.
//
// Input: two bytes of network error code and two of HTTP status (little
// endian), one flag byte (bit 0: the reply has a status, bit 1: it has the
// header), then the reason phrase, a line break, the header value, a line
// break and the body (fuzz/corpus_maker.cpp writes the seeds this way).
#include "account/myolv_api.h"

#include <QByteArray>
#include <QNetworkReply>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "account reply: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5) {
        return 0;
    }
    api_reply_values reply;
    reply.network_error = data[0] | (data[1] << 8);
    reply.network_error_text = QStringLiteral("Error text");
    reply.status = data[2] | (data[3] << 8);
    reply.has_status = (data[4] & 1) != 0;
    reply.has_disabled_header = (data[4] & 2) != 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 5), static_cast<int>(size - 5));
    const int first_break = rest.indexOf('\n');
    const int second_break = first_break < 0 ? -1 : rest.indexOf('\n', first_break + 1);
    if (second_break < 0) {
        reply.reason = rest;
    } else {
        reply.reason = rest.left(first_break);
        reply.disabled_header = rest.mid(first_break + 1, second_break - first_break - 1);
        reply.body = rest.mid(second_break + 1);
    }

    const api_reply_outcome outcome = myolv_api::interpret_reply(reply);
    const int error = static_cast<int>(outcome.error);
    if (error < 0 || error > 6) {
        fail("error out of range");
    }
    const int code = reply.network_error;
    const bool reaches_parser = code == 0 || (code >= 201 && code <= 299) || code == 302;
    if (!reaches_parser) {
        if (outcome.error != api_error::network_error || !outcome.error_message.startsWith(QLatin1String("Network error"))
            || !outcome.json.isNull() || outcome.http_status != (reply.has_status ? reply.status : -1)) {
            fail("a network error was read as something else");
        }
    } else {
        if (outcome.http_status != (reply.has_status ? reply.status : 0)) {
            fail("the status of a reply that reached the parser was lost");
        }
        if (outcome.disabled != (outcome.error == api_error::api_disabled)) {
            fail("a disabled API without error 3");
        }
        if (outcome.error == api_error::network_error || outcome.error == api_error::timeout) {
            fail("a parsed reply ended as a network error or a timeout");
        }
        if (outcome.error != api_error::api_disabled && outcome.error != api_error::invalid_server_reply
            && outcome.json.isNull()) {
            fail("a parsed reply without a document");
        }
    }
    if (outcome.deprecation_announced && outcome.disabled) {
        fail("disabled and announced at once");
    }

    const token_check_outcome check =
        myolv_api::interpret_token_check(outcome.error, outcome.http_status, outcome.json, outcome.error_message);
    if (check.kind == token_check_outcome::valid
        && (outcome.error != api_error::no_error || outcome.http_status != 200)) {
        fail("a failed check read as valid");
    }
    if (check.kind == token_check_outcome::invalid && check.error_name != api_result::error_string(outcome.error)) {
        fail("a failed check without its error text");
    }
    return 0;
}
