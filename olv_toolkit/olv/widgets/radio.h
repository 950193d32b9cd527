#pragma once

#include <QRadioButton>
#include <QString>

#include <cstdint>

class QWidget;

namespace olv {

// A QRadioButton in the kit's dark look with the kit's indicator images.
// GUI thread only.
class radio : public QRadioButton
{
    Q_OBJECT

public:
    explicit radio(const QString& text, QWidget* parent = nullptr);

    // Applies the style sheet with `spacing` between indicator and text.
    void init();

    int32_t spacing = 4; // pixels
};

} // namespace olv
