#pragma once

// Null-safe reads of the side-panel controls for the compute pass. The pass
// reads every control on the GUI thread, once, before it queues bands; a
// control that does not exist reads as off or 0.

class QAbstractButton;
class QLineEdit;

namespace olv {
class fader;
}

namespace sv_controls {

// A check box or checkable button: false when absent.
bool is_on(const QAbstractButton* button);

// A number field read as a whole number: 0 when the field is absent, its
// text is not an integer, or the integer is negative.
int field_count(const QLineEdit* field);

// A refinement field's value in use (sv_mask_cell::refinement_validator):
// while a person types, a text over the field's cap reads as the cap and an
// emptied field as the value it held. A field without that validator reads
// as field_count does.
int refinement_count(const QLineEdit* field);

// A field read as a float: true and the value when the text reads as a
// finite number above 0; false otherwise (absent, empty, "0", "abc", "-3",
// "nan", "inf").
bool field_positive_float(const QLineEdit* field, double& value);

// An aspect ratio's term: while a person's edit stands in its field, the
// value in use (sv_mask_cell::number_validator: a number put into the
// field's range, an emptied field the value it held); otherwise as
// field_positive_float reads it.
bool ratio_term(const QLineEdit* field, double& value);

// A fader's value as a whole number (nearest integer): 0 when absent.
int fader_value(const olv::fader* fader);

} // namespace sv_controls
