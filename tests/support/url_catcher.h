#pragma once

// Takes the place of the desktop's handler for a URL scheme in tests:
//     url_catcher catcher;
//     QDesktopServices::setUrlHandler("file", &catcher, "open");
// collects every URL the code under test asks the desktop to open. A test
// binary that includes it lists the header among its sources (tests'
// CMakeLists.txt) so that it is run through moc.

#include <QList>
#include <QObject>
#include <QUrl>

namespace olv_test {

class url_catcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace olv_test
