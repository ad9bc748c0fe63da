/*
 * Reads every variable's value into a snapshot and later reads them again to find those that
 * differ. Snapshot values, differences and table rows all refer to a variable by its index in
 * state().vars, so a snapshot can be compared only while that list keeps its order. The dialog
 * reads and writes no cells itself: its buttons emit signals, and new results reach it through
 * show_differences.
 */
#include "snapshot.hpp"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "qt_text.hpp"
#include "viewer_state.hpp"

namespace varlens {

// The time is taken before the first read, and the cells are then read one after another in the
// order of state().vars.
Snapshot take_snapshot() {
    Snapshot s;
    s.time = QDateTime::currentDateTime();
    const auto& vars = state().vars;
    s.values.reserve(vars.size());
    for (const Variable& v : vars) s.values.push_back(v.cell->read());
    return s;
}

std::vector<SnapshotDifference> snapshot_differences(const Snapshot& snap, const std::vector<int>& order) {
    std::vector<SnapshotDifference> out;
    const auto& vars = state().vars;
    for (int var : order) {
        const auto i = static_cast<std::size_t>(var);
        // A negative index turns into a huge unsigned number, so this one test catches both ends:
        // with 100 values, -1 and 100 are both skipped.
        if (i >= snap.values.size() || i >= vars.size()) continue;
        // Read once, so that the value compared is also the value reported.
        const plantlib::CellValue now = vars[i].cell->read();
        if (!same_value(snap.values[i], now)) out.push_back({var, snap.values[i], now});
    }
    return out;
}

namespace {

// The item in column 0 carries the variable's index under this role; rows move between
// comparisons, the index does not.
constexpr int VarRole = Qt::UserRole + 1;

}  // namespace

CompareDialog::CompareDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Compare with snapshot"));
    setAccessibleName(QStringLiteral("Compare with snapshot"));
    heading = new QLabel(this);
    heading->setAccessibleName(QStringLiteral("snapshot time"));
    list = new QTableWidget(0, 3, this);
    list->setAccessibleName(QStringLiteral("changed variables"));
    list->setHorizontalHeaderLabels({QStringLiteral("name"), QStringLiteral("then"), QStringLiteral("now")});
    list->verticalHeader()->hide();
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->horizontalHeader()->setStretchLastSection(true);

    auto* buttons = new QDialogButtonBox(this);
    write_back = buttons->addButton(QStringLiteral("Write checked back"), QDialogButtonBox::ActionRole);
    write_back->setAccessibleName(QStringLiteral("write checked back"));
    compare_again = buttons->addButton(QStringLiteral("Compare again"), QDialogButtonBox::ActionRole);
    compare_again->setAccessibleName(QStringLiteral("compare again"));
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(write_back, &QPushButton::clicked, this, [this] {
        // The checked rows are collected at the moment of the click, and with none checked no
        // signal goes out.
        const std::vector<int> vars = chosen();
        if (!vars.empty()) emit write_back_requested(vars);
    });
    connect(compare_again, &QPushButton::clicked, this, &CompareDialog::compare_requested);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(list);
    layout->addWidget(buttons);
    resize(560, 360);
}

void CompareDialog::show_differences(const Snapshot& snap, const std::vector<SnapshotDifference>& diffs,
                                     std::size_t hidden) {
    QString text = QStringLiteral("%1 variables changed since the snapshot of %2")
                       .arg(diffs.size())
                       .arg(snap.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (hidden > 0) text += QStringLiteral("; %1 more in rows the filter hides").arg(hidden);
    heading->setText(text);

    // Where the list stood: the variable at its top, and the rows checked.
    const int top_row = list->rowAt(0);
    // -1 stands for no row at the top and matches no variable in the search below.
    const int top_var = top_row >= 0 && list->item(top_row, 0) ? list->item(top_row, 0)->data(VarRole).toInt() : -1;
    // This has to come before the rows are cleared, since setRowCount(0) deletes the items that
    // hold the check marks.
    const std::vector<int> checked = chosen();
    list->setRowCount(0);
    list->setRowCount(static_cast<int>(diffs.size()));
    for (int r = 0; r < static_cast<int>(diffs.size()); ++r) {
        const SnapshotDifference& d = diffs[static_cast<std::size_t>(r)];
        QTableWidgetItem* name = fixed_item(var_name(d.var));
        name->setFlags(name->flags() | Qt::ItemIsUserCheckable);
        // Checks are carried over by variable, not by row: if variable 17 was checked in row 2 and
        // now stands in row 1, row 1 gets the check.
        name->setCheckState(std::find(checked.begin(), checked.end(), d.var) != checked.end() ? Qt::Checked
                                                                                              : Qt::Unchecked);
        name->setData(VarRole, d.var);
        list->setItem(r, 0, name);
        list->setItem(r, 1, fixed_item(value_text(d.then)));
        list->setItem(r, 2, fixed_item(value_text(d.now)));
    }
    list->resizeColumnsToContents();
    // On a first fill there is no earlier place to return to, and an empty list has no item to
    // scroll to.
    if (top_row < 0 || list->rowCount() == 0) return;
    // The variable that stood at the top, or, written back and gone, the row that took its place.
    int row = std::min(top_row, list->rowCount() - 1);
    // The row set above is the fallback if the variable is gone: with row 5 at the top before and
    // 4 rows left, it is row 3.
    for (int r = 0; r < list->rowCount(); ++r)
        if (list->item(r, 0)->data(VarRole).toInt() == top_var) row = r;
    list->scrollToItem(list->item(row, 0), QAbstractItemView::PositionAtTop);
}

// Gives variable indices in row order, not row numbers, so the result stays valid after the list
// is rebuilt.
std::vector<int> CompareDialog::chosen() const {
    std::vector<int> out;
    for (int r = 0; r < list->rowCount(); ++r)
        if (const QTableWidgetItem* it = list->item(r, 0); it && it->checkState() == Qt::Checked)
            out.push_back(it->data(VarRole).toInt());
    return out;
}

}  // namespace varlens
