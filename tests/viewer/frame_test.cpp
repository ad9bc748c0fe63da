// The varlens window over stand-in shared-memory tables, on Qt's offscreen platform: row order,
// filter, value texts, the refresh and its cache, edits with their conversions, the editor guard,
// and a start-up that fails.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame.hpp"
#include "libsh_table.hpp"
#include "test_support.hpp"
#include "variable_table.hpp"
#include "viewer_state.hpp"

namespace {

using varlens::MyFrame;
using varlens::state;

// Copies the object representation, so the result has sizeof v bytes in the host's byte order and
// may hold NULs. raw<std::int16_t>(-5) gives the two bytes fb ff on a little-endian machine. The
// template argument has to fit the type code of the record, because nothing here checks one
// against the other.
template <class T>
std::string raw(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// One variable of a fixture table: name, type code and the leading bytes of its data field.
struct Rec {
    std::string name;
    char type;
    // May be empty or shorter than the field: open() copies just these bytes over what set_item
    // left, and no more than 64 of them.
    std::string data;
};

// fromStdString decodes UTF-8, so the accented literals in the cases below arrive as single
// characters.
QString q(const std::string& s) { return QString::fromStdString(s); }

varlens::SignalNameMap symbols(std::initializer_list<std::pair<std::string, std::string>> entries) {
    varlens::SignalNameMap m;
    for (const auto& [k, v] : entries) m.set(k, v);
    return m;
}

class FrameTest : public ::testing::Test {
protected:
    // Each test gets an object name of its own from the process id and a serial number, so
    // parallel runs and consecutive tests do not meet in shared memory. The environment variable
    // has to be set before open() calls open_mem(), which is given no name. state() is shared by
    // the whole process, so symbolic names and an editor flag left by the previous test are
    // cleared here.
    void SetUp() override {
        static int serial = 0;
        object_ = "/varlens-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        qputenv(LIBSH_NAME_ENV, QByteArray::fromStdString(object_));
        state().ior_to_base.clear();
        state().editor_active = false;
    }
    // Undoes open() in reverse: first the window, then the viewer's state, and the fixture's own
    // table last. The window must go while the state it works on is still filled.
    void TearDown() override {
        frame_.reset();
        auto& st = state();
        st.vars.clear();
        st.var_index.clear();
        st.mem.reset();
        shm_.remove_on_destroy();
        // Assigning an empty table lets go of the one from open(). remove_on_destroy() has to come
        // before it, while shm_ still stands for that table.
        shm_ = libsh_table::Table();
    }

    // Creates the table, opens it as the viewer does and shows the window.
    void open(const std::vector<Rec>& recs, varlens::SignalNameMap symbolic = {}) {
        // Kept so that cell() can find an item by name: record i and shared item i belong together
        // for the whole test.
        recs_ = recs;
        shm_ = libsh_table::Table::create(object_, static_cast<std::uint32_t>(recs.size()));
        for (std::size_t i = 0; i < recs.size(); ++i) {
            // The name and type go in before the data, so nothing set_item does to the data field
            // can overwrite the bytes copied next.
            libsh_table::set_item(shm_.items()[i], recs[i].name, recs[i].type);
            // Cut at the 64 bytes of the field. A record of exactly 64 bytes fills it and leaves
            // no room for a closing NUL, which TextFillsField relies on.
            std::memcpy(shm_.items()[i].data, recs[i].data.data(), std::min<std::size_t>(recs[i].data.size(), 64));
        }
        // The table is filled and published before open_mem(), so the viewer meets complete items.
        shm_.publish();
        varlens::open_mem();
        // Has to be in place before the window is built, because tests read the symbolic column
        // straight after open() without a refresh.
        state().ior_to_base = std::move(symbolic);
        frame_ = std::make_unique<MyFrame>();
    }

    // Returns the item in shared memory itself, not a copy. A test that writes through it changes
    // the value behind the viewer's back, as the control system would, and the window learns of it
    // only from a refresh or a rebuild. An unknown name throws and so fails the test.
    libsh_item& cell(const std::string& name) {
        for (std::size_t i = 0; i < recs_.size(); ++i)
            if (recs_[i].name == name) return shm_.items()[i];
        throw std::runtime_error("no fixture variable " + name);
    }
    // The window's children are found by type and object name; a change of either in the window
    // makes this return null.
    varlens::VariableTable* table() { return frame_->findChild<varlens::VariableTable*>(QStringLiteral("variables")); }
    QLineEdit* filter() { return frame_->findChild<QLineEdit*>(QStringLiteral("filter")); }
    // Looks the name up in column 0 on each call, because rows are sorted, not in record order,
    // and move when the filter changes. A row hidden by the filter gives -1, for which
    // value_item() returns null, so shown() and commit() may be used only for rows on display.
    int row_of(const std::string& name) {
        for (int r = 0; r < table()->rowCount(); ++r)
            if (varlens::_text(table(), r, 0) == q(name)) return r;
        return -1;
    }
    QTableWidgetItem* value_item(const std::string& name) { return table()->item(row_of(name), 1); }
    std::string shown(const std::string& name) { return value_item(name)->text().toStdString(); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int r = 0; r < table()->rowCount(); ++r) out.push_back(varlens::_text(table(), r, 0).toStdString());
        return out;
    }
    // What a committed editor does to the cell, with what the handler printed.
    std::string commit(const std::string& name, const std::string& text) {
        // setText emits the table's change signal synchronously, so the handler has converted,
        // written and printed before the capture ends. No event loop is needed.
        testing::internal::CaptureStdout();
        value_item(name)->setText(q(text));
        return testing::internal::GetCapturedStdout();
    }

    std::string object_;
    std::vector<Rec> recs_;
    libsh_table::Table shm_;
    // Declared after shm_, so even without TearDown the window would be destroyed before the
    // table.
    std::unique_ptr<MyFrame> frame_;
};

// ---------------------------------------------------------------------------------------------

TEST_F(FrameTest, ShowsEveryVariableInCodePointOrderWithItsColumns) {
    open({{"alpha", 'M', raw<std::int16_t>(-5)},
          {"Zeta", 'D', raw(2.5)},
          {"A_B", '$', "text"},
          {"AZ", 'B', raw<std::uint8_t>(1)},
          {"IORSH_DI_001", 'B', raw<std::uint8_t>(0)},
          {"IORSH_AI_01", 'D', raw(0.5)}},
         symbols({{"IORSH_DI_001", "Mixer1.sig_is_running"}, {"nobody", "Nothing"}}));

    EXPECT_EQ(frame_->windowTitle(), "varlens v5.7");
    ASSERT_EQ(table()->columnCount(), 4);
    const char* labels[] = {"name", "value", "symbolic name", "type"};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(table()->horizontalHeaderItem(c)->text(), labels[c]);
    EXPECT_TRUE(table()->verticalHeader()->isHidden());

    // Upper case sorts before lower case and the underscore lies between them: 'Z' is 5A, '_' is
    // 5F and 'a' is 61. So AZ comes before A_B, and Zeta before alpha. A locale-aware sort would
    // give another order. The symbolic entry "nobody" has no variable and adds no row.
    EXPECT_EQ(names(), (std::vector<std::string>{"AZ", "A_B", "IORSH_AI_01", "IORSH_DI_001", "Zeta", "alpha"}));
    struct RowCase {
        const char* name;
        const char* symbolic;
        const char* type;
    };
    // The type column names the kind of value, not the code: 'B' and 'M' both read "int", 'D'
    // reads "float" and '$' reads "str". A variable without a symbolic name shows an empty text
    // there.
    for (const RowCase& c : {RowCase{"AZ", "", "int"}, RowCase{"A_B", "", "str"}, RowCase{"IORSH_AI_01", "", "float"},
                             RowCase{"IORSH_DI_001", "Mixer1.sig_is_running", "int"}, RowCase{"Zeta", "", "float"},
                             RowCase{"alpha", "", "int"}}) {
        SCOPED_TRACE(c.name);
        const int r = row_of(c.name);
        EXPECT_EQ(varlens::_text(table(), r, 2), c.symbolic);
        EXPECT_EQ(varlens::_text(table(), r, 3), c.type);
        for (int col = 0; col < 4; ++col) {
            // Only the value column may be edited, and no cell can be selected.
            const Qt::ItemFlags f = table()->item(r, col)->flags();
            EXPECT_FALSE(f & Qt::ItemIsSelectable) << "column " << col;
            EXPECT_EQ(bool(f & Qt::ItemIsEditable), col == 1) << "column " << col;
        }
    }
    // Rows keep a readable height although the minimum is 1 pixel.
    EXPECT_GT(table()->rowHeight(0), 1);
}

TEST_F(FrameTest, ShowsValueTexts) {
    // "L" is the platform's long: 64 bits on Linux, 32 on Windows.
    const std::string most_negative_long = std::to_string(std::numeric_limits<libsh_long>::min());
    struct TextCase {
        const char* name;
        char type;
        std::string data;
        // Not owned: most_negative_long has to outlive the cases. Null stands for 64 times 'z',
        // which the comparison at the end fills in.
        const char* text;
    };
    // Reals show the shortest digits that read back to the same double, with ".0" added to whole
    // numbers. Exponents begin below 0.0001 and at 1e16; 9999999999999998.0 is the last double
    // before that, as neighbours there are 2 apart. In the Windows-1250 text, f2 is ň and 8a is Š.
    // The literals around \x81 and \xbf are split because a following b would be read as another
    // hex digit of the escape.
    const std::vector<TextCase> cases = {
        {"ByteUnsigned", 'B', raw<std::uint8_t>(200), "200"},
        {"WordSigned", 'M', raw<std::int16_t>(-5), "-5"},
        {"WordUnsigned", 'W', raw<std::uint16_t>(65535), "65535"},
        {"LongMostNegative", 'L', raw(std::numeric_limits<libsh_long>::min()), most_negative_long.c_str()},
        {"RealOne", 'D', raw(1.0), "1.0"},
        {"RealHundred", 'D', raw(100.0), "100.0"},
        {"RealSmallPlain", 'D', raw(0.0001), "0.0001"},
        {"RealSmallExponent", 'D', raw(1e-05), "1e-05"},
        {"RealLargeExponent", 'D', raw(1e16), "1e+16"},
        {"RealLargestPlain", 'D', raw(9999999999999998.0), "9999999999999998.0"},
        {"RealSubnormal", 'D', raw(5e-324), "5e-324"},
        {"RealNegativeZero", 'D', raw(-0.0), "-0.0"},
        {"RealInfinity", 'D', raw(-std::numeric_limits<double>::infinity()), "-inf"},
        {"RealNan", 'D', raw(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {"TextWindows1250", '$', "Plze\xf2 \x8a", "Plzeň Š"},
        // A byte Windows-1250 has no character for shows as U+FFFD and stops nothing.
        {"TextUndecodableByte", '$',
         "a\x81"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"TextFillsField", '$', std::string(64, 'z'), nullptr},
    };
    // All cases share one table, and each is found again by its name, since the sorted rows do not
    // follow the order of the cases.
    std::vector<Rec> recs;
    for (const auto& c : cases) recs.push_back({c.name, c.type, c.data});
    open(recs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(c.name), c.text ? std::string(c.text) : std::string(64, 'z'));
    }
}

// ---------------------------------------------------------------------------------------------

struct FilterCase {
    const char* name;
    const char* filter;
    // The names expected after filtering, in display order, as names() reads them from top to
    // bottom.
    std::vector<std::string> rows;
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class Filter : public FrameTest, public ::testing::WithParamInterface<FilterCase> {};

const std::vector<std::string> all_rows = {"IORSH_AI_01",   "IORSH_AI_02", "IORSH_DI_005", "IORSH_DO_002",
                                           "Scale1_weight", "alpha",       "pair_a,b"};

// The data is left empty, as only names and symbolic texts take part in the filter. A row stays if
// at least one piece occurs in either of them, whatever the case of the letters: "di|do" gives
// "di" and "do", which keep IORSH_DI_005 and IORSH_DO_002.
TEST_P(Filter, ShowsTheMatchingRows) {
    open({{"IORSH_DI_005", 'B', {}},
          {"IORSH_DO_002", 'B', {}},
          {"IORSH_AI_01", 'D', {}},
          {"IORSH_AI_02", 'D', {}},
          {"Scale1_weight", 'D', {}},
          {"pair_a,b", '$', {}},
          {"alpha", 'L', {}}},
         symbols({{"IORSH_DI_005", "Mixer1.sig_is_running"},
                  {"IORSH_AI_01", "Thermometer1"},
                  {"IORSH_AI_02", "Main scale"}}));
    // Checked with ASSERT before a filter is set, so that a wrong starting table is not mistaken
    // for a filter error.
    ASSERT_EQ(names(), all_rows);
    // The rows are rebuilt inside this call through the line edit's change signal, so they can be
    // read on the next line.
    filter()->setText(QString::fromUtf8(GetParam().filter));
    EXPECT_EQ(names(), GetParam().rows);
    // A rebuild that left the table locked would stop later refreshes and make edits do nothing.
    EXPECT_FALSE(table()->locked());
    // Every shown row is complete.
    for (int r = 0; r < table()->rowCount(); ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NE(table()->item(r, c), nullptr);
}

// An empty piece has to be dropped because it occurs in every text: kept, the ones in
// "alpha||alpha|" would show all rows. When only empty pieces remain, as with ",,", there is no
// filter at all. The case names become part of the test names, so they have to be unique and free
// of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Pieces, Filter,
    ::testing::Values(FilterCase{"Blanks", "   ", all_rows}, FilterCase{"BarOnly", "|", all_rows},
                      FilterCase{"CommasOnly", ",,", all_rows}, FilterCase{"NameAnyCase", "ALPHA", {"alpha"}},
                      FilterCase{"StrippedBeforeCutting", "  alpha ", {"alpha"}},
                      FilterCase{"Alternatives", "di|do", {"IORSH_DI_005", "IORSH_DO_002"}},
                      // "|" wins over ",": the pieces are "a,b" and "c"; c matches a name and a symbolic text.
                      FilterCase{"BarBeforeComma", "a,b|c", {"IORSH_AI_02", "Scale1_weight", "pair_a,b"}},
                      // Pieces are not trimmed: " scale" needs the blank that "Main scale" has.
                      FilterCase{"PiecesKeepBlanks", "mixer, scale", {"IORSH_AI_02", "IORSH_DI_005"}},
                      FilterCase{"SymbolicText", "mixer1", {"IORSH_DI_005"}},
                      FilterCase{"SymbolicTextAnyCase", "THERMO", {"IORSH_AI_01"}},
                      FilterCase{"EmptyAndRepeatedPiecesDropped", "alpha||alpha|", {"alpha"}},
                      FilterCase{"NothingMatches", "nothing", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(FrameTest, RefreshReplacesOnlyChangedCells) {
    open({{"count", 'L', raw<std::int64_t>(1)},
          {"level", 'D', raw(2.5)},
          {"label", '$', "abc"},
          {"zero", 'D', raw(0.0)},
          {"nan", 'D', raw(std::numeric_limits<double>::quiet_NaN())}});
    // Collects the item pointers, since a redraw puts in a new item and an unchanged cell keeps
    // its old one. "nan" is left out because it is redrawn on each tick.
    auto items = [&] {
        std::vector<QTableWidgetItem*> v;
        for (const char* n : {"count", "level", "label", "zero"}) v.push_back(value_item(n));
        return v;
    };
    const auto before = items();
    frame_->refresh();
    EXPECT_EQ(items(), before) << "an unchanged value must leave its item in place";

    libsh_table::put_int(cell("count"), 2);
    // Same length as before, so the change can be seen only by comparing the contents.
    libsh_table::put_text(cell("label"), "abd");
    // -0.0 equals 0.0: the cell keeps showing "0.0".
    libsh_table::put_real(cell("zero"), -0.0);
    frame_->refresh();
    const auto after = items();
    // The old pointers are only compared and must not be dereferenced: the table deletes an item
    // when another takes its place.
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(after[3], before[3]);
    EXPECT_EQ(shown("count"), "2");
    EXPECT_EQ(shown("label"), "abd");
    EXPECT_EQ(shown("zero"), "0.0");
    // The cache has to move on with the cell, or the next refresh would find the same difference
    // again.
    EXPECT_EQ(state().mem_cache.get("count")->as_int(), 2);
}

// NaN is unequal to itself, so the comparison with the cached value reports a change on each
// refresh, although the text stays "nan".
TEST_F(FrameTest, NanIsRedrawnOnEveryTick) {
    open({{"nan", 'D', raw(std::numeric_limits<double>::quiet_NaN())}});
    for (int tick = 0; tick < 3; ++tick) {
        QTableWidgetItem* before = value_item("nan");
        frame_->refresh();
        EXPECT_NE(value_item("nan"), before);
        EXPECT_EQ(shown("nan"), "nan");
    }
}

TEST_F(FrameTest, HiddenVariableKeepsItsCacheAndRebuildRedrawsFromMemory) {
    open({{"kept", 'L', raw<std::int64_t>(1)}, {"other", 'L', raw<std::int64_t>(1)}});
    filter()->setText("other");
    // Filtering a row away does not drop its cached value.
    EXPECT_EQ(state().mem_cache.get("kept")->as_int(), 1);
    // The refresh follows the rows the filter left.
    libsh_table::put_int(cell("other"), 5);
    frame_->refresh();
    EXPECT_EQ(shown("other"), "5");
    libsh_table::put_int(cell("kept"), 9);
    // Clearing the filter rebuilds the rows with values read from shared memory. The cached 1
    // would be out of date, and no refresh is called here that could correct it.
    filter()->setText("");
    EXPECT_EQ(shown("kept"), "9");
}

TEST_F(FrameTest, NothingHappensWhileTheTableIsLocked) {
    open({{"count", 'L', raw<std::int64_t>(1)}});
    table()->set_locked(true);
    // Memory now holds 2 while the cell and the cache still hold 1, so a refresh that ignored the
    // lock would replace the item.
    libsh_table::put_int(cell("count"), 2);
    QTableWidgetItem* before = value_item("count");
    frame_->refresh();
    EXPECT_EQ(value_item("count"), before);
    // A cell change while locked is the program's own redraw: nothing is converted or written.
    EXPECT_EQ(commit("count", "7"), "");
    EXPECT_EQ(libsh_table::get_int(cell("count")), 2);
    EXPECT_TRUE(table()->locked());
    table()->set_locked(false);
    // The first tick after unlocking finds 2 in memory against the cached 1 and redraws, which
    // also replaces the "7" that was set while locked.
    frame_->refresh();
    EXPECT_EQ(shown("count"), "2");
}

// ---------------------------------------------------------------------------------------------

struct EditCase {
    const char* name;
    char type;
    std::string data;
    std::string entered;
    // The cell's text after the commit: the new value as the viewer formats it, or the old one if
    // the entry was refused.
    std::string shown;
    std::string printed;  // what the line starts with; empty: nothing is printed
    std::string stored;   // for texts: the leading bytes of the field afterwards
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class Edit : public FrameTest, public ::testing::WithParamInterface<EditCase> {};

// Each case runs a whole edit: the entered text is converted by the cell's type and written, and
// the cell is then redrawn from the result. A refusal prints one line and puts the old text back.
// No refresh is called, so the shown text comes from the edit handler alone.
TEST_P(Edit, ConvertsByKindWritesAndRedraws) {
    const EditCase& c = GetParam();
    open({{"var", c.type, c.data}});
    const std::string out = commit("var", c.entered);
    if (c.printed.empty()) {
        EXPECT_EQ(out, "");
    } else {
        // rfind with position 0 tests for a prefix. The 'L' case needs this, since the limits in
        // its message depend on the width of libsh_long.
        EXPECT_EQ(out.rfind(c.printed, 0), 0u) << out;
    }
    // The first newline has to be the last character, which rules out a second line as well as a
    // missing line end.
    EXPECT_EQ(out.find('\n'), out.empty() ? std::string::npos : out.size() - 1) << "one line at most: " << out;
    EXPECT_EQ(shown("var"), c.shown);
    if (!c.stored.empty()) {
        // Built with an explicit length because the expected bytes may contain NULs, at which a
        // plain C string would end.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(cell("var").data), c.stored.size()), c.stored);
    }
    EXPECT_FALSE(table()->locked());
}

// Made by count and character; a std::string built from the literal "\0" would be empty.
const std::string nul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Kinds, Edit,
    ::testing::Values(
        // Typed text is never reduced into the running plant: what the cell cannot hold is refused
        // with its range, and the cell keeps its value.
        EditCase{"ByteOutOfRangeRefused", 'B', raw<std::uint8_t>(7), "300", "7",
                 "300 is outside 0..255 of an unsigned 8-bit cell\n", ""},
        EditCase{"UnsignedRefusesMinusOne", 'W', raw<std::uint16_t>(7), "-1", "7",
                 "-1 is outside 0..65535 of an unsigned 16-bit cell\n", ""},
        EditCase{"SignedWordRefusesBeyondItsRange", 'M', raw<std::int16_t>(7), "40000", "7",
                 "40000 is outside -32768..32767 of a signed 16-bit cell\n", ""},
        EditCase{"LongRefusesBeyondItsRange", 'L', raw<std::int64_t>(7), "18446744073709551621", "7",
                 "18446744073709551621 is outside -", ""},
        EditCase{"ByteTakesItsLargest", 'B', raw<std::uint8_t>(7), "255", "255", "", ""},
        EditCase{"SignedWordTakesItsSmallest", 'M', raw<std::int16_t>(7), "-32768", "-32768", "", ""},
        EditCase{"UnsignedWordTakesItsLargest", 'W', raw<std::uint16_t>(7), "65535", "65535", "", ""},
        EditCase{"IntUnicodeDigitsAndSpaces", 'L', raw<std::int64_t>(7), "\u00a0+0_4\u0662\u2003", "42", "", ""},
        EditCase{"IntRefusesReal", 'L', raw<std::int64_t>(7), "1.5", "7", "conversion of 1.5 to int failed\n", ""},
        EditCase{"IntRefusesDoubleUnderscore", 'B', raw<std::uint8_t>(7), "1__0", "7",
                 "conversion of 1__0 to int failed\n", ""},
        EditCase{"IntRefusesEmpty", 'B', raw<std::uint8_t>(7), "", "7", "conversion of  to int failed\n", ""},
        EditCase{"RealRefusesWord", 'D', raw(2.5), "abc", "2.5", "conversion of abc to float failed\n", ""},
        EditCase{"RealRefusesDecimalComma", 'D', raw(2.5), "1,5", "2.5",
                 "conversion of 1,5 to float failed; use a decimal point: 1.5\n", ""},
        EditCase{"RealOverflowIsInfinity", 'D', raw(2.5), "1e400", "inf", "", ""},
        EditCase{"RealNegativeOverflow", 'D', raw(2.5), "-1e400", "-inf", "", ""},
        EditCase{"RealUnderscoresAndSpaces", 'D', raw(2.5), " -1_5.5e1 ", "-155.0", "", ""},
        EditCase{"RealWordAnyCase", 'D', raw(2.5), "InFiNiTy", "inf", "", ""},
        EditCase{"RealFromIntegerText", 'D', raw(2.5), "3", "3.0", "", ""},
        EditCase{"TextEncodedInWindows1250", '$', "hello", "Plzeň", "Plzeň", "", "Plze\xf2" + nul},
        EditCase{"EmptyTextWritesOneNul", '$', "xxxxxxxxxx", "", "", "", nul + "xxxxxxxxx"},
        EditCase{"TextOf64BytesFillsTheField", '$', "abc", std::string(64, 'y'), std::string(64, 'y'), "", ""},
        // 64 characters of two UTF-8 bytes each are 64 bytes in Windows-1250.
        EditCase{"LengthCountsEncodedBytes", '$', "abc",
                 [] {
                     // A lambda builds the text because std::string can repeat a single char only,
                     // and ň takes two in UTF-8.
                     std::string s;
                     for (int i = 0; i < 64; ++i) s += "ň";
                     return s;
                 }(),
                 [] {
                     std::string s;
                     for (int i = 0; i < 64; ++i) s += "ň";
                     return s;
                 }(),
                 "", std::string(64, '\xf2')},
        EditCase{"TextTooLongWritesNothing", '$', "abc", std::string(65, 'y'), "abc",
                 "a text of 65 bytes in Windows-1250 does not fit a text cell of at most 64 bytes\n", "abc" + nul},
        EditCase{"TextNotInWindows1250WritesNothing", '$', "abc", "日本", "abc",
                 "cannot encode character U+65E5 '日' at position 0 in Windows-1250\n", "abc" + nul}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, CommittingTheShownTextChangesNothing) {
    open({{"count", 'L', raw<std::int64_t>(7)}});
    // Shared memory moves on before the refresh shows it; the operator commits the text shown.
    libsh_table::put_int(cell("count"), 9);
    // The item already holds "7", and QTableWidgetItem signals no change when it is given an equal
    // value. So the outdated 7 is not written over the 9 that memory has reached meanwhile.
    EXPECT_EQ(commit("count", "7"), "");
    EXPECT_EQ(libsh_table::get_int(cell("count")), 9);
}

// ---------------------------------------------------------------------------------------------

class EditorTest : public FrameTest {
protected:
    // The cell is made current before the editor opens, because the refresh decides by the current
    // cell which value to skip. The result is null if no line edit was opened, so callers check it
    // before use.
    QLineEdit* open_editor(const std::string& name) {
        const int r = row_of(name);
        table()->setCurrentCell(r, 1);
        table()->editItem(table()->item(r, 1));
        return qobject_cast<QLineEdit*>(table()->indexWidget(table()->model()->index(r, 1)));
    }
    // sendEvent delivers at once and does not take ownership, so the event may live on the stack;
    // postEvent would need one from the heap. Callers should not use the editor after Return or
    // Escape, as the view closes it and disposes of it.
    static void press(QWidget* w, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        // The delegate commits on Return through a queued call.
        QCoreApplication::processEvents();
    }
};

TEST_F(EditorTest, RefreshLeavesTheEditedCellAloneUntilCommit) {
    open({{"edited", 'L', raw<std::int64_t>(1)}, {"other", 'L', raw<std::int64_t>(1)}});
    QLineEdit* editor = open_editor("edited");
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(state().editor_active);

    QTableWidgetItem* edited_before = value_item("edited");
    // Both variables change in memory, so the same refresh shows the difference: "other" is
    // redrawn and "edited" keeps its item and its text.
    libsh_table::put_int(cell("edited"), 2);
    libsh_table::put_int(cell("other"), 2);
    frame_->refresh();
    EXPECT_EQ(value_item("edited"), edited_before);
    EXPECT_EQ(shown("edited"), "1");
    EXPECT_EQ(shown("other"), "2");

    // Text in the line edit reaches the cell only with Return. The committed 300 then replaces the
    // 2 that was written to memory while the editor was open.
    editor->setText("300");
    testing::internal::CaptureStdout();
    press(editor, Qt::Key_Return);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(state().editor_active);
    EXPECT_EQ(libsh_table::get_int(cell("edited")), 300);
    EXPECT_EQ(shown("edited"), "300");
}

TEST_F(EditorTest, CancelledEditorEndsTheSkip) {
    open({{"edited", 'L', raw<std::int64_t>(1)}});
    QLineEdit* editor = open_editor("edited");
    ASSERT_NE(editor, nullptr);
    editor->setText("5");
    // Escape throws the typed 5 away, so memory still holds 1. It has to clear the flag too, or
    // the cell would stay frozen at its old value and the 3 written below would not be shown.
    press(editor, Qt::Key_Escape);
    EXPECT_FALSE(state().editor_active);
    EXPECT_EQ(libsh_table::get_int(cell("edited")), 1);
    libsh_table::put_int(cell("edited"), 3);
    frame_->refresh();
    EXPECT_EQ(shown("edited"), "3");
}

// The guard needs both the flag and a current cell in the value column. With column 0 current the
// refresh shows 4; with column 1 current the cell stays at 4 although memory holds 5. The flag is
// left set, and SetUp of the next test clears it.
TEST_F(EditorTest, SkipOnlyAppliesToTheValueColumn) {
    open({{"edited", 'L', raw<std::int64_t>(1)}});
    state().editor_active = true;  // as if an editor were open
    table()->setCurrentCell(0, 0);
    libsh_table::put_int(cell("edited"), 4);
    frame_->refresh();
    EXPECT_EQ(shown("edited"), "4");
    table()->setCurrentCell(0, 1);
    libsh_table::put_int(cell("edited"), 5);
    frame_->refresh();
    EXPECT_EQ(shown("edited"), "4");
}

// ---------------------------------------------------------------------------------------------

#ifndef _WIN32
// The start-up runs the Linux program through the shell (the Windows one finds its library at
// the installation root).
// A table that cannot be opened ends the program before any window with the reason on standard
// error and a non-zero status (no message box on the offscreen platform).
TEST(Startup, FailureToOpenTheTableEndsTheProgram) {
    testing_support::TempDir dir;
    // Puts another build of the library under the name the program loads, in a folder that
    // LD_LIBRARY_PATH has searched first.
    std::filesystem::create_symlink(LIBSH_ITEM328_PATH, dir.path() / "libsh.so");
    const std::string err = dir.file("stderr");
    const std::string cmd = "LD_LIBRARY_PATH=" + dir.path().string() + " QT_QPA_PLATFORM=offscreen " +
                            std::string(PLANTLIB_BIN_DIR) + "/varlens 2>" + err + " >/dev/null";
    const int status = std::system(cmd.c_str());
    // system() returns a wait status, so the exit code can be read only after WIFEXITED. If a
    // signal kills the program, the shell usually reports 128 plus its number, which the check for
    // 1 also rejects.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Compared as a whole, so that an additional line on standard error, such as a Qt warning,
    // fails the test too.
    EXPECT_EQ(testing_support::read_bytes(err), "varlens: Item structure size mismatch (336 328)\n");
}

// The symbolic names load before any window too: a structure file that cannot be read ends the
// program the same way.
TEST(Startup, FailureToLoadTheSymbolicNamesEndsTheProgram) {
    testing_support::TempDir dir;
    // The list opened with "[" is never closed, so the file exists but cannot be parsed.
    dir.write("set/structure.hjson", "{ Mixer1: { sig: [ }");
    std::filesystem::create_directories(dir.path() / "bin");
    const std::string err = dir.file("stderr");
    // The program is started from bin, the neighbour of set, so it reaches the structure file from
    // its working directory; the path is not passed to it. The table name is one that this test
    // never creates, yet the message has to be about the structure file.
    const std::string cmd = "cd " + (dir.path() / "bin").string() + " && LIBSH_NAME=/varlens-test-none-" +
                            std::to_string(getpid()) + " QT_QPA_PLATFORM=offscreen " + std::string(PLANTLIB_BIN_DIR) +
                            "/varlens 2>" + err + " >/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = testing_support::read_bytes(err);
    EXPECT_NE(text.find("varlens: "), std::string::npos) << text;
    EXPECT_NE(text.find("structure.hjson"), std::string::npos) << text;
}

// A control-system library that is nowhere: the message names the file, every place looked in
// and what provides it.
TEST(Startup, MissingLibraryIsNamedWithWhereItWasLookedFor) {
    testing_support::TempDir dir;
    // A copy of the program whose run path (../lib) holds no library, and an empty folder on the
    // search path.
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_directories(dir.path() / "none");
    // Copied because the run path is relative to the program's own folder: from here ../lib is the
    // lib folder of the temporary directory, which is never created.
    std::filesystem::copy_file(std::string(PLANTLIB_BIN_DIR) + "/varlens", dir.path() / "bin" / "varlens");
    const std::string err = dir.file("stderr");
    const std::string cmd = "LD_LIBRARY_PATH=" + (dir.path() / "none").string() + " QT_QPA_PLATFORM=offscreen " +
                            (dir.path() / "bin" / "varlens").string() + " 2>" + err + " >/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = testing_support::read_bytes(err);
    // Each part is searched for on its own, so a failure names the missing piece and prints the
    // whole message. The lib folder has to be listed even though it does not exist.
    for (const std::string& part :
         {std::string("varlens: The control system's library libsh.so could not be loaded."),
          "  " + (dir.path() / "none").string() + " (LD_LIBRARY_PATH)\n",
          "  " + (dir.path() / "lib").string() + " (beside the program)\n", std::string("/etc/ld.so.conf"),
          std::string("It comes with the control system's installation"), std::string("plantemu"),
          std::string("The loader said: ")})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
}

// --help and --version print and end the program before it looks for a table or a display.
TEST(Startup, HelpAndVersionPrintAndExit) {
    testing_support::TempDir dir;
    for (const auto& [option, start] : {std::pair<std::string, std::string>{"--version", "varlens 5.7\n"},
                                        {"--help", "usage: varlens [--read-only] [--log FILE]"},
                                        {"-h", "usage: varlens [--read-only] [--log FILE]"}}) {
        const std::string out = dir.file("stdout");
        // Both display variables are removed and the table name is one this test does not create,
        // so a program that went on to either would not end with status 0 and the expected text.
        // 2>&1 comes after the redirection to the file, so that standard error lands there as
        // well.
        const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY LIBSH_NAME=/varlens-test-none " +
                                std::string(PLANTLIB_BIN_DIR) + "/varlens " + option + " >" + out + " 2>&1";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << option;
        EXPECT_EQ(WEXITSTATUS(status), 0) << option;
        const std::string text = testing_support::read_bytes(out);
        // Only the beginning is compared, which leaves the rest of the help text free to change.
        // If the output is shorter, substr returns what there is and the comparison fails without
        // throwing.
        EXPECT_EQ(text.substr(0, start.size()), start) << option << ": " << text;
    }
}

#endif  // _WIN32

}  // namespace
