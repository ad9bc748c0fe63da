#include "frame.hpp"

#include <QHeaderView>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <numeric>

#include "plantlib/cell_text.hpp"
#include "plantlib/errors.hpp"
#include "version.hpp"

namespace varlens {

using plantlib::CellValue;

ViewerState& state() {
    static ViewerState s;
    return s;
}

void MemCache::reset(std::size_t n) {
    value_.assign(n, CellValue());
    has_.assign(n, false);
}

std::optional<CellValue> MemCache::get(std::string_view name) const {
    const auto& idx = state().var_index;
    const auto it = idx.find(name);
    if (it == idx.end() || static_cast<std::size_t>(it->second) >= has_.size()) return std::nullopt;
    if (const CellValue* v = find(it->second)) return *v;
    return std::nullopt;
}

std::size_t MemCache::size() const noexcept {
    return static_cast<std::size_t>(std::count(has_.begin(), has_.end(), true));
}

void open_mem(const std::string& library) {
    auto& st = state();
    st.var_index.clear();
    st.vars.clear();
    st.mem_cache.reset(0);
    // libsh keeps one table per process: the old one is closed before the new one is opened.
    st.mem.reset();
    st.mem = std::make_unique<plantlib::KelLibSh>(library);
    // The names live in the table object, which stays put behind the pointer, so the views and
    // the index built on them stay valid as long as this table is open.
    st.vars.reserve(st.mem->size());
    for (const std::string& name : st.mem->keys()) st.vars.push_back(Variable{name, &st.mem->cell(name)});
    for (std::size_t i = 0; i < st.vars.size(); ++i) st.var_index.emplace(st.vars[i].name, static_cast<int>(i));
    st.mem_cache.reset(st.vars.size());
}

void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

// Failures inside a handler must not escape into the event loop: they are reported and the
// window goes on working.
void report_failure(std::string_view what, const std::exception& e) {
    std::fprintf(stderr, "varlens: %.*s failed: %s\n", static_cast<int>(what.size()), what.data(), e.what());
    std::fflush(stderr);
}

// Sets the flag for the life of a handler and clears it on every way out.
class TableLock {
public:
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
            if (var >= 0 && static_cast<std::size_t>(var) < st.vars.size()) return var;
        }
    }
    const std::string name = _text(table, row, 0).toStdString();
    const auto it = st.var_index.find(name);
    if (it == st.var_index.end())
        throw plantlib::KeyError("variable \"" + name + "\" of row " + std::to_string(row) +
                                 " is not in the shared-memory table");
    return it->second;
}

const QString& kind_text(CellValue::Kind k) {
    static const QString texts[] = {QStringLiteral("int"), QStringLiteral("float"), QStringLiteral("str")};
    return texts[static_cast<int>(k)];
}

}  // namespace

QTableWidgetItem* _item(const QString& text, bool editable) {
    auto* it = new QTableWidgetItem(text);
    Qt::ItemFlags flags = it->flags() & ~Qt::ItemIsSelectable;
    if (!editable) flags &= ~Qt::ItemIsEditable;
    it->setFlags(flags);
    return it;
}

QString _text(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* it = table->item(row, column);
    return it ? it->text() : QString();
}

void update_row(QTableWidget* table, int row, bool ignore_cache) {
    update_row(table, row, row_variable(table, row), ignore_cache);
}

void update_row(QTableWidget* table, int row, int var, bool ignore_cache) {
    auto& st = state();
    const CellValue v = st.vars[static_cast<std::size_t>(var)].cell->read();
    if (!ignore_cache) {
        const CellValue* shown = st.mem_cache.find(var);
        if (shown && *shown == v) return;
    }
    table->setItem(row, 1, _item(QString::fromStdString(plantlib::cell_value_text(v)), true));
    st.mem_cache.set(var, v);
}

QStringList filter_pieces(const QString& text) {
    const QString s = text.toLower().trimmed();
    if (s.isEmpty()) return {};
    QStringList parts;
    if (s.contains(u'|'))
        parts = s.split(u'|');
    else if (s.contains(u','))
        parts = s.split(u',');
    else
        parts.push_back(s);
    QStringList pieces;
    for (const QString& p : parts)
        if (!p.isEmpty() && !pieces.contains(p)) pieces.push_back(p);
    return pieces;
}

// ---------------------------------------------------------------------------------------------

QWidget* Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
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

// ---------------------------------------------------------------------------------------------

MyFrame::MyFrame() {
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
        e.lower = e.name.toLower();
        const std::string* sym = st.ior_to_base.find(name);
        e.has_symbolic = sym != nullptr;
        if (e.has_symbolic) {
            e.symbolic = QString::fromStdString(*sym);
            e.symbolic_lower = e.symbolic.toLower();
        }
        entries_.push_back(std::move(e));
    }

    fill_table();

    connect(lineedit, &QLineEdit::textChanged, this, &MyFrame::on_text_change);
    connect(table, &QTableWidget::cellChanged, this, &MyFrame::on_cell_change);

    timer_id_ = startTimer(100);
    resize(700, 600);
    show();
}

MyFrame::~MyFrame() = default;

void MyFrame::fill_table(const QString& filter) {
    const QStringList pieces = filter_pieces(filter);
    {
        // A rebuild is never skipped: it takes the flag without testing it.
        TableLock lock(_table_lock);
        try {
            table->setRowCount(0);
            row_vars_.clear();
            std::vector<const Entry*> rows;
            rows.reserve(entries_.size());
            for (const Entry& e : entries_) {
                bool match = pieces.isEmpty();
                for (qsizetype i = 0; !match && i < pieces.size(); ++i)
                    match = e.lower.contains(pieces[i]) || (e.has_symbolic && e.symbolic_lower.contains(pieces[i]));
                if (match) rows.push_back(&e);
            }
            // Rows are made in one step: appending them one by one costs the header a pass each.
            table->setRowCount(static_cast<int>(rows.size()));
            const auto& vars = state().vars;
            for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
                const Entry& e = *rows[static_cast<std::size_t>(r)];
                QTableWidgetItem* name = _item(e.name);
                name->setData(VarIndexRole, e.var);
                table->setItem(r, 0, name);
                table->setItem(r, 3, _item(kind_text(vars[static_cast<std::size_t>(e.var)].cell->kind())));
                table->setItem(r, 2, _item(e.symbolic));
                row_vars_.push_back(e.var);
                update_row(table, r, e.var, true);
            }
        } catch (const std::exception& e) {
            report_failure("rebuild", e);
        }
    }
    table->resizeColumnsToContents();
}

void MyFrame::on_text_change(const QString& text) { fill_table(text); }

void MyFrame::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_id_) {
        QMainWindow::timerEvent(event);
        return;
    }
    refresh();
}

void MyFrame::refresh() {
    if (_table_lock) return;
    TableLock lock(_table_lock);
    try {
        const int current_row = table->currentRow();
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
}

void MyFrame::on_cell_change(int row, int /*column: only value cells are editable*/) {
    // Set: the change came from the program's own redraw.
    if (_table_lock) return;
    TableLock lock(_table_lock);
    try {
        const int var = row_variable(table, row);
        const Variable& v = state().vars[static_cast<std::size_t>(var)];
        const QString entered = _text(table, row, 1);
        const std::string text = entered.toStdString();
        std::optional<CellValue> value;
        switch (v.cell->kind()) {
        case CellValue::Kind::integer:
            if (auto i = plantlib::cell_text_to_int(text))
                value = CellValue(*i);
            else
                say(plantlib::conversion_failed_message(text, CellValue::Kind::integer));
            break;
        case CellValue::Kind::real:
            if (auto d = plantlib::cell_text_to_real(text))
                value = CellValue(*d);
            else
                say(plantlib::conversion_failed_message(text, CellValue::Kind::real));
            break;
        case CellValue::Kind::bytes:
            // A text Windows-1250 cannot encode, or whose encoding exceeds the 64-byte field,
            // writes nothing; the operator is told why and sees the stored text again.
            try {
                value = plantlib::cell_value_from_text(text, CellValue::Kind::bytes);
            } catch (const plantlib::Error& e) {
                say("conversion of " + text + " to str failed: " + e.what());
            }
            break;
        }
        if (value) v.cell->write(*value, v.name);
    } catch (const std::exception& e) {
        report_failure("edit", e);
    }
    // The cell shows what shared memory holds now; after a refused text, the unchanged value.
    try {
        update_row(table, row, true);
    } catch (const std::exception& e) {
        report_failure("redraw", e);
    }
}

}  // namespace varlens
