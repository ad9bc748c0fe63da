// KelLibSh against the stand-in libsh with fixture tables.
#include <cmath>
#include <cstring>
#include <limits>

#include "plantlib/libsh.hpp"
#include "shm_fixture.hpp"
#include "test_support.hpp"

using namespace plantlib;
using shm_fixture::raw;
using shm_fixture::Rec;

// The stand-in must lay records out exactly as the client expects them on this platform.
static_assert(sizeof(libsh_item) == sizeof(Item));
// Equal sizes alone would miss fields that had moved within the record.
static_assert(offsetof(libsh_item, type) == offsetof(Item, type));
static_assert(offsetof(libsh_item, length) == offsetof(Item, length));
static_assert(offsetof(libsh_item, data) == offsetof(Item, data));

namespace {

// The stand-in's call counters, read through a handle of our own on the same loaded library.
struct Calls {
    // Loading the same library again yields the copy already in the process, so these counters are
    // the ones KelLibSh advances. They keep counting for as long as the library stays loaded,
    // which is why the tests compare differences.
    SharedLibrary lib{"libsh.so"};
    int opens() const { return reinterpret_cast<int (*)()>(lib.symbol("libsh_standin_open_calls"))(); }
    int closes() const { return reinterpret_cast<int (*)()>(lib.symbol("libsh_standin_close_calls"))(); }
};

// Fills a text field to its full 64 bytes, leaving no room for a NUL.
std::string text64(char c) { return std::string(64, c); }

class LibShTest : public shm_fixture::ShmTest {};

TEST_F(LibShTest, ReadsEveryTypeCodeWithItsSignedness) {
    struct Case {
        Rec rec;
        CellValue expected;
    };
    // The numbers sit where a wrong sign would show: 200 read as a signed byte would be -56, and
    // 65535 as a signed word would be -1. Text ends at the first NUL, or at the field's width when
    // all 64 bytes are used. The text literals are split because a hex escape would otherwise
    // swallow the following letters e and b as further digits.
    const std::vector<Case> cases = {
        {{"B", 'B', raw<std::uint8_t>(200)}, CellValue(200)},
        {{"O", 'O', raw<std::uint8_t>(255)}, CellValue(255)},
        {{"H", 'H', raw<std::uint8_t>(7)}, CellValue(7)},
        {{"M", 'M', raw<std::int16_t>(-25536)}, CellValue(-25536)},
        {{"W", 'W', raw<std::uint16_t>(65535)}, CellValue(65535)},
        {{"L", 'L', raw<ItemLong>(std::numeric_limits<ItemLong>::min())},
         CellValue(std::numeric_limits<ItemLong>::min())},
        {{"D", 'D', raw(-1.25)}, CellValue(-1.25)},
        {{"T", '$',
          "Zku\x9a"
          "ebn\xed v\xe1ha\0garbage"},
         CellValue::bytes("Zku\x9a"
                          "ebn\xed v\xe1ha")},
        {{"T64", '$', text64('q')}, CellValue::bytes(text64('q'))},
        {{"T0", '$', ""}, CellValue::bytes("")},
    };
    std::vector<Rec> recs;
    for (const auto& c : cases) recs.push_back(c.rec);
    // Bytes beyond a numeric value's width belong to nobody; a read must not pick them up.
    recs[0].data += "\xff\xff";
    make(recs);

    const KelLibSh mem;
    ASSERT_EQ(mem.size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rec.name);
        EXPECT_EQ(mem.type(c.rec.name), c.rec.type);
        EXPECT_EQ(mem[c.rec.name], c.expected);
        // The cell must report the same kind as the value read through it.
        EXPECT_EQ(mem.cell(c.rec.name).kind(), c.expected.kind());
    }
}

TEST_F(LibShTest, WritesReduceIntegersAndRefuseWrongKinds) {
    struct Case {
        char type;
        CellValue value;
        CellValue expected;   // what the cell reads afterwards
        const char* refused;  // the type error after the cell's name, nothing written; nullptr: taken
    };
    // These must match the start values put into the records below, since a refused write is
    // expected to leave them readable.
    const CellValue old_int(5), old_real(2.5);
    // Integers are reduced modulo the width of the cell and then read with its sign: 300 - 256 =
    // 44, 40000 - 65536 = -25536, and -32769 + 65536 = 32767. For L the result of 2^63 depends on
    // the platform: the smallest value with eight bytes, 0 with four. An int written to a D cell
    // becomes a float, so 2^53 + 1, which a double cannot hold, is rounded to 2^53.
    const std::vector<Case> cases = {
        {'B', CellValue(300), CellValue(44), nullptr},
        {'B', CellValue(256), CellValue(0), nullptr},
        {'O', CellValue(-1), CellValue(255), nullptr},
        {'H', CellValue(511), CellValue(255), nullptr},
        {'W', CellValue(-1), CellValue(65535), nullptr},
        {'M', CellValue(40000), CellValue(-25536), nullptr},
        {'M', CellValue(-32769), CellValue(32767), nullptr},
        {'L', CellValue(std::uint64_t{1} << 63),
         CellValue(sizeof(ItemLong) == 8 ? std::numeric_limits<std::int64_t>::min() : 0), nullptr},
        {'L', CellValue(-7), CellValue(-7), nullptr},
        {'M', CellValue(1.5), old_int, "a cell of type M takes an int, not a float"},
        {'B', CellValue::bytes("1"), old_int, "a cell of type B takes an int, not a byte string"},
        {'D', CellValue(3), CellValue(3.0), nullptr},
        {'D', CellValue((std::int64_t{1} << 53) + 1), CellValue(9007199254740992.0), nullptr},
        {'D', CellValue(-0.0), CellValue(-0.0), nullptr},
        {'D', CellValue::bytes("1"), old_real, "a cell of type D takes a float, not a byte string"},
        {'$', CellValue(1), CellValue::bytes("old"), "a cell of type $ takes a byte string, not an int"},
        {'$', CellValue(1.0), CellValue::bytes("old"), "a cell of type $ takes a byte string, not a float"},
    };
    std::vector<Rec> recs;
    // Record i belongs to case i and is named V plus i, so raw_data(i) and the name address the
    // same field in the loop below.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const char t = cases[i].type;
        // Every field starts as the old value followed by a fill that no write may touch.
        std::string data = t == 'D'                 ? raw(2.5)
                           : t == '$'               ? std::string("old\0", 4)
                           : t == 'L'               ? raw<ItemLong>(5)
                           : (t == 'M' || t == 'W') ? raw<std::uint16_t>(5)
                                                    : raw<std::uint8_t>(5);
        // The fill makes every byte behind the value known and different from zero, so a write
        // that is too wide or pads with zeros becomes visible.
        data.resize(64, '\xaa');
        recs.push_back({"V" + std::to_string(i), t, data});
    }
    make(recs);
    KelLibSh mem;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const std::string name = "V" + std::to_string(i);
        SCOPED_TRACE(name + " type " + std::string(1, c.type));
        // Taken as raw bytes, because reading the value would not show a change in the fill behind
        // it.
        const std::string before = raw_data(i);
        if (!c.refused) {
            mem.write(name, c.value);
        } else {
            EXPECT_THROW_MSG(mem.write(name, c.value), TypeError, name + ": " + c.refused);
            // Catches a write that alters the field first and only then throws.
            EXPECT_EQ(raw_data(i), before) << "a refused write changed the field";
        }
        EXPECT_EQ(mem[name], c.expected);
        // The number of bytes a write of this type may change. For text that is the whole field,
        // which leaves nothing to compare here; what a short text leaves behind is checked in
        // TextWritesCopyBytesWithOneNul.
        const std::size_t width = c.type == 'D'                      ? 8
                                  : c.type == 'L'                    ? sizeof(ItemLong)
                                  : (c.type == 'M' || c.type == 'W') ? 2
                                  : c.type == '$'                    ? 64
                                                                     : 1;
        EXPECT_EQ(raw_data(i).substr(width), before.substr(width)) << "bytes behind the value changed";
    }
}

TEST_F(LibShTest, TextWritesCopyBytesWithOneNul) {
    // The neighbours on both sides reveal a write that runs out of its own field.
    make({{"BEFORE", '$', text64('b')}, {"T", '$', "xxxxxxxxxx"}, {"AFTER", 'L', raw<std::int64_t>(7)}});
    KelLibSh mem;
    mem.write("T", CellValue::bytes("ab"));
    // Only three bytes are written, a, b and one NUL. Of the ten old x the last seven stay, so the
    // rest of the field is not padded with zeros.
    EXPECT_EQ(raw_data(1).substr(0, 11), std::string("ab\0xxxxxxx\0", 11));
    EXPECT_EQ(mem["T"], CellValue::bytes("ab"));

    mem.write("T", CellValue::bytes(text64('z')));
    EXPECT_EQ(raw_data(1), text64('z'));
    EXPECT_EQ(mem["T"].as_bytes().size(), 64u);
    // A full field gets no terminating NUL: the bytes after it belong to the next record.
    EXPECT_EQ(std::string(item(2).name), "AFTER");
    EXPECT_EQ(raw_data(0), text64('b'));
    EXPECT_EQ(mem["AFTER"], CellValue(7));

    mem.write("T", CellValue::bytes(""));
    // An empty text writes just the NUL: byte 0 is cleared, and byte 1 still holds the z of the
    // write before.
    EXPECT_EQ(item(1).data[0], 0);
    EXPECT_EQ(item(1).data[1], 'z');
    EXPECT_EQ(mem["T"], CellValue::bytes(""));

    mem.write("T", CellValue::bytes("abc"));
    const std::string before = raw_data(1);
    // The limit is enforced on both ways in. write_bytes names the cell in its message, while
    // CellValue::bytes fails before any cell is involved and so has no name to give.
    EXPECT_THROW_MSG(mem.write_bytes("T", std::string(65, 'y')), ValueError,
                     "T: a cell of type $: byte string too long (65 bytes, at most 64)");
    EXPECT_THROW_MSG(CellValue::bytes(std::string(65, 'y')), ValueError, "byte string too long (65 bytes, at most 64)");
    // An overlong text is refused whole; its first 64 bytes must not reach the cell.
    EXPECT_EQ(raw_data(1), before);
    EXPECT_THROW_MSG(mem.write_bytes("NOPE", ""), KeyError, "no variable 'NOPE' in the shared-memory table");
}

TEST_F(LibShTest, NamesDecodeWholeAndRepeatedNamesKeepTheirFirstPlace) {
    // The record below gets a 260-byte name and must come back under its first 256 bytes, without
    // the tail.
    const std::string long_name(256, 'N');
    make({{"A", 'B', raw<std::uint8_t>(1)},
          {long_name + "tail", 'W', raw<std::uint16_t>(2)},
          {"X", 'B', raw<std::uint8_t>(3)},
          {"A", 'M', raw<std::int16_t>(-4)},
          {"\xc5\xbd"
           "aba",
           'B', raw<std::uint8_t>(5)}});
    KelLibSh mem;
    // A is listed once, at the place of its first record, although the name is bound to its last
    // record. Five records therefore give four names.
    EXPECT_EQ(mem.keys(), (std::vector<std::string>{"A", long_name, "X",
                                                    "\xc5\xbd"
                                                    "aba"}));
    EXPECT_EQ(mem.size(), 4u);
    // The value and the type come from record 3, the later A, and not from the unsigned byte in
    // record 0.
    EXPECT_EQ(mem["A"], CellValue(-4));
    EXPECT_EQ(mem.type("A"), 'M');
    EXPECT_EQ(mem[long_name], CellValue(2));
    // 70000 - 65536 = 4464, which fits the signed 16-bit cell. The raw bytes below prove that
    // record 3 received it.
    mem.write("A", CellValue(70000));
    EXPECT_EQ(shm_fixture::raw<std::int16_t>(4464), std::string(reinterpret_cast<char*>(item(3).data), 2));
    EXPECT_EQ(item(0).data[0], 1) << "the first record of a repeated name is no longer bound";
    const auto copy = mem.copy();
    ASSERT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy.entry(0).first, "A");
    EXPECT_EQ(copy.entry(0).second, CellValue(4464));
}

TEST_F(LibShTest, ConstructionFailuresCloseWhatWasOpenedOnce) {
    struct Case {
        Rec bad;
        const char* kind;
        const char* message;
    };
    // The bad record follows GOOD, hence "record 1" in the messages. The reported position is
    // where the invalid sequence begins, not where it breaks: in "ok" followed by c3 28 it is the
    // lead byte at 2, though 28 is the byte that does not fit. A sequence cut off by the end of
    // the name is reported the same way.
    const std::vector<Case> cases = {
        {{"FOO", 'X'}, "type", "FOO has unknown type X"},
        {{"NUL", '\0'}, "type", "NUL has unknown type \\x00"},
        {{"\xff\xfe", 'B'}, "encoding", "name of shared-memory record 1 is not valid UTF-8: byte 0xff at position 0"},
        {{"ok\xc3\x28", 'B'}, "encoding", "name of shared-memory record 1 is not valid UTF-8: byte 0xc3 at position 2"},
        // overlong "/"
        {{"\xc0\xaf", 'B'}, "encoding", "name of shared-memory record 1 is not valid UTF-8: byte 0xc0 at position 0"},
        // surrogate
        {{"\xed\xa0\x80", 'B'},
         "encoding",
         "name of shared-memory record 1 is not valid UTF-8: byte 0xed at position 0"},
        // beyond U+10FFFF
        {{"\xf4\x90\x80\x80", 'B'},
         "encoding",
         "name of shared-memory record 1 is not valid UTF-8: byte 0xf4 at position 0"},
        {{"cut\xe2\x82", 'B'},
         "encoding",
         "name of shared-memory record 1 is not valid UTF-8: byte 0xe2 at position 3"},
        {{"BAD", '\xc3'}, "encoding", "type code of shared-memory variable BAD is not ASCII: byte 0xc3"},
    };
    // Made before the first construction, so the library stays loaded and its counters survive
    // each failed attempt.
    Calls calls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        make({{"GOOD", 'B'}, c.bad});
        const int opens = calls.opens(), closes = calls.closes();
        if (std::string(c.kind) == "type")
            EXPECT_THROW_MSG(KelLibSh(), TypeError, c.message);
        else
            EXPECT_THROW_MSG(KelLibSh(), EncodingError, c.message);
        // A constructor that throws leaves no object whose destructor could close the table, so
        // the close has to happen on the way out, and only once.
        EXPECT_EQ(calls.opens() - opens, 1);
        EXPECT_EQ(calls.closes() - closes, 1);
        // Clears the way for the next case, which makes its own table.
        libsh_table::remove_object(object());
    }
}

TEST_F(LibShTest, AnOpenedTableIsClosedOnceAcrossMoves) {
    make({{"A", 'B'}});
    Calls calls;
    const int opens = calls.opens(), closes = calls.closes();
    {
        KelLibSh first;
        // The table passes to second, and first must not close it when it is destroyed.
        KelLibSh second(std::move(first));
        KelLibSh third;
        third = std::move(second);  // `third`'s own table is closed here, once
        EXPECT_EQ(calls.closes() - closes, 1);
        EXPECT_EQ(third["A"], CellValue(0));
    }
    // Only first and third opened a table; the moves open nothing. One close came from the
    // assignment to third, the other from the end of the scope, where the two emptied objects must
    // add none.
    EXPECT_EQ(calls.opens() - opens, 2);
    EXPECT_EQ(calls.closes() - closes, 2);
}

TEST_F(LibShTest, ForeignRecordSizeIsRefusedBeforeOpening) {
    // Our own handle keeps the variant loaded, so its counters survive the failed construction.
    SharedLibrary variant(LIBSH_ITEM328_PATH);
    const auto opens = reinterpret_cast<int (*)()>(variant.symbol("libsh_standin_open_calls"));
    // A good table is present, so the refusal can only come from the record size.
    make({{"A", 'B'}});
    EXPECT_THROW_MSG(KelLibSh(LIBSH_ITEM328_PATH), Error, "Item structure size mismatch (336 328)");
    // No other test here uses this variant, so the count can be compared with zero directly.
    EXPECT_EQ(opens(), 0);
}

TEST_F(LibShTest, MissingLibraryReportsTheLoaderMessage) {
    // The text after the path is the system loader's own, passed on unchanged.
    EXPECT_THROW_MSG(KelLibSh("/nonexistent/dir/libsh.so"), LibraryError,
                     "/nonexistent/dir/libsh.so: cannot open shared object file: No such file or directory");
    EXPECT_EQ(KelLibSh::default_library(), "libsh.so");
}

TEST_F(LibShTest, TablesThatCannotBeReadAreEmpty) {
    // No object at all: the control system is not running.
    {
        // No table has been made in this test yet. Construction still succeeds and gives an empty
        // map; open_existing is the call that treats this as an error.
        const KelLibSh mem;
        EXPECT_EQ(mem.size(), 0u);
        EXPECT_TRUE(mem.keys().empty());
        EXPECT_TRUE(mem.copy().empty());
        EXPECT_EQ(mem.begin(), mem.end());
    }
    struct Case {
        const char* what;
        // Damages the header of an otherwise good table, so each case differs from a readable one
        // in a single field.
        void (*spoil)(libsh_header&);
    };
    // The object is made with two records, so a count of 3 is the smallest that claims more than
    // was made.
    const std::vector<Case> cases = {
        {"count beyond the object", [](libsh_header& h) { h.count = 3; }},
        {"huge count", [](libsh_header& h) { h.count = 0xffffffffu; }},
        {"foreign record size", [](libsh_header& h) { h.item_size = 328; }},
        {"bad magic", [](libsh_header& h) { h.magic[0] = 'X'; }},
        {"unknown version", [](libsh_header& h) { h.version = 2; }},
        {"header size", [](libsh_header& h) { h.header_size = 16; }},
        {"count zero", [](libsh_header& h) { h.count = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& t = make({{"A", 'B'}, {"B", 'B'}});
        c.spoil(*t.header());
        const KelLibSh mem;
        EXPECT_EQ(mem.size(), 0u);
        libsh_table::remove_object(object());
    }
}

// Commands and servers need a table to show: none, or one without variables, is an error that says
// what to check, and a table that appears later is found by opening again.
TEST_F(LibShTest, OpenExistingRequiresATable) {
    const std::string message = "no shared-memory table in libsh.so (is the control system running?)";
    EXPECT_THROW_MSG(KelLibSh::open_existing(), NoTableError, message);
    // A table that exists but has no variables gives the same error as no table.
    make({});
    EXPECT_THROW_MSG(KelLibSh::open_existing(), NoTableError, message);
    libsh_table::remove_object(object());
    make({{"A", 'B'}});
    EXPECT_EQ(KelLibSh::open_existing().keys(), std::vector<std::string>{"A"});
}

TEST_F(LibShTest, MapInterface) {
    // The names are chosen so that table order (b, A, c) differs from sorted order (A, b, c); the
    // order checks below would notice a sorted container.
    make({{"b", 'B', raw<std::uint8_t>(1)}, {"A", 'D', raw(0.5)}, {"c", '$', "hi"}});
    KelLibSh mem;
    EXPECT_TRUE(mem.contains("A"));
    EXPECT_FALSE(mem.contains("a"));
    EXPECT_FALSE(mem.contains(""));

    EXPECT_THROW_MSG(mem.read("a"), KeyError, "no variable 'a' in the shared-memory table");
    // Writing never adds a variable, unlike assignment in an ordinary map, so the size stays 3.
    EXPECT_THROW_MSG(mem.write("NEW", CellValue(1)), KeyError, "no variable 'NEW' in the shared-memory table");
    EXPECT_EQ(mem.size(), 3u);
    EXPECT_FALSE(mem.contains("NEW"));
    // Erasing is refused before the name matters: a known and an unknown one give the same error.
    EXPECT_THROW(mem.erase("b"), NotImplementedError);
    EXPECT_THROW(mem.erase("nothing"), NotImplementedError);
    EXPECT_EQ(mem.size(), 3u);

    // Three ways to ask for a name that may be missing without an exception: an empty optional, a
    // default of the caller's, or a null pointer from find.
    EXPECT_EQ(mem.get("zz"), std::nullopt);
    EXPECT_EQ(mem.get("zz", CellValue(9)), CellValue(9));
    EXPECT_EQ(mem.get("A"), CellValue(0.5));
    EXPECT_EQ(mem.find("zz"), nullptr);

    // The result follows the order of the request, not that of the table, and a name asked for
    // twice appears once, at its first place.
    const auto many = mem.get_many({"c", "b", "c"});
    ASSERT_EQ(many.size(), 2u);
    EXPECT_EQ(many.entry(0).first, "c");
    EXPECT_EQ(many.entry(1).first, "b");
    // One unknown name fails the whole call, even though b could have been read.
    EXPECT_THROW_MSG(mem.get_many({"b", "zz"}), KeyError, "no variable 'zz' in the shared-memory table");
    const std::vector<std::string> names = {"A"};
    EXPECT_EQ(mem.get_many(names).at("A"), CellValue(0.5));

    std::vector<std::string> order(mem.begin(), mem.end());
    EXPECT_EQ(order, (std::vector<std::string>{"b", "A", "c"}));
    const auto items = mem.items();
    EXPECT_EQ(items.keys(), order);
    EXPECT_EQ(items.at("c"), CellValue::bytes("hi"));
    EXPECT_EQ(mem.types(), (std::vector<std::pair<std::string, char>>{{"b", 'B'}, {"A", 'D'}, {"c", '$'}}));
}

TEST_F(LibShTest, ReadsAndWritesGoStraightToSharedMemory) {
    make({{"N", 'W'}, {"R", 'D'}, {"T", '$'}});
    KelLibSh mem;
    // The reference is kept while the memory changes behind it, so a cell that cached its value
    // would fail the next check.
    const auto& cell = mem.cell("N");
    libsh_table::put_int(item(0), 1234);
    EXPECT_EQ(cell.read(), CellValue(1234));
    mem.write("N", CellValue(4321));
    EXPECT_EQ(libsh_table::get_int(item(0)), 4321);

    // The values view reads each value when it reaches it, not when it is made.
    auto values = mem.values();
    auto it = values.begin();
    // The iterator already stands on N when the value changes, and the read below must still see
    // 7.
    libsh_table::put_int(item(0), 7);
    EXPECT_EQ(*it, CellValue(7));
    ++it;
    libsh_table::put_real(item(1), std::nan(""));
    // Read once into a variable. NaN is unequal to itself, so the checks have to ask for its kind
    // and isnan instead of comparing with an expected value.
    const CellValue nan = *it;
    ASSERT_TRUE(nan.is_real());
    EXPECT_TRUE(std::isnan(nan.as_real()));
    EXPECT_NE(nan, nan);
    ++it;
    EXPECT_EQ(*it, CellValue::bytes(""));
    EXPECT_EQ(++it, values.end());
    EXPECT_EQ(values.size(), 3u);
}

TEST(CellValue, KindsAndEquality) {
    EXPECT_EQ(CellValue(0.0), CellValue(-0.0));
    // The kind is part of equality here, unlike in Value, where 1 equals 1.0.
    EXPECT_NE(CellValue(1), CellValue(1.0));
    // A trailing NUL counts as content. The length 2 is given because a plain literal would be cut
    // at the NUL.
    EXPECT_NE(CellValue::bytes("a"), CellValue::bytes(std::string("a\0", 2)));
    EXPECT_THROW_MSG(CellValue(1).as_real(), TypeError, "value is an int, not a float");
    EXPECT_THROW_MSG(CellValue(1.0).as_bytes(), TypeError, "value is a float, not a byte string");
    EXPECT_THROW_MSG(CellValue::bytes("x").as_int(), TypeError, "value is a byte string, not an int");
    EXPECT_EQ(CellValue::bytes("x").kind_name(), "str");
    // The bytes are passed on undecoded; ff alone would not be valid UTF-8.
    EXPECT_EQ(CellValue::bytes("\xff").to_value(), Value(Bytes{"\xff"}));
}

}  // namespace
