#pragma once
// The journal of the operator's writes into shared memory: what was written where, over which
// value, and the window that lists the writes and undoes them.
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <cstddef>

#include "plantlib/libsh.hpp"

class QPushButton;
class QTableWidget;

namespace varlens {

struct WriteRecord {
    QDateTime time;
    int var;                     // index in state().vars
    plantlib::CellValue before;  // what the cell held just before the write
    plantlib::CellValue after;   // what it held just after (the write as the cell stored it)
    QString origin;              // why: "edit", "undo of the write at 10:15:02", ...
};

// The journal line of a write, as the log and the Writes list give it:
// "IORSH_AO_001: 12 -> 44 (edit)".
QString write_record_text(const WriteRecord& r);

// The Writes list: one row per write, oldest first; undoes the last write or the chosen one.
class WritesDialog : public QDialog {
    Q_OBJECT
public:
    explicit WritesDialog(QWidget* parent = nullptr);

    void append(const WriteRecord& r);
    // The journal index of the chosen row, or -1.
    int chosen() const;

    QTableWidget* list = nullptr;
    QPushButton* undo_last = nullptr;
    QPushButton* undo_chosen = nullptr;

signals:
    // Index in the journal of the write to undo.
    void undo_requested(std::size_t index);
};

}  // namespace varlens
