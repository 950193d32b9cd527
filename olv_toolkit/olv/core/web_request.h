#pragma once
// The request every client of a web service starts from.

#include <QNetworkRequest>
#include <QUrl>

namespace olv {

// A request to `url` that always goes to the network (no cache read or
// written), hands a redirect to the caller as it is instead of following it
// (so nothing the request carries travels on to another host), and speaks
// TLS 1.2 or later with Qt's default certificate checks, which nothing here
// can switch off.
QNetworkRequest web_request(const QUrl& url);

} // namespace olv
