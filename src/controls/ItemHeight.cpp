#include "controls/ItemHeight.h"

#include <QComboBox>

TItemHeightDelegate::TItemHeightDelegate(int height, QObject* parent)
    : QStyledItemDelegate(parent), FHeight(height)
{
}

QSize TItemHeightDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), FHeight};
}

void SetItemHeight(QComboBox* combo, int height)
{
    combo->setItemDelegate(new TItemHeightDelegate(height, combo));
    // A drop-down drawn as a menu over its box is at least as high as the box, which leaves a
    // band under a single short entry: the list opens below the box instead.
    combo->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
}
