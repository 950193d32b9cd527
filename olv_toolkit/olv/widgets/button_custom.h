#pragma once

#include <QPushButton>
#include <QString>

#include <functional>

class QDragEnterEvent;
class QDropEvent;
class QPaintEvent;
class QPainter;
class QWidget;

namespace olv {

// A push button painted only by its callback (nothing is painted without
// one), on the kit's blank border image style. Drags entering it are accepted;
// drops go to its drop callback. GUI thread only.
class button_custom : public QPushButton
{
    Q_OBJECT

public:
    explicit button_custom(const QString& text = QString(), QWidget* parent = nullptr);
    ~button_custom() override;

    std::function<void(QPainter&)> paint_callback;
    std::function<void(QDropEvent*)> drop_callback;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace olv
