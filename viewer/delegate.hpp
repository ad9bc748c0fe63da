#pragma once
// The variable list's item delegate: it tells the refresh while a value cell is being edited, and
// paints a value cell whose value changed lately.
#include <QStyledItemDelegate>

namespace varlens {

class Delegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // An editor closed without committing (Escape) also ends the skip of the current cell;
    // otherwise that cell would stop showing live values until the next commit.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

protected:
    // A value cell whose value changed lately gets a fading background, from its variable's change
    // time: the items stay as the refresh left them.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace varlens
