#pragma once

#include <QComboBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QMouseEvent;
class QPaintEvent;
class QPainter;
class QWheelEvent;

namespace olv {

// A QComboBox in the kit's dark look that reports every mouse release on
// itself as clicked() and, with `ignore_wheel`, swallows the mouse wheel (the
// selection stays and no scroll area around it scrolls). GUI thread only.
class combobox : public QComboBox
{
    Q_OBJECT

public:
    // The combo boxes' style sheet.
    static const char* const style;

    explicit combobox(bool ignore_wheel, QWidget* parent = nullptr);

    bool ignore_wheel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

// A combo box that acts as a button with an attached panel: it paints only
// what `paint_callback` paints, reports presses as clicked(), and opening its
// popup shows `panel` below it in its window (or hides the panel again when
// it is shown). The owner fills `panel`; the combo box creates it and deletes
// it with itself. GUI thread only.
class button_combobox : public QComboBox
{
    Q_OBJECT

public:
    explicit button_combobox(QWidget* parent = nullptr);
    ~button_combobox() override;

    std::function<void(QPainter&)> paint_callback;
    bool suppress_popup = false; // when set, the next popup request only clears it
    QPointer<QWidget> panel;     // hidden until the popup is requested

    void showPopup() override;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace olv
