#pragma once

// Single-shot timers started with QTimer::singleShot and a delay that have
// not fired yet (Qt keeps each as a child of the event dispatcher until it
// fires): a window with none left has no delayed update (the rotation
// dial's among them) still to come.

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QtGlobal>

namespace sarvelle_test {

inline int single_shots_pending()
{
    int pending = 0;
    for (const QObject* child : QAbstractEventDispatcher::instance()->children()) {
        if (qstrcmp(child->metaObject()->className(), "QSingleShotTimer") == 0) {
            ++pending;
        }
    }
    return pending;
}

} // namespace sarvelle_test
