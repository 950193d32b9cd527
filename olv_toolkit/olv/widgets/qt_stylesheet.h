#pragma once

// A widget style sheet as selectors, each with its declarations, so that one
// text can be merged into another with later declarations winning.

#include <map>
#include <string>

class QWidget;

namespace olv::qt {

class stylesheet
{
public:
    stylesheet() = default;
    // The model of text (see set).
    explicit stylesheet(const std::string& text);

    // Reads UTF-8 text into the model: cut at every ";", each piece cut at its
    // first ":" into name and value, stored under the empty selector and
    // replacing an earlier value of that name. Pieces without ":" or with an
    // empty name or value are dropped. Nothing is trimmed, and braces and
    // selectors are not recognised: they stay inside names and values.
    void set(const std::string& text);

    // Sets the widget's style sheet to the model's text: selectors in
    // ascending order, each non-empty one as "selector{...}\n", declarations
    // sorted by name as "name:value;". Selectors without declarations are
    // left out.
    void apply(QWidget* widget) const;

    // selector -> declaration name -> value, all UTF-8, in byte order.
    std::map<std::string, std::map<std::string, std::string>> selectors;
};

} // namespace olv::qt
