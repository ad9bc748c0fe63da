// Sparkplug B: cells as metrics and back, topics, aliases, the birth and the deadband, the outage
// buffer, and the reader's refusals. The codec's agreement with protoc is in tests/oracles.
#include "plantlib/sparkplug.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "test_support.hpp"

namespace sp = plantlib::sparkplug;
using plantlib::CellValue;

namespace {

// Small integers all travel in the 32-bit field, whatever their own width, so the datatype is what
// tells the receiver how to read them.
TEST(SparkplugCells, EachCellTypeTravelsInItsDatatypeAndField) {
    struct Case {
        char type;
        CellValue value;
        sp::DataType datatype;
        sp::Metric::Value field;
    };
    // The width of a long cell depends on the platform, so the expected datatype and field are
    // chosen by its size. -2 in two's complement is FFFFFFFE in 32 bits and has sixteen hex digits
    // in 64.
    const bool long64 = sizeof(plantlib::ItemLong) == 8;
    sp::Metric::Value long_field = std::uint32_t{0xFFFFFFFE};
    if (long64) long_field = std::uint64_t{0xFFFFFFFFFFFFFFFE};
    // A negative Int16 is sign-extended to the full field: -1 travels as 0xFFFFFFFF, not as
    // 0xFFFF. Text cells hold Windows-1250 bytes and are sent as UTF-8. The "a" is written \x61
    // because a plain a after \xe8 would be read as another hex digit.
    const Case cases[] = {
        {'B', CellValue(255), sp::DataType::uint8, std::uint32_t{255}},
        {'O', CellValue(1), sp::DataType::uint8, std::uint32_t{1}},
        {'M', CellValue(-1), sp::DataType::int16, std::uint32_t{0xFFFFFFFF}},
        {'W', CellValue(65535), sp::DataType::uint16, std::uint32_t{65535}},
        {'L', CellValue(-2), long64 ? sp::DataType::int64 : sp::DataType::int32, long_field},
        {'D', CellValue(182.5), sp::DataType::float64, 182.5},
        {'$', CellValue::bytes("M\xed\xe8\x61\xe8ka"), sp::DataType::string, std::string("Míčačka")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(sp::datatype_of_cell(c.type), c.datatype);
        EXPECT_EQ(sp::metric_value(c.value, c.type), c.field);
    }
    // An unknown type code is an error rather than some default datatype.
    EXPECT_THROW_MSG(sp::datatype_of_cell('X'), plantlib::ValueError, "type code 'X' is not a cell type");
}

// The datatype sent with the metric decides how its bits are read, and the cell's own type is used
// only when none was sent. All ones thus give -1 as Int16 but 4294967295 as UInt32, even for an
// Int16 cell.
TEST(SparkplugCells, ReceivedValuesBecomeTheTextACellWriteTakes) {
    struct Case {
        sp::Metric::Value value;
        std::optional<std::uint32_t> datatype;
        sp::DataType cell;
        std::string text;
    };
    // A float must give the shortest text of its own precision: widened to double first, 0.1f
    // would show extra digits. A boolean becomes "1", since cells have no boolean type. Range is
    // not checked here, as 70000 for a 16-bit cell shows.
    const Case cases[] = {
        {std::uint32_t{0xFFFFFFFF}, 2, sp::DataType::uint8, "-1"},             // the metric's own Int16
        {std::uint32_t{0xFFFFFFFF}, std::nullopt, sp::DataType::int16, "-1"},  // none: the cell's
        {std::uint32_t{0xFFFFFFFF}, 7, sp::DataType::int16, "4294967295"},
        {std::uint32_t{70000}, 6, sp::DataType::uint16, "70000"},  // out of range: the write refuses it
        {std::uint64_t{0xFFFFFFFFFFFFFFFF}, 4, sp::DataType::int64, "-1"},
        {std::uint64_t{0xFFFFFFFFFFFFFFFF}, 8, sp::DataType::int64, "18446744073709551615"},
        {0.1f, 9, sp::DataType::float64, "0.1"},
        {150.5, 10, sp::DataType::float64, "150.5"},
        {std::numeric_limits<double>::infinity(), 10, sp::DataType::float64, "inf"},
        {true, 11, sp::DataType::uint8, "1"},
        {std::string("Míchačka 2"), 12, sp::DataType::string, "Míchačka 2"},
    };
    for (const auto& c : cases) {
        sp::Metric m;
        m.value = c.value;
        m.datatype = c.datatype;
        EXPECT_EQ(sp::metric_value_text(m, "X", c.cell), c.text);
    }
    // The name is passed in only for the message, which is needed because a received metric may
    // carry an alias and no name.
    EXPECT_THROW_MSG(sp::metric_value_text(sp::Metric{}, "SYS_MODE", sp::DataType::uint8), plantlib::ValueError,
                     "SYS_MODE carries no value");
}

TEST(SparkplugTopics, GroupAndNodeAreOneLevelEach) {
    EXPECT_EQ(sp::topic("Company", sp::MessageType::nbirth, "Plant 7"), "spBv1.0/Company/NBIRTH/Plant 7");
    EXPECT_EQ(sp::topic("g", sp::MessageType::ncmd, "n"), "spBv1.0/g/NCMD/n");
    // The first argument is the option name quoted in the message. Letters outside ASCII are
    // allowed, but the text must be valid UTF-8, so a lone FF byte is refused below.
    EXPECT_NO_THROW(sp::check_topic_level("--node", "Závod-Brno"));
    for (const std::string bad : {"", "a/b", "plant+", "#", "\xff"})
        EXPECT_THROW(sp::check_topic_level("--node", bad), plantlib::ValueError) << bad;
    EXPECT_THROW_MSG(sp::check_topic_level("--group", "a/b"), plantlib::ValueError,
                     "--group 'a/b': must not hold '/', '+' or '#' (it is one level of the topic)");
}

// An alias is derived from the name and not from its position, so adding or removing variables
// leaves the others' aliases alone, except where two hashes clash.
TEST(SparkplugAliases, StayWithTheNameWhateverElseTheTableHolds) {
    std::vector<std::string> names;
    // A table this large makes it likely that a weak spread of aliases would show up as
    // duplicates.
    for (int i = 0; i < 20000; ++i) names.push_back("IORSH_DI_" + std::to_string(i));
    const auto all = sp::stable_aliases(names);
    std::set<std::uint64_t> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), names.size());
    // The rebirth command has an alias of its own, which no variable may take.
    EXPECT_FALSE(unique.contains(sp::rebirth_alias));
    // A double holds whole numbers exactly up to 2^53, so a receiver that keeps numbers as doubles
    // still sees the right alias.
    for (auto a : all) EXPECT_LT(a, std::uint64_t{1} << 53);
    // The same name has the same alias in a table of one, and in a run of its own.
    const std::vector<std::string> one{names[1234]};
    EXPECT_EQ(sp::stable_aliases(one)[0], all[1234]);
    EXPECT_EQ(sp::stable_aliases(names), all);
    // A repeated name (a clash of hashes at its plainest) takes the next free number.
    const std::vector<std::string> twice{"A", "A"};
    const auto t = sp::stable_aliases(twice);
    EXPECT_EQ(t[1], t[0] + 1);
}

TEST(SparkplugNode, BirthHoldsTheNodeMetricsThenEveryVariable) {
    // Each variable has a name, a cell type and a symbolic name. An empty symbolic name adds no
    // property, which is why WATER ends up with its kind alone.
    const sp::NodeMetrics node({{"SYS_MODE", 'B', "Mixer1.mode"}, {"WATER", 'D', ""}, {"TEXT", '$', ""}});
    const std::vector<CellValue> values{CellValue(3), CellValue(182.5), CellValue::bytes("ab")};
    // The arguments after the values are the bdSeq number and the time. A birth starts the
    // sequence at 0, and its five metrics are two of the node and three variables.
    const auto birth = sp::decode_payload(node.birth(values, 7, 1000));
    EXPECT_EQ(birth.seq, 0u);
    EXPECT_EQ(birth.timestamp, 1000u);
    ASSERT_EQ(birth.metrics.size(), 5u);
    EXPECT_EQ(birth.metrics[0].name, "bdSeq");
    EXPECT_EQ(birth.metrics[0].value, sp::Metric::Value(std::uint64_t{7}));
    EXPECT_EQ(birth.metrics[1].name, "Node Control/Rebirth");
    EXPECT_EQ(birth.metrics[1].value, sp::Metric::Value(false));
    const auto& mode = birth.metrics[2];
    EXPECT_EQ(mode.name, "SYS_MODE");
    // aliases() covers the variables only, so its index 0 belongs to metrics[2], after the two
    // node metrics.
    EXPECT_EQ(mode.alias, node.aliases()[0]);
    EXPECT_EQ(mode.datatype, 5u);
    EXPECT_EQ(mode.value, sp::Metric::Value(std::uint32_t{3}));
    using Props = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(mode.properties, (Props{{"symbolicName", "Mixer1.mode"}, {"kind", "int"}}));
    EXPECT_EQ(birth.metrics[3].properties, (Props{{"kind", "float"}}));
    EXPECT_EQ(birth.metrics[4].value, sp::Metric::Value(std::string("ab")));

    // The death repeats the bdSeq of its birth so that a receiver can pair the two, and it carries
    // no sequence number.
    const auto death = sp::decode_payload(sp::death_payload(7, 2000));
    ASSERT_EQ(death.metrics.size(), 1u);
    EXPECT_EQ(death.metrics[0].name, "bdSeq");
    EXPECT_EQ(death.metrics[0].value, sp::Metric::Value(std::uint64_t{7}));
    EXPECT_FALSE(death.seq);
}

TEST(SparkplugNode, ChangesCarryAliasTimeDatatypeAndValueWithoutName) {
    const sp::NodeMetrics node({{"WATER", 'D', ""}, {"MODE", 'B', ""}, {"TEXT", '$', ""}});
    const std::vector<CellValue> v{CellValue(20.5), CellValue(2), CellValue::bytes("x")};
    // The values cover the whole table, and the positions pick what to send: 0 and 2 leave MODE
    // out. The order of the positions is the order of the metrics.
    const std::vector<std::uint32_t> positions{0, 2};
    const auto metrics = sp::decode_payload(node.changes(v, positions, 99)).metrics;
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[0].alias, node.aliases()[0]);
    EXPECT_EQ(metrics[0].timestamp, 99u);
    EXPECT_EQ(metrics[0].datatype, 10u);
    EXPECT_EQ(metrics[0].value, sp::Metric::Value(20.5));
    // The receiver finds the name through the alias given in the birth, so a change can't be
    // understood without it.
    EXPECT_FALSE(metrics[0].name);
    EXPECT_EQ(metrics[1].alias, node.aliases()[2]);
    EXPECT_EQ(metrics[1].value, sp::Metric::Value(std::string("x")));
}

// Metrics are encoded once and may be sent later as history, so the flag has to be worked into
// bytes that already exist.
TEST(SparkplugPayload, HistoricalFormFlagsEveryMetricAndKeepsItsFields) {
    std::string metrics;
    sp::Metric a;
    a.alias = 5;
    a.value = std::uint32_t{1};
    sp::Metric b;
    b.name = "B";
    // The flag adds a tag and a value byte to the metric, so the length in front of it must be
    // rewritten too; here that length is over 300 and takes two bytes.
    b.value = std::string(300, 'x');  // a length of two bytes that grows by two
    sp::append_metric(metrics, a);
    sp::append_metric(metrics, b);
    const auto live = sp::decode_payload(sp::payload_with_metrics(10, metrics, 3, false));
    const auto old = sp::decode_payload(sp::payload_with_metrics(10, metrics, 3, true));
    EXPECT_EQ(old.seq, 3u);
    ASSERT_EQ(old.metrics.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(live.metrics[i].is_historical);
        EXPECT_TRUE(old.metrics[i].is_historical);
        // With the flag cleared, the historical copy must equal the live one, which shows that no
        // other field was lost or changed.
        auto unflagged = old.metrics[i];
        unflagged.is_historical = false;
        EXPECT_EQ(unflagged, live.metrics[i]);
    }
}

// The position in a message counts bytes from the start of the whole payload, also inside a nested
// metric: the last case fails at byte 4, not at byte 2 of its metric.
TEST(SparkplugPayload, BytesThatAreNoPayloadAreRefusedWithWhereAndWhy) {
    struct Case {
        std::string bytes, message;
    };
    // In the second case the tag and the length take two bytes, then 5 are promised and 1 is left.
    // A varint may have ten bytes at most, so after a one-byte tag the overlong one is refused at
    // byte 11. The single zero byte needs the counted constructor, as a plain literal would be
    // empty.
    const Case cases[] = {
        {"\x08", "Sparkplug payload: varint cut off at byte 1"},
        {"\x12\x05\x08", "Sparkplug payload: length 5 past the end at byte 2"},
        {std::string("\x08") + std::string(10, '\xff') + "\x01", "Sparkplug payload: varint beyond 64 bits at byte 11"},
        {std::string(1, '\0'), "Sparkplug payload: field number 0 at byte 1"},
        {"\x0b\x08\x01", "Sparkplug payload: group 1 without its end at byte 3"},
        {"\x0f", "Sparkplug payload: wire type 7 at byte 1"},
        {"\x12\x02\x4a\x02", "Sparkplug payload: length 2 past the end at byte 4"},
    };
    for (const auto& c : cases) EXPECT_THROW_MSG(sp::decode_payload(c.bytes), plantlib::ParseError, c.message);
    // Unknown fields, a known field with another wire type, and a closed group are skipped.
    const auto p = sp::decode_payload(std::string("\x30\x01\x1d\x00\x00\x00\x00\x0b\x08\x01\x0c\x18\x09", 13));
    EXPECT_EQ(p.seq, 9u);
}

TEST(SparkplugOutbox, KeepsTheNewestWithinItsBoundsAndCountsWhatItDrops) {
    // Builds a message by number, capture time and size; each stands for two metrics, so dropped
    // metrics count double the dropped messages.
    const auto data = [](std::uint64_t n, std::uint64_t t, std::size_t bytes) {
        return sp::BufferedData{n, t, std::string(bytes, 'm'), 2};
    };
    // Three messages of 30 bytes fit in 100. The fourth would make 120 and pushes out number 1,
    // the fifth pushes out number 2.
    sp::Outbox by_bytes({std::chrono::minutes(10), 100});
    for (std::uint64_t n = 1; n <= 5; ++n) by_bytes.push(data(n, n, 30));
    auto c = by_bytes.counts();
    EXPECT_EQ(c.messages, 3u);
    EXPECT_EQ(c.bytes, 90u);
    EXPECT_EQ(c.dropped_messages, 2u);
    EXPECT_EQ(c.dropped_metrics, 4u);
    EXPECT_EQ(by_bytes.pop()->number, 3u);
    // One message larger than the bound is kept: the newest is never dropped.
    by_bytes.push(data(6, 6, 500));
    EXPECT_EQ(by_bytes.counts().messages, 1u);

    // Age is measured against the capture time of the newest message: with 2900 the newest and a
    // limit of 1000, the one from 1900 is exactly at the limit and stays. The byte bound is too
    // large to matter.
    sp::Outbox by_age({std::chrono::milliseconds(1000), 1u << 20});
    for (std::uint64_t n = 0; n < 30; ++n) by_age.push(data(n + 1, n * 100, 1));
    EXPECT_EQ(by_age.counts().messages, 11u);  // 1900 .. 2900
    EXPECT_EQ(by_age.pop()->captured_ms, 1900u);

    // What was sent and not acknowledged goes back in front, in its order.
    sp::Outbox back({std::chrono::minutes(10), 1u << 20});
    back.push(data(3, 3, 1));
    std::vector<sp::BufferedData> sent;
    sent.push_back(data(1, 1, 1));
    sent.push_back(data(2, 2, 1));
    back.put_back(std::move(sent));
    for (std::uint64_t n = 1; n <= 3; ++n) EXPECT_EQ(back.pop()->number, n);
    // An empty buffer gives nothing rather than failing, so a sender can pop until it runs out.
    EXPECT_FALSE(back.pop());
}

}  // namespace
