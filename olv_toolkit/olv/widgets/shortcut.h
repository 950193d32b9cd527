#pragma once
// The toolkit's keyboard shortcut: a QShortcut under a name of its own, so
// that the toolkit's windows can tell their own shortcuts apart. It adds no
// behaviour.

#include <QKeySequence>
#include <QShortcut>

namespace olv {

class shortcut : public QShortcut
{
public:
    using QShortcut::QShortcut;
};

} // namespace olv
