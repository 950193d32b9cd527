#pragma once

// The rotary knob of the side-panel cells and its companion text field.
//
// olv_dial holds one floating-point value. Its slider works in thousandths
// (range int(min x 1000) to int(max x 1000), position 1000 x value rounded),
// while the value itself may lie anywhere in the accepted range value_min to
// value_max, which can be wider than the slider's. It shows one frame of the
// knob sprite sheet ":/gui/poti/gui.png" (61 frames of 69 px stacked top to
// bottom), reports accepted changes through callback_changed and writes its
// value into the bound olv_dial_text in that field's format. The field lets
// the user type a value, which reaches the dial when editing ends (focus
// loss, Return or Enter). GUI thread only.
//
// Wiring order: construct the dial, set its callbacks and tool tip; construct
// the field with the same min and max and a format; set the field's dial;
// call set_line_edit.

#include "olv/widgets/lineedit.h"

#include <QDial>
#include <QImage>
#include <QString>

#include <functional>
#include <utility>

class QDoubleValidator;
class QFocusEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;
class QWheelEvent;
class olv_dial_text;

class olv_dial : public QDial
{
    Q_OBJECT

public:
    // A dial without a value range of its own: it accepts the values its
    // slider can show (the slider bounds / 1000, read at every call), starts
    // at the slider's value and has no parent unless one is given.
    explicit olv_dial(QWidget* parent = nullptr);
    // The five-argument form with value_min = min and value_max = max.
    olv_dial(double min, double max, double value);
    // Slider range int(min x 1000) to int(max x 1000), fixed 44 x 46 px, no
    // keyboard focus; value is the default and, set with notification, the
    // current and last value (no field or callback exists yet, so this only
    // places the slider).
    olv_dial(double min, double max, double value, float value_min, float value_max);

    // Sets the value when it differs from value_last (NaN on either side
    // counts as different), or the slider stands elsewhere (it was set on
    // its own), and lies in value_min..value_max: slider position
    // position_of(value), value_float, value_last, the field's text in its
    // format, then callback_changed when notify is true (a value the
    // callback sets in turn compares against this one). Otherwise only the
    // field's text is brought to the requested value in the format. Without
    // notify the slider's valueChanged signal is blocked as well. Either way
    // an edit the field held and had not handed on is superseded.
    void setValue_float(float value, bool notify);
    // A value from outside (typed, read from a file) as the dial takes it:
    // the default for no finite number, the value itself inside the accepted
    // range, else, for an angle (turns), the value turned by whole turns into
    // the range (200 degrees is -160), and the nearest end of the range for
    // any other dial.
    float in_range(double value) const;
    // The value the dial stands on: value_float where the slider stands on
    // its position, else the slider's position / 1000 (the slider was set on
    // its own).
    float value_in_use() const;
    // The field shows value_in_use in its format (nothing without a field).
    void show_value_in_use();
    // A value the program sets (a photo's brush file, a template, the
    // store): put into the range as in_range puts it and taken as the dial's
    // own (slider, value, field and last value) without callback_changed, so
    // that no later event (a press on the dial, a focus loss of its field)
    // compares against the value held before and reports a change.
    void set_own_value(double value);
    // The slider position of an accepted value: 1000 x value rounded to the
    // nearest whole number, held to the slider's range.
    int position_of(float value) const;
    // Binds the field and writes the default value into it (with
    // notification; the default normally is the last value, so nothing else
    // changes).
    void set_line_edit(olv_dial_text* edit);

    // The field text for value in the field's format: fixed notation with
    // decimals digits after the point, or automatic decimals (2 below 10, 1
    // below 100, else 0) when decimals is 0 or less.
    QString formatted(float value) const;
    // The knob frame (0..60) for slider position p in lo..hi; 0 for an empty
    // range.
    static int knob_frame(int p, int lo, int hi);

    // Sprite sheet of the knob, 69 px wide, 61 frames of 69 px.
    QImage knob_image;
    // Decimals shown in the field; 0 or less means automatic.
    int decimals = 0;
    // The bound text field (not owned).
    olv_dial_text* line_edit = nullptr;
    // Restored by a right-button release, by set_line_edit and when the field
    // holds no number.
    float value_default = 0.0f;
    // Last value accepted by setValue_float.
    float value_last = -999.0f;
    float value_float = 0.0f;
    // The closed range setValue_float accepts.
    float value_min = 0.0f;
    float value_max = 0.0f;
    // The value is an angle in degrees whose range is one turn: in_range
    // turns a value beyond it by whole turns instead of holding it at an end.
    bool turns = false;
    // Called with the new value when a change is accepted with notification.
    std::function<void(float)> callback_changed;
    // True while the change being reported comes from a person's gesture:
    // the mouse on the dial, or a value typed into its field and handed on.
    // False whenever the program sets the value (a photo's brush file, a
    // template, the store, a theme), so that a callback can keep what only
    // a person's turn should do to that turn.
    bool turned_by_person() const { return gestures_ > 0; }
    // Run first in every paint; x and y (0 on entry) place the knob frame.
    std::function<void(QPainter&, int& x, int& y)> callback_paint;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // The wheel neither turns the dial nor reaches the parent.
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void set_up_look();
    // Writes text into the bound field (when it differs) as the dial's: an
    // edit the field held and had not handed on is superseded.
    void write_field(const QString& text);
    // The slider position / 1000.
    float slider_float() const;
    // The closed range setValue_float accepts.
    std::pair<float, float> accepted_range() const;

    // True for the dial without a value range of its own.
    bool range_from_slider_ = false;
    // Gestures being handled (see turned_by_person).
    int gestures_ = 0;

    friend class olv_dial_text;
    friend class olv_dial_gesture;
};

// The text field of an olv_dial: shows the dial's value in `format` ("%1%",
// "%1°") and hands a typed value to the dial when editing ends.
class olv_dial_text : public olv::lineedit
{
    Q_OBJECT

public:
    // A field without format or validator (no parent unless one is given).
    explicit olv_dial_text(QWidget* parent = nullptr);
    olv_dial_text(const QString& text, QWidget* parent = nullptr);
    // Empty text, no parent, dial null; a validator owned by the field with
    // the range min to max and 0 decimals.
    olv_dial_text(double min, double max, const QString& format);

    olv_dial* dial = nullptr;
    // One %1 placeholder.
    QString format;

public slots:
    // Runs for every edit and at a focus loss after one: keeps only digits, ',', '-' and
    // '.' (cursor put back where it was when something went), applies the
    // validator's fix-up and reads a double (dot as decimal separator). While
    // the field has the focus, or without a dial, nothing more happens;
    // otherwise the dial takes the number as in_range puts it (its default
    // when the text is not one), with notification, and the field shows the
    // value taken. An emptied field changes nothing: it shows the dial's
    // value again.
    void text_changed(QString text);
    // True while the person's edit has not reached the dial.
    bool edited() const { return edited_; }

protected:
    // Return or Enter clears the focus (which hands an edited value on).
    void keyReleaseEvent(QKeyEvent* event) override;
    // Hands the text on only when the person edited it since the dial last
    // wrote it: a click into the field and out, Tab or Return with nothing
    // typed changes nothing.
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Marks the person's edits (textEdited, which the program's setText
    // does not send).
    void track_edits();

    QDoubleValidator* validator_ = nullptr;
    // The person edited the text and it has not reached the dial yet.
    bool edited_ = false;

    friend class olv_dial;
};
