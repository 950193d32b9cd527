#pragma once

#include <QLabel>
#include <QString>
#include <Qt>

#include <functional>

class QEnterEvent;
class QEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;
class QWidget;

namespace olv {

// A transparent QLabel that can hand its painting to a callback: with
// `paint_callback` set, the label shows only what the callback paints.
// GUI thread only.
class label : public QLabel
{
public:
    explicit label(const QString& text, QWidget* parent = nullptr);

    std::function<void(QPainter&)> paint_callback;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A QLabel that acts as a link: clicked() on every left press (with the
// press's modifier keys in `press_modifiers` until the release); while
// `clickable`, a pointing-hand cursor and an underline while the pointer is
// over it. GUI thread only.
class clickable_label : public QLabel
{
    Q_OBJECT

public:
    clickable_label(const QString& text, bool clickable, QWidget* parent = nullptr);

    // Applies the style sheet with or without the underline.
    void apply_style(bool underline);

    bool clickable;
    Qt::KeyboardModifiers press_modifiers = Qt::NoModifier;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

} // namespace olv
