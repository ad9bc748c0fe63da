#include "delegate.hpp"

#include "qt_text.hpp"
#include "variable_table.hpp"
#include "viewer_state.hpp"

namespace varlens {

QWidget* Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    state().editor_active = true;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void Delegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    state().editor_active = false;
    QStyledItemDelegate::setModelData(editor, model, index);
}

void Delegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    state().editor_active = false;
    QStyledItemDelegate::destroyEditor(editor, index);
}

void Delegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != 1) return;
    const auto& st = state();
    if (st.round_reals) {
        const QVariant var = index.siblingAtColumn(0).data(VarIndexRole);
        if (var.isValid()) {
            const plantlib::CellValue* v = st.mem_cache.find(var.toInt());
            if (v && v->is_real()) option->text = rounded_real_text(v->as_real());
        }
    }
    // Sizing the column to its contents passes here for every row: nothing has changed lately
    // most of the time, and then no row is looked at.
    const qint64 now = now_ms();
    if (!st.highlight_changes || st.last_change == 0 || now - st.last_change >= highlight_ms) return;
    const QVariant var = index.siblingAtColumn(0).data(VarIndexRole);
    if (!var.isValid()) return;
    const auto i = static_cast<std::size_t>(var.toInt());
    if (i >= st.changed_at.size() || st.changed_at[i] == 0) return;
    const QColor c = change_highlight(now - st.changed_at[i], st.changed_by_write[i]);
    if (c.isValid()) option->backgroundBrush = c;
}

}  // namespace varlens
