// The Sparkplug B payload in the Protocol Buffers wire form, by hand (README: why not generated).
// Only what an edge node sends and what a command carries is modelled; the reader skips the rest
// of the schema field by field, so a host that adds fields does not stop it.
#include <bit>
#include <cstring>

#include "plantlib/errors.hpp"
#include "plantlib/sparkplug.hpp"

namespace plantlib::sparkplug {

namespace {

// The low three bits of a field's tag. The enum is unscoped so that its names serve as plain
// numbers in comparisons and in skip(), which refuses the two values not listed, 6 and 7.
enum WireType : unsigned { varint = 0, fixed64 = 1, length_delimited = 2, start_group = 3, end_group = 4, fixed32 = 5 };

// Field numbers of the schema.
namespace payload_field {
constexpr unsigned timestamp = 1, metrics = 2, seq = 3;
}
namespace metric_field {
constexpr unsigned name = 1, alias = 2, timestamp = 3, datatype = 4, is_historical = 5, is_null = 7, properties = 9,
                   int_value = 10, long_value = 11, float_value = 12, double_value = 13, boolean_value = 14,
                   string_value = 15;
}
namespace property_set_field {
constexpr unsigned keys = 1, values = 2;
}
namespace property_value_field {
constexpr unsigned type = 1, string_value = 8;
}

// Must agree with put_varint byte for byte, because lengths are written before the content they
// cover. Seven bits go in a byte: 300 has 9 bits, (9 + 6) / 7 = 2. Small values are taken apart
// because 0 has bit width 0 and would come out as no bytes, though one is written.
std::size_t varint_size(std::uint64_t v) noexcept { return v < 0x80 ? 1 : (std::bit_width(v) + 6) / 7; }
// The wire type is left out, as it only fills the three low bits and cannot lengthen the varint.
// Field numbers up to 15 take one byte (15 << 3 = 120), 16 and above at least two.
std::size_t tag_size(unsigned field) noexcept { return varint_size(field << 3); }

// Lowest seven bits first, with the high bit set on each byte that has another after it: 300 goes
// out as AC 02.
void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}
void put_tag(std::string& out, unsigned field, WireType w) { put_varint(out, (field << 3) | w); }
void put_varint_field(std::string& out, unsigned field, std::uint64_t v) {
    put_tag(out, field, varint);
    put_varint(out, v);
}
void put_bytes_field(std::string& out, unsigned field, std::string_view b) {
    put_tag(out, field, length_delimited);
    put_varint(out, b.size());
    out += b;
}
template <class T>
void put_fixed(std::string& out, T v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);  // the wire is little-endian, as every platform built for
    out.append(b, sizeof v);
}

std::size_t bytes_field_size(unsigned field, std::size_t n) { return tag_size(field) + varint_size(n) + n; }

// A string property value: {type: String, string_value}.
std::size_t property_value_size(std::string_view v) {
    // The 1 is the value of the type field, DataType::string, which has to stay below 128 to fit
    // one byte. For "ab" the sum is 1 + 1 + (1 + 1 + 2) = 6.
    return tag_size(property_value_field::type) + 1 + bytes_field_size(property_value_field::string_value, v.size());
}

// Content of the property set without its own tag and length. Keys and values are summed together
// here but written in two runs by append_metric; the total is the same.
std::size_t property_set_size(const Metric& m) {
    std::size_t n = 0;
    for (const auto& [k, v] : m.properties) {
        n += bytes_field_size(property_set_field::keys, k.size());
        n += bytes_field_size(property_set_field::values, property_value_size(v));
    }
    return n;
}

std::size_t value_size(const Metric::Value& v) {
    using namespace metric_field;
    // Goes by the position of the alternative in Metric::Value, as put_value does, so a change in
    // the order of the variant has to be made in both. Index 0 carries no value and takes no
    // bytes.
    switch (v.index()) {
        case 1: return tag_size(int_value) + varint_size(std::get<std::uint32_t>(v));
        case 2: return tag_size(long_value) + varint_size(std::get<std::uint64_t>(v));
        case 3: return tag_size(float_value) + 4;
        case 4: return tag_size(double_value) + 8;
        case 5: return tag_size(boolean_value) + 1;
        case 6: return bytes_field_size(string_value, std::get<std::string>(v).size());
        default: return 0;
    }
}

// Content of the metric without its tag and length. The caller passes the size of the property set
// so that it is summed only once. Alias 5 with a boolean value gives 2 + 2 = 4, and append_metric
// then writes 12 04 10 05 70 01.
std::size_t metric_size(const Metric& m, std::size_t properties_size) {
    using namespace metric_field;
    std::size_t n = 0;
    if (m.name) n += bytes_field_size(name, m.name->size());
    if (m.alias) n += tag_size(alias) + varint_size(*m.alias);
    if (m.timestamp) n += tag_size(timestamp) + varint_size(*m.timestamp);
    if (m.datatype) n += tag_size(datatype) + varint_size(*m.datatype);
    // The two flags are written only when true, so their value is one byte.
    if (m.is_historical) n += tag_size(is_historical) + 1;
    if (m.is_null) n += tag_size(is_null) + 1;
    if (!m.properties.empty()) n += bytes_field_size(properties, properties_size);
    return n + value_size(m.value);
}

void put_value(std::string& out, const Metric::Value& v) {
    using namespace metric_field;
    switch (v.index()) {
        case 1: put_varint_field(out, int_value, std::get<std::uint32_t>(v)); break;
        case 2: put_varint_field(out, long_value, std::get<std::uint64_t>(v)); break;
        case 3:
            put_tag(out, float_value, fixed32);
            put_fixed(out, std::get<float>(v));
            break;
        case 4:
            put_tag(out, double_value, fixed64);
            put_fixed(out, std::get<double>(v));
            break;
        case 5: put_varint_field(out, boolean_value, std::get<bool>(v) ? 1 : 0); break;
        case 6: put_bytes_field(out, string_value, std::get<std::string>(v)); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading.

class Reader {
public:
    // A tag is the field number and three bits of wire type in 32 bits, which leaves 29 for the
    // number.
    static constexpr std::uint64_t max_field = (1u << 29) - 1;

    // A window from begin to end over the whole input. Positions count from the start of the
    // input, also in nested readers, so an error names the byte in the payload and not in the
    // submessage. The bytes are not owned and must outlive the reader; pos_ never passes end_,
    // which the length checks below rely on.
    Reader(std::string_view all, std::size_t begin, std::size_t end) : all_(all), pos_(begin), end_(end) {}

    bool at_end() const noexcept { return pos_ >= end_; }
    std::size_t pos() const noexcept { return pos_; }

    [[noreturn]] void fail(const std::string& why) const {
        throw ParseError("Sparkplug payload: " + why + " at byte " + std::to_string(pos_));
    }

    // Takes padded forms too: 80 00 reads as 0. The end checked is that of the window, so a varint
    // cannot run on into the field after a submessage.
    std::uint64_t read_varint() {
        std::uint64_t v = 0;
        for (unsigned shift = 0; shift < 70; shift += 7) {
            if (pos_ >= end_) fail("varint cut off");
            const auto b = static_cast<unsigned char>(all_[pos_++]);
            // The tenth byte has room for bit 63 alone; higher bits would be lost in the shift
            // without notice.
            if (shift == 63 && (b & 0x7e)) fail("varint beyond 64 bits");
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
        fail("varint longer than ten bytes");
    }
    template <class T>
    T read_fixed() {
        // Compares with what is left, which cannot wrap because pos_ is at most end_.
        if (end_ - pos_ < sizeof(T)) fail("fixed-width field cut off");
        T v;
        std::memcpy(&v, all_.data() + pos_, sizeof v);
        pos_ += sizeof v;
        return v;
    }
    // The extent of a length-delimited field's content, which is then skipped.
    Reader read_nested() {
        const std::uint64_t n = read_varint();
        // Adding n to pos_ first could wrap for a length near 2^64 and pass the test. Once n is
        // known to fit in the window, the casts below lose nothing.
        if (n > end_ - pos_) fail("length " + std::to_string(n) + " past the end");
        Reader inner(all_, pos_, pos_ + static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return inner;
    }
    std::string read_string() {
        const Reader r = read_nested();
        return std::string(all_.substr(r.pos_, r.end_ - r.pos_));
    }
    // (field, wire type) of the next field.
    std::pair<std::uint64_t, unsigned> read_tag() {
        const std::uint64_t t = read_varint();
        const auto field = t >> 3;
        // Tag 0x12 gives field 2 and wire type 2. Number 0 is not allowed by the wire form, so a
        // run of zero bytes stops here.
        if (field == 0 || field > max_field) fail("field number " + std::to_string(field));
        return {field, static_cast<unsigned>(t & 7)};
    }
    // Skips an unknown field; a group (of the wire form's past, in no Sparkplug schema) as far
    // as its end, nested at most as deep as Protocol Buffers readers allow.
    void skip(unsigned wire, std::uint64_t field = 0, int depth = 0) {
        // An end_group that reaches this switch has no open group, since the loop below takes the
        // matching ones itself; it fails in the default case.
        switch (wire) {
            case varint: read_varint(); break;
            case fixed64: read_fixed<std::uint64_t>(); break;
            case length_delimited: read_nested(); break;
            case fixed32: read_fixed<std::uint32_t>(); break;
            case start_group:
                // The outermost group has depth 0, so 100 levels pass and the next one fails. This
                // bounds the recursion, whose depth the input decides.
                if (depth >= 100) fail("groups nested too deep");
                for (;;) {
                    if (at_end()) fail("group " + std::to_string(field) + " without its end");
                    const auto [f, w] = read_tag();
                    if (w == end_group) {
                        if (f != field)
                            fail("end of group " + std::to_string(f) + " inside group " + std::to_string(field));
                        break;
                    }
                    // The number is handed down because a nested group must be closed by an end
                    // tag with its own number.
                    skip(w, f, depth + 1);
                }
                break;
            default: fail("wire type " + std::to_string(wire));
        }
    }

private:
    std::string_view all_;
    std::size_t pos_, end_;
};

// The declared type is not looked at. A value without a string, say a number, comes back as an
// empty string rather than being dropped, so that the count of values still matches the keys. If
// the string is repeated, the last one stands.
std::string read_property_string(Reader r) {
    std::string s;
    while (!r.at_end()) {
        const auto [field, wire] = r.read_tag();
        if (field == property_value_field::string_value && wire == length_delimited) {
            s = r.read_string();
        } else {
            r.skip(wire, field);
        }
    }
    return s;
}

void read_properties(Reader r, Metric& m) {
    // A key belongs to the value at the same index. The two are gathered apart because the wire
    // may hold them in separate runs or interleaved.
    std::vector<std::string> keys, values;
    while (!r.at_end()) {
        const auto [field, wire] = r.read_tag();
        if (field == property_set_field::keys && wire == length_delimited) {
            keys.push_back(r.read_string());
        } else if (field == property_set_field::values && wire == length_delimited) {
            values.push_back(read_property_string(r.read_nested()));
        } else {
            r.skip(wire, field);
        }
    }
    if (keys.size() != values.size())
        r.fail("property set of " + std::to_string(keys.size()) + " keys and " + std::to_string(values.size()) +
               " values");
    // Wire order and duplicate keys are kept. This appends, so read_metric empties the list
    // beforehand.
    for (std::size_t i = 0; i < keys.size(); ++i) m.properties.emplace_back(std::move(keys[i]), std::move(values[i]));
}

// The wire type each field of Metric that is read is declared with; a field that comes with
// another one is, as Protocol Buffers readers take it, an unknown field and skipped.
unsigned metric_wire(std::uint64_t field) {
    using namespace metric_field;
    switch (field) {
        case name:
        case properties:
        case string_value: return length_delimited;
        case float_value: return fixed32;
        case double_value: return fixed64;
        case alias:
        case timestamp:
        case datatype:
        case is_historical:
        case is_null:
        case int_value:
        case long_value:
        case boolean_value: return varint;
        // No wire type from 0 to 7 equals this, so the comparison in read_metric sends unlisted
        // fields to skip().
        default: return ~0u;
    }
}

// Fields may come in any order, and a repeated one replaces the earlier. Fields that do not come
// leave the metric's defaults in place.
Metric read_metric(Reader r) {
    using namespace metric_field;
    Metric m;
    while (!r.at_end()) {
        const auto [field, wire] = r.read_tag();
        // Has to come before the switch: the cases read by the declared wire type, and reading a
        // field of another type that way would lose the place in the input.
        if (wire != metric_wire(field)) {
            r.skip(wire, field);
            continue;
        }
        switch (field) {
            case name: m.name = r.read_string(); break;
            case alias: m.alias = r.read_varint(); break;
            case timestamp: m.timestamp = r.read_varint(); break;
            // Only the low 32 bits are kept: 2^32 + 10 reads as 10.
            case datatype: m.datatype = static_cast<std::uint32_t>(r.read_varint()); break;
            case is_historical: m.is_historical = r.read_varint() != 0; break;
            case is_null: m.is_null = r.read_varint() != 0; break;
            case properties:
                // A second property set replaces the first instead of adding to it.
                m.properties.clear();
                read_properties(r.read_nested(), m);
                break;
            // The cast picks the 32-bit alternative of the variant, where long_value below picks
            // the 64-bit one; encoding chooses the field by that. The value cases share one
            // variant, so the last value on the wire stands.
            case int_value: m.value = static_cast<std::uint32_t>(r.read_varint()); break;
            case long_value: m.value = r.read_varint(); break;
            case float_value: m.value = r.read_fixed<float>(); break;
            case double_value: m.value = r.read_fixed<double>(); break;
            case boolean_value: m.value = r.read_varint() != 0; break;
            case string_value: m.value = r.read_string(); break;
            default: r.skip(wire, field); break;
        }
    }
    return m;
}

}  // namespace

// Lengths are worked out first, so the bytes are appended in one pass with nothing moved
// afterwards. A field added here must be added to metric_size as well, or the length in front is
// wrong and readers lose their place.
void append_metric(std::string& out, const Metric& m) {
    using namespace metric_field;
    const std::size_t props = m.properties.empty() ? 0 : property_set_size(m);
    put_tag(out, payload_field::metrics, length_delimited);
    put_varint(out, metric_size(m, props));
    if (m.name) put_bytes_field(out, name, *m.name);
    if (m.alias) put_varint_field(out, alias, *m.alias);
    if (m.timestamp) put_varint_field(out, timestamp, *m.timestamp);
    if (m.datatype) put_varint_field(out, datatype, *m.datatype);
    if (m.is_historical) put_varint_field(out, is_historical, 1);
    if (m.is_null) put_varint_field(out, is_null, 1);
    if (!m.properties.empty()) {
        put_tag(out, properties, length_delimited);
        put_varint(out, props);
        // Keys first, then values, both in the order of m.properties, as only the index ties them
        // together.
        for (const auto& [k, v] : m.properties) put_bytes_field(out, property_set_field::keys, k);
        for (const auto& [k, v] : m.properties) {
            put_tag(out, property_set_field::values, length_delimited);
            put_varint(out, property_value_size(v));
            put_varint_field(out, property_value_field::type, static_cast<std::uint32_t>(DataType::string));
            put_bytes_field(out, property_value_field::string_value, v);
        }
    }
    put_value(out, m.value);
}

std::string encode_payload(const Payload& p) {
    std::string out;
    if (p.timestamp) put_varint_field(out, payload_field::timestamp, *p.timestamp);
    for (const auto& m : p.metrics) append_metric(out, m);
    if (p.seq) put_varint_field(out, payload_field::seq, *p.seq);
    return out;
}

// With append_metric and append_payload_seq this builds a payload piece by piece: top-level fields
// are simply put one after another, with no length around the whole.
void append_payload_timestamp(std::string& out, std::uint64_t timestamp) {
    put_varint_field(out, payload_field::timestamp, timestamp);
}
void append_payload_seq(std::string& out, std::uint64_t seq) { put_varint_field(out, payload_field::seq, seq); }

// `metrics` is a run of append_metric output. It is copied unread when not historical, and only
// walked when the flag has to be added.
std::string payload_with_metrics(std::uint64_t timestamp, std::string_view metrics, std::uint64_t seq,
                                 bool historical) {
    std::string out;
    // Timestamp and seq take at most 11 bytes each, 22 in all. With `historical` the metrics grow
    // by at least two bytes apiece, and the string may have to grow with them.
    out.reserve(metrics.size() + 24);
    append_payload_timestamp(out, timestamp);
    if (!historical) {
        out += metrics;
    } else {
        // A metric's fields may stand in any order: is_historical goes last, and only the length
        // in front of the metric changes.
        Reader r(metrics, 0, metrics.size());
        while (!r.at_end()) {
            const auto [field, wire] = r.read_tag();
            if (field != payload_field::metrics || wire != length_delimited) r.fail("not a run of metrics");
            const Reader inner = r.read_nested();
            // read_nested has moved r past the content, so the body lies between the two
            // positions, without its old tag and length.
            const auto body = metrics.substr(inner.pos(), r.pos() - inner.pos());
            put_tag(out, payload_field::metrics, length_delimited);
            // The 2 is the one-byte tag of is_historical and its value. The length is written anew
            // because it may itself grow: a body of 126 bytes becomes 128, which needs two bytes.
            // If the body already has the flag, the added one comes last and stands when read.
            put_varint(out, body.size() + 2);
            out += body;
            put_varint_field(out, metric_field::is_historical, 1);
        }
    }
    append_payload_seq(out, seq);
    return out;
}

// Empty input gives a payload with no metrics read into it. Metrics are kept in wire order; a
// repeated timestamp or seq replaces the earlier one. A malformed field throws ParseError, so no
// partial payload is returned.
Payload decode_payload(std::string_view bytes) {
    Payload p;
    Reader r(bytes, 0, bytes.size());
    while (!r.at_end()) {
        const auto [field, wire] = r.read_tag();
        if (field == payload_field::timestamp && wire == varint)
            p.timestamp = r.read_varint();
        else if (field == payload_field::metrics && wire == length_delimited)
            p.metrics.push_back(read_metric(r.read_nested()));
        else if (field == payload_field::seq && wire == varint)
            p.seq = r.read_varint();
        else
            r.skip(wire, field);
    }
    return p;
}

}  // namespace plantlib::sparkplug
