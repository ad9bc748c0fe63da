#pragma once
// Snapshots of the whole table: every value at one instant, and the variables that have moved
// since, with the window that lists them and writes chosen ones back.
#include <QDateTime>
#include <QDialog>

#include <cstddef>
#include <vector>

#include "plantlib/libsh.hpp"

class QLabel;
class QPushButton;
class QTableWidget;

namespace varlens {

struct Snapshot {
    QDateTime time;
    std::vector<plantlib::CellValue> values;  // per variable of state().vars
};

struct SnapshotDifference {
    int var;  // index in state().vars
    plantlib::CellValue then;
    plantlib::CellValue now;
};

// Every variable's current value.
Snapshot take_snapshot();
// The variables whose value now differs from the snapshot (a NaN then and now is no difference),
// in the order of `order` (indices in state().vars).
std::vector<SnapshotDifference> snapshot_differences(const Snapshot& snap, const std::vector<int>& order);

// The comparison: name, value then, value now; checked rows can be written back.
class CompareDialog : public QDialog {
    Q_OBJECT
public:
    explicit CompareDialog(QWidget* parent = nullptr);

    // Lists the differences; `hidden` more differ in rows the filter hides (the heading says so).
    // Shown again (after a write back), the list keeps its place and the checks of the rows that
    // are still there.
    void show_differences(const Snapshot& snap, const std::vector<SnapshotDifference>& diffs, std::size_t hidden = 0);
    // The variables of the checked rows.
    std::vector<int> chosen() const;

    QLabel* heading = nullptr;
    QTableWidget* list = nullptr;
    QPushButton* write_back = nullptr;
    QPushButton* compare_again = nullptr;

signals:
    void write_back_requested(const std::vector<int>& vars);
    void compare_requested();
};

}  // namespace varlens
