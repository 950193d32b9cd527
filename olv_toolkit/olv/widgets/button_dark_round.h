#pragma once

#include "olv/widgets/button_dark_flat.h"

#include <QString>

class QWidget;

namespace olv {

// A flat dark button drawn as a rounded grey box with a 1-pixel border,
// lighter while checked and under the mouse. GUI thread only.
class button_dark_round : public button_dark_flat
{
    Q_OBJECT

public:
    explicit button_dark_round(const QString& text = QString(), QWidget* parent = nullptr);
    ~button_dark_round() override;
};

} // namespace olv
