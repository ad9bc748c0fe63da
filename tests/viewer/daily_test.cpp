// The varlens window's everyday aids over stand-in shared-memory tables, on Qt's offscreen
// platform: changed values standing out, what a write did, the write journal and its undo,
// read-only mode, copies and CSV export, snapshots, the value column's cap, the filter's keys and
// history, and the trend window.
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame.hpp"
#include "libsh_table.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/libsh.hpp"
#include "plantlib/logging.hpp"
#include "qt_text.hpp"
#include "startup.hpp"
#include "status_line.hpp"
#include "table_text.hpp"
#include "trend.hpp"
#include "variable_table.hpp"
#include "viewer_state.hpp"

using varlens::MyFrame;
using varlens::state;

namespace {

// Copies the bytes of v in the machine's own order, so the width of the result is the width of T.
// Integer fixtures name T for that reason: raw<std::int64_t>(1) gives 8 bytes, while a bare raw(1)
// would deduce int and give 4. QByteArray copies the bytes, so nothing points at the parameter
// after the return.
template <class T>
QByteArray raw(T v) {
    return QByteArray(reinterpret_cast<const char*>(&v), sizeof v);
}

// One variable of a fixture table: name, type code and the leading bytes of its data field.
struct Rec {
    std::string name;
    char type;
    // May be shorter than the data field: open() copies exactly size() bytes. QByteArray("abc")
    // counts three, without a terminator.
    QByteArray data;
};

// What the program prints on standard output while it lives (the viewer's refusals go there).
class CapturedStdout {
public:
    // Captures at the level of the file descriptor, so whatever reaches descriptor 1 is caught,
    // however it is printed. The old descriptor is kept in saved_ and descriptor 1 then points at
    // the temporary file.
    CapturedStdout() : file_(std::tmpfile()) {
        // Text still in the stdio buffer belongs to the old output. Without this flush it would
        // come out later, into the temporary file, and look like something the viewer printed.
        std::fflush(stdout);
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    // take() puts the old output back if nobody has done so yet, and this must happen before the
    // temporary file is closed. After an explicit take() the second call merely reads the file
    // again.
    ~CapturedStdout() {
        take();
        std::fclose(file_);
    }
    // A copy would hold the same saved descriptor and the same FILE, and both objects would close
    // them.
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    // Ends the capture and returns what was printed since the constructor. Output after the first
    // call goes to the real stdout again; a further call returns the same text, because the file
    // is read and not emptied.
    std::string take() {
        if (saved_ >= 0) {
            // Has to come before dup2: what is still buffered must go into the temporary file, not
            // to the restored output.
            std::fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            // Marks the capture as over, so that a second call, from the destructor for instance,
            // does not restore or close a descriptor that is no longer ours.
            saved_ = -1;
        }
        std::string out;
        // Descriptor 1 and file_ shared one file offset, which the captured output has moved to
        // the end. Reading has to start from the beginning.
        std::rewind(file_);
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
        return out;
    }

private:
    std::FILE* file_;
    // The duplicate of the original stdout while the capture runs, -1 once it has been put back.
    int saved_ = -1;
};

}  // namespace

// Qt Test runs the private slots one by one, with init() before and cleanup() after each test. A
// slot whose name ends in _data fills the rows for the test of the same name, which then runs once
// per row with init() and cleanup() around that run too. The helpers above the slots are plain
// members and are not run as tests. Most tests play both sides: they change cells in the shared
// table as the control system would, call refresh() themselves, and look at the window, the
// journal and the cells.
class DailyTest : public QObject {
    Q_OBJECT

private:
    // Name of the shared-memory object of the running test. init() also puts it into the
    // environment, so the window and the fixture speak of the same object.
    std::string object_;
    // In the order of the table's items: recs_[i] describes shm_.items()[i]. cell() relies on
    // this, so a test that fills the table without open() has to set recs_ as well.
    std::vector<Rec> recs_;
    libsh_table::Table shm_;
    std::unique_ptr<MyFrame> frame_;
    // The viewer's clock in milliseconds, moved by hand so that ages are exact. It starts at 1000
    // and not at 0, because 0 is the change time the tests expect of a variable that has not
    // changed.
    qint64 now_ = 1000;

    // Builds the table, publishes it, opens it as the viewer does and only then makes the window.
    // A test calls it once at its start. The options are taken by value because the reason for a
    // missing table may have to be added to them.
    void open(const std::vector<Rec>& recs, varlens::SignalNameMap symbolic = {}, varlens::FrameOptions options = {}) {
        recs_ = recs;
        shm_ = libsh_table::Table::create(object_, static_cast<std::uint32_t>(recs.size()));
        for (std::size_t i = 0; i < recs.size(); ++i) {
            libsh_table::set_item(shm_.items()[i], recs[i].name, recs[i].type);
            // The data field has 64 bytes, so longer fixture data is cut there. The capped-column
            // test fills the field to the last byte.
            std::memcpy(shm_.items()[i].data, recs[i].data.constData(),
                        std::min<std::size_t>(static_cast<std::size_t>(recs[i].data.size()), 64));
        }
        shm_.publish();
        try {
            // A table refused with NoTableError does not end the test. The window is made all the
            // same and gets the reason, which is what the test with the empty table needs.
            varlens::open_mem();
        } catch (const plantlib::NoTableError& e) {
            options.no_table_reason = QString::fromUtf8(e.what());
        }
        // Set before the window is built, since the window shows these names in its third column.
        state().ior_to_base = std::move(symbolic);
        frame_ = std::make_unique<MyFrame>(options);
    }
    // Returns the live cell in shared memory, past the window: writing to it is a change by the
    // control system, and reading it shows what a write really left there. A name missing from the
    // fixture is a mistake in the test, and qFatal ends the program, so no return is needed after
    // it.
    libsh_item& cell(const std::string& name) {
        for (std::size_t i = 0; i < recs_.size(); ++i)
            if (recs_[i].name == name) return shm_.items()[i];
        qFatal("no fixture variable %s", name.c_str());
    }
    // Index of the variable in the viewer's own state, as used by changed_at and the write
    // records. It is looked up by name, since the order of the fixture's records need not be the
    // viewer's order. An unknown name throws.
    int var_of(const std::string& name) { return state().var_index.at(name); }
    // The widgets are found by object name. findChild gives null for a name that does not exist,
    // so renaming one in the window breaks these helpers at their first use.
    QTableWidget* table() { return frame_->findChild<QTableWidget*>(QStringLiteral("variables")); }
    QLineEdit* filter() { return frame_->findChild<QLineEdit*>(QStringLiteral("filter")); }
    varlens::StatusLine* status_line() {
        return frame_->findChild<varlens::StatusLine*>(QStringLiteral("write outcome"));
    }
    QAction* action(const char* name) { return frame_->findChild<QAction*>(QString::fromLatin1(name)); }
    // Searched afresh on each call, because the filter changes which rows there are. The result is
    // -1 for a variable the filter hides.
    int row_of(const std::string& name) {
        for (int r = 0; r < table()->rowCount(); ++r)
            if (varlens::_text(table(), r, 0) == QString::fromStdString(name)) return r;
        return -1;
    }
    // Needs a visible row: for a hidden variable the row is -1 and item() gives null. Tests that
    // write to hidden rows therefore check the cell with cell() and not with shown().
    QTableWidgetItem* value_item(const std::string& name) { return table()->item(row_of(name), 1); }
    QString shown(const std::string& name) { return value_item(name)->text(); }
    // What a committed editor does to the cell, with what the handler printed.
    std::string commit(const std::string& name, const QString& text) {
        CapturedStdout out;
        // setText() makes the table emit itemChanged at once, so the handler has finished when it
        // returns and its output can be taken. A text equal to the one already in the cell emits
        // nothing, so the tests enter a different one.
        value_item(name)->setText(text);
        return out.take();
    }
    QString status() { return frame_->status_message(); }
    // The colour the value cell of that variable is painted with, at its middle left.
    QColor painted(const std::string& name) {
        // visualRect() is in the coordinates of the viewport, and the viewport is what gets
        // grabbed, so the two agree. The row has to lie inside the viewport, and the point two
        // pixels from the left edge keeps the sample at the border of the cell, away from the
        // middle of its text.
        const QRect r = table()->visualRect(table()->model()->index(row_of(name), 1));
        return table()->viewport()->grab().toImage().pixelColor(r.left() + 2, r.center().y());
    }

private slots:
    // The viewer's state is global to the process, so whatever an earlier test could have left
    // there and a test depends on is set back here.
    void init() {
        static int serial = 0;
        // Process id and a running number make the name unique: the second run in process 4711
        // gets "/varlens-daily-4711-2". Test programs running side by side do not touch each
        // other's tables.
        object_ = "/varlens-daily-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        qputenv(LIBSH_NAME_ENV, QByteArray::fromStdString(object_));
        state().ior_to_base.clear();
        state().editor_active = false;
        now_ = 1000;
        // The lambda reads now_ on each call, so a test moves time simply by assigning to it. It
        // holds this, which is why cleanup() takes the clock away again.
        state().clock = [this] { return now_; };
    }
    void cleanup() {
        // The window goes first because it reads the state and the table cleared below. The
        // variables go before the mapping they were read from, and the fixture's own table comes
        // last.
        frame_.reset();
        auto& st = state();
        st.clock = nullptr;
        st.vars.clear();
        st.var_index.clear();
        st.mem.reset();
        // The table is marked for removal first, then the assignment of an empty Table lets the
        // old one go, and the shared-memory object with it. This also runs after tests that made
        // no table.
        shm_.remove_on_destroy();
        shm_ = libsh_table::Table();
    }

    // --- changes stand out -------------------------------------------------------------------

    void highlight_fades_data() {
        // The highlight falls in a straight line from alpha 120 to nothing over 3000 ms: at 1500
        // ms half is left, 60.
        QTest::addColumn<qint64>("age");
        QTest::addColumn<int>("alpha");  // -1: nothing painted
        QTest::newRow("at once") << qint64(0) << 120;
        QTest::newRow("half way") << qint64(1500) << 60;
        // 15 ms before the end the line gives 120 * 15 / 3000 = 0.6, which must still come out as
        // 1 and not be cut to 0.
        QTest::newRow("nearly gone") << qint64(2985) << 1;
        QTest::newRow("gone") << qint64(3000) << -1;
        QTest::newRow("long ago") << qint64(60000) << -1;
        // A clock set back gives a negative age. That must paint nothing, where the plain formula
        // would give an alpha above 120.
        QTest::newRow("clock went back") << qint64(-5) << -1;
    }
    void highlight_fades() {
        QFETCH(qint64, age);
        QFETCH(int, alpha);
        const QColor c = varlens::change_highlight(age);
        // Nothing to paint is told by an invalid colour. Its alpha means nothing, so the alpha is
        // compared only for rows that expect one.
        QCOMPARE(c.isValid(), alpha >= 0);
        if (alpha >= 0) QCOMPARE(c.alpha(), alpha);
    }

    void changed_value_stands_out_for_three_seconds() {
        // One variable changes, one stands still and gives the colour to compare with, and one is
        // NaN, which is unequal to itself and would look changed on each tick to a plain
        // comparison.
        open({{"count", 'L', raw<std::int64_t>(1)},
              {"steady", 'L', raw<std::int64_t>(1)},
              {"nan", 'D', raw(std::numeric_limits<double>::quiet_NaN())}});
        // Large enough for the rows that painted() samples to lie in the viewport.
        frame_->resize(700, 600);
        const QColor base = painted("steady");
        QCOMPARE(painted("count"), base);

        now_ = 5000;
        libsh_table::put_int(cell("count"), 2);
        frame_->refresh();
        // The pointer is kept to show later that the refresh left this very item in place and did
        // not make or set a new one.
        QTableWidgetItem* item = value_item("count");
        // The stamp is the reading of the clock at the refresh that noticed the change.
        QCOMPARE(state().changed_at[static_cast<std::size_t>(var_of("count"))], qint64(5000));
        QVERIFY(painted("count") != base);
        QCOMPARE(painted("steady"), base);
        // A NaN is redrawn on every tick but has not changed.
        QCOMPARE(state().changed_at[static_cast<std::size_t>(var_of("nan"))], qint64(0));

        // The fade is painted from the change time: unchanged ticks leave the item alone.
        now_ = 6500;
        // The change was stamped at 5000, so the age is 1500 ms and the colour about half faded.
        // At 8000 the age reaches 3000 ms and the cell must have its base colour again, both
        // without a new item.
        frame_->refresh();
        QCOMPARE(value_item("count"), item);
        const QColor half = painted("count");
        QVERIFY(half != base);
        now_ = 8000;
        frame_->refresh();
        QCOMPARE(value_item("count"), item);
        QCOMPARE(painted("count"), base);

        // A rebuild keeps the change time of a variable that changed while it was hidden.
        filter()->setText(QStringLiteral("steady"));
        // The cell changes while the clock still says 8000 and the row is hidden. Clearing the
        // filter at 9000 rebuilds the rows, and the change gets the time at which the viewer
        // noticed it, 9000.
        libsh_table::put_int(cell("count"), 3);
        now_ = 9000;
        filter()->setText(QString());
        QCOMPARE(state().changed_at[static_cast<std::size_t>(var_of("count"))], qint64(9000));
    }

    // --- what a write did --------------------------------------------------------------------

    void write_outcome_data() {
        // The columns are the cell's type and old data, the text entered, the whole status line,
        // and what goes to standard output. An empty last column means the write is accepted, and
        // write_outcome() derives the expected number of journal records from that.
        QTest::addColumn<char>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("printed");
        QTest::newRow("byte refused with its range")
            << 'B' << raw<std::uint8_t>(7) << "300"
            << "var: 300 is outside 0..255 of an unsigned 8-bit cell; nothing written"
            << "300 is outside 0..255 of an unsigned 8-bit cell\n";
        QTest::newRow("word refuses minus one")
            << 'W' << raw<std::uint16_t>(7) << "-1"
            << "var: -1 is outside 0..65535 of an unsigned 16-bit cell; nothing written"
            << "-1 is outside 0..65535 of an unsigned 16-bit cell\n";
        // Blanks around a number are dropped: " 42 " is written as 42.
        QTest::newRow("fits") << 'L' << raw<std::int64_t>(7) << " 42 "
                              << "var: 42 written, was 7"
                              << "";
        // 1e400 is beyond the range of a double. Unlike an integer out of range it is not refused
        // but written as infinity.
        QTest::newRow("real overflow is infinity") << 'D' << raw(2.5) << "1e400"
                                                   << "var: inf written, was 2.5"
                                                   << "";
        QTest::newRow("nan") << 'D' << raw(2.5) << "nan"
                             << "var: nan written, was 2.5"
                             << "";
        QTest::newRow("text") << '$' << QByteArray("abc") << "Plzeň"
                              << "var: Plzeň written, was abc"
                              << "";
        // The hint repeats the number with the comma turned into a point, so that 190,5 comes back
        // as 190.5, ready to be typed.
        QTest::newRow("decimal comma refused, told how")
            << 'D' << raw(2.5) << "190,5"
            << "var: conversion of 190,5 to float failed; use a decimal point: 190.5; nothing written"
            << "conversion of 190,5 to float failed; use a decimal point: 190.5\n";
        QTest::newRow("real in an int cell refused") << 'M' << raw<std::int16_t>(7) << "1.5"
                                                     << "var: conversion of 1.5 to int failed; nothing written"
                                                     << "conversion of 1.5 to int failed\n";
        // 65 letters of one byte each in Windows-1250, one more than the cell holds.
        QTest::newRow("text too long refused")
            << '$' << QByteArray("abc") << QString(65, u'y')
            << "var: a text of 65 bytes in Windows-1250 does not fit a text cell of at most 64 bytes; nothing written"
            << "a text of 65 bytes in Windows-1250 does not fit a text cell of at most 64 bytes\n";
    }
    void write_outcome() {
        QFETCH(char, type);
        QFETCH(QByteArray, data);
        QFETCH(QString, entered);
        QFETCH(QString, status);
        QFETCH(QString, printed);
        open({{"var", type, data}});
        // A refusal is told twice: on standard output as the bare reason with a line end, and in
        // the status line with the variable's name in front and "nothing written" behind.
        const std::string out = commit("var", entered);
        QCOMPARE(QString::fromStdString(out), printed);
        QCOMPARE(this->status(), status);
        // A refusal writes nothing and goes into no journal.
        QCOMPARE(frame_->writes().size(), std::size_t(printed.isEmpty() ? 1 : 0));
    }

    void tooltips_tell_type_width_and_range_data() {
        // The type text is expected in two places: alone as the tooltip of the type column, and
        // below the full value in the tooltip of the value column.
        QTest::addColumn<char>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("type_text");
        QTest::newRow("byte") << 'B' << raw<std::uint8_t>(200) << "200"
                              << "type B: unsigned 8-bit cell, 0..255";
        QTest::newRow("signed word") << 'M' << raw<std::int16_t>(-5) << "-5"
                                     << "type M: signed 16-bit cell, -32768..32767";
        QTest::newRow("real") << 'D' << raw(0.5) << "0.5"
                              << "type D: 64-bit real cell";
        QTest::newRow("text") << '$' << QByteArray("abc") << "abc"
                              << "type $: text cell, at most 64 bytes in Windows-1250";
    }
    void tooltips_tell_type_width_and_range() {
        QFETCH(char, type);
        QFETCH(QByteArray, data);
        QFETCH(QString, value);
        QFETCH(QString, type_text);
        open({{"var", type, data}});
        QCOMPARE(table()->item(0, 3)->toolTip(), type_text);
        QCOMPARE(value_item("var")->toolTip(), value + "\n" + type_text);
    }

    // --- journal and undo --------------------------------------------------------------------

    void journal_and_undo_write_the_old_value() {
        // Makes three edits, walks back and forth through them, and then undoes a write chosen
        // from the list. Undo and redo are writes like the others: they are added to the journal
        // and the log, and nothing is taken out, which explains the counts checked below.
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("varlens.log"));
        // Set up before the first write, so that the log holds the whole journal.
        plantlib::logging_setup(plantlib::LogLevel::info, log.toStdString(), false);
        open({{"level", 'B', raw<std::uint8_t>(1)}, {"other", 'L', raw<std::int64_t>(5)}});

        commit("level", QStringLiteral("44"));
        commit("other", QStringLiteral("6"));
        commit("level", QStringLiteral("9"));
        QCOMPARE(frame_->writes().size(), std::size_t(3));
        // The journal runs from the oldest write to the newest, and a record keeps the value
        // before and after as well as the origin of the write.
        const varlens::WriteRecord& first = frame_->writes()[0];
        QCOMPARE(first.var, var_of("level"));
        QCOMPARE(first.before.as_int(), 1);
        QCOMPARE(first.after.as_int(), 44);
        QCOMPARE(first.origin, QStringLiteral("edit"));
        QCOMPARE(status(), QStringLiteral("level: 9 written, was 44"));

        // Undo steps back through the writes, the last first, and never flips between two values.
        struct Step {
            bool undo;
            const char* name;
            std::int64_t value;
            QString status;
        };
        // The edits were level 1 to 44, other 5 to 6 and level 44 to 9. Three undos go back
        // through them in reverse, three redos come forward in the original order, and one more
        // undo leaves something to redo for the check after the loop.
        const Step steps[] = {
            {true, "level", 44, "undone: level: 44 written, was 9"},
            {true, "other", 5, "undone: other: 5 written, was 6"},
            {true, "level", 1, "undone: level: 1 written, was 44"},
            {false, "level", 44, "redone: level: 44 written, was 1"},
            {false, "other", 6, "redone: other: 6 written, was 5"},
            {false, "level", 9, "redone: level: 9 written, was 44"},
            {true, "level", 44, "undone: level: 44 written, was 9"},
        };
        for (const Step& st : steps) {
            // After each step three things must agree: the cell in shared memory, the text in the
            // table and the status line. The row is redrawn by the write itself, since no
            // refresh() is called here.
            QVERIFY(st.undo ? frame_->undo_last_write() : frame_->redo_write());
            QCOMPARE(libsh_table::get_int(cell(st.name)), st.value);
            QCOMPARE(shown(st.name), QString::number(st.value));
            QCOMPARE(status(), st.status);
        }
        // Three edits and seven steps. Record 3 is the first undo, level 9 to 44, and record 6 the
        // first redo.
        QCOMPARE(frame_->writes().size(), std::size_t(10));
        QCOMPARE(frame_->writes()[3].before.as_int(), 9);
        QCOMPARE(frame_->writes()[3].after.as_int(), 44);
        QVERIFY(frame_->writes()[3].origin.startsWith(QStringLiteral("undo of the write at ")));
        QVERIFY(frame_->writes()[6].origin.startsWith(QStringLiteral("redo of the write at ")));
        // A new write drops what was undone before it.
        QVERIFY(action("redo write")->isEnabled());
        // The last step was an undo, so a redo is waiting. This edit takes other from 6 to 7 as
        // record 11, and the waiting redo must be gone.
        commit("other", QStringLiteral("7"));
        QVERIFY(!action("redo write")->isEnabled());
        QVERIFY(!frame_->redo_write());
        QCOMPARE(status(), QStringLiteral("nothing to redo"));

        // Any listed write, from the Writes list: its old value back, itself a step to undo.
        varlens::WritesDialog* writes = frame_->writes_dialog();
        // One row per record, oldest first, so row 1 is the second edit, other 5 to 6. Column 1
        // holds the name, columns 2 and 3 the values before and after.
        QCOMPARE(writes->list->rowCount(), 11);
        QCOMPARE(writes->list->item(1, 1)->text(), QStringLiteral("other"));
        writes->list->selectRow(1);
        QVERIFY(writes->undo_chosen->isEnabled());
        // The chosen write put 6 in place of 5, but the cell holds 7 by now. Undoing it writes the
        // 5 all the same, and the new row 11 records what really happened, 7 to 5.
        writes->undo_chosen->click();
        QCOMPARE(libsh_table::get_int(cell("other")), 5);
        QCOMPARE(shown("other"), QStringLiteral("5"));
        QCOMPARE(writes->list->rowCount(), 12);
        QCOMPARE(writes->list->item(11, 2)->text(), QStringLiteral("7"));
        QCOMPARE(writes->list->item(11, 3)->text(), QStringLiteral("5"));
        // Takes back the undo just made, as the newest step, so other returns to 7.
        writes->undo_last->click();
        QCOMPARE(libsh_table::get_int(cell("other")), 7);

        // The logging is ended before the file is read, and before the temporary folder that holds
        // it goes away at the end of the test.
        plantlib::logging_reset();
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY2(text.contains(QStringLiteral(": INFO: varlens write level: 1 -> 44 (edit)")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("varlens write other: 6 -> 5 (undo of the write at ")), qPrintable(text));
        // Three edits, seven undo and redo steps, the edit of other to 7, the chosen undo and the
        // last undo make 13 lines.
        QCOMPARE(text.count(QStringLiteral("varlens write ")), 13);
    }

    void undo_keys_and_hidden_rows() {
        open({{"level", 'D', raw(182.5)}, {"other", 'L', raw<std::int64_t>(5)}});
        frame_->activateWindow();
        // Shortcuts reach the active window only, so the keys below would be lost if they were
        // sent before the window is active.
        QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
        commit("level", QStringLiteral("150.5"));
        QCOMPARE(status(), QStringLiteral("level: 150.5 written, was 182.5"));
        // The filter hides the row the undo writes: the status line names the variable and value.
        filter()->setText(QStringLiteral("other"));
        // With the focus left in the filter, Ctrl+Z could be taken by the line edit, which has an
        // undo of its own for its text.
        table()->setFocus();
        QTest::keyClick(table(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(libsh_table::get_real(cell("level")), 182.5);
        QCOMPARE(status(), QStringLiteral("undone: level: 182.5 written, was 150.5 (the filter hides level)"));
        // Redo has two keys, Ctrl+Shift+Z and Ctrl+Y. The value goes 150.5, 182.5, 150.5, 182.5
        // and 150.5 again, checked in shared memory because the row of level is hidden.
        QTest::keyClick(table(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(libsh_table::get_real(cell("level")), 150.5);
        QTest::keyClick(table(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(libsh_table::get_real(cell("level")), 182.5);
        QTest::keyClick(table(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(libsh_table::get_real(cell("level")), 150.5);
        QCOMPARE(status(), QStringLiteral("redone: level: 150.5 written, was 182.5 (the filter hides level)"));
    }

    void nothing_to_undo() {
        open({{"level", 'B', raw<std::uint8_t>(1)}});
        QVERIFY(!action("undo last write")->isEnabled());
        QVERIFY(!frame_->undo_last_write());
        // Index 3 lies beyond the end of an empty journal. It must be refused like any other undo
        // without a write, and leave no record.
        QVERIFY(!frame_->undo_write(3));
        QCOMPARE(frame_->writes().size(), std::size_t(0));
    }

    // --- read-only ---------------------------------------------------------------------------

    void read_only_refuses_edits() {
        // Read-only is checked at three levels: no editor opens, a change made to the item is
        // turned back, and write_variable() itself refuses.
        open({{"level", 'L', raw<std::int64_t>(1)}}, {}, [] {
            varlens::FrameOptions o;
            o.read_only = true;
            return o;
        }());
        QCOMPARE(frame_->windowTitle(), QStringLiteral("varlens v5.7 (read-only)"));
        QVERIFY(action("read-only")->isChecked());
        QCOMPARE(table()->editTriggers(), QAbstractItemView::EditTriggers(QAbstractItemView::NoEditTriggers));

        // Neither a double click nor a key opens an editor.
        const QRect r = table()->visualRect(table()->model()->index(0, 1));
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, r.center());
        table()->setCurrentCell(0, 1);
        QTest::keyClick(table(), Qt::Key_7);
        QVERIFY(!table()->indexWidget(table()->model()->index(0, 1)));
        QVERIFY(!state().editor_active);

        // A change that reaches the table anyway is not written.
        QCOMPARE(commit("level", QStringLiteral("7")), std::string());
        QCOMPARE(libsh_table::get_int(cell("level")), 1);
        QCOMPARE(shown("level"), QStringLiteral("1"));
        QCOMPARE(status(), QStringLiteral("level: read-only, nothing written"));
        // A direct call, as undo or a dialog could make it. It must fail here too and add no
        // record to the journal.
        QVERIFY(!frame_->write_variable(var_of("level"), plantlib::CellValue(3), QStringLiteral("test")));
        QCOMPARE(libsh_table::get_int(cell("level")), 1);
        QCOMPARE(frame_->writes().size(), std::size_t(0));

        // The context menu's toggle gives the cells back.
        action("read-only")->trigger();
        QCOMPARE(frame_->windowTitle(), QStringLiteral("varlens v5.7"));
        QVERIFY(table()->editTriggers() != QAbstractItemView::NoEditTriggers);
        commit("level", QStringLiteral("7"));
        QCOMPARE(libsh_table::get_int(cell("level")), 7);
        // And takes them again: undo is refused too, saying why.
        action("read-only")->trigger();
        // One write is in the journal, so the undo action stays enabled although the window is
        // read-only. Triggering it then says why nothing happens, which a disabled action could
        // not do.
        QVERIFY(action("undo last write")->isEnabled());
        action("undo last write")->trigger();
        QCOMPARE(libsh_table::get_int(cell("level")), 7);
        QCOMPARE(status(), QStringLiteral("read-only: nothing to undo is written (Table > Read-only turns it off)"));
        QVERIFY(!frame_->undo_last_write());
    }

    // --- copy and export ---------------------------------------------------------------------

    void copies_go_to_the_clipboard() {
        // The map is built in a lambda called on the spot, so the whole fixture stands in one
        // call.
        open({{"IORSH_DI_005", 'B', raw<std::uint8_t>(1)}, {"label", '$', QByteArray("a b")}}, [] {
            varlens::SignalNameMap m;
            m.set("IORSH_DI_005", "Mixer1.sig_is_running");
            return m;
        }());
        // The current cell is in the name column. Copying the value or the row goes by the current
        // row, whatever its column; a row is its four columns parted by tabs.
        table()->setCurrentCell(row_of("IORSH_DI_005"), 0);
        action("copy name")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("IORSH_DI_005"));
        action("copy value")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("1"));
        action("copy row")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("IORSH_DI_005\t1\tMixer1.sig_is_running\tint"));
    }

    void csv_holds_the_rows_the_filter_shows_data() {
        QTest::addColumn<char>("separator");
        QTest::addColumn<QByteArray>("rows");  // with "\n" for the platform's line end
        // The symbolic name holds quotes, so it is quoted and its quotes are doubled. The label is
        // quoted for the carriage return inside it. An empty symbolic name is an empty field, and
        // -0.0 keeps its sign.
        QTest::newRow("commas") << ','
                                << QByteArray(
                                       "name,value,symbolic name,type\n"
                                       "IORSH_AI_01,2.5,\"Scale 1, \"\"main\"\"\",float\n"
                                       "IORSH_AI_02,-0.0,,float\n"
                                       "label_ai,\"Plze\xc5\x88\r2 \",,str\n");
        // Excel in a Czech or Polish locale: fields by ";", so a comma stands unquoted.
        QTest::newRow("semicolons") << ';'
                                    << QByteArray(
                                           "name;value;symbolic name;type\n"
                                           "IORSH_AI_01;2.5;\"Scale 1, \"\"main\"\"\";float\n"
                                           "IORSH_AI_02;-0.0;;float\n"
                                           "label_ai;\"Plze\xc5\x88\r2 \";;str\n");
    }
    void csv_holds_the_rows_the_filter_shows() {
        QFETCH(char, separator);
        QFETCH(QByteArray, rows);
        varlens::SignalNameMap m;
        m.set("IORSH_AI_01", "Scale 1, \"main\"");
        // The label's data is Windows-1250, where the byte f2 is the letter that the expected
        // UTF-8 text spells c5 88.
        open({{"IORSH_AI_01", 'D', raw(2.5)},
              {"IORSH_AI_02", 'D', raw(-0.0)},
              {"IORSH_DO_001", 'B', raw<std::uint8_t>(1)},
              {"label_ai", '$', QByteArray("Plze\xf2\r2 ")}},
             m);
        // Matches without regard to case, in IORSH_AI_01, IORSH_AI_02 and label_ai. IORSH_DO_001
        // does not match and must be missing from the file, so three rows are exported.
        filter()->setText(QStringLiteral("ai"));
        QTemporaryDir dir;
        // A folder and a file name outside ASCII, as a Czech technician's documents have them.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Údržba závodu")));
        const QString path = dir.filePath(QStringLiteral("Údržba závodu/zápis.csv"));
        QVERIFY(frame_->export_csv(path, separator));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A byte-order mark, so a spreadsheet reads UTF-8; records end as the platform's text files
        // do, a line break inside a field stays as it is.
        rows.replace("\n", QByteArray(plantlib::text_line_end.data(), qsizetype(plantlib::text_line_end.size())));
        QCOMPARE(f.readAll(), QByteArray("\xef\xbb\xbf") + rows);
        QCOMPARE(status(), QStringLiteral("3 rows exported to ") + QDir::toNativeSeparators(path));

        // The folder "missing" does not exist, so the file cannot be opened. The export must
        // return false and give a reason in the status line.
        QVERIFY(!frame_->export_csv(dir.filePath(QStringLiteral("missing/rows.csv"))));
        QVERIFY(status().startsWith(QStringLiteral("export failed: ")));
    }

    void csv_separator_follows_the_locale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<char>("separator");
        QTest::newRow("Czech") << "cs_CZ" << ';';
        QTest::newRow("Polish") << "pl_PL" << ';';
        QTest::newRow("English") << "en_US" << ',';
    }
    void csv_separator_follows_the_locale() {
        QFETCH(QString, locale);
        QFETCH(char, separator);
#ifdef _WIN32
        QSKIP("Windows takes the list separator from its regional settings");
#endif
        // A default-made QLocale is the default in force, kept here to be put back.
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        const char got = varlens::csv_list_separator();
        // Put back before the comparisons: a QCOMPARE that fails leaves the function at once, and
        // the later tests would run in the wrong locale.
        QLocale::setDefault(saved);
        QCOMPARE(got, separator);
        QVERIFY(varlens::csv_separator_choice(separator).contains(QChar::fromLatin1(separator)));
    }

#ifdef _WIN32
    // The list separator as the user sets it in the regional settings (Excel splits fields by it).
    void csv_separator_follows_the_regional_settings() {
        wchar_t saved[8] = {};
        QVERIFY(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, saved, 8) > 0);
        // The last pair is neither of the two usual separators. It shows that the setting is taken
        // as it stands and not mapped to a comma or a semicolon.
        const std::pair<const wchar_t*, char> cases[] = {{L";", ';'}, {L",", ','}, { L"|", '|' }};
        for (const auto& [list, separator] : cases) {
            QVERIFY(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, list));
            const char got = varlens::csv_list_separator();
            QCOMPARE(got, separator);
        }
        QVERIFY(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, saved));
    }
#endif

    // Python's csv module reads back every field as the table shows it.
    void csv_reads_back_with_python() {
        // Another program's CSV reader is the judge here, since a test that parses the file with
        // its own rules could repeat a mistake of the writer. Without python3 the test is skipped.
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) QSKIP("no python3");
        // Mostly characters that need care in CSV: both separators, quotes, line breaks, blanks
        // and tabs, along with two bytes beyond ASCII that have to be converted on the way to
        // UTF-8.
        const char alphabet[] = {'a', 'Z', ' ', ',', '"', '\n', '\r', ';', '\'', '\t', '\xe8', '\x8a', '0'};
        // A fixed seed, so each run makes the same texts and a failure can be repeated.
        QRandomGenerator rng(15);
        std::vector<Rec> recs;
        for (int i = 0; i < 60; ++i) {
            QByteArray text;
            // From 0 to 11 characters, so an empty text is possible as well.
            const int n = rng.bounded(12);
            for (int k = 0; k < n; ++k) text += alphabet[rng.bounded(static_cast<int>(sizeof alphabet))];
            recs.push_back({"text_" + std::to_string(i), '$', text});
        }
        open(recs);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rows.csv"));
        for (const char separator : {',', ';'}) {
            QVERIFY(frame_->export_csv(path, separator));
            QProcess py;
            // The empty newline argument leaves line breaks inside fields to the csv module, and
            // utf-8-sig drops the byte-order mark, which would otherwise stick to the first header
            // name. The rows come back as JSON, where no character can be mistaken for a
            // separator.
            py.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import csv, json, sys\n"
                                     "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
                                     "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))"),
                      path, QString(QChar::fromLatin1(separator))});
            QVERIFY(py.waitForFinished(30000));
            QCOMPARE(py.exitCode(), 0);
            const QJsonArray rows = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
            // One row more than the table has, for the header. Table row r is therefore row r + 1
            // of the file.
            QCOMPARE(rows.size(), table()->rowCount() + 1);
            QCOMPARE(rows[0].toArray().size(), 4);
            for (int r = 0; r < table()->rowCount(); ++r) {
                const QJsonArray fields = rows[r + 1].toArray();
                QCOMPARE(fields.size(), 4);
                for (int c = 0; c < 4; ++c) QCOMPARE(fields[c].toString(), varlens::_text(table(), r, c));
            }
            QCOMPARE(rows[0].toArray()[0].toString(), QStringLiteral("name"));
        }
    }

    // --- snapshot and compare ----------------------------------------------------------------

    void snapshot_lists_what_moved_and_writes_it_back() {
        // The names are deliberately not in alphabetical order: the differences are expected
        // sorted by name, a_level before b_count, although b_count comes first in the table.
        open({{"b_count", 'L', raw<std::int64_t>(1)},
              {"a_level", 'D', raw(2.5)},
              {"label", '$', QByteArray("abc")},
              {"nan", 'D', raw(std::numeric_limits<double>::quiet_NaN())},
              {"zero", 'D', raw(0.0)},
              {"still", 'B', raw<std::uint8_t>(3)}});
        QVERIFY(!action("compare with snapshot")->isEnabled());
        frame_->take_snapshot();
        QVERIFY(action("compare with snapshot")->isEnabled());
        QVERIFY(status().startsWith(QStringLiteral("snapshot of 6 variables taken at ")));

        libsh_table::put_int(cell("b_count"), 2);
        libsh_table::put_real(cell("a_level"), 3.5);
        libsh_table::put_text(cell("label"), "abd");
        // A NaN then and now, and -0.0 against 0.0, are no difference.
        libsh_table::put_real(cell("zero"), -0.0);
        // Three of the six variables have really moved. NaN is unequal to itself and still no
        // difference, "still" was not touched, and zero only changed its sign.
        const auto diffs = frame_->compare_with_snapshot();
        QCOMPARE(diffs.size(), std::size_t(3));
        QCOMPARE(diffs[0].var, var_of("a_level"));
        QCOMPARE(diffs[0].then.as_real(), 2.5);
        QCOMPARE(diffs[0].now.as_real(), 3.5);
        QCOMPARE(diffs[1].var, var_of("b_count"));
        QCOMPARE(diffs[2].var, var_of("label"));

        varlens::CompareDialog* d = frame_->compare_dialog();
        // The dialog is given the differences directly, without the menu action that would compare
        // and show it.
        d->show_differences(*frame_->snapshot(), diffs);
        QCOMPARE(d->list->rowCount(), 3);
        QCOMPARE(d->list->item(1, 0)->text(), QStringLiteral("b_count"));
        QCOMPARE(d->list->item(1, 1)->text(), QStringLiteral("1"));
        QCOMPARE(d->list->item(1, 2)->text(), QStringLiteral("2"));
        // Ticks a_level and label and leaves b_count out, so the write back must touch two cells
        // and keep the 2 in b_count.
        d->list->item(0, 0)->setCheckState(Qt::Checked);
        d->list->item(2, 0)->setCheckState(Qt::Checked);
        d->write_back->click();

        QCOMPARE(libsh_table::get_real(cell("a_level")), 2.5);
        // Compared as a C string, so the write back must also have left a terminator behind the
        // three letters.
        QCOMPARE(std::string(reinterpret_cast<const char*>(cell("label").data)), std::string("abc"));
        QCOMPARE(libsh_table::get_int(cell("b_count")), 2);
        // One record for each value written back. These are ordinary writes with an origin of
        // their own.
        QCOMPARE(frame_->writes().size(), std::size_t(2));
        QVERIFY(frame_->writes()[0].origin.startsWith(QStringLiteral("back to the snapshot of ")));
        QCOMPARE(shown("a_level"), QStringLiteral("2.5"));
        // The list shows what still differs.
        QCOMPARE(d->list->rowCount(), 1);
        QCOMPARE(d->list->item(0, 0)->text(), QStringLiteral("b_count"));
    }

    // The comparison lists what the filter shows, says how many more it hides, and after a write
    // back stays where the operator was in a long list.
    void compare_follows_the_filter_and_keeps_its_place() {
        std::vector<Rec> recs;
        // The numbers are padded to two digits, so that sorting by name is sorting by number and
        // row 30 is pump_30.
        for (int i = 0; i < 60; ++i)
            recs.push_back(
                {"pump_" + QString::number(i).rightJustified(2, u'0').toStdString(), 'L', raw<std::int64_t>(i)});
        for (int i = 0; i < 5; ++i) recs.push_back({"valve_" + std::to_string(i), 'B', raw<std::uint8_t>(0)});
        open(recs);
        frame_->take_snapshot();
        // Makes all 65 variables differ: the pumps hold 0 to 59 and go to 100, the valves go from
        // 0 to 1.
        for (const Rec& r : recs) libsh_table::put_int(cell(r.name), r.type == 'L' ? 100 : 1);
        filter()->setText(QStringLiteral("pump"));
        std::size_t hidden = 0;
        // The differences returned are those the filter shows. The number of the others comes back
        // through the pointer: 65 less 60 is 5.
        QCOMPARE(frame_->compare_with_snapshot(&hidden).size(), std::size_t(60));
        QCOMPARE(hidden, std::size_t(5));

        action("compare with snapshot")->trigger();
        varlens::CompareDialog* d = frame_->compare_dialog();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QCOMPARE(d->list->rowCount(), 60);
        QVERIFY2(d->heading->text().endsWith(QStringLiteral("; 5 more in rows the filter hides")),
                 qPrintable(d->heading->text()));
        // Puts row 30 at the top edge. rowAt(0) then tells which row is there, before and after
        // the writes.
        d->list->scrollToItem(d->list->item(30, 0), QAbstractItemView::PositionAtTop);
        QCOMPARE(d->list->item(d->list->rowAt(0), 0)->text(), QStringLiteral("pump_30"));
        // Written back: the row at the top and the one after it go; the next one takes the top.
        d->list->item(30, 0)->setCheckState(Qt::Checked);
        d->list->item(31, 0)->setCheckState(Qt::Checked);
        d->write_back->click();
        QCOMPARE(libsh_table::get_int(cell("pump_30")), 30);
        QCOMPARE(d->list->rowCount(), 58);
        QCOMPARE(d->list->item(d->list->rowAt(0), 0)->text(), QStringLiteral("pump_32"));
        // Another write back further down keeps the same top.
        d->list->item(40, 0)->setCheckState(Qt::Checked);
        d->write_back->click();
        QCOMPARE(d->list->item(d->list->rowAt(0), 0)->text(), QStringLiteral("pump_32"));
    }

    // --- symbolic names stay visible ---------------------------------------------------------

    void value_column_is_capped_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("capped");
        QTest::newRow("short value keeps its width") << QByteArray("ok") << false;
        // The widest letter, as often as the cell can hold it, so the text is wider than a third
        // of the view.
        QTest::newRow("long value is capped") << QByteArray(64, 'W') << true;
    }
    void value_column_is_capped() {
        QFETCH(QByteArray, text);
        QFETCH(bool, capped);
        varlens::SignalNameMap m;
        m.set("label", "Mixer1.sig_is_running");
        open({{"label", '$', text}}, m);
        QVERIFY(QTest::qWaitForWindowExposed(frame_.get()));
        const int cap = frame_->value_column_cap();
        // The value column may take up to a third of the visible width of the table.
        QCOMPARE(cap, table()->viewport()->width() / 3);
        const int width = table()->columnWidth(1);
        if (capped)
            QCOMPARE(width, cap);
        else
            QVERIFY(width < cap);
        // The symbolic name starts inside the view, and the full value is in the tooltip.
        QVERIFY(table()->columnViewportPosition(2) < table()->viewport()->width() * 2 / 3);
        QVERIFY(value_item("label")->toolTip().startsWith(QString::fromLatin1(text)));

        // The cap follows the window.
        frame_->resize(1500, 600);
        // The new width may arrive with a later event, so the check is repeated until it holds. A
        // capped column then grows with the window, while a short one keeps the width of its text.
        QTRY_COMPARE(frame_->value_column_cap(), table()->viewport()->width() / 3);
        QVERIFY(frame_->value_column_cap() > cap);
        QCOMPARE(table()->columnWidth(1), capped ? frame_->value_column_cap() : width);
    }

    // --- filter keys and history -------------------------------------------------------------

    void filter_keys_and_history() {
        open({{"alpha", 'L', raw<std::int64_t>(1)}, {"beta", 'L', raw<std::int64_t>(2)}});
        frame_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
        // The focus starts in the table, so that Ctrl+F has something to do.
        table()->setFocus();
        QTest::keyClick(frame_.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(filter()->hasFocus());

        QTest::keyClicks(filter(), QStringLiteral("alp"));
        QCOMPARE(table()->rowCount(), 1);
        // Return and Escape end the entry of a filter, and Escape also empties the field, which
        // brings both rows back.
        QTest::keyClick(filter(), Qt::Key_Return);
        QTest::keyClick(filter(), Qt::Key_Escape);
        QCOMPARE(filter()->text(), QString());
        QCOMPARE(table()->rowCount(), 2);

        filter()->setText(QStringLiteral("be"));
        QTest::keyClick(filter(), Qt::Key_Escape);
        // "alp" is in the history already from the keys above. Remembering it again moves it to
        // the front without a second entry, and a filter of blanks is not kept.
        frame_->remember_filter(QStringLiteral("alp"));
        frame_->remember_filter(QStringLiteral("   "));
        QCOMPARE(frame_->filter_history(), (QStringList{QStringLiteral("alp"), QStringLiteral("be")}));
        // Down lists them in the filter's completer.
        QCOMPARE(filter()->text(), QString());
        QTest::keyClick(filter(), Qt::Key_Down);
        QCompleter* completer = filter()->completer();
        QVERIFY(completer->popup()->isVisible());
        QCOMPARE(completer->completionCount(), 2);
        completer->popup()->hide();

        // Thirty more entries, 0 to 29. The history keeps the newest 20 with the last one in
        // front, so the early ones fall out.
        for (int i = 0; i < 30; ++i) frame_->remember_filter(QString::number(i));
        QCOMPARE(frame_->filter_history().size(), 20);
        QCOMPARE(frame_->filter_history().front(), QStringLiteral("29"));
    }

    // --- trend -------------------------------------------------------------------------------

    void trend_samples_numeric_variables() {
        open({{"level", 'D', raw(1.5)}, {"count", 'M', raw<std::int16_t>(-3)}, {"label", '$', QByteArray("x")}});
        // The refusal must come before the trend window is made: it is still null after this call.
        QVERIFY(!frame_->plot_row(row_of("label")));
        QCOMPARE(status(), QStringLiteral("label: a text cannot be plotted"));
        QVERIFY(!frame_->trend_window());
        QVERIFY(frame_->plot_row(row_of("level")));
        QVERIFY(frame_->plot_row(row_of("count")));
        // Plotting count a second time must not add a second line, so the window has two
        // variables, in the order they were plotted: level is series 0, count series 1.
        QVERIFY(frame_->plot_row(row_of("count")));
        varlens::TrendWindow* trend = frame_->trend_window();
        QVERIFY(trend);
        QCOMPARE(trend->variable_count(), 2);

        // Times are handed to sample() as milliseconds, so the test does not wait and does not use
        // now_.
        const qint64 t0 = 1'700'000'000'000;
        for (int i = 0; i < 5; ++i) trend->sample(t0 + i * 100);
        QCOMPARE(trend->sample_count(0), 5);
        // Ten minutes later the first samples have gone.
        trend->sample(t0 + varlens::TrendWindow::span_ms + 150);
        QCOMPARE(trend->sample_count(0), 4);
        trend->set_paused(true);
        // Paused, the call adds nothing and drops nothing, so the count stays at four.
        trend->sample(t0 + varlens::TrendWindow::span_ms + 250);
        QCOMPARE(trend->sample_count(1), 4);
        trend->set_paused(false);
        // A NaN leaves a gap.
        libsh_table::put_real(cell("level"), std::numeric_limits<double>::quiet_NaN());
        // Now what is older than t0 + 350 goes, which leaves t0 + 400 and the sample at span +
        // 150. For level the NaN does not count, so it has two; count gets a real third one.
        trend->sample(t0 + varlens::TrendWindow::span_ms + 350);
        QCOMPARE(trend->sample_count(0), 2);
        QCOMPARE(trend->sample_count(1), 3);

        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("trend.png"));
        trend->save_png(png);
        QImage picture(png);
        QVERIFY(!picture.isNull());
        // The saved picture is the plot as it stands in the window, at the same size.
        QCOMPARE(picture.size(), trend->view->grab().size());
    }

    void trend_value_axis_fits_the_samples_data() {
        // The axis leaves 5 % of the span free on both sides: 0 to 10 gives -0.5 to 10.5. A flat
        // line has no span, so 5 % of its size is taken, 10 for 200 and 2 for -40, and at zero a
        // whole 1. Without samples the axis runs from 0 to 1.
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::newRow("rising") << QList<double>{0, 5, 10} << -0.5 << 10.5;
        QTest::newRow("flat at zero") << QList<double>{0, 0} << -1.0 << 1.0;
        QTest::newRow("flat at 200") << QList<double>{200, 200} << 190.0 << 210.0;
        QTest::newRow("flat below zero") << QList<double>{-40} << -42.0 << -38.0;
        QTest::newRow("a NaN is no value")
            << QList<double>{1, std::numeric_limits<double>::quiet_NaN(), 3} << 0.9 << 3.1;
        QTest::newRow("nothing sampled") << QList<double>{} << 0.0 << 1.0;
    }
    void trend_value_axis_fits_the_samples() {
        QFETCH(QList<double>, values);
        QFETCH(double, lo);
        QFETCH(double, hi);
        varlens::TrendPlot plot;
        plot.add_series(QStringLiteral("a"));
        qint64 t = 1'700'000'000'000;
        for (double v : values) plot.append(0, t += 100, v);
        // QCOMPARE allows doubles a tiny relative error, which bounds such as 0.9 and 3.1 need
        // after the arithmetic.
        QCOMPARE(plot.value_range().lo, lo);
        QCOMPARE(plot.value_range().hi, hi);
    }

    void trend_time_axis_starts_at_the_first_sample_kept() {
        varlens::TrendPlot plot;
        plot.add_series(QStringLiteral("a"));
        plot.add_series(QStringLiteral("b"));
        const qint64 t0 = 1'700'000'000'000;
        // The second series has the earlier sample, so the start of the axis has to be looked for
        // in all series and not just in the first.
        plot.append(0, t0 + 200, 1);
        plot.append(1, t0, 1);
        // The samples span 200 ms. The axis is widened to t0 + 1000, and follows the current time
        // once that is later.
        plot.set_now(t0 + 200);
        // At least a second wide.
        QCOMPARE(plot.time_range().lo, double(t0));
        QCOMPARE(plot.time_range().hi, double(t0 + 1000));
        plot.set_now(t0 + 5000);
        QCOMPARE(plot.time_range().hi, double(t0 + 5000));
        // Removes the only sample of the second series. The axis must now start at t0 + 200, the
        // first sample of the other one, and an empty series must not disturb it.
        plot.drop_before(t0 + 100);
        QCOMPARE(plot.time_range().lo, double(t0 + 200));
    }

    void trend_plot_draws_higher_values_higher() {
        // Looks at the drawn picture, since an axis turned upside down would leave the ranges and
        // counts of the other trend tests right.
        varlens::TrendPlot plot;
        plot.resize(400, 300);
        plot.add_series(QStringLiteral("high"));
        plot.add_series(QStringLiteral("low"));
        const qint64 t0 = 1'700'000'000'000;
        for (int i = 0; i < 10; ++i) {
            plot.append(0, t0 + i * 1000, 10);
            plot.append(1, t0 + i * 1000, 0);
        }
        plot.set_now(t0 + 9000);
        const QImage picture = plot.grab().toImage();
        // The first row that shows each line's colour (the legend lies below the plot).
        const auto top_row = [&](const QColor& c) {
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if (picture.pixelColor(x, y) == c) return y;
            return -1;
        };
        const int high = top_row(plot.series_colour(0));
        const int low = top_row(plot.series_colour(1));
        QVERIFY(high >= 0 && low >= 0);
        // Rows count downwards, so the higher line has the smaller number. The lines must lie more
        // than half the picture apart, over 150 of its 300 rows.
        QVERIFY2(high + picture.height() / 2 < low, qPrintable(QStringLiteral("%1 %2").arg(high).arg(low)));
    }

    // --- the status line ---------------------------------------------------------------------

    void status_line_keeps_the_reason_and_its_time() {
        open({{"IORSH_AO_01", 'W', raw<std::uint16_t>(4000)}});
        // Narrow on purpose, so that the refusal below does not fit the line and has to be
        // shortened.
        frame_->resize(420, 300);
        QVERIFY(QTest::qWaitForWindowExposed(frame_.get()));
        // Shortens the time a message counts as fresh, so the wait for it to grow old takes a
        // moment and not the usual time.
        status_line()->set_fresh_ms(50);
        commit("IORSH_AO_01", QStringLiteral("70000"));
        const QString message =
            QStringLiteral("IORSH_AO_01: 70000 is outside 0..65535 of an unsigned 16-bit cell; nothing written");
        QCOMPARE(status(), message);
        QCOMPARE(libsh_table::get_int(cell("IORSH_AO_01")), 4000);
        // Too long for the line: the middle goes, the name and the reason stay; all of it, with
        // its time, in the tooltip.
        const QString drawn = status_line()->text();
        // Measured with the line's own font: the shortened text must fit the width there is.
        QVERIFY2(status_line()->fontMetrics().horizontalAdvance(drawn) <= status_line()->contentsRect().width(),
                 qPrintable(drawn));
        QVERIFY2(drawn.contains(u'\u2026'), qPrintable(drawn));
        QVERIFY2(drawn.endsWith(QStringLiteral("nothing written")), qPrintable(drawn));
        // The line starts with the time and two blanks before the name. status_message() gives the
        // message without the time, which is why the two are checked apart.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  IORSH_AO_01")).match(drawn).hasMatch());
        QVERIFY(status_line()->toolTip().endsWith(message));
        // It greys once it is old, and a new message is fresh again.
        QVERIFY(!status_line()->stale());
        QTRY_VERIFY(status_line()->stale());
        commit("IORSH_AO_01", QStringLiteral("65535"));
        QVERIFY(!status_line()->stale());
        QCOMPARE(status(), QStringLiteral("IORSH_AO_01: 65535 written, was 4000"));
    }

    // What a screen reader is given: the outcome as the status line's name, announced by a
    // name-changed event; a cell's value as its name and the cell's type and range as its
    // description.
    void screen_reader_hears_the_outcome() {
        open({{"WATER_SETPOINT", 'D', raw(182.5)}, {"SYS_MODE", 'B', raw<std::uint8_t>(3)}});
        // The announcement itself goes out on the accessibility bus only (tests/viewer/atspi_test.py):
        // the offscreen platform has none.
        commit("WATER_SETPOINT", QStringLiteral("150.5"));
        // Asks Qt for the object a screen reader would be given, in the same process.
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(status_line());
        QVERIFY(line);
        QCOMPARE(line->text(QAccessible::Name), QStringLiteral("WATER_SETPOINT: 150.5 written, was 182.5"));

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(table());
        QVERIFY(list && list->tableInterface());
        QAccessibleInterface* value = list->tableInterface()->cellAt(row_of("SYS_MODE"), 1);
        QVERIFY(value);
        QCOMPARE(value->text(QAccessible::Name), QStringLiteral("3"));
        QCOMPARE(value->text(QAccessible::Description), QStringLiteral("type B: unsigned 8-bit cell, 0..255"));
    }

    // --- what stands out on a moving plant ---------------------------------------------------

    void changes_that_mean_something_stand_out_data() {
        QTest::addColumn<char>("type");
        QTest::addColumn<QList<double>>("values");  // one per 100 ms tick, from 2 s after opening
        QTest::addColumn<bool>("lit");              // whether the cell stands out after the last
        // Changes on each tick by at most 1.5 around 100. Such a value would be lit all the time,
        // so its ordinary movement must not count. The step to 160 in the next row is far beyond
        // that movement and must.
        const QList<double> walk = {100, 101, 99.5, 100.5, 101.5, 100, 99, 100.5, 101, 100.5, 99.5, 100};
        QTest::newRow("moving every tick") << 'D' << walk << false;
        QTest::newRow("a step of a moving value") << 'D' << (QList<double>(walk) << 160.0) << true;
        // A counter that goes up by one on each tick is as steady a movement as noise, and is not
        // lit.
        QTest::newRow("counting every tick") << 'L' << QList<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} << false;
        // A byte going between 0 and 1 on each tick is lit all the same: for a digital value the
        // flip is the news.
        QTest::newRow("digital flip, often") << 'B' << QList<double>{0, 1, 0, 1, 0, 1} << true;
        // The change is a mere 1 in 5000, but the value stood still for eleven ticks before it.
        QTest::newRow("first change after a quiet while")
            << 'W' << QList<double>{5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5001} << true;
    }
    void changes_that_mean_something_stand_out() {
        QFETCH(char, type);
        QFETCH(QList<double>, values);
        QFETCH(bool, lit);
        // The cell starts with the first value of the row, so the first tick is no change. The
        // type decides the width of the data, with 'B' as the last case.
        open({{"var", type,
               type == 'D'   ? raw(values.front())
               : type == 'L' ? raw(std::int64_t(values.front()))
               : type == 'W' ? raw(std::uint16_t(values.front()))
                             : raw(std::uint8_t(values.front()))}});
        now_ += 2000;
        for (double v : values) {
            now_ += 100;
            if (type == 'D')
                libsh_table::put_real(cell("var"), v);
            else
                libsh_table::put_int(cell("var"), static_cast<std::int64_t>(v));
            frame_->refresh();
        }
        // Only the last tick counts: an earlier change leaves an earlier stamp, which is unequal
        // to now_.
        const qint64 at = state().changed_at[static_cast<std::size_t>(var_of("var"))];
        QCOMPARE(at == now_, lit);
    }

    void writes_stand_out_and_the_view_menu_switches_it_off() {
        open({{"level", 'D', raw(1.0)}});
        now_ += 100;
        // Twenty ticks between 1.0 and 1.01 teach the viewer that this value moves. The write of
        // 1.005 lies within that movement and must be lit nevertheless, because somebody made it.
        for (int i = 0; i < 20; ++i) {
            now_ += 100;
            libsh_table::put_real(cell("level"), 1.0 + (i % 2) * 0.01);
            frame_->refresh();
        }
        now_ += 100;
        commit("level", QStringLiteral("1.005"));
        const auto i = static_cast<std::size_t>(var_of("level"));
        QCOMPARE(state().changed_at[i], now_);
        QVERIFY(state().changed_by_write[i]);
        // At the same age a write has another colour than a change that came from the plant.
        QVERIFY(varlens::change_highlight(0, true) != varlens::change_highlight(0, false));

        QAction* toggle = action("highlight changes");
        QVERIFY(toggle->isChecked());
        toggle->trigger();
        QVERIFY(!state().highlight_changes);
        now_ += 5000;
        commit("level", QStringLiteral("7"));
        // With the highlight switched off not even a write is stamped, so the old time stays.
        QVERIFY(state().changed_at[i] != now_);
        // Switched on again for the tests that follow: the setting lives in the global state and
        // cleanup() does not touch it.
        toggle->trigger();
        QVERIFY(state().highlight_changes);
    }

    // --- rounded reals -----------------------------------------------------------------------

    void rounded_reals_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("rounded");
        // Rounding removes the digits that come from binary storage but must keep the text
        // recognisable as a real: 100.0 keeps its ".0", zero keeps its sign, and infinity and NaN
        // keep their words.
        QTest::newRow("binary noise") << 112.10000000000001 << "112.1";
        QTest::newRow("sum of tenths") << 0.1 + 0.2 << "0.3";
        QTest::newRow("whole stays a real") << 100.0 << "100.0";
        QTest::newRow("small") << 1.234567890123e-7 << "1.23456789e-07";
        QTest::newRow("large") << 1e16 << "1e+16";
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        QTest::newRow("infinity") << -std::numeric_limits<double>::infinity() << "-inf";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
    }
    void rounded_reals() {
        QFETCH(double, value);
        QFETCH(QString, rounded);
        QCOMPARE(varlens::rounded_real_text(value), rounded);
    }

    // The editor shows the full text whatever the display shows.
    void rounding_leaves_the_editor_the_full_text() {
        open({{"level", 'D', raw(112.10000000000001)}});
        action("round reals")->trigger();
        QVERIFY(state().round_reals);
        // The item's text stays complete with rounding on. The editor starts from that text, so
        // committing it unchanged cannot write a rounded value into the cell.
        QCOMPARE(shown("level"), QStringLiteral("112.10000000000001"));
        const int r = row_of("level");
        table()->setCurrentCell(r, 1);
        table()->editItem(table()->item(r, 1));
        // The open editor is the widget the table holds at that index; null would mean that no
        // editor opened.
        auto* editor = qobject_cast<QLineEdit*>(table()->indexWidget(table()->model()->index(r, 1)));
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("112.10000000000001"));
        // Turned off again, since the setting is global and would carry over into the next test.
        action("round reals")->trigger();
        QVERIFY(!state().round_reals);
    }

    // --- the window's own parts --------------------------------------------------------------

    void read_only_is_said_inside_the_window() {
        open({{"level", 'L', raw<std::int64_t>(1)}}, {}, [] {
            varlens::FrameOptions o;
            o.read_only = true;
            return o;
        }());
        QVERIFY(QTest::qWaitForWindowExposed(frame_.get()));
        auto* banner = frame_->findChild<QLabel*>(QStringLiteral("read-only banner"));
        QVERIFY(banner && banner->isVisible());
        // Typing into a value says why no editor opens.
        table()->setFocus();
        table()->setCurrentCell(0, 1);
        // The key opens no editor but is answered in the status line, so somebody who types is not
        // left without an explanation.
        QTest::keyClick(table(), Qt::Key_7);
        QVERIFY(!table()->indexWidget(table()->model()->index(0, 1)));
        QCOMPARE(status(), QStringLiteral("level: read-only, nothing can be written (Table > Read-only turns it off)"));
        action("read-only")->trigger();
        QVERIFY(!banner->isVisible());
    }

    void table_fills_the_window_and_columns_stay_put() {
        varlens::SignalNameMap m;
        m.set("IORSH_AI_01", "Scale1.sig_weight");
        open({{"IORSH_AI_01", 'D', raw(12345.678)},
              {"IORSH_DI_001", 'B', raw<std::uint8_t>(1)},
              {"label", '$', QByteArray("a longer text value")}},
             m);
        QVERIFY(QTest::qWaitForWindowExposed(frame_.get()));
        // The right end of the last column in viewport coordinates. Equal to the viewport's width,
        // it means no empty strip and no horizontal scrolling.
        const auto right_edge = [&] {
            const int last = table()->columnCount() - 1;
            return table()->columnViewportPosition(last) + table()->columnWidth(last);
        };
        QCOMPARE(right_edge(), table()->viewport()->width());
        QList<int> widths;
        for (int c = 0; c < 3; ++c) widths << table()->columnWidth(c);
        // Filters that show different rows, one that shows none, and the empty one that shows all.
        // The first three columns must keep their widths throughout, so the table does not jump
        // while a filter is typed.
        for (const char* f : {"di", "ai", "label", "nothing", ""}) {
            filter()->setText(QString::fromLatin1(f));
            for (int c = 0; c < 3; ++c) QCOMPARE(table()->columnWidth(c), widths[c]);
            QCOMPARE(right_edge(), table()->viewport()->width());
        }
    }

    void quit_and_about() {
        open({{"level", 'L', raw<std::int64_t>(1)}});
        QVERIFY(MyFrame::about_text().contains(QStringLiteral("varlens 5.7")));
        QVERIFY(MyFrame::about_text().contains(QStringLiteral("Lesser General Public License")));
        QVERIFY(varlens::licence_notices().startsWith(QStringLiteral("Third-party notices")));
        QVERIFY(action("about"));
        frame_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
        QTest::keyClick(frame_.get(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!frame_->isVisible());
    }

    void dialogs_start_in_the_documents_folder() {
        const QString path = varlens::in_documents(QStringLiteral("varlens.csv"));
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // The home folder is accepted too, for systems without a documents folder.
        QVERIFY2(path == QDir(docs).filePath(QStringLiteral("varlens.csv")) ||
                     path == QDir::home().filePath(QStringLiteral("varlens.csv")),
                 qPrintable(path));
        // The path must not lead to the folder the program was started from, unless that is the
        // home folder itself.
        QVERIFY(!path.startsWith(QDir::currentPath() + u'/') || QDir::currentPath() == QDir::homePath());
    }

    // A library missing at a long path (a deep folder, no blank to wrap at): the box still fits
    // the screen, and says it all.
    void missing_library_box_fits_the_screen() {
        // 120 letters in a row without a blank: a box that breaks lines at blanks only would
        // become wider than the screen.
        const std::string deep = "/opt/" + std::string(40, 'k') + "/" + std::string(120, 'x') + "/lib";
        // Set just around the call, because the text names the folders the library was looked for
        // in and where they come from. Taken away at once, so that python3 or other later uses do
        // not see it.
        qputenv("LD_LIBRARY_PATH", QByteArray::fromStdString(deep));
        const std::string text = varlens::missing_library_text(
            deep + "/libsh.so: cannot open shared object file: No such file or directory", "/usr/bin");
        qunsetenv("LD_LIBRARY_PATH");
#ifndef _WIN32
        QVERIFY(text.find(deep + " (LD_LIBRARY_PATH)") != std::string::npos);
#endif
        const std::unique_ptr<QDialog> box = varlens::startup_failure_box(QString::fromStdString(text));
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        const QRect screen = box->screen()->availableGeometry();
        QVERIFY2(box->frameGeometry().width() <= screen.width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(box->frameGeometry().width()).arg(screen.width())));
        QVERIFY(box->frameGeometry().height() <= screen.height());
#ifdef _WIN32
        const QString library = QStringLiteral("\\kelsys\\libsh64.dll");
#else
        const QString library = QStringLiteral("libsh.so");
#endif
        QCOMPARE(box->findChild<QLabel*>(QStringLiteral("failure headline"))->text(),
                 QStringLiteral("The control system's library ") + library + QStringLiteral(" could not be loaded."));
        auto* details = box->findChild<QPlainTextEdit*>(QStringLiteral("failure details"));
        QVERIFY(details->toPlainText().contains(QString::fromStdString(deep + "/libsh.so: cannot open")));
        // Wrapped, not cut: nothing lies beyond the box's right edge.
        QCOMPARE(details->horizontalScrollBar()->maximum(), 0);
        QVERIFY(details->document()->size().width() <= details->viewport()->width());
    }

    // --- no table yet ------------------------------------------------------------------------

    void window_waits_for_the_table() {
        // Nothing there yet: the start-up is told so, the window says it and looks again.
        std::string reason;
        // init() has set a name for which no object exists yet, so opening must fail with
        // NoTableError. The test does not use open(), which would make the table first.
        try {
            varlens::open_mem();
        } catch (const plantlib::NoTableError& e) {
            reason = e.what();
        }
        QVERIFY2(reason.find("is the control system running?") != std::string::npos, reason.c_str());
        varlens::FrameOptions o;
        o.no_table_reason = QString::fromStdString(reason);
        frame_ = std::make_unique<MyFrame>(o);
        QVERIFY(frame_->waiting_for_table());
        auto* notice = frame_->findChild<QLabel*>(QStringLiteral("table notice"));
        QVERIFY(notice && notice->isVisible());
        QVERIFY(notice->text().startsWith(QString::fromStdString(reason)));
        QVERIFY(!table()->isVisible());
        // A tick without a table must pass quietly, and a look by hand must find nothing yet.
        frame_->refresh();
        QVERIFY(!frame_->look_for_table());

        // The control system makes its table: the next look finds it, without a restart.
        recs_ = {{"count", 'L', raw<std::int64_t>(7)}, {"level", 'D', raw(2.5)}};
        shm_ = libsh_table::Table::create(object_, 2);
        for (std::size_t i = 0; i < recs_.size(); ++i) {
            libsh_table::set_item(shm_.items()[i], recs_[i].name, recs_[i].type);
            std::memcpy(shm_.items()[i].data, recs_[i].data.constData(),
                        static_cast<std::size_t>(recs_[i].data.size()));
        }
        shm_.publish();
        // Nobody calls the window here: it has to find the published table by looking again on its
        // own, within five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!frame_->waiting_for_table(), 5000);
        QVERIFY(!notice->isVisible());
        QVERIFY(table()->isVisible());
        QCOMPARE(table()->rowCount(), 2);
        QCOMPARE(shown("count"), QStringLiteral("7"));
        QCOMPARE(status(), QStringLiteral("shared-memory table opened: 2 variables"));
        // The table found late must be open for writing too, not just shown.
        commit("count", QStringLiteral("8"));
        QCOMPARE(libsh_table::get_int(cell("count")), 8);
    }

    void an_empty_table_is_waited_for_too() {
        // The table exists but has no variables. The window must treat this like a missing table
        // and wait.
        open({});
        QVERIFY(frame_->waiting_for_table());
        QVERIFY(frame_->findChild<QLabel*>(QStringLiteral("table notice"))
                    ->text()
                    .contains(QStringLiteral("is the control system running?")));
    }

    void new_widgets_carry_accessible_names() {
        open({{"level", 'D', raw(1.5)}});
        // Makes the trend window, which is null until something has been plotted; the list below
        // reaches through its pointer.
        frame_->plot_row(0);
        frame_->take_snapshot();
        const QList<QWidget*> widgets = {status_line(),
                                         frame_->writes_dialog(),
                                         frame_->writes_dialog()->list,
                                         frame_->writes_dialog()->undo_last,
                                         frame_->writes_dialog()->undo_chosen,
                                         frame_->compare_dialog(),
                                         frame_->compare_dialog()->list,
                                         frame_->compare_dialog()->write_back,
                                         frame_->trend_window(),
                                         frame_->trend_window()->view,
                                         frame_->trend_window()->pause_button,
                                         frame_->trend_window()->save_button};
        // On a failure the message gives the class of the widget, since the loop alone would not
        // tell which one has no name.
        for (QWidget* w : widgets) QVERIFY2(!w->accessibleName().isEmpty(), w->metaObject()->className());
    }
};

int main(int argc, char** argv) {
    // Must be set before the QApplication is made, which picks its platform then. A platform named
    // in the environment is kept, for watching the tests on a real screen for instance.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DailyTest t;
    // qExec returns the number of failed tests, so the exit status is 0 only when none failed. It
    // also gets the arguments, so that single tests can be named on the command line.
    return QTest::qExec(&t, argc, argv);
}

#include "daily_test.moc"
