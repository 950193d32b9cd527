/*
 * Splits style text into declarations and writes them back as one sheet; set adds to what the
 * model already holds, so several texts can be read before one apply.
 */
#include "olv/widgets/qt_stylesheet.h"

#include "olv/core/misc.h"

#include <QString>
#include <QWidget>

#include <vector>

namespace olv::qt {

stylesheet::stylesheet(const std::string& text)
{
    set(text);
}

void stylesheet::set(const std::string& text)
{
    if (text.empty()) {
        return;
    }
    for (const std::string& piece : olv::split(text, ';')) {
        // Limiting the cut to the first colon keeps later ones in the value: "image:url(:/a.png)"
        // gives "image" and "url(:/a.png)".
        const std::vector<std::string> parts = olv::split(piece, ':', 1);
        if (parts.size() == 2 && !parts[0].empty() && !parts[1].empty()) {
            selectors[std::string()][parts[0]] = parts[1];
        }
    }
}

void stylesheet::apply(QWidget* widget) const
{
    if (widget == nullptr) {
        return;
    }
    std::string text;
    for (const auto& [selector, declarations] : selectors) {
        if (declarations.empty()) {
            continue;
        }
        if (!selector.empty()) {
            text += selector + "{";
        }
        for (const auto& [name, value] : declarations) {
            text += name + ":" + value + ";";
        }
        if (!selector.empty()) {
            text += "}\n";
        }
    }
    // Replaces the widget's whole sheet, so rules to be kept must already be in the model.
    widget->setStyleSheet(QString::fromStdString(text));
}

} // namespace olv::qt
