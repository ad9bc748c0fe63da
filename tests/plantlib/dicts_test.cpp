/*
 * Checks the record helpers by running them on literal inputs and comparing results mostly as JSON
 * text, so a wrong order of keys fails just as a wrong value does. The tests share no state: they
 * build their own constant inputs, and several render those inputs again after the calls to show
 * that nothing was changed through them. Larger groups of inputs sit in local tables that one loop
 * runs through, with a trace naming the failing row. The lazy walks are read with range loops, and
 * an empty walk is recognised by its begin already equalling the default sentinel. The typed
 * overloads of the number conversions are checked at compile time with concepts.
 */
#include "plantlib/dicts.hpp"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <vector>

#include "plantlib/json_text.hpp"
#include "test_support.hpp"

using namespace plantlib;

namespace {

// JSON text keeps record order, so comparing it checks order as well as content.
std::string j(const NodeRecord& r) { return to_json(r); }
// Numbers keep their kind in this text: an integer prints as 2 and a real as 2.0, so the
// comparisons also catch a value that came back as the wrong kind of number.
std::string j(const Value& v) { return to_json(v); }

// Names the record type for nested braces, so that an inner {{"x", 1}} is built as a record before
// it becomes a Value.
NodeRecord rec(std::initializer_list<NodeRecord::Entry> e) { return NodeRecord(e); }

}  // namespace

TEST(Assoc, ExistingKeyKeepsItsPlaceNewKeyGoesLastInputUntouched) {
    const NodeRecord m{{"a", 1}, {"b", 2}};
    // The new value may be of another kind than the old one: the integer 1 gives way to a text,
    // still in first place.
    EXPECT_EQ(j(assoc(m, "a", "x")), R"({"a": "x", "b": 2})");
    EXPECT_EQ(j(assoc(m, "c", 3)), R"({"a": 1, "b": 2, "c": 3})");
    EXPECT_EQ(j(m), R"({"a": 1, "b": 2})");
}

TEST(AssocIn, CreatesMissingStepsAndCopiesOnlyThePath) {
    const NodeRecord empty;
    // Neither step exists, so "A" is made as a record first and "b" is then set inside it.
    EXPECT_EQ(j(assoc_in(empty, {"A", "b"}, 1)), R"({"A": {"b": 1}})");
    EXPECT_TRUE(empty.empty());

    // "A" lies on the path, "B" and "C" do not; the expected text shows the neighbours at both
    // levels unchanged and in place.
    const NodeRecord m{{"A", rec({{"x", 1}, {"y", 2}})}, {"B", rec({{"z", List{1, 2}}})}, {"C", 0}};
    const NodeRecord out = assoc_in(m, {"A", "x"}, "new");
    EXPECT_EQ(j(out), R"({"A": {"x": "new", "y": 2}, "B": {"z": [1, 2]}, "C": 0})");
    EXPECT_EQ(j(m), R"({"A": {"x": 1, "y": 2}, "B": {"z": [1, 2]}, "C": 0})");
    // Two steps are missing below an existing record: "w" goes after "x" and "y", and the null is
    // stored as a value rather than taken as a request to remove the key.
    EXPECT_EQ(j(assoc_in(m, {"A", "w", "v"}, nullptr)),
              R"({"A": {"x": 1, "y": 2, "w": {"v": null}}, "B": {"z": [1, 2]}, "C": 0})");
}

TEST(AssocIn, StepThroughALeafFails) {
    // Null, the empty text and the empty list are here because they could pass for a missing step;
    // they count as leaves and block the path like the others.
    const NodeRecord m{{"n", nullptr}, {"i", 5}, {"t", "abc"}, {"e", ""}, {"l", List{}}, {"b", true}};
    const std::pair<const char*, const char*> leaves[] = {{"n", "a null"}, {"i", "an integer"}, {"t", "a text"},
                                                          {"e", "a text"}, {"l", "a list"},     {"b", "a boolean"}};
    for (const auto& [k, kind] : leaves) {
        SCOPED_TRACE(k);
        // The message gives the whole path and then the part up to the blocking leaf: for "n" that
        // is ["n", "x"] and ["n"].
        EXPECT_THROW_MSG(
            assoc_in(m, {k, "x"}, 1), TypeError,
            std::string("assoc_in: path [\"") + k + "\", \"x\"] leads through " + kind + " at [\"" + k + "\"]");
    }
    EXPECT_THROW_MSG(assoc_in(m, {}, 1), ValueError, "assoc_in: empty path");
    // The record has no key "a", so the failure comes from the kind of the step itself; steps are
    // counted from 0, which makes the integer step 1.
    EXPECT_THROW_MSG(assoc_in(m, {"a", 0}, 1), TypeError,
                     "assoc_in: step 1 of path [\"a\", 0] is an integer, not a text key");
}

TEST(GetIn, WalksRecordsAndListsAndFallsBackOnAnyMissingStep) {
    // "sigs" has three items, so the valid indexes run from -3 to 2; the table tries 3 and -4 just
    // outside. The path -1, 0 takes the last item, the list ["c"], and then its first. A text "0"
    // or a boolean is not taken as an index, and a text is not indexed by character. The path to
    // "n" finds a stored null, which is a result and does not call up the fallback.
    const NodeRecord m{
        {"Mixer1", rec({{"Volume", 2.5}, {"sigs", List{"a", "b", List{"c"}}}})}, {"n", nullptr}, {"t", "text"}};
    const struct {
        Path path;
        const char* want;  // JSON of the result; the fallback is "fb"
    } cases[] = {
        {{"Mixer1", "Volume"}, "2.5"},
        {{"Mixer1", "sigs", 1}, R"("b")"},
        {{"Mixer1", "sigs", -1, 0}, R"("c")"},
        {{"Mixer1", "sigs", 3}, R"("fb")"},
        {{"Mixer1", "sigs", -4}, R"("fb")"},
        {{"Mixer1", "sigs", "0"}, R"("fb")"},
        {{"Mixer1", "sigs", true}, R"("fb")"},
        {{"Mixer2", "Volume"}, R"("fb")"},
        {{"Mixer1", "Volume", "x"}, R"("fb")"},
        {{"n", "x"}, R"("fb")"},
        {{"t", 0}, R"("fb")"},
        {{0}, R"("fb")"},
        {{"n"}, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(j(Value(List(c.path))));
        // The record overload and the Value overload must agree on the same path.
        EXPECT_EQ(j(get_in(c.path, m, "fb")), c.want);
        EXPECT_EQ(j(get_in(c.path, Value(m), "fb")), c.want);
    }
    EXPECT_TRUE(get_in({"Mixer9", "Volume"}, m).is_null());
    // An empty path takes no step and gives back the starting value itself, here a list rather
    // than a record.
    EXPECT_EQ(j(get_in({}, Value(List{1}))), "[1]");
}

TEST(KeyfilterAndMapDictValues, KeepOrderAndLeaveInputAlone) {
    const NodeRecord m{{"sig_a", 1}, {"x", 2}, {"sig_b", 3}};
    // The predicate is handed the key alone, while the function given to map_dict_values below is
    // handed the value alone.
    EXPECT_EQ(j(keyfilter([](const std::string& k) { return k.starts_with("sig_"); }, m)),
              R"({"sig_a": 1, "sig_b": 3})");
    EXPECT_EQ(j(map_dict_values([](const Value& v) { return v.as_int() * 10; }, m)),
              R"({"sig_a": 10, "x": 20, "sig_b": 30})");
    EXPECT_EQ(j(m), R"({"sig_a": 1, "x": 2, "sig_b": 3})");
}

TEST(ExpandDict, YieldsLeavesDepthFirstSkippingEmptyRecords) {
    // "d" is empty and "g" holds nothing but an empty record, so neither yields an item. The list
    // under "e" is a leaf as a whole: the record inside it is not walked.
    const NodeRecord m{{"a", rec({{"b", rec({{"c", 1}})}, {"d", NodeRecord{}}})},
                       {"e", List{1, rec({{"f", 2}})}},
                       {"g", rec({{"h", NodeRecord{}}})},
                       {"i", nullptr}};
    std::vector<std::string> seen;
    for (auto [path, leaf] : expand_dict(m)) seen.push_back(j(Value(List(path))) + " " + j(leaf));
    EXPECT_EQ(seen, (std::vector<std::string>{R"(["a", "b", "c"] 1)", R"(["e"] [1, {"f": 2}])", R"(["i"] null)"}));

    seen.clear();
    // The second argument is put in front of each path. It may hold an integer step, although the
    // steps added by the walk are record keys.
    for (auto [path, leaf] : expand_dict(rec({{"x", rec({{"y", 1}})}}), {"p", 0}))
        seen.push_back(j(Value(List(path))) + " " + j(leaf));
    EXPECT_EQ(seen, (std::vector<std::string>{R"(["p", 0, "x", "y"] 1)"}));

    EXPECT_TRUE(expand_dict(NodeRecord{}).begin() == std::default_sentinel);
    // Records nested without a leaf at the bottom give an empty walk, just like an empty record.
    EXPECT_TRUE(expand_dict(rec({{"a", rec({{"b", NodeRecord{}}})}})).begin() == std::default_sentinel);
}

// Each (path, leaf) pair is a value of its own: one kept past a step of the walk, or past the
// walk itself, still holds its own path.
TEST(ExpandDict, ItemsOutliveTheirStep) {
    const NodeRecord m{{"a", rec({{"b", 1}, {"c", "x"}})}, {"d", 2}};
    const auto walk = expand_dict(m, {"p"});
    auto it = walk.begin();
    const ExpandDictItem first = *it;
    // The walk now stands on "c"; an item that shared its path with the walk would read ["p", "a",
    // "c"] in the check below.
    ++it;
    EXPECT_EQ(j(Value(List(first.path))), R"(["p", "a", "b"])");
    EXPECT_EQ(j(first.leaf), "1");

    std::vector<ExpandDictItem> kept;
    // Under the rules before C++23 the temporary record is gone before the loop takes its first
    // step, so the walk must not rely on the caller keeping it.
    for (auto item : expand_dict(rec({{"a", rec({{"b", List{1, 2}}})}, {"c", "t"}}))) kept.push_back(item);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(j(Value(List(kept[0].path))) + " " + j(kept[0].leaf), R"(["a", "b"] [1, 2])");
    EXPECT_EQ(j(Value(List(kept[1].path))) + " " + j(kept[1].leaf), R"(["c"] "t")");
}

TEST(MergeDeep, LaterLeavesWinKeysKeepFirstAppearance) {
    // In the first row "A" keeps its first place and its "x", the list under "y" is replaced whole
    // because lists are leaves, "w" is added last in "A", and "C" follows "B". A leaf replaces a
    // record, but an empty record has no leaves and so leaves an existing 5 alone. Empty records
    // in the inputs do not reach the result, even from a single input.
    const struct {
        std::vector<NodeRecord> in;
        const char* want;
    } cases[] = {
        {{rec({{"A", rec({{"x", 1}, {"y", List{1, 2}}})}, {"B", 2}}),
          rec({{"C", rec({{"z", 3}})}, {"A", rec({{"y", List{3}}, {"w", nullptr}})}})},
         R"({"A": {"x": 1, "y": [3], "w": null}, "B": 2, "C": {"z": 3}})"},
        {{rec({{"A", rec({{"x", 1}})}}), rec({{"A", NodeRecord{}}})}, R"({"A": {"x": 1}})"},
        {{rec({{"A", rec({{"x", 1}})}}), rec({{"A", 5}})}, R"({"A": 5})"},
        {{rec({{"A", 5}}), rec({{"A", NodeRecord{}}})}, R"({"A": 5})"},
        {{rec({{"A", 1}}), rec({{"A", nullptr}})}, R"({"A": null})"},
        {{rec({{"A", NodeRecord{}}, {"B", 1}})}, R"({"B": 1})"},
        {{rec({{"A", rec({{"x", NodeRecord{}}, {"y", 1}})}})}, R"({"A": {"y": 1}})"},
        {{rec({{"a", 1}, {"b", rec({{"q", 1}})}}), rec({{"c", 3}, {"a", 4}}), rec({{"b", 5}})},
         R"({"a": 4, "b": 5, "c": 3})"},
        {{}, "{}"},
    };
    for (const auto& c : cases) {
        const NodeRecord out = merge_deep(std::span<const NodeRecord>(c.in));
        EXPECT_EQ(j(out), c.want);
    }
}

TEST(MergeDeep, NeverChangesItsInputs) {
    const NodeRecord a{{"A", rec({{"x", 1}, {"deep", rec({{"k", 1}})}})}};
    const NodeRecord b{{"A", rec({{"deep", rec({{"k", 2}})}, {"y", 2}})}};
    const NodeRecord out = merge_deep(a, b);
    // "deep" keeps the place it has in the first input although its leaf comes from the second;
    // "y" is new and goes last.
    EXPECT_EQ(j(out), R"({"A": {"x": 1, "deep": {"k": 2}, "y": 2}})");
    EXPECT_EQ(j(a), R"({"A": {"x": 1, "deep": {"k": 1}}})");
    EXPECT_EQ(j(b), R"({"A": {"deep": {"k": 2}, "y": 2}})");
    EXPECT_EQ(j(merge_deep(List{Value(a), Value(b)})), j(out));
}

TEST(MergeDeep, RecordOverALeafFailsNamingThePath) {
    // As in assoc_in, null and empty texts or lists are leaves here, not gaps that a record could
    // fill.
    const std::pair<Value, const char*> leaves[] = {{Value(nullptr), "a null"}, {Value(5), "an integer"},
                                                    {Value("abc"), "a text"},   {Value(""), "a text"},
                                                    {Value(List{}), "a list"},  {Value(List{1}), "a list"}};
    for (const auto& [leaf, kind] : leaves) {
        SCOPED_TRACE(j(leaf));
        // The later record has the leaf "x" to put under "A"; an empty record there would bring
        // nothing and would not fail.
        EXPECT_THROW_MSG(merge_deep(rec({{"P", rec({{"A", leaf}})}}), rec({{"P", rec({{"A", rec({{"x", 1}})}})}})),
                         TypeError,
                         std::string("merge_deep: cannot merge a record into ") + kind + R"( at ["P", "A"])");
    }
    EXPECT_THROW_MSG(merge_deep(List{Value(NodeRecord{}), Value(3)}), TypeError,
                     "merge_deep: input 1 is an integer, not a record");
}

TEST(Flatten, OpensNestedListsOnly) {
    // Lists are opened at any depth in reading order, empty ones yielding nothing. The text is not
    // split into characters, and the record comes out whole with its own list still closed.
    const List l{1, List{2, List{3, List{}}}, "ab", rec({{"k", List{9}}}), List{}};
    std::vector<std::string> seen;
    for (const Value& v : flatten(l)) seen.push_back(j(v));
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", R"("ab")", R"({"k": [9]})"}));
    EXPECT_TRUE(flatten(List{List{}, List{List{}}}).begin() == std::default_sentinel);
}

TEST(FindBy, FirstEqualValueMissingKeyFails) {
    // Two records share the id 2, so the result shows which one is taken.
    const List seq{rec({{"id", 1}}), rec({{"id", 2}, {"n", "second"}}), rec({{"id", 2}, {"n", "third"}})};
    EXPECT_EQ(j(find_by(seq, "id", 2)), R"({"id": 2, "n": "second"})");
    // A real 2.0 equals the integer 2, whereas the text "1" further down does not equal the
    // integer 1.
    EXPECT_EQ(j(find_by(seq, "id", 2.0)), R"({"id": 2, "n": "second"})");
    EXPECT_TRUE(find_by(seq, "id", 3).is_null());
    EXPECT_TRUE(find_by(seq, "id", "1").is_null());
    // No record matches 5, so the walk gets as far as record 1 and fails on its missing key.
    EXPECT_THROW_MSG(find_by(List{rec({{"id", 1}}), rec({{"x", 2}})}, "id", 5), KeyError,
                     "find_by: record 1 has no key 'id'");
    // The walk stops at the first match, so a later record without the key is never looked at.
    EXPECT_EQ(j(find_by(List{rec({{"id", 1}}), rec({{"x", 2}})}, "id", 1)), R"({"id": 1})");

    // With a vector of records the result is a pointer to the element itself, or null when there
    // is no match, so it is usable only as long as the vector keeps that element.
    const std::vector<NodeRecord> recs{rec({{"id", 1}}), rec({{"id", 2}})};
    EXPECT_EQ(find_by(recs, "id", 2), &recs[1]);
    EXPECT_EQ(find_by(recs, "id", 3), nullptr);
}

TEST(Str2, RendersEveryKind) {
    // A text comes out bare at the top level but quoted inside a list, because lists and records
    // are rendered as JSON.
    const struct {
        Value in;
        const char* want;
    } cases[] = {
        {nullptr, ""},
        {"text", "text"},
        {3, "3"},
        {-3, "-3"},
        {1.0, "1.0"},
        {1e-05, "1e-05"},
        {true, "True"},
        {false, "False"},
        {List{1, "a"}, R"([1, "a"])"},
        {rec({{"k", 1.5}}), R"({"k": 1.5})"},
    };
    for (const auto& c : cases) EXPECT_EQ(str2(c.in), c.want);
}

TEST(TryFloatAndTryInt, ConvertOrFallBack) {
    const double inf = std::numeric_limits<double>::infinity();
    // A text must read as an integer to give one, so "3.9" falls back, while the number 3.9 is cut
    // towards zero, as is -3.9 to -3. Twenty nines and 1e19 lie beyond the 64-bit range, but
    // -9223372036854775808.0 is exactly its lower end and converts.
    const struct {
        Value in;
        Value as_float;
        Value as_int;
    } cases[] = {
        {"12", 12.0, 12},
        {" 12\t\n", 12.0, 12},
        {"1_000", 1000.0, 1000},
        {"3.9", 3.9, "fb"},
        {"1.5e3", 1500.0, "fb"},
        {"1,5", "fb", "fb"},
        {"abc", "fb", "fb"},
        {"", "fb", "fb"},
        {"99999999999999999999", 1e20, "fb"},
        {3.9, 3.9, 3},
        {-3.9, -3.9, -3},
        {inf, inf, "fb"},
        {1e19, 1e19, "fb"},
        {-9223372036854775808.0, -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {7, 7.0, 7},
        {true, 1.0, 1},
        {false, 0.0, 0},
        {nullptr, "fb", "fb"},
        {List{1}, "fb", "fb"},
        {rec({{"a", 1}}), "fb", "fb"},
        {Bytes{"1"}, "fb", "fb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(str2(c.in));
        const Value f = try_float(c.in, "fb");
        const Value i = try_int(c.in, "fb");
        EXPECT_EQ(j(f), j(c.as_float));
        // Comparing kinds as well as text makes sure that a fallback or a converted number has the
        // expected type.
        EXPECT_EQ(f.kind(), c.as_float.kind());
        EXPECT_EQ(j(i), j(c.as_int));
        EXPECT_EQ(i.kind(), c.as_int.kind());
    }
    EXPECT_TRUE(std::isnan(try_float(Value("nan")).as_real()));
    // NaN is a real but has no integer value, and without a fallback the result is null.
    EXPECT_TRUE(try_int(Value(std::nan(""))).is_null());
    EXPECT_TRUE(try_float(Value("x")).is_null());
    EXPECT_EQ(try_float(Value("x"), 2.5), 2.5);
    EXPECT_EQ(try_int(Value("x"), 7), 7);
}

// Typed fallbacks: any integer type for try_int, any integer or floating-point type for
// try_float, with a result of the number's type. A real fallback of try_int would be cut to an
// integer and a boolean is no number: neither compiles.
namespace {
template <class T>
concept TryIntTakes = requires(const Value& v, T t) {
    { try_int(v, t) } -> std::same_as<std::int64_t>;
};
// Asks just whether the call compiles. Negating the stricter concept above would also hold for a
// call that compiles with a different result type.
template <class T>
concept TryIntCompiles = requires(const Value& v, T t) {
    try_int(v, t);
};
template <class T>
concept TryFloatTakes = requires(const Value& v, T t) {
    { try_float(v, t) } -> std::same_as<double>;
};
template <class T>
concept TryFloatCompiles = requires(const Value& v, T t) {
    try_float(v, t);
};
}  // namespace

// std::int8_t is accepted since it is normally signed char, a type distinct from the plain char
// refused below.
static_assert(TryIntTakes<int> && TryIntTakes<unsigned> && TryIntTakes<std::int64_t> && TryIntTakes<std::uint64_t> &&
              TryIntTakes<long long> && TryIntTakes<std::int8_t>);
static_assert(!TryIntCompiles<double> && !TryIntCompiles<float> && !TryIntCompiles<bool> && !TryIntCompiles<char>);
static_assert(TryFloatTakes<double> && TryFloatTakes<float> && TryFloatTakes<int> && TryFloatTakes<std::int64_t> &&
              TryFloatTakes<unsigned>);
static_assert(!TryFloatCompiles<bool> && !TryFloatCompiles<char>);
// Any other value still goes as a Value fallback.
static_assert(std::same_as<decltype(try_int(Value(), "fb")), Value>);

TEST(TryFloatAndTryInt, TypedFallbacksOfAnyNumberType) {
    EXPECT_EQ(try_int(Value("x"), 5u), 5);
    EXPECT_EQ(try_int(Value("x"), std::uint64_t{6}), 6);
    // The value converts, so the unsigned fallback is not used; it still selects the overload that
    // returns a plain integer.
    EXPECT_EQ(try_int(Value(2.5), 5u), 2);
    EXPECT_EQ(try_float(Value("x"), std::int64_t{5}), 5.0);
    EXPECT_EQ(try_float(Value("x"), 0.5f), 0.5);
    EXPECT_EQ(try_float(Value("1.5"), 9u), 1.5);
}

TEST(Limit, LowerBoundFirstExactNumberComparison) {
    // 2^62 + 1 has no exact double, since doubles of this size lie 1024 apart, so comparing after
    // a conversion would lose the difference.
    const std::int64_t big = std::int64_t{1} << 62;
    // With crossed bounds 10 and 3 the lower one decides first: 5 gives 10 and is not cut again,
    // while 12 passes it and is cut to 3. A value equal to its bound comes back as itself, so 5
    // against 5.0 stays an integer. A boolean counts as a number, so true lies below 2.
    const struct {
        Value v, lo, hi, want;
    } cases[] = {
        {5, 10, 3, 10},
        {12, 10, 3, 3},
        {5, nullptr, 3, 3},
        {5, 0, nullptr, 5},
        {-1.5, -1, 1, -1},
        {0.5, 0, 1, 0.5},
        {5, 5.0, nullptr, 5},
        {big + 1, std::ldexp(1.0, 62), nullptr, big + 1},
        {big, nullptr, std::ldexp(1.0, 62), big},
        {true, 2, nullptr, 2},
        {"b", "a", "c", "b"},
        {"d", "a", "c", "c"},
    };
    for (const auto& c : cases) {
        const Value got = limit(c.v, c.lo, c.hi);
        EXPECT_EQ(j(got), j(c.want)) << str2(c.v) << " in [" << str2(c.lo) << ", " << str2(c.hi) << "]";
    }
    // NaN is neither below nor above a bound, so it passes through both checks.
    EXPECT_TRUE(std::isnan(limit(std::nan(""), 0, 1).as_real()));
    EXPECT_EQ(j(limit(5, nullptr, nullptr)), "5");
    EXPECT_THROW_MSG(limit("a", 1), TypeError, "limit: cannot compare a text with an integer");
}

TEST(HumanizeDt, HoursMinutesSecondsMillis) {
    // Milliseconds are cut down, not rounded: 59.9999 stays below one minute. Negative durations
    // round the hours down and count the rest upwards: -0.25 is hour -1 plus 3599.75 seconds,
    // hence -1:59:59.750. Hours do not wrap into days, so 172805 seconds give 48 hours and 5
    // seconds.
    const struct {
        Value in;
        const char* want;
    } cases[] = {
        {3723, "1:02:03.000"},
        {3723.4567, "1:02:03.456"},
        {172805, "48:00:05.000"},
        {-1, "-1:59:59.000"},
        {-1.0, "-1:59:59.000"},
        {-0.25, "-1:59:59.750"},
        {-0.0, "0:00:00.000"},
        {0, "0:00:00.000"},
        {59.9999, "0:00:59.999"},
        {-1e-20, "-1:59:59.999"},
        {1e20, "27777777777777776:46:40.000"},
        {std::numeric_limits<std::int64_t>::min(), "-2562047788015216:29:52.000"},
        {true, "0:00:01.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanize_dt(c.in), c.want) << j(c.in);
    EXPECT_EQ(humanize_dt(3723), "1:02:03.000");
    EXPECT_EQ(humanize_dt(3723.4567), "1:02:03.456");
    EXPECT_THROW_MSG(humanize_dt(std::numeric_limits<double>::infinity()), ValueError,
                     "humanize_dt: duration is not a finite number: inf");
    // A text is refused even when it would read as a number.
    EXPECT_THROW_MSG(humanize_dt(Value("1")), TypeError, "humanize_dt: duration is a text, not a number");
}

TEST(RemovePrefixSuffix, OnlyWhenPresent) {
    EXPECT_EQ(removeprefix("sig_run", "sig_"), "run");
    EXPECT_EQ(removeprefix("run", "sig_"), "run");
    EXPECT_EQ(removeprefix("sig_", "sig_"), "");
    EXPECT_EQ(removeprefix("abc", ""), "abc");
    EXPECT_EQ(removesuffix("base.ini", ".ini"), "base");
    EXPECT_EQ(removesuffix("ini", ".ini"), "ini");
    // One suffix is taken off, not a whole run of them.
    EXPECT_EQ(removesuffix("a.ini.ini", ".ini"), "a.ini");
}
