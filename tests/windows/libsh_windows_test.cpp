// KelLibSh on Windows: libsh64.dll from the installation root of the current drive, records of
// 328 bytes, "L" cells of 32 bits. The tests run with the wine prefix's C: drive as their working
// directory, where the build put the stand-in (C:\kelsys\libsh64.dll).
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "libsh_table_win.hpp"
#include "plantlib/libsh.hpp"
#include "test_support.hpp"

using namespace plantlib;

// The stand-in lays records out exactly as the client expects them on Windows x64.
static_assert(std::is_same_v<Item, ItemWindows> && sizeof(Item) == 328);
static_assert(sizeof(ItemLong) == 4 && sizeof(long) == 4);
static_assert(sizeof(libsh_item) == sizeof(Item));
static_assert(offsetof(libsh_item, length) == offsetof(Item, length));
static_assert(offsetof(libsh_item, data) == offsetof(Item, data));

namespace {

// The stand-in's call counters, through a handle of our own on the same loaded library.
struct Calls {
    SharedLibrary lib;
    explicit Calls(const std::string& file = KelLibSh::default_library()) : lib(file) {}
    int opens() const { return reinterpret_cast<int (*)()>(lib.symbol("libsh_standin_open_calls"))(); }
    int closes() const { return reinterpret_cast<int (*)()>(lib.symbol("libsh_standin_close_calls"))(); }
};

struct Rec {
    std::string name;
    char type;
    std::vector<unsigned char> data;
};

template <class T>
std::vector<unsigned char> raw(T v) {
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Each test gets a table of its own under a name unique to the process and the test.
class WinTable : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        const std::string name =
            "/plantlib-win-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
        _putenv_s(LIBSH_NAME_ENV, name.c_str());
    }
    void make(const std::vector<Rec>& recs) {
        table_ =
            libsh_table_win::Table::create(libsh_table_win::object_name(), static_cast<std::uint32_t>(recs.size()));
        for (std::size_t i = 0; i < recs.size(); ++i) {
            auto& it = table_.items()[i];
            libsh_table_win::set_item(it, recs[i].name, recs[i].type);
            std::memcpy(it.data, recs[i].data.data(), recs[i].data.size());
        }
        table_.publish();
    }
    libsh_item& item(std::size_t i) { return table_.items()[i]; }

    libsh_table_win::Table table_;
};

TEST_F(WinTable, LoadsTheLibraryFromTheRootOfTheCurrentDrive) {
    EXPECT_EQ(KelLibSh::default_library(), "/kelsys/libsh64.dll");
    char cwd[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
    ASSERT_EQ(GetFileAttributesA("\\kelsys\\libsh64.dll") != INVALID_FILE_ATTRIBUTES, true)
        << "no \\kelsys\\libsh64.dll on the drive of " << cwd;
    make({{"IORSH_DI_001", 'B', raw<std::uint8_t>(1)}});
    EXPECT_EQ(KelLibSh().read("IORSH_DI_001"), CellValue(1));

    // Another current drive, another installation root: the program's own directory does not count.
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string other = std::string(temp).substr(0, 3) == std::string(cwd).substr(0, 3) ? "Z:\\" : temp;
    ASSERT_TRUE(SetCurrentDirectoryA(other.c_str()));
    // The message names the library, then gives the system's own text of the loader's error.
    if (GetFileAttributesA("\\kelsys\\libsh64.dll") == INVALID_FILE_ATTRIBUTES)
        EXPECT_THROW_MSG_HAS(KelLibSh(), LibraryError, "/kelsys/libsh64.dll: ");
    SetCurrentDirectoryA(cwd);
}

TEST_F(WinTable, ReadsEveryTypeCodeWithLongOf32Bits) {
    struct Case {
        Rec rec;
        CellValue expected;
    };
    std::vector<unsigned char> l_then_more = raw<std::int32_t>(-5);
    l_then_more.push_back(0x7f);  // the byte after a 32-bit "L" is not part of the value
    const std::vector<Case> cases = {
        {{"B", 'B', raw<std::uint8_t>(200)}, CellValue(200)},
        {{"O", 'O', raw<std::uint8_t>(255)}, CellValue(255)},
        {{"H", 'H', raw<std::uint8_t>(7)}, CellValue(7)},
        {{"M", 'M', raw<std::int16_t>(-2)}, CellValue(-2)},
        {{"W", 'W', raw<std::uint16_t>(65535)}, CellValue(65535)},
        {{"L", 'L', l_then_more}, CellValue(-5)},
        {{"Lmax", 'L', raw<std::int32_t>(std::numeric_limits<std::int32_t>::max())}, CellValue(2147483647)},
        {{"D", 'D', raw<double>(2.5)}, CellValue(2.5)},
        {{"T", '$', {'a', 'b', 0, 'x'}}, CellValue::bytes("ab")},
    };
    std::vector<Rec> recs;
    for (const auto& c : cases) recs.push_back(c.rec);
    make(recs);
    KelLibSh t;
    ASSERT_EQ(t.size(), cases.size());
    for (const auto& c : cases) EXPECT_EQ(t.read(c.rec.name), c.expected) << c.rec.name;
    EXPECT_EQ(t.keys().front(), "B");
}

TEST_F(WinTable, WritesLongCellsReducedModulo2To32) {
    struct Case {
        std::int64_t written;
        std::int32_t stored;
    };
    const std::vector<Case> cases = {
        {-1, -1},
        {2147483648LL, std::numeric_limits<std::int32_t>::min()},
        {4294967297LL, 1},
        {std::numeric_limits<std::int64_t>::min(), 0},
    };
    std::vector<unsigned char> guard(8, 0xee);
    make({{"L", 'L', guard}, {"B", 'B', raw<std::uint8_t>(0)}});
    KelLibSh t;
    for (const auto& c : cases) {
        t.write("L", CellValue(c.written));
        std::int32_t v;
        std::memcpy(&v, item(0).data, sizeof v);
        EXPECT_EQ(v, c.stored) << c.written;
        EXPECT_EQ(item(0).data[4], 0xee) << "a 32-bit write reached byte 4";
        EXPECT_EQ(t.read("L"), CellValue(c.stored));
    }
    t.write("B", CellValue(300));
    EXPECT_EQ(item(1).data[0], 44);
    EXPECT_THROW(t.write("L", CellValue(1.5)), TypeError);
}

TEST_F(WinTable, RecordsFollowOneAnotherEvery328Bytes) {
    // A 256-byte name without NUL runs straight into the type byte at offset 256.
    const std::string long_name(256, 'n');
    make({{"A", 'W', raw<std::uint16_t>(1)},
          {long_name, 'W', raw<std::uint16_t>(2)},
          {"C", 'W', raw<std::uint16_t>(3)}});
    KelLibSh t;
    EXPECT_EQ(t.read("A"), CellValue(1));
    EXPECT_EQ(t.read(long_name), CellValue(2));
    EXPECT_EQ(t.read("C"), CellValue(3));
    EXPECT_EQ(reinterpret_cast<char*>(&item(1)) - reinterpret_cast<char*>(&item(0)), 328);
}

TEST_F(WinTable, LibraryOfTheOtherLayoutIsRefusedBeforeOpening) {
    Calls other(LIBSH_ITEM336_PATH);
    const int opens = other.opens();
    EXPECT_THROW_MSG(KelLibSh(LIBSH_ITEM336_PATH), Error, "Item structure size mismatch (328 336)");
    EXPECT_EQ(other.opens(), opens);
}

TEST_F(WinTable, FailedConstructionClosesOnceAndDestructionClosesOnce) {
    make({{"FOO", 'X', {}}});
    Calls calls;
    const int closes = calls.closes();
    EXPECT_THROW_MSG(KelLibSh(), TypeError, "FOO has unknown type X");
    EXPECT_EQ(calls.closes(), closes + 1);
}

TEST_F(WinTable, NoTableGivesAnEmptyTable) {
    Calls calls;
    const int closes = calls.closes();
    {
        KelLibSh t;
        EXPECT_EQ(t.size(), 0u);
        EXPECT_TRUE(t.copy().empty());
    }
    EXPECT_EQ(calls.closes(), closes + 1);
}

}  // namespace
