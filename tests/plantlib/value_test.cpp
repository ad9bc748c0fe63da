/*
 * Checks that records keep their insertion order through replacement and erasure, that copied
 * values stay independent once one is changed, and how values compare across kinds.
 */
#include "plantlib/value.hpp"

#include <cmath>
#include <limits>

#include "test_support.hpp"

using namespace plantlib;

TEST(NodeRecord, SetReplacesInPlaceNewKeysGoToTheEndEraseKeepsOrder) {
    NodeRecord r{{"a", 1}, {"b", 2}, {"c", 3}};
    r.set("b", "x");
    r.set("d", 4.5);
    r.erase("a");
    EXPECT_EQ(to_json(r), R"({"b": "x", "c": 3, "d": 4.5})");
}

TEST(NodeRecord, LargeRecordsKeepOrderAndLookUpAfterErase) {
    NodeRecord r;
    for (int i = 0; i < 100; ++i) r.set("k" + std::to_string(i), i);
    r.erase("k10");
    r.set("k5", "five");
    ASSERT_EQ(r.size(), 99u);
    EXPECT_EQ(r.at("k99").as_int(), 99);
    EXPECT_EQ(r.at("k5").as_text(), "five");
    EXPECT_FALSE(r.contains("k10"));
    // Erasing k10 moves the later keys forward by one, so place 10 now holds k11 and lookups by
    // name must follow.
    EXPECT_EQ(r.entry(10).first, "k11");
    EXPECT_THROW_MSG(r.at("k10"), KeyError, "key not found: 'k10'");
}

TEST(Value, CopiesShareUntilChanged) {
    Value a = NodeRecord{{"x", 1}};
    Value b = a;
    b.mutable_record().set("x", 2);
    EXPECT_EQ(a["x"].as_int(), 1);
    EXPECT_EQ(b["x"].as_int(), 2);
}

TEST(Value, EqualityIsByValue) {
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_NE(Value("1"), Value(1));
    // Doubles near 2^62 are 1024 apart, so adding 4096 gives a different number. A comparison with
    // a relative tolerance would wrongly call them equal.
    EXPECT_NE(Value(std::int64_t{1} << 62), Value(std::ldexp(1.0, 62) + 4096.0));
    EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
    EXPECT_EQ(Value(NodeRecord{{"a", 1}, {"b", 2}}), Value(NodeRecord{{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value(List{1, 2}), Value(List{2, 1}));
    EXPECT_THROW_MSG(Value("x").as_int(), TypeError, "expected integer, got text");
}
