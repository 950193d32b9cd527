// The gallery's faders and foldable sections.
#include "widgets/support/kit_gallery.h"

#include "olv/widgets/fader.h"
#include "olv/widgets/widget_fold.h"

#include <QLabel>
#include <QVBoxLayout>

namespace olv_test {

QWidget* make_fader_board()
{
    auto* board = new QWidget;
    board->setObjectName(QStringLiteral("fader_board"));
    auto* column = new QVBoxLayout(board);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (const fader_board_entry& entry : fader_board_entries()) {
        olv::fader* fader = nullptr;
        // A kind other than "small" and "medium" becomes a normal fader, so a misspelt kind shows
        // as the wrong widget, not as an error.
        if (entry.kind == QLatin1String("small")) {
            fader = new olv::fader_small(0, 100, entry.value, false);
        } else if (entry.kind == QLatin1String("medium")) {
            fader = new olv::fader_medium(0, 100, entry.value, false);
        } else {
            fader = new olv::fader_normal(0, 100, entry.value, false, false);
        }
        // "small" with 40 gives "fader_small_40"; names stay unique as long as no pair of kind and
        // value repeats.
        fader->setObjectName(QStringLiteral("fader_%1_%2").arg(entry.kind).arg(entry.value));
        column->addWidget(fader, 0, Qt::AlignLeft);
    }
    return board;
}

std::vector<fader_board_entry> fader_board_entries()
{
    std::vector<fader_board_entry> entries;
    for (const char* kind : {"small", "medium", "normal"}) {
        // The value changes fastest: small at 0, 40 and 100, then medium, then normal, nine
        // entries that cover both ends of the range.
        for (const int value : {0, 40, 100}) {
            entries.push_back({QString::fromLatin1(kind), value});
        }
    }
    return entries;
}

QWidget* make_fold_pair()
{
    auto* pair = new QWidget;
    pair->setObjectName(QStringLiteral("fold_pair"));
    pair->setFixedWidth(260);
    auto* column = new QVBoxLayout(pair);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (const bool open : {true, false}) {
        auto* fold = new olv::widget_fold(open ? QStringLiteral("Mask") : QStringLiteral("Background"), nullptr, 300,
                                          open);
        fold->setObjectName(open ? QStringLiteral("fold_open") : QStringLiteral("fold_closed"));
        auto* content = new QVBoxLayout;
        content->setContentsMargins(10, 4, 10, 4);
        content->addWidget(new QLabel(QStringLiteral("Feather")));
        content->addWidget(new olv::fader_medium(0, 100, 30, false));
        // The content is complete before it is handed over, because the fold takes its open height
        // from the layout it gets here.
        fold->set_content_layout(content);
        column->addWidget(fold, 0, Qt::AlignTop);
    }
    // The stretch takes up spare height, so the sections stay together at the top when one of them
    // folds.
    column->addStretch(1);
    return pair;
}

} // namespace olv_test
