#pragma once
// Sparkplug B, the payloads and topics through which a plant's live table reaches an MQTT broker
// (plantctl shm publish): the payload codec, the mapping between cells and metrics, and the parts
// of an edge node that need no network (aliases, deadband, the outage buffer). The schema the
// codec follows is src/sparkplug/sparkplug_b.proto.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "plantlib/libsh.hpp"

namespace plantlib::sparkplug {

// The schema's DataType numbers that the table's cells and the node's own metrics use.
enum class DataType : std::uint32_t {
    int8 = 1,
    int16 = 2,
    int32 = 3,
    int64 = 4,
    uint8 = 5,
    uint16 = 6,
    uint32 = 7,
    uint64 = 8,
    float32 = 9,
    float64 = 10,
    boolean = 11,
    string = 12,
};

// One metric of a payload. `value` is the member of the schema's value oneof that carries it:
// int_value (uint32), long_value (uint64), float_value, double_value, boolean_value,
// string_value; monostate when the metric carries none.
struct Metric {
    using Value = std::variant<std::monostate, std::uint32_t, std::uint64_t, float, double, bool, std::string>;
    std::optional<std::string> name;
    std::optional<std::uint64_t> alias;
    std::optional<std::uint64_t> timestamp;
    std::optional<std::uint32_t> datatype;
    bool is_historical = false;
    bool is_null = false;
    // The metric's property set, keys with string values, in order. Reading keeps the key of a
    // value of another kind with an empty text.
    std::vector<std::pair<std::string, std::string>> properties;
    Value value;

    friend bool operator==(const Metric&, const Metric&) = default;
};

struct Payload {
    std::optional<std::uint64_t> timestamp;
    std::vector<Metric> metrics;
    std::optional<std::uint64_t> seq;

    friend bool operator==(const Payload&, const Payload&) = default;
};

// The payload's Protocol Buffers encoding, fields in number order; a false flag is left out.
std::string encode_payload(const Payload& p);
// One metric as the payload's repeated field 2, appended: runs of these are the part of an NDATA
// that the outage buffer keeps (payload_with_metrics adds the rest).
void append_metric(std::string& out, const Metric& m);
// A payload written in place, in encode_payload's order: its timestamp, then append_metric runs,
// then its seq (a birth of many metrics is written once, into one buffer).
void append_payload_timestamp(std::string& out, std::uint64_t timestamp);
void append_payload_seq(std::string& out, std::uint64_t seq);
// A payload from its timestamp, encoded metrics (append_metric) and seq. With `historical` every
// metric is flagged historical on the way (its is_historical field added).
std::string payload_with_metrics(std::uint64_t timestamp, std::string_view metrics, std::uint64_t seq, bool historical);

// Reads a payload: fields of the schema outside Metric's name, alias, timestamp, datatype,
// is_historical, is_null, string properties and scalar values are skipped, as are unknown
// fields. ParseError "Sparkplug payload: <why> at byte N" for bytes that are not a payload
// (a cut-off field, a varint longer than ten bytes, a group, a length past the end).
Payload decode_payload(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Cells as metrics.

// The datatype a cell of that type code is published as: "B", "O", "H" UInt8, "M" Int16, "W"
// UInt16, "L" the platform's C long (Int64 on Linux, Int32 on Windows), "D" Double, "$" String.
// ValueError for a code that is not a cell type.
DataType datatype_of_cell(char type);
// A cell's value in the field its datatype travels in: the integers up to 32 bits in int_value
// (signed ones as their 32-bit two's complement), Int64 in long_value, a real in double_value, a
// text decoded from Windows-1250 in string_value.
Metric::Value metric_value(const CellValue& v, char type);
// The value of a received metric as the text a cell write takes (write_cell_text): integers read
// with the signedness of the metric's datatype (or, when it names none, of `cell`'s), reals in
// the shortest text that reads back the same, booleans as 1 or 0, strings as they are.
// ValueError "NAME carries no value" when it carries none.
std::string metric_value_text(const Metric& m, std::string_view name, DataType cell);

// ---------------------------------------------------------------------------------------------
// Topics and names.

enum class MessageType { nbirth, ndeath, ndata, ncmd };
// "spBv1.0/GROUP/NBIRTH/NODE" and so on.
std::string topic(std::string_view group, MessageType type, std::string_view node);
// A group or node name as a topic level: not empty, valid UTF-8, none of "/", "+", "#".
// ValueError "--group 'a/b': ..." with `what` naming the option.
void check_topic_level(std::string_view what, std::string_view id);

// The node's own metrics.
inline constexpr std::string_view rebirth_metric = "Node Control/Rebirth";
inline constexpr std::string_view bdseq_metric = "bdSeq";
// Alias of "Node Control/Rebirth"; variables never get it.
inline constexpr std::uint64_t rebirth_alias = 0;

// Aliases that stay the same from one start to the next and from one table to the next: each
// name's 64-bit FNV-1a hash kept below 2^53 (so a JavaScript number holds it exactly); the rare
// clash, and the rebirth alias, taken in the order given by the next free number.
std::vector<std::uint64_t> stable_aliases(std::span<const std::string> names);

// ---------------------------------------------------------------------------------------------
// The edge node's view of its variables: the birth and what a look at the table changed.

struct NodeVariable {
    std::string name;
    char type = 'L';
    std::string symbolic_name;  // empty when there is none
};

// What changed is the change feed's to say (with its deadband); this turns it into metrics.
class NodeMetrics {
public:
    // ValueError for a variable whose type code is not a cell type.
    explicit NodeMetrics(std::vector<NodeVariable> variables);

    const std::vector<NodeVariable>& variables() const noexcept { return variables_; }
    const std::vector<std::uint64_t>& aliases() const noexcept { return aliases_; }

    // The NBIRTH: seq 0, bdSeq, the rebirth control, then every variable with name, alias,
    // datatype, value and the properties "symbolicName" (when there is one) and "kind".
    // `values` are the variables' current values, in order.
    std::string birth(std::span<const CellValue> values, std::uint64_t bd_seq, std::uint64_t now_ms) const;
    // The metrics (append_metric runs: alias, time, datatype, value) of the variables at
    // `positions`, for an NDATA.
    std::string changes(std::span<const CellValue> values, std::span<const std::uint32_t> positions,
                        std::uint64_t now_ms) const;

private:
    std::vector<NodeVariable> variables_;
    std::vector<std::uint64_t> aliases_;
};

// The NDEATH (the MQTT will): its time and bdSeq.
std::string death_payload(std::uint64_t bd_seq, std::uint64_t now_ms);

// ---------------------------------------------------------------------------------------------
// The outage buffer: the NDATA the broker has not taken yet, oldest first, bounded by the age of
// the oldest against the newest and by the bytes held. Beyond a bound the oldest are dropped and
// counted. Shared between the thread that reads the table and the one that talks to the broker.

struct BufferedData {
    std::uint64_t number = 0;       // capture order, from 1
    std::uint64_t captured_ms = 0;  // POSIX milliseconds: the payload's timestamp
    std::string metrics;            // append_metric runs
    std::size_t metric_count = 0;
};

class Outbox {
public:
    struct Limits {
        std::chrono::milliseconds max_age{std::chrono::minutes(10)};
        std::size_t max_bytes = 64u << 20;
    };
    struct Counts {
        std::size_t messages = 0, bytes = 0;                      // held now
        std::uint64_t dropped_messages = 0, dropped_metrics = 0;  // since the start
    };

    explicit Outbox(Limits limits) : limits_(limits) {}
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // A new message at the end; the oldest dropped while a bound is exceeded (never the newest).
    void push(BufferedData d);
    // Messages sent but not acknowledged when the connection broke, back at the front in their
    // order, before everything captured after them.
    void put_back(std::vector<BufferedData> sent);
    std::optional<BufferedData> pop();
    Counts counts() const;

private:
    void enforce_limits();

    mutable std::mutex mutex_;
    std::deque<BufferedData> queue_;
    Limits limits_;
    Counts counts_;
};

}  // namespace plantlib::sparkplug
