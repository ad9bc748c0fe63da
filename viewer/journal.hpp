#pragma once
// The journal of the operator's writes into shared memory: what was written where, over which
// value, and the window that lists the writes and undoes them.
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <cstddef>
#include <vector>

#include "plantlib/libsh.hpp"

class QPushButton;
class QTableWidget;

namespace varlens {

struct WriteRecord {
    QDateTime time;
    int var;                      // index in state().vars
    plantlib::CellValue before;   // what the cell held just before the write
    plantlib::CellValue written;  // the value written
    plantlib::CellValue after;    // what it held just after (the write as the cell stored it)
    QString origin;               // why: "edit", "undo of the write at 10:15:02", ...
};

// The journal line of a write, as the log and the Writes list give it:
// "IORSH_AO_001: 12 -> 44 (edit)".
QString write_record_text(const WriteRecord& r);

// The operator's writes as steps to undo and redo: a step is one write, or the writes of one
// action (a snapshot's values written back), by index in the journal. Undo steps back through
// the steps not yet undone, the last first; redo goes forward again; a new step drops the steps
// undone before it. Holds no values: the journal's records tell what each write overwrote.
class UndoHistory {
public:
    void push(std::vector<std::size_t> writes);
    bool can_undo() const noexcept { return done_ > 0; }
    bool can_redo() const noexcept { return done_ < steps_.size(); }
    // The writes of the step the next undo or redo takes back or does again; empty when none.
    const std::vector<std::size_t>& next_undo() const;
    const std::vector<std::size_t>& next_redo() const;
    // That step was undone, or done again.
    void undone();
    void redone();

private:
    std::vector<std::vector<std::size_t>> steps_;
    std::size_t done_ = 0;  // steps_[0, done_) are in effect
};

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
    // The last write not yet undone, as the Writes menu's Undo.
    void undo_last_requested();
};

}  // namespace varlens
