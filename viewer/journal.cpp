/*
 * Turns write records into text, keeps the place reached in a list of undoable steps, and lists
 * the writes in a table with undo buttons. UndoHistory carries nothing out itself: a caller reads
 * next_undo() or next_redo(), does the writes named there, then reports with undone() or redone().
 * The dialog changes no cell either but emits signals for its owner to act on. A row's number
 * doubles as the journal index, so append() has to be called once per record, in journal order.
 */
#include "journal.hpp"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "qt_text.hpp"

namespace varlens {

QString write_record_text(const WriteRecord& r) {
    return var_name(r.var) + QStringLiteral(": ") + value_text(r.before) + QStringLiteral(" -> ") +
           value_text(r.after) + QStringLiteral(" (") + r.origin + QStringLiteral(")");
}

void UndoHistory::push(std::vector<std::size_t> writes) {
    if (writes.empty()) return;
    // Drops the undone steps before adding the new one. With five steps and done_ at 3, steps 3
    // and 4 go, the new step takes index 3 and done_ becomes 4.
    steps_.resize(done_);
    steps_.push_back(std::move(writes));
    done_ = steps_.size();
}

const std::vector<std::size_t>& UndoHistory::next_undo() const {
    // Gives the returned reference something to refer to when there is no step. A reference into
    // steps_ holds only until the next push(), which may move or drop the step.
    static const std::vector<std::size_t> none;
    return can_undo() ? steps_[done_ - 1] : none;
}

const std::vector<std::size_t>& UndoHistory::next_redo() const {
    static const std::vector<std::size_t> none;
    return can_redo() ? steps_[done_] : none;
}

void UndoHistory::undone() {
    if (can_undo()) --done_;
}

void UndoHistory::redone() {
    if (can_redo()) ++done_;
}

WritesDialog::WritesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Writes"));
    setAccessibleName(QStringLiteral("Writes"));
    list = new QTableWidget(0, 5, this);
    list->setAccessibleName(QStringLiteral("writes list"));
    list->setHorizontalHeaderLabels({QStringLiteral("time"), QStringLiteral("name"), QStringLiteral("before"),
                                     QStringLiteral("after"), QStringLiteral("how")});
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->horizontalHeader()->setStretchLastSection(true);

    auto* buttons = new QDialogButtonBox(this);
    undo_last = buttons->addButton(QStringLiteral("Undo last write"), QDialogButtonBox::ActionRole);
    undo_last->setAccessibleName(QStringLiteral("undo last write"));
    undo_chosen = buttons->addButton(QStringLiteral("Undo chosen write"), QDialogButtonBox::ActionRole);
    undo_chosen->setAccessibleName(QStringLiteral("undo chosen write"));
    undo_last->setEnabled(false);
    undo_chosen->setEnabled(false);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(undo_last, &QPushButton::clicked, this, &WritesDialog::undo_last_requested);
    connect(undo_chosen, &QPushButton::clicked, this, [this] {
        // The test keeps -1 from turning into a huge index in the cast to an unsigned type.
        if (const int i = chosen(); i >= 0) emit undo_requested(static_cast<std::size_t>(i));
    });
    connect(list, &QTableWidget::itemSelectionChanged, this, [this] { undo_chosen->setEnabled(chosen() >= 0); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addWidget(buttons);
    resize(640, 320);
}

void WritesDialog::append(const WriteRecord& r) {
    // The new row goes at the end, which keeps row numbers equal to journal indexes.
    const int row = list->rowCount();
    list->insertRow(row);
    list->setItem(row, 0, fixed_item(r.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    list->setItem(row, 1, fixed_item(var_name(r.var)));
    list->setItem(row, 2, fixed_item(value_text(r.before)));
    list->setItem(row, 3, fixed_item(value_text(r.after)));
    list->setItem(row, 4, fixed_item(r.origin));
    list->resizeColumnsToContents();
    list->scrollToBottom();
    undo_last->setEnabled(true);
}

int WritesDialog::chosen() const {
    const auto rows = list->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

}  // namespace varlens
