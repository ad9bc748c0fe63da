/*
 * Shows the cells of a shared-memory table as rows of name, value, symbolic name and type, polls
 * them every 100 ms and writes the operator's edits back. open_mem has to run before a MyFrame is
 * constructed: it fills the process-wide state (variables, name index, last shown values, change
 * times), from which the constructor makes its sorted entries once. fill_table builds the rows
 * that match the filter, and refresh redraws those whose cell differs from the cached value.
 * Edits, undo and write-back from a snapshot meet in write_variable, which records the value
 * before and after. Redraws and edits raise the same cellChanged signal, so _table_lock is held
 * during the program's own redraws to tell them apart.
 */
#include "frame.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStringListModel>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <numeric>

#include "plantlib/cell_text.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/filter.hpp"
#include "plantlib/files.hpp"
#include "plantlib/logging.hpp"
#include "table_text.hpp"
#include "trend.hpp"
#include "version.hpp"

namespace varlens {

using plantlib::CellValue;

// The one instance is made on the first call and shared by the free functions, the delegate and
// the window, so a change made through one is seen by the others at once.
ViewerState& state() {
    static ViewerState s;
    return s;
}

// Forgets every value and makes n empty slots, indexed like the variables. has_ is needed beside
// value_ because a default CellValue alone could not be told from a value really shown.
void MemCache::reset(std::size_t n) {
    value_.assign(n, CellValue());
    has_.assign(n, false);
}

// Lookup by name, for callers without an index; it gives a copy. The size check covers a name that
// is indexed while the cache has no slot for it yet, as happens inside open_mem. A known variable
// not drawn so far also gives nullopt.
std::optional<CellValue> MemCache::get(std::string_view name) const {
    const auto& idx = state().var_index;
    const auto it = idx.find(name);
    if (it == idx.end() || static_cast<std::size_t>(it->second) >= has_.size()) return std::nullopt;
    if (const CellValue* v = find(it->second)) return *v;
    return std::nullopt;
}

// Counts the filled slots, not the capacity: after reset(5) and one set the result is 1. Each call
// walks the whole cache.
std::size_t MemCache::size() const noexcept {
    return static_cast<std::size_t>(std::count(has_.begin(), has_.end(), true));
}

// Replaces the open table. What points into the old one (names, cell pointers, index) is dropped
// first, since those views would dangle once it is closed. A variable's index is its place in
// vars, and the cache and changed_at use the same index.
void open_mem(const std::string& library) {
    auto& st = state();
    st.var_index.clear();
    st.vars.clear();
    st.mem_cache.reset(0);
    st.changed_at.clear();
    st.last_change = 0;
    // libsh keeps one table per process: the old one is closed before the new one is opened.
    st.mem.reset();
    // If this throws, the state stays empty and consistent: no table, no variables, no cached
    // values.
    st.mem = std::make_unique<plantlib::KelLibSh>(library);
    // The names live in the table object, which stays put behind the pointer, so the views and
    // the index built on them stay valid as long as this table is open.
    st.vars.reserve(st.mem->size());
    for (const std::string& name : st.mem->keys()) st.vars.push_back(Variable{name, &st.mem->cell(name)});
    for (std::size_t i = 0; i < st.vars.size(); ++i) st.var_index.emplace(st.vars[i].name, static_cast<int>(i));
    st.mem_cache.reset(st.vars.size());
    // With 0 for each variable nothing is highlighted until a value differs from one already
    // shown.
    st.changed_at.assign(st.vars.size(), 0);
}

// Milliseconds for timing the highlight. A clock set in the state takes precedence; otherwise the
// count starts at the first call, so readings can be compared with each other but are not times of
// day.
qint64 now_ms() {
    const auto& st = state();
    if (st.clock) return st.clock();
    static QElapsedTimer since_start = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // 0 stands for "never changed".
    return since_start.elapsed() + 1;
}

// The background for a value that changed age_ms ago. The alpha falls in a straight line: 200 at
// age 0, 100 at half of highlight_ms. Outside the range, a negative age included, the colour is
// invalid, which callers take as "no highlight".
QColor change_highlight(qint64 age_ms) {
    if (age_ms < 0 || age_ms >= highlight_ms) return {};
    // Amber, from nearly opaque to clear: readable text on any row at any moment of the fade.
    const double left = 1.0 - static_cast<double>(age_ms) / static_cast<double>(highlight_ms);
    return QColor(255, 196, 0, static_cast<int>(std::lround(200 * left)));
}

// Equality for deciding whether a value changed. NaN is unequal to itself, so with == alone a cell
// that stays NaN would be marked as changed on every refresh.
bool same_value(const CellValue& a, const CellValue& b) noexcept {
    if (a == b) return true;
    return a.is_real() && b.is_real() && std::isnan(a.as_real()) && std::isnan(b.as_real());
}

const QString& type_tooltip(char type) {
    // One text per type code, made once: value cells get it again on every change.
    static std::array<QString, 256> texts;
    // char may be signed: code 0xE9 would be index -23, and the cast makes it 233. Thus each
    // possible code has its own slot among the 256.
    QString& t = texts[static_cast<unsigned char>(type)];
    if (t.isEmpty())
        t = QStringLiteral("type ") + QChar::fromLatin1(type) + QStringLiteral(": ") +
            QString::fromStdString(plantlib::cell_type_description(type));
    return t;
}

// The flush makes the line appear at once even when standard output is a pipe or a file, where it
// would otherwise wait in the buffer.
void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

// Failures inside a handler must not escape into the event loop: they are reported and the
// window goes on working.
void report_failure(std::string_view what, const std::exception& e) {
    // A string_view need not end in a zero byte, so its length goes along as the precision, which
    // printf wants as an int.
    std::fprintf(stderr, "varlens: %.*s failed: %s\n", static_cast<int>(what.size()), what.data(), e.what());
    std::fflush(stderr);
}

// Sets the flag for the life of a handler and clears it on every way out.
class TableLock {
public:
    // Takes the flag without testing it, so the caller decides whether to skip or go on. Locks
    // must not be nested on one flag: the inner one would clear it on leaving while the outer
    // handler is still redrawing.
    explicit TableLock(bool& flag) noexcept : flag_(flag) { flag_ = true; }
    ~TableLock() { flag_ = false; }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    bool& flag_;
};

// The variable of a row: the index its name cell carries, or the name looked up when the cell
// was not made by a rebuild.
int row_variable(const QTableWidget* table, int row) {
    const auto& st = state();
    if (const QTableWidgetItem* it = table->item(row, 0)) {
        const QVariant v = it->data(VarIndexRole);
        if (v.isValid()) {
            const int var = v.toInt();
            // An index outside the open table is not used; the row is then looked up by its name,
            // like one that carries no index.
            if (var >= 0 && static_cast<std::size_t>(var) < st.vars.size()) return var;
        }
    }
    const std::string name = _text(table, row, 0).toStdString();
    const auto it = st.var_index.find(name);
    // A row whose name is unknown has no variable to read or write, so this throws. row_var turns
    // the failure into -1 for callers that only ask.
    if (it == st.var_index.end())
        throw plantlib::KeyError("variable \"" + name + "\" of row " + std::to_string(row) +
                                 " is not in the shared-memory table");
    return it->second;
}

// The numeric value of the kind is the index, so the texts must stand in the order of the
// enumerators, and a new kind needs a text here.
const QString& kind_text(CellValue::Kind k) {
    static const QString texts[] = {QStringLiteral("int"), QStringLiteral("float"), QStringLiteral("str")};
    return texts[static_cast<int>(k)];
}

}  // namespace

// The caller owns the new item until it passes it to setItem, which gives it to the table. Items
// are not selectable, which is why the row actions go by the current row and not by a selection.
QTableWidgetItem* _item(const QString& text, bool editable) {
    auto* it = new QTableWidgetItem(text);
    Qt::ItemFlags flags = it->flags() & ~Qt::ItemIsSelectable;
    if (!editable) flags &= ~Qt::ItemIsEditable;
    it->setFlags(flags);
    return it;
}

// A missing item gives an empty text, so callers cannot tell it from a cell that is really empty.
QString _text(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* it = table->item(row, column);
    return it ? it->text() : QString();
}

// For rows whose variable is not at hand; throws when the row's name is not in the table.
void update_row(QTableWidget* table, int row, bool ignore_cache) {
    update_row(table, row, row_variable(table, row), ignore_cache);
}

// Reads the cell and redraws its value if it differs from the one last shown. The index var is
// used unchecked and must be valid. The caller must hold _table_lock, because setItem raises
// cellChanged and on_cell_change would take the redraw for an edit.
void update_row(QTableWidget* table, int row, int var, bool ignore_cache) {
    auto& st = state();
    const plantlib::ShCell& cell = *st.vars[static_cast<std::size_t>(var)].cell;
    const CellValue v = cell.read();
    const CellValue* shown = st.mem_cache.find(var);
    // ignore_cache is for rows whose item is new or holds typed text: there the cache says nothing
    // about what the cell displays.
    if (!ignore_cache && shown && *shown == v) return;
    // A value drawn for the first time has no predecessor and is not a change. A forced redraw of
    // an equal value is none either: 5 over 5 leaves the times alone, 6 over 5 sets them.
    if (shown && !same_value(*shown, v)) {
        // One clock reading goes into both, so last_change is the time of the newest change and
        // the delegate can rule out a highlight for all rows with one comparison.
        st.last_change = st.changed_at[static_cast<std::size_t>(var)] = now_ms();
    }
    const QString text = QString::fromStdString(plantlib::cell_value_text(v));
    QTableWidgetItem* item = _item(text, true);
    // The whole value even where the column is too narrow for it, and what the cell can hold.
    item->setToolTip(text + u'\n' + type_tooltip(cell.type()));
    // The table takes the new item and deletes the one it replaces.
    table->setItem(row, 1, item);
    // Stored last: if making the item throws, the cache still holds the old value and the next
    // refresh tries again.
    st.mem_cache.set(var, v);
}

QStringList filter_pieces(const QString& text) {
    QStringList pieces;
    for (const std::string& p : plantlib::filter_pieces(text.toStdString())) pieces.push_back(QString::fromStdString(p));
    return pieces;
}

// ---------------------------------------------------------------------------------------------

QWidget* Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // The delegate's methods are const, so the flag lives in the shared state. While it is set,
    // refresh passes over the current row if its value column is current, and the text being typed
    // is not replaced.
    state().editor_active = true;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void Delegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    // Cleared before the base call, because storing the text raises cellChanged and runs
    // on_cell_change before that call returns.
    state().editor_active = false;
    QStyledItemDelegate::setModelData(editor, model, index);
}

void Delegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    // Needed besides setModelData: an edit given up with Esc stores nothing and comes only through
    // here. Without it refresh would go on skipping the row.
    state().editor_active = false;
    QStyledItemDelegate::destroyEditor(editor, index);
}

void Delegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != 1) return;
    const auto& st = state();
    // Sizing the column to its contents passes here for every row: nothing has changed lately
    // most of the time, and then no row is looked at.
    const qint64 now = now_ms();
    if (st.last_change == 0 || now - st.last_change >= highlight_ms) return;
    // The value item carries no index of its own; the name cell of the same row does. A row
    // without one gets no highlight.
    const QVariant var = index.siblingAtColumn(0).data(VarIndexRole);
    if (!var.isValid()) return;
    const auto i = static_cast<std::size_t>(var.toInt());
    if (i >= st.changed_at.size() || st.changed_at[i] == 0) return;
    const QColor c = change_highlight(now - st.changed_at[i]);
    // Another variable's recent change lets this row come this far although its own fade is over;
    // the colour is then invalid and the usual background stays.
    if (c.isValid()) option->backgroundBrush = c;
}

// ---------------------------------------------------------------------------------------------

MyFrame::MyFrame() : MyFrame(FrameOptions{}) {}

// Builds the widgets, the sorted entries and the first rows, and only then connects the signals,
// so that the first filling is not handled as input. The window shows itself at the end.
MyFrame::MyFrame(const FrameOptions& options) : read_only_(options.read_only) {
    setWindowTitle(QStringLiteral("varlens v") +
                   QString::fromUtf8(version::text.data(), static_cast<qsizetype>(version::text.size())));

    auto* central = new QWidget(this);
    lineedit = new QLineEdit(central);
    table = new QTableWidget(central);

    table->verticalHeader()->hide();
    table->horizontalHeader()->setMinimumSectionSize(5);
    // The order matters: the default size is held at the minimum in force when it is set, so
    // rows keep the style's compact height while the minimum drops to 1.
    table->verticalHeader()->setDefaultSectionSize(1);
    table->verticalHeader()->setMinimumSectionSize(1);

    // A view does not own its delegate, so the table is made its parent to have it deleted.
    table->setItemDelegate(new Delegate(table));
    table->setContentsMargins(0, 0, 0, 0);

    auto* layout = new QVBoxLayout;
    layout->addWidget(lineedit);
    layout->addWidget(table);
    central->setLayout(layout);
    setCentralWidget(central);

    table->setColumnCount(4);
    table->setHorizontalHeaderLabels({QStringLiteral("name"), QStringLiteral("value"),
                                      QStringLiteral("symbolic name"), QStringLiteral("type")});
    table->setColumnWidth(0, 5);

    _table_lock = false;

    // Names and symbolic texts are fixed once the table is open and the start-up has run, so their
    // display and lower-case forms are made once, not on every keystroke of the filter.
    const auto& st = state();
    // Indexes are sorted, not the variables, since the cache, the change times and the name cells
    // refer to a variable by its place in vars. Names c, a, b give the order 1, 2, 0.
    std::vector<int> order(st.vars.size());
    std::iota(order.begin(), order.end(), 0);
    // Byte order of UTF-8 is code-point order.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return st.vars[static_cast<std::size_t>(a)].name < st.vars[static_cast<std::size_t>(b)].name;
    });
    entries_.reserve(order.size());
    for (int var : order) {
        const std::string_view name = st.vars[static_cast<std::size_t>(var)].name;
        Entry e;
        e.var = var;
        e.name = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        e.lower = plantlib::unicode_lower(name);
        const std::string* sym = st.ior_to_base.find(name);
        // Kept apart from the text so that a missing symbolic name can be told from an empty one
        // when filtering.
        e.has_symbolic = sym != nullptr;
        if (e.has_symbolic) {
            e.symbolic = QString::fromStdString(*sym);
            e.symbolic_lower = plantlib::unicode_lower(*sym);
        }
        entries_.push_back(std::move(e));
    }

    fill_table();

    connect(lineedit, &QLineEdit::textChanged, this, &MyFrame::on_text_change);
    connect(table, &QTableWidget::cellChanged, this, &MyFrame::on_cell_change);

    // Has to come before set_read_only, which uses the actions and the edit triggers stored here.
    build_actions();
    set_read_only(read_only_);

    // Ten refreshes a second. The id is kept for timerEvent to recognise this timer by.
    timer_id_ = startTimer(100);
    resize(700, 600);
    show();
}

MyFrame::~MyFrame() {
    // The children outlive this part of the window: what they signal while they are torn down (the
    // filter losing the focus ends its editing) must not reach it.
    table->viewport()->removeEventFilter(this);
    // findChildren goes through the whole tree, so widgets below the central one, such as the
    // filter, are cut off as well.
    for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

// Rebuilds the table for a filter text. The matching entries are collected first, then the rows
// are made and filled in name order. An error is reported and leaves the rows made so far.
void MyFrame::fill_table(const QString& filter) {
    const plantlib::VariableFilter pieces(filter.toStdString());
    {
        // A rebuild is never skipped: it takes the flag without testing it.
        TableLock lock(_table_lock);
        try {
            table->setRowCount(0);
            // Cleared together with the rows: entry r of row_vars_ must always belong to row r.
            row_vars_.clear();
            std::vector<const Entry*> rows;
            rows.reserve(entries_.size());
            for (const Entry& e : entries_) {
                // A null pointer stands for "no symbolic name", so such an entry is matched by its
                // name alone.
                if (pieces.matches_lower(e.lower, e.has_symbolic ? &e.symbolic_lower : nullptr)) rows.push_back(&e);
            }
            // Rows are made in one step: appending them one by one costs the header a pass each.
            table->setRowCount(static_cast<int>(rows.size()));
            const auto& vars = state().vars;
            for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
                const Entry& e = *rows[static_cast<std::size_t>(r)];
                QTableWidgetItem* name = _item(e.name);
                name->setData(VarIndexRole, e.var);
                table->setItem(r, 0, name);
                const plantlib::ShCell& cell = *vars[static_cast<std::size_t>(e.var)].cell;
                QTableWidgetItem* type = _item(kind_text(cell.kind()));
                type->setToolTip(type_tooltip(cell.type()));
                table->setItem(r, 3, type);
                table->setItem(r, 2, _item(e.symbolic));
                // One entry per finished row. If an error stops the loop, the list stays shorter
                // than the row count, and refresh and row_var then go by the name cells instead.
                row_vars_.push_back(e.var);
                // Forced, since the row is new and has no value item, even when the cached value
                // equals the one in memory.
                update_row(table, r, e.var, true);
            }
        } catch (const std::exception& e) {
            report_failure("rebuild", e);
        }
    }
    table->resizeColumnsToContents();
    // The full content width is remembered before it is capped; otherwise a column narrowed once
    // could not grow again when the window gets wider.
    value_content_width_ = table->columnWidth(1);
    cap_value_column();
}

void MyFrame::on_text_change(const QString& text) { fill_table(text); }

void MyFrame::timerEvent(QTimerEvent* event) {
    // Timers other than this one are left to the base class.
    if (event->timerId() != timer_id_) {
        QMainWindow::timerEvent(event);
        return;
    }
    refresh();
}

void MyFrame::refresh() {
    // A tick that falls into a running handler is dropped. Nothing is lost: the next one compares
    // with the cache again and finds the same differences.
    if (_table_lock) return;
    TableLock lock(_table_lock);
    try {
        const int current_row = table->currentRow();
        // Both conditions are needed: an open editor alone does not tell that the current cell is
        // a value cell.
        const bool skip_current = state().editor_active && table->currentColumn() == 1;
        const int rows = table->rowCount();
        // Rows made by anything but a rebuild are found by their name cell.
        const bool bound = row_vars_.size() == static_cast<std::size_t>(rows);
        for (int r = 0; r < rows; ++r) {
            if (skip_current && r == current_row) continue;
            if (bound)
                update_row(table, r, row_vars_[static_cast<std::size_t>(r)], false);
            else
                update_row(table, r, false);
        }
    } catch (const std::exception& e) {
        report_failure("refresh", e);
    }
    // Changed cells fade out between changes: their items stay, only their background is redrawn.
    const auto& st = state();
    // Repainting goes on for 100 ms, one timer period, after the fade has ended, so that a last
    // pass draws the row without any colour.
    if (st.last_change != 0 && now_ms() - st.last_change <= highlight_ms + 100) table->viewport()->update();
    // Apart from the rows' try block, so an error while reading the rows does not keep the trend
    // from getting its sample.
    if (trend_) {
        try {
            trend_->sample(QDateTime::currentMSecsSinceEpoch());
        } catch (const std::exception& e) {
            report_failure("trend", e);
        }
    }
}

// Takes the text the operator typed, converts it to the cell's kind, writes it and draws the row
// again from shared memory.
void MyFrame::on_cell_change(int row, int /*column: only value cells are editable*/) {
    // Set: the change came from the program's own redraw.
    if (_table_lock) return;
    // Held for the whole edit: the redraw at the end does not come back here as another edit, and
    // write_variable leaves the redrawing to this handler.
    TableLock lock(_table_lock);
    try {
        const int var = row_variable(table, row);
        const Variable& v = state().vars[static_cast<std::size_t>(var)];
        const QString name = QString::fromUtf8(v.name.data(), static_cast<qsizetype>(v.name.size()));
        const std::string text = _text(table, row, 1).toStdString();
        // Tested before the conversion, so in this mode even an invalid text gets the read-only
        // message and not a conversion error.
        if (read_only_) {
            // An edit reached the table in spite of the mode (a program's editItem): nothing goes out.
            say_status(name + QStringLiteral(": read-only, nothing written"));
        } else {
            // Stays empty when the text is refused, and then nothing is written.
            std::optional<CellValue> value;
            try {
                value = plantlib::cell_value_from_text(text, v.cell->kind());
            } catch (const plantlib::Error& e) {
                // A text Windows-1250 cannot encode, or whose encoding exceeds the 64-byte field,
                // writes nothing; the operator is told why and sees the stored text again.
                const std::string why = v.cell->kind() == CellValue::Kind::bytes
                                            ? "conversion of " + text + " to str failed: " + e.what()
                                            : std::string(e.what());
                say(why);
                say_status(name + QStringLiteral(": ") + QString::fromStdString(why));
            }
            if (value) write_variable(var, *value, QStringLiteral("edit"));
        }
    } catch (const std::exception& e) {
        report_failure("edit", e);
    }
    // The cell shows what shared memory holds now; after a refused text, the unchanged value.
    try {
        // Must be forced: with 5 in memory and in the cache and "abc" typed, an ordinary update
        // would find 5 equal to 5 and leave "abc" standing.
        update_row(table, row, true);
    } catch (const std::exception& e) {
        report_failure("redraw", e);
    }
}

// ---------------------------------------------------------------------------------------------
// Beyond the bare list.

namespace {

QString var_name(int var) {
    const std::string_view n = state().vars[static_cast<std::size_t>(var)].name;
    return QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
}

QString clock_text(const QDateTime& t) { return t.toString(QStringLiteral("HH:mm:ss")); }

constexpr int filter_history_size = 20;

}  // namespace

void MyFrame::build_actions() {
    lineedit->setAccessibleName(QStringLiteral("filter"));
    lineedit->setPlaceholderText(QStringLiteral("filter: name or symbolic name; a|b or a,b for either"));
    table->setAccessibleName(QStringLiteral("variables"));
    // Kept before set_read_only can replace them, so that leaving the mode brings back the same
    // triggers.
    edit_triggers_ = table->editTriggers();

    status_line = new QLabel(this);
    status_line->setAccessibleName(QStringLiteral("write outcome"));
    status_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(status_line, 1);

    // The second text serves as object name and tool tip. The slot's type is left open because
    // most handlers take no argument while the read-only one takes the checked state.
    const auto make = [this](const QString& text, const QString& accessible, auto slot) {
        auto* a = new QAction(text, this);
        a->setObjectName(accessible);
        a->setToolTip(accessible);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    // The argument is a table column: 0 for the name, 1 for the value, and -1 for the whole row.
    copy_name_action = make(QStringLiteral("Copy name"), QStringLiteral("copy name"), [this] { copy_cell(0); });
    copy_value_action = make(QStringLiteral("Copy value"), QStringLiteral("copy value"), [this] { copy_cell(1); });
    copy_value_action->setShortcut(QKeySequence::Copy);
    // Only while the table has the focus: the filter and a cell editor keep their own Ctrl+C.
    copy_value_action->setShortcutContext(Qt::WidgetShortcut);
    // A widget shortcut works only for an action added to that widget; being in the menu is not
    // enough.
    table->addAction(copy_value_action);
    copy_row_action = make(QStringLiteral("Copy row"), QStringLiteral("copy row"), [this] { copy_cell(-1); });
    export_action = make(QStringLiteral("Export rows to CSV…"), QStringLiteral("export rows to CSV"), [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the shown rows"),
                                                          QStringLiteral("varlens.csv"),
                                                          QStringLiteral("CSV files (*.csv)"));
        // An empty path means that the dialog was cancelled.
        if (!path.isEmpty()) export_csv(path);
    });
    plot_action = make(QStringLiteral("Plot"), QStringLiteral("plot"), [this] { plot_row(action_row()); });
    snapshot_action = make(QStringLiteral("Take snapshot"), QStringLiteral("take snapshot"), [this] { take_snapshot(); });
    compare_action = make(QStringLiteral("Compare with snapshot…"), QStringLiteral("compare with snapshot"), [this] {
        CompareDialog* d = compare_dialog();
        d->show_differences(*snapshot_, compare_with_snapshot());
        d->show();
        d->raise();
    });
    // Disabled until take_snapshot has run, because the handler dereferences snapshot_.
    compare_action->setEnabled(false);
    writes_action = make(QStringLiteral("Writes…"), QStringLiteral("writes"), [this] {
        WritesDialog* d = writes_dialog();
        d->show();
        d->raise();
    });
    writes_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    undo_action = make(QStringLiteral("Undo last write"), QStringLiteral("undo last write"), [this] { undo_last_write(); });
    undo_action->setShortcut(QKeySequence::Undo);
    undo_action->setEnabled(false);
    // triggered comes from the user's click and not from setChecked, so set_read_only can set the
    // check mark without being called again from here.
    read_only_action = make(QStringLiteral("Read-only"), QStringLiteral("read-only"), [this](bool on) { set_read_only(on); });
    read_only_action->setCheckable(true);
    find_action = make(QStringLiteral("Find"), QStringLiteral("find"), [this] {
        lineedit->setFocus(Qt::ShortcutFocusReason);
        lineedit->selectAll();
    });
    find_action->setShortcut(QKeySequence::Find);

    QMenu* table_menu = menuBar()->addMenu(QStringLiteral("&Table"));
    table_menu->addActions({find_action, copy_name_action, copy_value_action, copy_row_action});
    table_menu->addSeparator();
    table_menu->addActions({plot_action, export_action});
    table_menu->addSeparator();
    table_menu->addActions({snapshot_action, compare_action});
    table_menu->addSeparator();
    table_menu->addAction(read_only_action);
    QMenu* writes_menu = menuBar()->addMenu(QStringLiteral("&Writes"));
    writes_menu->addActions({writes_action, undo_action});

    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The row under the mouse, or -1 below the last row. It is kept while the menu is open, so
        // that action_row prefers it to the current row.
        context_row_ = table->indexAt(pos).row();
        const bool on_row = context_row_ >= 0;
        for (QAction* a : {copy_name_action, copy_value_action, copy_row_action}) a->setEnabled(on_row);
        const int var = on_row ? row_var(context_row_) : -1;
        // Only numbers can be plotted. Without a row, or for a row whose variable is unknown, the
        // action is disabled too.
        plot_action->setEnabled(var >= 0 && state().vars[static_cast<std::size_t>(var)].cell->kind() !=
                                                CellValue::Kind::bytes);
        QMenu menu(this);
        menu.setAccessibleName(QStringLiteral("row actions"));
        menu.addActions({copy_name_action, copy_value_action, copy_row_action});
        menu.addSeparator();
        menu.addActions({plot_action, export_action});
        menu.addSeparator();
        menu.addActions({snapshot_action, compare_action});
        menu.addSeparator();
        menu.addActions({writes_action, undo_action, read_only_action});
        // Returns when the menu closes; the chosen action's handler has run by then and still
        // found context_row_ set.
        menu.exec(table->viewport()->mapToGlobal(pos));
        context_row_ = -1;
        // The menu bar and the shortcuts use the same actions, so what was disabled for this one
        // menu has to be enabled again.
        for (QAction* a : {copy_name_action, copy_value_action, copy_row_action, plot_action}) a->setEnabled(true);
    });

    // Esc clears the filter; recent filters come back through the completer (Down shows them all).
    filter_history_ = new QStringListModel(this);
    auto* completer = new QCompleter(filter_history_, lineedit);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->popup()->setAccessibleName(QStringLiteral("recent filters"));
    lineedit->setCompleter(completer);
    // Comes with Enter or when the filter loses the focus, so the texts in between, one per
    // keystroke, stay out of the history.
    connect(lineedit, &QLineEdit::editingFinished, this, [this] { remember_filter(lineedit->text()); });
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), lineedit, nullptr, nullptr, Qt::WidgetShortcut);
    connect(clear, &QShortcut::activated, this, [this] {
        // Remembered before clearing, while the text is still there; clear() then raises
        // textChanged, which brings back all rows.
        remember_filter(lineedit->text());
        lineedit->clear();
    });
    auto* recent = new QShortcut(QKeySequence(Qt::Key_Down), lineedit, nullptr, nullptr, Qt::WidgetShortcut);
    connect(recent, &QShortcut::activated, this, [this, completer] {
        completer->setCompletionPrefix(lineedit->text());
        completer->complete();
    });

    // Resize events go to the viewport, not to this window, so they are watched for there to fit
    // the value column.
    table->viewport()->installEventFilter(this);
}

void MyFrame::update_title() {
    QString title = QStringLiteral("varlens v") +
                    QString::fromUtf8(version::text.data(), static_cast<qsizetype>(version::text.size()));
    if (read_only_) title += QStringLiteral(" (read-only)");
    setWindowTitle(title);
}

// The one place that switches the mode and brings triggers, actions, open dialogs and title in
// line with it. Calling it again with the same value does no harm.
void MyFrame::set_read_only(bool on) {
    read_only_ = on;
    table->setEditTriggers(on ? QAbstractItemView::NoEditTriggers : edit_triggers_);
    if (read_only_action->isChecked() != on) read_only_action->setChecked(on);
    undo_action->setEnabled(!on && !writes_.empty());
    // The dialogs are made on first use; one made later takes the mode over when it is created.
    if (writes_dialog_) {
        writes_dialog_->undo_last->setEnabled(!on && !writes_.empty());
        writes_dialog_->undo_chosen->setEnabled(!on && writes_dialog_->chosen() >= 0);
    }
    if (compare_dialog_) compare_dialog_->write_back->setEnabled(!on);
    update_title();
}

void MyFrame::say_status(const QString& text) { status_line->setText(text); }

// Like row_variable, but an impossible row or an unknown name gives -1 instead of an exception.
int MyFrame::row_var(int row) const {
    if (row < 0 || row >= table->rowCount()) return -1;
    if (row_vars_.size() == static_cast<std::size_t>(table->rowCount())) return row_vars_[static_cast<std::size_t>(row)];
    try {
        return row_variable(table, row);
    } catch (const plantlib::Error&) {
        return -1;
    }
}

// A row picked by the context menu comes before the current one. The result is -1 when there is
// neither, so callers have to check it.
int MyFrame::action_row() const { return context_row_ >= 0 ? context_row_ : table->currentRow(); }

void MyFrame::copy_cell(int column) {
    const int row = action_row();
    if (row < 0 || row >= table->rowCount()) return;
    QApplication::clipboard()->setText(column < 0 ? row_text(table, row) : _text(table, row, column));
}

// Does nothing when the filter hides the variable. The caller must hold _table_lock, as for
// update_row.
void MyFrame::redraw_variable(int var) {
    for (int r = 0; r < table->rowCount(); ++r)
        if (row_var(r) == var) update_row(table, r, var, true);
}

// Writes a value, records it for undo and reports the outcome. It returns false only in read-only
// mode; an error from the cell passes to the caller, which has to catch it.
bool MyFrame::write_variable(int var, const CellValue& value, const QString& origin) {
    const Variable& v = state().vars[static_cast<std::size_t>(var)];
    const QString name = var_name(var);
    if (read_only_) {
        say_status(name + QStringLiteral(": read-only, nothing written"));
        return false;
    }
    // The value before is read from the cell now, not taken from the cache, which may be one
    // refresh old or belong to a row that is filtered out.
    WriteRecord rec{QDateTime::currentDateTime(), var, v.cell->read(), CellValue(), origin};
    v.cell->write(value, v.name);
    // Read back instead of copied from value, so the record and the status line tell what the cell
    // holds. A write that throws never gets here and leaves no record.
    rec.after = v.cell->read();
    writes_.push_back(rec);
    plantlib::log_info("varlens write {}", write_record_text(rec).toStdString());
    if (writes_dialog_) {
        writes_dialog_->append(rec);
        writes_dialog_->undo_last->setEnabled(true);
    }
    undo_action->setEnabled(true);
    say_status(name + QStringLiteral(": ") +
               QString::fromStdString(plantlib::cell_write_outcome(value, rec.after, v.cell->type())));
    // An edit redraws its row itself, inside its own lock.
    if (!_table_lock) {
        TableLock lock(_table_lock);
        redraw_variable(var);
    }
    return true;
}

// Undo is a write of the earlier value and is recorded like any other. After 5 was changed to 7,
// the first undo of the last write brings back 5 and the second one 7 again.
bool MyFrame::undo_write(std::size_t index) {
    if (index >= writes_.size()) return false;
    // A copy, since write_variable appends to writes_ and may move the elements while rec.before
    // is still in use.
    const WriteRecord rec = writes_[index];
    try {
        return write_variable(rec.var, rec.before, QStringLiteral("undo of the write at ") + clock_text(rec.time));
    } catch (const std::exception& e) {
        report_failure("undo", e);
        say_status(var_name(rec.var) + QStringLiteral(": undo failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// The test for empty comes first, because size() - 1 would wrap around to a huge index.
bool MyFrame::undo_last_write() { return !writes_.empty() && undo_write(writes_.size() - 1); }

// Made on first use and filled with the writes so far; from then on write_variable appends each
// new one, so the list stays complete.
WritesDialog* MyFrame::writes_dialog() {
    if (!writes_dialog_) {
        writes_dialog_ = new WritesDialog(this);
        for (const WriteRecord& r : writes_) writes_dialog_->append(r);
        writes_dialog_->undo_last->setEnabled(!read_only_ && !writes_.empty());
        connect(writes_dialog_, &WritesDialog::undo_requested, this, [this](std::size_t i) { undo_write(i); });
        connect(writes_dialog_->list, &QTableWidget::itemSelectionChanged, this, [this] {
            writes_dialog_->undo_chosen->setEnabled(!read_only_ && writes_dialog_->chosen() >= 0);
        });
    }
    return writes_dialog_;
}

void MyFrame::take_snapshot() {
    // Qualified because the member of the same name hides the free function. An earlier snapshot
    // is replaced.
    snapshot_ = varlens::take_snapshot();
    compare_action->setEnabled(true);
    say_status(QStringLiteral("snapshot of %1 variables taken at %2")
                   .arg(snapshot_->values.size())
                   .arg(clock_text(snapshot_->time)));
}

std::vector<SnapshotDifference> MyFrame::compare_with_snapshot() const {
    if (!snapshot_) return {};
    std::vector<int> order;
    order.reserve(entries_.size());
    // All variables in name order, not just the rows the filter shows; without a snapshot the
    // result is empty.
    for (const Entry& e : entries_) order.push_back(e.var);
    return snapshot_differences(*snapshot_, order);
}

// Writes the snapshot's values back one by one, each as a recorded write that can be undone on its
// own. Indexes the snapshot has no value for are skipped.
void MyFrame::restore_from_snapshot(const std::vector<int>& vars) {
    if (!snapshot_) return;
    const QString origin = QStringLiteral("back to the snapshot of ") + clock_text(snapshot_->time);
    int written = 0;
    for (int var : vars) {
        if (var < 0 || static_cast<std::size_t>(var) >= snapshot_->values.size()) continue;
        // Inside the loop, so that one failing cell does not keep the others from being written
        // back.
        try {
            if (write_variable(var, snapshot_->values[static_cast<std::size_t>(var)], origin)) ++written;
        } catch (const std::exception& e) {
            report_failure("write back", e);
        }
    }
    // For a single variable the status line keeps the more exact outcome that write_variable has
    // put there.
    if (written > 1) say_status(QStringLiteral("%1 variables written back to the snapshot of %2")
                                    .arg(written)
                                    .arg(clock_text(snapshot_->time)));
}

// The handlers dereference snapshot_, so the dialog is only for use once a snapshot exists. After
// a write-back it compares anew, and what still differs stays listed.
CompareDialog* MyFrame::compare_dialog() {
    if (!compare_dialog_) {
        compare_dialog_ = new CompareDialog(this);
        compare_dialog_->write_back->setEnabled(!read_only_);
        connect(compare_dialog_, &CompareDialog::write_back_requested, this, [this](const std::vector<int>& vars) {
            restore_from_snapshot(vars);
            compare_dialog_->show_differences(*snapshot_, compare_with_snapshot());
        });
        connect(compare_dialog_, &CompareDialog::compare_requested, this,
                [this] { compare_dialog_->show_differences(*snapshot_, compare_with_snapshot()); });
    }
    return compare_dialog_;
}

// Exports the rows as the filter shows them. Library errors end in the status line and the result
// false, not in an exception.
bool MyFrame::export_csv(const QString& path) {
    try {
        plantlib::write_file_atomic(path.toStdString(), rows_csv(table));
    } catch (const plantlib::Error& e) {
        say_status(QStringLiteral("export failed: ") + QString::fromUtf8(e.what()));
        return false;
    }
    say_status(QStringLiteral("%1 rows exported to %2").arg(table->rowCount()).arg(path));
    return true;
}

bool MyFrame::plot_row(int row) {
    const int var = row_var(row);
    if (var < 0) return false;
    if (state().vars[static_cast<std::size_t>(var)].cell->kind() == CellValue::Kind::bytes) {
        say_status(var_name(var) + QStringLiteral(": a text cannot be plotted"));
        return false;
    }
    // One window serves all plots: a further variable is added to it. refresh takes its samples
    // from the moment it exists.
    if (!trend_) trend_ = new TrendWindow(this);
    trend_->add_variable(var);
    trend_->show();
    trend_->raise();
    return true;
}

QStringList MyFrame::filter_history() const { return filter_history_->stringList(); }

// Keeps the history newest first and without repeats: with a, b, c stored, using b again gives b,
// a, c. Blank filters are not stored, and the oldest go beyond filter_history_size.
void MyFrame::remember_filter(const QString& filter) {
    if (filter.trimmed().isEmpty()) return;
    QStringList list = filter_history_->stringList();
    list.removeAll(filter);
    list.prepend(filter);
    while (list.size() > filter_history_size) list.removeLast();
    filter_history_->setStringList(list);
}

int MyFrame::value_column_cap() const { return table->viewport()->width() / 3; }

// Gives the value column its content width, but at most a third of the viewport and at least the
// header's minimum. In a viewport 690 wide a content of 500 is cut to 230, while one of 80 stays
// 80.
void MyFrame::cap_value_column() {
    // Until fill_table has measured the content there is nothing to fit.
    if (value_content_width_ <= 0) return;
    const int width = std::max(table->horizontalHeader()->minimumSectionSize(),
                               std::min(value_content_width_, value_column_cap()));
    if (table->columnWidth(1) != width) table->setColumnWidth(1, width);
}

// Only looks on: the event goes to the base class in every case, so the viewport still handles its
// own resize.
bool MyFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == table->viewport()) cap_value_column();
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace varlens
