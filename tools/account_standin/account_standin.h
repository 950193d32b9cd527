#pragma once
// The stand-in of the account web service is the shared loopback responder
// (tools/loopback_http/loopback_http_server.h): the account tests script it
// per request target, and the program beside this header serves the sign-in
// and the token check for manual runs of the application.
//
//     olv_standin::account_standin standin;
//     standin.listen();                              // a free port
//     standin.script("/app-api/v1/users/me", {200, "OK", {}, R"({"id":"7"})"});
//     client.base_url = standin.base_url();          // "http://127.0.0.1:<port>"

#include "tools/loopback_http/loopback_http_server.h"

namespace olv_standin {

using account_standin = LoopbackHttpServer;

} // namespace olv_standin
