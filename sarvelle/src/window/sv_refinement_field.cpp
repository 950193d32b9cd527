#include "window/sv_refinement_field.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>

#include <algorithm>
#include <cmath>

namespace sv_mask_cell {

refinement_validator::refinement_validator(QLineEdit* field, int cap) : QIntValidator(0, cap, field), field_(field)
{
    bool ok = false;
    const int n = field->text().toInt(&ok);
    held_ = ok ? std::clamp(n, 0, cap) : 0;
    field->setValidator(this);
    field->installEventFilter(this);
    // Every text that reads an integer is the value the field holds from
    // then on (the handlers of its edit run before this: they read the text
    // itself).
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
        bool read = false;
        const int n = text.toInt(&read);
        if (read) {
            held_ = std::clamp(n, bottom(), top());
        }
    });
    // A text it accepts as it stands ("+5", "007") is shown as the value.
    connect(field, &QLineEdit::editingFinished, this, [this] {
        const QString shown = QString::number(value());
        if (field_->text() != shown) {
            field_->setText(shown);
        }
    });
}

int refinement_validator::value_of(const QString& text) const
{
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? std::clamp(n, bottom(), top()) : held_;
}

int refinement_validator::value() const
{
    return value_of(field_->text());
}

void refinement_validator::fixup(QString& input) const
{
    input = QString::number(value_of(input));
}

namespace {

// Return and Enter typed in the field are the field's: they end its edit,
// and reach no shortcut of the window (Return finishes a polygon).
bool takes_return(const QObject* watched, const QLineEdit* field, QEvent* event)
{
    if (watched == field && event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return false;
}

} // namespace

bool refinement_validator::eventFilter(QObject* watched, QEvent* event)
{
    return takes_return(watched, field_, event);
}

bool value_in_use(const QLineEdit* field, int& value)
{
    const auto* validator = field != nullptr ? dynamic_cast<const refinement_validator*>(field->validator()) : nullptr;
    if (validator == nullptr) {
        return false;
    }
    // The modified mark is the person's edit since the program last set the
    // text (setText and the fix-up at the end of an edit clear it).
    bool reads = false;
    field->text().toInt(&reads);
    if (!reads && !field->isModified()) {
        return false;
    }
    value = validator->value();
    return true;
}

number_validator::number_validator(
    QLineEdit* field, double lowest, double highest, int decimals, QString (*text_of)(double))
    : QDoubleValidator(lowest, highest, decimals, field), field_(field), held_(lowest), text_of_(text_of)
{
    setNotation(QDoubleValidator::StandardNotation);
    held_ = value_of(field->text());
    const QString shown = text_of_(held_);
    if (field->text() != shown) {
        field->setText(shown);
    }
    field->setValidator(this);
    field->installEventFilter(this);
    // Every text that reads a number is the value the field holds from then
    // on (the handlers of its edit run before this: they read the text).
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { held_ = value_of(text); });
    // A text it accepts as it stands ("+5", "04.50") is shown as the value.
    connect(field, &QLineEdit::editingFinished, this, [this] {
        const QString shown = text_of_(value());
        if (field_->text() != shown) {
            field_->setText(shown);
        }
    });
}

double number_validator::value_of(const QString& text) const
{
    bool ok = false;
    const double n = text.toDouble(&ok);
    return ok && std::isfinite(n) ? std::clamp(n, bottom(), top()) : held_;
}

double number_validator::value() const
{
    return value_of(field_->text());
}

void number_validator::fixup(QString& input) const
{
    input = text_of_(value_of(input));
}

bool number_validator::eventFilter(QObject* watched, QEvent* event)
{
    return takes_return(watched, field_, event);
}

bool number_in_use(const QLineEdit* field, double& value)
{
    const auto* validator = field != nullptr ? dynamic_cast<const number_validator*>(field->validator()) : nullptr;
    if (validator == nullptr || !field->isModified()) {
        return false;
    }
    value = validator->value();
    return true;
}

QString text_in_use(const QLineEdit& field)
{
    int value = 0;
    return value_in_use(&field, value) ? QString::number(value) : field.text();
}

} // namespace sv_mask_cell
