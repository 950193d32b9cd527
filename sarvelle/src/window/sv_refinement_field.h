#pragma once

// What a refinement field of the Mask cell holds while a person types in it,
// and what its text becomes when they are done. The field takes whole
// numbers from 0 to its cap; while it is edited its text may read more than
// the cap (Mask blur "150") or nothing at all (emptied, or a lone sign).
// The value in use is then the cap, or the value the field held before: the
// compute pass, the fader, the settings store and the brush file keep that
// value, and the text becomes it when the field is left (Tab, a click
// elsewhere) or Return or Enter is pressed. The Background and Shadow
// cell's fields (background blur, tinting, shadow intensity) take their
// whole numbers the same way.

#include <QDoubleValidator>
#include <QIntValidator>

class QEvent;
class QLineEdit;
class QString;

namespace sv_mask_cell {

class refinement_validator : public QIntValidator
{
    Q_OBJECT

public:
    // Made the field's validator (the field is its parent), with the range
    // 0 to cap; the field's text at that time is the value it holds.
    refinement_validator(QLineEdit* field, int cap);

    // The value the field shows once it is left: the integer its text
    // reads, put into 0 to the cap; while the text reads no integer, the
    // value it held last.
    int value() const;
    // The text made the value in use (Qt calls it when the field is left or
    // Return is pressed with a text it does not accept).
    void fixup(QString& input) const override;

protected:
    // Return and Enter typed in the field are the field's: they end its
    // edit, and reach no shortcut of the window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int value_of(const QString& text) const;

    QLineEdit* field_;
    int held_ = 0;
};

// The value in use of a field with a refinement validator: the integer its
// text reads, put into 0 to the cap; while a person's edit has left a text
// that reads no integer, the value it held. False (and value untouched) for
// a field without such a validator, or none, and for a text the program set
// that reads no integer: the field's readers take such a field as they take
// any other (as 0, or as no search).
bool value_in_use(const QLineEdit* field, int& value);

// The text of the value in use (see value_in_use); the field's own text
// where it has none.
QString text_in_use(const QLineEdit& field);

// A field of decimal numbers from a lowest to a highest value (the aspect
// ratio's terms, the brush smoothness), held the same way: while a person
// types, a number beyond the range reads as the range's end and a text that
// reads no number (emptied, a lone sign) as the value the field held; when
// the field is left or Return or Enter is pressed, its text becomes that
// value as text_of writes it. A text the field is given at the start is put
// into the range (a text that reads no number: lowest).
class number_validator : public QDoubleValidator
{
public:
    number_validator(QLineEdit* field, double lowest, double highest, int decimals, QString (*text_of)(double));

    double value() const;
    void fixup(QString& input) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double value_of(const QString& text) const;

    QLineEdit* field_;
    double held_ = 0.0;
    QString (*text_of_)(double);
};

// The value in use of a field with a number validator while a person's
// edit stands in it (see number_validator). False (and value untouched)
// for another field, and for a text the program set: its readers take it as
// they take any text.
bool number_in_use(const QLineEdit* field, double& value);

} // namespace sv_mask_cell
