// The change feed over fixture tables: what counts as a change, the generation, deadbands.
#include <cmath>
#include <limits>
#include <optional>

#include "plantlib/change_feed.hpp"
#include "shm_fixture.hpp"
#include "test_support.hpp"

using namespace plantlib;
using shm_fixture::raw;
using shm_fixture::Rec;

namespace {

class ChangeFeedTest : public shm_fixture::ShmTest {
protected:
    void SetUp() override {
        ShmTest::SetUp();
        make({{"A_INT", 'W', raw<std::uint16_t>(1)},
              {"B_REAL", 'D', raw(1.5)},
              {"C_TEXT", '$', "abc"},
              {"D_BYTE", 'B', raw<std::uint8_t>(0)}});
    }
    std::vector<std::uint32_t> look(ChangeFeed& feed) {
        const auto c = feed.look();
        return {c.begin(), c.end()};
    }
    using Changes = std::vector<std::uint32_t>;
};

TEST_F(ChangeFeedTest, ReportsWhatChangedSinceTheLastLookInFeedOrder) {
    KelLibSh mem;
    ChangeFeed feed(mem, {"D_BYTE", "B_REAL", "A_INT", "C_TEXT"});
    EXPECT_EQ(feed.generation(), 1u);
    EXPECT_EQ(feed.value(1), CellValue(1.5));
    EXPECT_EQ(feed.type(0), 'B');
    EXPECT_EQ(feed.index_of("A_INT"), 2u);
    EXPECT_EQ(feed.index_of("nope"), std::nullopt);

    EXPECT_EQ(look(feed), Changes{});
    EXPECT_EQ(feed.generation(), 1u);

    mem.write("C_TEXT", CellValue::bytes("abd"));
    mem.write("D_BYTE", 7);
    EXPECT_EQ(look(feed), (Changes{0, 3}));
    EXPECT_EQ(feed.generation(), 2u);
    EXPECT_EQ(feed.value(3), CellValue::bytes("abd"));
    EXPECT_EQ(look(feed), Changes{});
    EXPECT_TRUE(feed.changed().empty());
    EXPECT_EQ(feed.generation(), 2u);

    // A change and its undoing between two looks is no change; a change back after a look is one.
    mem.write("A_INT", 5);
    mem.write("A_INT", 1);
    EXPECT_EQ(look(feed), Changes{});
    mem.write("A_INT", 5);
    EXPECT_EQ(look(feed), Changes{2});
    mem.write("A_INT", 1);
    EXPECT_EQ(look(feed), Changes{2});
    EXPECT_EQ(feed.generation(), 4u);

    EXPECT_THROW(ChangeFeed(mem, {"A_INT", "MISSING"}), KeyError);
}

TEST_F(ChangeFeedTest, RealsCompareAsTheWindowComparesThem) {
    KelLibSh mem;
    ChangeFeed feed(mem, {"B_REAL"});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        double value;
        bool reported;
    };
    // A NaN that stays a NaN, and a zero that changes its sign, are no change.
    const std::vector<Step> steps = {{nan, true}, {nan, false},  {-nan, false},
                                     {0.0, true}, {-0.0, false}, {std::numeric_limits<double>::infinity(), true}};
    for (const auto& s : steps) {
        mem.write("B_REAL", s.value);
        EXPECT_EQ(feed.look().size(), s.reported ? 1u : 0u) << s.value;
    }
    // The snapshot holds what the cell holds, also where no change was reported.
    mem.write("B_REAL", 0.0);
    feed.look();
    mem.write("B_REAL", -0.0);
    feed.look();
    EXPECT_TRUE(std::signbit(feed.value(0).as_real()));
}

TEST_F(ChangeFeedTest, DeadbandsMeasureFromTheValueLastReported) {
    KelLibSh mem;
    ChangeFeed feed(mem, {"A_INT", "B_REAL"}, {.real_deadband = 0.5});
    const double inf = std::numeric_limits<double>::infinity();
    struct Step {
        double value;
        bool reported;
        double reported_value;
    };
    // From 1.5: small steps add up until they leave the band; leaving the finite numbers always counts.
    const std::vector<Step> steps = {{1.8, false, 1.5}, {2.0, false, 1.5}, {2.1, true, 2.1},  {1.7, false, 2.1},
                                     {1.5, true, 1.5},  {inf, true, inf},  {inf, false, inf}, {1.5, true, 1.5}};
    for (const auto& s : steps) {
        mem.write("B_REAL", s.value);
        EXPECT_EQ(feed.look().size(), s.reported ? 1u : 0u) << s.value;
        EXPECT_EQ(feed.reported(1), CellValue(s.reported_value)) << s.value;
        EXPECT_EQ(feed.value(1), CellValue(s.value));
    }
    // Integers have no deadband.
    mem.write("A_INT", 2);
    EXPECT_EQ(look(feed), Changes{0});

    // One variable's own band: none here, so every step is reported.
    feed.set_real_deadband(1, 0.0);
    mem.write("B_REAL", 1.6);
    EXPECT_EQ(look(feed), Changes{1});
}

TEST_F(ChangeFeedTest, ATableOpenedAgainGoesOnWhereTheOldOneStopped) {
    std::optional<KelLibSh> mem(std::in_place);
    ChangeFeed feed(*mem, {"A_INT", "C_TEXT"});
    mem->write("A_INT", 3);
    feed.look();
    // The control system went away and came back with other values while no one looked.
    mem.reset();
    item(2).data[0] = 'x';
    mem.emplace();
    ASSERT_TRUE(feed.rebind(*mem));
    EXPECT_EQ(look(feed), Changes{1});
    EXPECT_EQ(feed.generation(), 3u);
    EXPECT_EQ(feed.value(1), CellValue::bytes("xbc"));

    // Another table: a variable missing, or of another type, is refused and the feed left alone.
    for (const std::vector<Rec>& other :
         {std::vector<Rec>{{"A_INT", 'W', raw<std::uint16_t>(9)}, {"C_TEXT", 'L', raw<ItemLong>(1)}},
          std::vector<Rec>{{"A_INT", 'W', raw<std::uint16_t>(9)}}}) {
        mem.reset();
        libsh_table::remove_object(object());
        make(other);
        mem.emplace();
        EXPECT_FALSE(feed.rebind(*mem));
    }
    EXPECT_EQ(feed.value(0), CellValue(3));
}

TEST_F(ChangeFeedTest, MatchingNamesAreTheWindowsRowsForAFilter) {
    KelLibSh mem;
    SignalNameMap symbolic;
    symbolic.set("D_BYTE", "Mixer1.sig_is_running");
    struct Case {
        std::string filter;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"", {"A_INT", "B_REAL", "C_TEXT", "D_BYTE"}},
        {"text|int", {"A_INT", "C_TEXT"}},
        {"mixer1", {"D_BYTE"}},
        {"real,D_B", {"B_REAL", "D_BYTE"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matching_variable_names(mem, VariableFilter(c.filter), symbolic), c.names) << c.filter;
}

}  // namespace
