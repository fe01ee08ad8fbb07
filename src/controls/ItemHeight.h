#pragma once

#include <QStyledItemDelegate>

class QComboBox;

// Draws a list's items as the style does, each `height` pixels high whatever the style's own
// metrics would make them.
class TItemHeightDelegate final : public QStyledItemDelegate
{
public:
    TItemHeightDelegate(int height, QObject* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int FHeight;
};

// Gives the items of `combo`'s drop-down list `height` pixels each. The closed box keeps the
// style's own height: the toolkit draws it natively.
void SetItemHeight(QComboBox* combo, int height);
