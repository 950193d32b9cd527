/*
 * Lays out a message page whose picture and button stay hidden until they are set, and passes a
 * click on the button on as a signal of the page.
 */
#include "account/error_page.h"

#include "olv/widgets/button_dark.h"

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace myolv {

error_page::error_page(const QString& title, const QString& text, const StepOptions& options,
                       account_dialog* dialog)
    : page(options, dialog)
{
    icon_label = new QLabel(this);
    icon_label->setFixedSize(256, 256);
    icon_label->hide();
    title_label = new QLabel(title, this);
    title_label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    text_label = new QLabel(text, this);
    text_label->setWordWrap(true);
    action_button = new olv::button_dark(this);
    action_button->hide();

    auto* layout = new QGridLayout(this);
    layout->setHorizontalSpacing(20);
    // The picture spans the title and text rows. The empty rows 0 and 4 share the spare height,
    // which centres the content vertically.
    layout->addWidget(icon_label, 1, 0, 2, 1);
    layout->addWidget(title_label, 1, 1);
    layout->addWidget(text_label, 2, 1);
    layout->addWidget(action_button, 3, 0, 1, 2, Qt::AlignCenter);
    layout->setRowStretch(0, 1);
    layout->setRowStretch(4, 1);

    connect(action_button, &QPushButton::clicked, this, &error_page::action_button_clicked);
}

void error_page::set_icon(QString value)
{
    const QImage image(value);
    if (image.isNull()) {
        // An unreadable path removes the earlier picture and leaves the label's visibility as it
        // was.
        icon_label->clear();
        return;
    }
    icon_label->setPixmap(QPixmap::fromImage(image.scaledToWidth(256, Qt::FastTransformation)));
    icon_label->show();
}

void error_page::set_title(QString value)
{
    title_label->setText(value);
}

void error_page::set_text(QString value)
{
    text_label->setText(value);
}

void error_page::show_action_button(QString text)
{
    action_button->setText(text);
    // The text must be set first because the size hint depends on it. On a page 800 wide the limit
    // is 600, so a hint of 120 stays 120 and one of 700 is cut to 600. The width is not adjusted
    // when the page is resized later.
    action_button->setFixedWidth(std::min(action_button->sizeHint().width(), width() * 3 / 4));
    action_button->show();
}

} // namespace myolv
