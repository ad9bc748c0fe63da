// The edge node's side that needs no network: cells as metrics, topics, aliases, the birth and
// the changes of a look at the table, and the outage buffer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "plantlib/cell_text.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/sparkplug.hpp"
#include "text/utf8.hpp"

namespace plantlib::sparkplug {

DataType datatype_of_cell(char type) {
    switch (type) {
        case 'B':
        case 'O':
        case 'H': return DataType::uint8;
        case 'M': return DataType::int16;
        case 'W': return DataType::uint16;
        // An 'L' cell follows the width ItemLong has in this build, and metric_value picks its
        // 64-bit or 32-bit form from the same answer.
        case 'L': return sizeof(ItemLong) == 8 ? DataType::int64 : DataType::int32;
        case 'D': return DataType::float64;
        case '$': return DataType::string;
        default: break;
    }
    throw ValueError(std::string("type code '") + type + "' is not a cell type");
}

// The C++ type returned chooses the variant's alternative, so the casts matter. A -5 in an 'M'
// cell becomes 4294967291, while 65535 in a 'W' cell stays 65535. A value whose kind does not fit
// the type code throws TypeError from the accessor.
Metric::Value metric_value(const CellValue& v, char type) {
    switch (datatype_of_cell(type)) {
        case DataType::int64: return static_cast<std::uint64_t>(v.as_int());
        case DataType::float64: return v.as_real();
        case DataType::string: return decode_cell_bytes(v.as_bytes());
        default:
            // Integers up to 32 bits: a signed one as its 32-bit two's complement.
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(v.as_int()));
    }
}

// The reverse of metric_value, as text. The metric's own datatype wins, and the cell's is used
// only when it carries none. The wire integer is unsigned, so the datatype decides how it reads:
// 4294967291 is "-5" as int16 and "4294967291" as uint32. The case numbers are positions in the
// variant, so reordering its alternatives would break this switch; position 0 ends in the
// exception.
std::string metric_value_text(const Metric& m, std::string_view name, DataType cell) {
    const auto datatype = m.datatype ? static_cast<DataType>(*m.datatype) : cell;
    const bool is_signed = datatype == DataType::int8 || datatype == DataType::int16 || datatype == DataType::int32 ||
                           datatype == DataType::int64;
    switch (m.value.index()) {
        case 1: {
            const auto u = std::get<std::uint32_t>(m.value);
            return is_signed ? std::to_string(static_cast<std::int32_t>(u)) : std::to_string(u);
        }
        case 2: {
            const auto u = std::get<std::uint64_t>(m.value);
            return is_signed ? std::to_string(static_cast<std::int64_t>(u)) : std::to_string(u);
        }
        case 3: {
            // The float's own shortest digits: widened to double first it would read 0.1 as
            // 0.10000000149011612.
            const float f = std::get<float>(m.value);
            if (!std::isfinite(f)) return format_real(f);
            char b[32];
            const auto r = std::to_chars(b, b + sizeof b, f);
            return std::string(b, r.ptr);
        }
        case 4: return format_real(std::get<double>(m.value));
        case 5: return std::get<bool>(m.value) ? "1" : "0";
        case 6: return std::get<std::string>(m.value);
        default: break;
    }
    throw ValueError(std::string(name) + " carries no value");
}

std::string topic(std::string_view group, MessageType type, std::string_view node) {
    // Indexed by the value of MessageType, so the order here has to follow the enum. A birth of
    // node "n1" in group "g1" goes to "spBv1.0/g1/NBIRTH/n1".
    static constexpr std::string_view names[] = {"NBIRTH", "NDEATH", "NDATA", "NCMD"};
    std::string t = "spBv1.0/";
    t += group;
    t += '/';
    t += names[static_cast<int>(type)];
    t += '/';
    t += node;
    return t;
}

// In MQTT '/' separates levels and '+' and '#' are wildcards, so an id holding one would change
// the shape of the topic. The lambda throws, so the first rule broken is the one reported.
void check_topic_level(std::string_view what, std::string_view id) {
    const auto refuse = [&](std::string_view why) {
        throw ValueError(std::string(what) + " '" + std::string(id) + "': " + std::string(why));
    };
    if (id.empty()) refuse("must not be empty");
    if (text::utf8_error_offset(id) != std::string_view::npos) refuse("is not UTF-8");
    if (id.find_first_of("/+#") != std::string_view::npos)
        refuse("must not hold '/', '+' or '#' (it is one level of the topic)");
}

// Each alias is the 64-bit FNV-1a hash of the name, reduced below 2^53, a range in which a double
// holds every integer exactly. It therefore does not depend on the other names unless two collide.
// rebirth_alias is marked as taken beforehand, so no variable can get it.
std::vector<std::uint64_t> stable_aliases(std::span<const std::string> names) {
    constexpr std::uint64_t below = std::uint64_t{1} << 53;
    std::vector<std::uint64_t> out;
    out.reserve(names.size());
    std::unordered_set<std::uint64_t> taken{rebirth_alias};
    taken.reserve(names.size() * 2 + 1);
    for (const auto& n : names) {
        std::uint64_t h = 0xcbf29ce484222325u;
        for (unsigned char c : n) h = (h ^ c) * 0x100000001b3u;
        // If the number is taken the next free one is used, wrapping to 0 at the top. Which of two
        // colliding names moves depends on their order, so the list must keep its order for the
        // aliases to stay the same.
        h %= below;
        while (!taken.insert(h).second) h = (h + 1) % below;
        out.push_back(h);
    }
    return out;
}

namespace {

// Birth and death build this metric in the same way, so a receiver can match a death to its birth
// by the number.
Metric bd_seq_metric(std::uint64_t bd_seq, std::uint64_t now_ms) {
    Metric m;
    m.name = std::string(bdseq_metric);
    m.timestamp = now_ms;
    m.datatype = static_cast<std::uint32_t>(DataType::int64);
    m.value = bd_seq;
    return m;
}

}  // namespace

NodeMetrics::NodeMetrics(std::vector<NodeVariable> variables) : variables_(std::move(variables)) {
    std::vector<std::string> names;
    names.reserve(variables_.size());
    for (const auto& v : variables_) {
        // Called only for its exception: an unknown type code is refused here and cannot fail in
        // the middle of a birth.
        datatype_of_cell(v.type);
        names.push_back(v.name);
    }
    aliases_ = stable_aliases(names);
}

// values must hold one entry per variable, in the constructor's order; the length is not checked.
std::string NodeMetrics::birth(std::span<const CellValue> values, std::uint64_t bd_seq, std::uint64_t now_ms) const {
    // One buffer sized beforehand, written once: growing it and copying it into the payload took
    // most of a 20,000-metric birth's time (bench/mqtt). The bound per metric: its framing, alias,
    // time, datatype and "kind" property within 96 bytes, a text at most 3 UTF-8 bytes per byte.
    std::size_t bound = 256;
    for (const auto& v : variables_)
        bound += 96 + v.name.size() + 24 + v.symbolic_name.size() + (v.type == '$' ? 3 * CellValue::max_bytes : 0);
    std::string out;
    out.reserve(bound);
    append_payload_timestamp(out, now_ms);
    append_metric(out, bd_seq_metric(bd_seq, now_ms));
    Metric rebirth;
    rebirth.name = std::string(rebirth_metric);
    // A host that wants a new birth writes to this metric; stable_aliases keeps its alias free.
    rebirth.alias = rebirth_alias;
    rebirth.timestamp = now_ms;
    rebirth.datatype = static_cast<std::uint32_t>(DataType::boolean);
    rebirth.value = false;
    append_metric(out, rebirth);

    // One metric is reused for all variables. Every field is set anew in each round, but
    // properties is appended to and so has to be cleared, or each metric would carry those of its
    // predecessors.
    Metric m;
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        const auto& v = variables_[i];
        m.name = v.name;
        m.alias = aliases_[i];
        m.timestamp = now_ms;
        m.datatype = static_cast<std::uint32_t>(datatype_of_cell(v.type));
        m.properties.clear();
        if (!v.symbolic_name.empty()) m.properties.emplace_back("symbolicName", v.symbolic_name);
        m.properties.emplace_back("kind", std::string(CellValue::kind_name(ShCell(nullptr, v.type).kind())));
        m.value = metric_value(values[i], v.type);
        append_metric(out, m);
    }
    // Sparkplug numbers messages from the birth on, so a birth carries sequence number 0.
    append_payload_seq(out, 0);
    return out;
}

// positions index both values and variables_, the form ChangeFeed::look() returns when its names
// are in the same order. The metrics carry an alias and no name, so a receiver needs the birth to
// understand them. The result is metrics alone, without the payload timestamp or sequence number
// that birth() writes.
std::string NodeMetrics::changes(std::span<const CellValue> values, std::span<const std::uint32_t> positions,
                                 std::uint64_t now_ms) const {
    std::string metrics;
    metrics.reserve(positions.size() * 24);
    Metric m;
    m.timestamp = now_ms;
    for (const std::uint32_t i : positions) {
        m.alias = aliases_[i];
        m.datatype = static_cast<std::uint32_t>(datatype_of_cell(variables_[i].type));
        m.value = metric_value(values[i], variables_[i].type);
        append_metric(metrics, m);
    }
    return metrics;
}

std::string death_payload(std::uint64_t bd_seq, std::uint64_t now_ms) {
    Payload p;
    p.timestamp = now_ms;
    p.metrics.push_back(bd_seq_metric(bd_seq, now_ms));
    return encode_payload(p);
}

// ---------------------------------------------------------------------------------------------

void Outbox::push(BufferedData d) {
    std::lock_guard lock(mutex_);
    // The size is counted before the move, which may leave d.metrics empty.
    counts_.bytes += d.metrics.size();
    queue_.push_back(std::move(d));
    ++counts_.messages;
    enforce_limits();
}

void Outbox::put_back(std::vector<BufferedData> sent) {
    std::lock_guard lock(mutex_);
    // Going backwards with push_front restores the order: A and B put back before a waiting C give
    // A, B, C.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        counts_.bytes += it->metrics.size();
        ++counts_.messages;
        queue_.push_front(std::move(*it));
    }
    // The messages put back are at the front, so they are the first to go if the queue is now over
    // its limits.
    enforce_limits();
}

std::optional<BufferedData> Outbox::pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    BufferedData d = std::move(queue_.front());
    queue_.pop_front();
    counts_.bytes -= d.metrics.size();
    --counts_.messages;
    return d;
}

Outbox::Counts Outbox::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

// Drops from the front until both limits hold; the caller must hold mutex_. Age is the distance
// between the newest and the oldest message, not the time of day, so a buffer that gets nothing
// new loses nothing. With a max_age count of 60000, a front captured at 1000 goes once the back is
// past 61000. The last message stays even if it alone exceeds max_bytes.
void Outbox::enforce_limits() {
    const auto max_age = static_cast<std::uint64_t>(limits_.max_age.count());
    while (queue_.size() > 1 &&
           (counts_.bytes > limits_.max_bytes || queue_.back().captured_ms > queue_.front().captured_ms + max_age)) {
        counts_.bytes -= queue_.front().metrics.size();
        --counts_.messages;
        ++counts_.dropped_messages;
        counts_.dropped_metrics += queue_.front().metric_count;
        queue_.pop_front();
    }
}

}  // namespace plantlib::sparkplug
