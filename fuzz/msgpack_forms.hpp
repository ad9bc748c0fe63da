/*
 * Turns a byte sequence into MessagePack data together with the values that data must read back
 * as, and tests the library's reader against them. check() drives the work: one Choices object
 * supplies decisions to a Generator, which appends each object's encoding to a shared string while
 * building the expected value beside it. The whole string then goes through the reader, and
 * identical() compares the results pair by pair. Decisions come from the input alone, so the same
 * bytes give the same objects. Adding, removing or reordering a draw changes what a stored input
 * produces.
 */
#pragma once
// MessagePack data whose reading is known by construction: values are generated from a stream of
// choices (a fuzzer's input, or a seeded random source) and each is encoded in one of its legal
// forms, most of them not the shortest (0 as uint64, [] as array32, "a" as str16). Writers differ
// in the forms they pick; the reader must give the same values for all of them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "plantlib/errors.hpp"
#include "plantlib/streams.hpp"
#include "plantlib/value.hpp"

namespace plantlib_fuzz::msgpack_forms {

// The choices: bytes of the input in turn, zeros once it is used up.
class Choices {
public:
    // Keeps pointers into the caller's buffer without copying it, so the buffer must outlive this
    // object.
    Choices(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool exhausted() const { return p_ == end_; }
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    // Takes eight bytes, the first as the most significant. When the input ends part way, the low
    // end fills with zeros: 01 02 03 gives 0x0102030000000000.
    std::uint64_t word() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
        return v;
    }
    // A number below bound (bound > 0).
    std::uint64_t below(std::uint64_t bound) { return (bound <= 256 ? byte() : word()) % bound; }

private:
    // Next byte to hand out; byte() advances it only while it is below end_, so it stops there.
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Every method that writes also draws from the same Choices, and the value it returns must
// describe exactly the bytes it appended. A change to an encoding therefore needs the matching
// change in the returned value.
class Generator {
public:
    explicit Generator(Choices& c) : c_(c) {}

    // One top-level object: appends its encoding to `out` and returns the value the reader must give.
    plantlib::Value object(std::string& out) {
        // Refilled for each top-level object, so a large object does not shrink those after it.
        budget_ = 48;
        return value(out, 0);
    }

private:
    // Writes the low `bytes` bytes of v, most significant first, and drops the rest. integer()
    // relies on the dropping for negative numbers: -129 in two bytes becomes FF 7F.
    static void put_be(std::string& out, std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }

    // Appends one of the headers in `forms` (tag byte, or 0 for none, and the width of the length).
    struct Form {
        int tag;    // the first byte; for fix forms the base the length is or-ed into
        int width;  // bytes of the length after the tag; 0 for fix forms
    };
    // Collects the candidates able to hold n and lets a choice pick one. With the string forms, n
    // = 20 may use all four, n = 40 loses the fix form, and n = 300 is left with the two-byte and
    // four-byte lengths.
    void header(std::string& out, std::uint64_t n, std::initializer_list<Form> candidates, std::uint64_t fix_limit) {
        std::vector<Form> legal;
        for (const Form& f : candidates) {
            // A width of 8 is accepted before the shift is evaluated, because shifting a 64-bit
            // value by 64 is undefined.
            if (f.width == 0 ? n < fix_limit : f.width == 8 || n < (std::uint64_t{1} << (8 * f.width)))
                legal.push_back(f);
        }
        // The list must not be empty, as below() divides by its size. Each caller offers a
        // four-byte length, which holds any size generated here.
        const Form f = legal[c_.below(legal.size())];
        if (f.width == 0) {
            // fix_limit keeps n within the zero low bits of the tag, so the OR cannot disturb the
            // tag: 0xA0 with n = 3 gives 0xA3.
            out += static_cast<char>(f.tag | static_cast<int>(n));
        } else {
            out += static_cast<char>(f.tag);
            put_be(out, n, f.width);
        }
    }

    plantlib::Value integer(std::string& out) {
        // Values on both sides of the points where an encoding starts or stops being legal, which
        // random words would rarely hit.
        static const std::int64_t edges[] = {0,
                                             1,
                                             -1,
                                             127,
                                             128,
                                             -32,
                                             -33,
                                             255,
                                             256,
                                             -128,
                                             -129,
                                             65535,
                                             65536,
                                             -32768,
                                             -32769,
                                             4294967295,
                                             4294967296,
                                             -2147483648LL,
                                             -2147483649LL,
                                             std::numeric_limits<std::int64_t>::max(),
                                             std::numeric_limits<std::int64_t>::min()};
        const std::uint64_t how = c_.below(4);
        if (how == 0) {
            // Above the signed 64-bit range: the reader gives a real.
            const std::uint64_t u = (std::uint64_t{1} << 63) | c_.word();
            // The unsigned 64-bit form is the one integer form that can hold such a number. The
            // expected real is the conversion of u to double, so low bits may round away: 2^63 + 1
            // becomes 2^63.
            out += '\xCF';
            put_be(out, u, 8);
            return plantlib::Value(static_cast<double>(u));
        }
        const std::int64_t v = how == 1 ? edges[c_.below(std::size(edges))] : static_cast<std::int64_t>(c_.word());
        std::vector<std::pair<int, int>> forms;  // (tag, bytes); tag -1: positive fixint, -2: negative
        if (v >= 0 && v <= 127) forms.push_back({-1, 0});
        if (v >= -32 && v < 0) forms.push_back({-2, 0});
        // A non-negative number may take signed forms as well as unsigned ones. 200, for example,
        // fits CC, CD, CE, CF, D1, D2 and D3, but not D0, which ends at 127.
        if (v >= 0) {
            const auto u = static_cast<std::uint64_t>(v);
            if (u <= 0xFF) forms.push_back({0xCC, 1});
            if (u <= 0xFFFF) forms.push_back({0xCD, 2});
            if (u <= 0xFFFFFFFF) forms.push_back({0xCE, 4});
            forms.push_back({0xCF, 8});
        }
        if (v >= -128 && v <= 127) forms.push_back({0xD0, 1});
        if (v >= -32768 && v <= 32767) forms.push_back({0xD1, 2});
        if (v >= -2147483648LL && v <= 2147483647LL) forms.push_back({0xD2, 4});
        // Legal for every v, so the list is never empty when a form is drawn from it.
        forms.push_back({0xD3, 8});
        const auto [tag, bytes] = forms[c_.below(forms.size())];
        if (tag < 0) {
            // A fixint is its own tag: the low byte of v is the whole encoding, 05 for 5, FF for
            // -1 and E0 for -32.
            out += static_cast<char>(static_cast<std::uint8_t>(v));
        } else {
            out += static_cast<char>(tag);
            put_be(out, static_cast<std::uint64_t>(v), bytes);
        }
        return plantlib::Value(v);
    }

    plantlib::Value real(std::string& out) {
        static const double edges[] = {0.0,
                                       -0.0,
                                       0.5,
                                       1e-05,
                                       1e16,
                                       0.1,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::max()};
        double d;
        const std::uint64_t how = c_.below(3);
        if (how == 0) {
            d = edges[c_.below(std::size(edges))];
        } else if (how == 1) {
            // Starts from the bits of a float, so that the single-precision form below is
            // available; a random double would seldom survive narrowing.
            const auto bits = static_cast<std::uint32_t>(c_.word());
            float f;
            std::memcpy(&f, &bits, 4);
            d = f;
        } else {
            const std::uint64_t bits = c_.word();
            std::memcpy(&d, &bits, 8);
        }
        const float single = static_cast<float>(d);
        // The short form is legal only if narrowing loses nothing, which rules out 0.1. NaN is
        // unequal to itself and needs its own test; its payload may change in narrowing, which
        // identical() allows for.
        if ((std::isnan(d) || static_cast<double>(single) == d) && c_.below(2) == 0) {
            std::uint32_t bits;
            std::memcpy(&bits, &single, 4);
            out += '\xCA';
            put_be(out, bits, 4);
        } else {
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            out += '\xCB';
            put_be(out, bits, 8);
        }
        return plantlib::Value(d);
    }

    // Well-formed UTF-8 of a few code points from every length class, or a name from a small set
    // (so that keys repeat).
    std::string text() {
        static const char* names[] = {"t", "a", "b", "IORSH_DI_005", "\xC3\x9A\xC4\x8C", ""};
        if (c_.below(2) == 0) return names[c_.below(std::size(names))];
        std::string s;
        // One draw in eight allows up to 299 code points. The usual limit of 39 gives at most 156
        // bytes, which would never outgrow a one-byte length.
        const std::uint64_t n = c_.below(8) == 0 ? c_.below(300) : c_.below(40);
        for (std::uint64_t i = 0; i < n; ++i) {
            // Inclusive ranges. The three-byte class is split in two to leave out the surrogates
            // D800 to DFFF, which are not valid in UTF-8.
            static const std::uint32_t classes[][2] = {
                {0x00, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
            const auto& cls = classes[c_.below(5)];
            const std::uint32_t cp = cls[0] + static_cast<std::uint32_t>(c_.below(cls[1] - cls[0] + 1));
            if (cp < 0x80) {
                s += static_cast<char>(cp);
            } else if (cp < 0x800) {
                s += static_cast<char>(0xC0 | (cp >> 6));
                s += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                // For example, 0x20AC becomes E2 82 AC: the top four bits go in the first byte and
                // six bits in each of the others.
                s += static_cast<char>(0xE0 | (cp >> 12));
                s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                s += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                s += static_cast<char>(0xF0 | (cp >> 18));
                s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                s += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        return s;
    }

    // Arbitrary bytes, with no promise of valid UTF-8. Lengths are mostly 0 to 4; the fixed
    // extension sizes 8 and 16 can come only from the longer branch.
    std::string bytes() {
        std::string b;
        const std::uint64_t n = c_.below(4) == 0 ? c_.below(300) : c_.below(5);
        for (std::uint64_t i = 0; i < n; ++i) b += static_cast<char>(c_.byte());
        return b;
    }

    void put_str(std::string& out, const std::string& s) {
        // The length counts bytes, not code points. The fix form has five bits for it, hence the
        // limit of 32.
        header(out, s.size(), {{0xA0, 0}, {0xD9, 1}, {0xDA, 2}, {0xDB, 4}}, 32);
        out += s;
    }
    void put_bin(std::string& out, const std::string& b) {
        header(out, b.size(), {{0xC4, 1}, {0xC5, 2}, {0xC6, 4}}, 0);
        out += b;
    }
    // Appends the header, then the type byte, then the data. The length covers the data alone; the
    // fixed tags imply it and write no length.
    void put_ext(std::string& out, std::int8_t type, const std::string& data) {
        const int fixed_tag = data.size() == 1    ? 0xD4
                              : data.size() == 2  ? 0xD5
                              : data.size() == 4  ? 0xD6
                              : data.size() == 8  ? 0xD7
                              : data.size() == 16 ? 0xD8
                                                  : 0;
        if (fixed_tag != 0 && c_.below(2) == 0) {
            out += static_cast<char>(fixed_tag);
        } else {
            header(out, data.size(), {{0xC7, 1}, {0xC8, 2}, {0xC9, 4}}, 0);
        }
        out += static_cast<char>(type);
        out += data;
    }

    // The expected value is a record whose fields are set in the order the reader must give them,
    // since identical() compares entries by position.
    plantlib::Value extension(std::string& out) {
        plantlib::NodeRecord r;
        if (c_.below(2) == 0) {
            // The timestamp in its three sizes.
            const std::uint64_t nanoseconds = c_.below(1'000'000'000);
            std::string data;
            std::int64_t seconds;
            switch (c_.below(3)) {
                case 0:
                    // Four bytes hold unsigned seconds and no fraction, so nanoseconds are
                    // expected as 0 and the number drawn above goes unused.
                    seconds = static_cast<std::int64_t>(c_.word() & 0xFFFFFFFF);
                    put_be(data, static_cast<std::uint64_t>(seconds), 4);
                    r.set("ext_type", plantlib::Value(-1));
                    r.set("seconds", plantlib::Value(seconds));
                    r.set("nanoseconds", plantlib::Value(0));
                    put_ext(out, -1, data);
                    return plantlib::Value(std::move(r));
                case 1:
                    seconds = static_cast<std::int64_t>(c_.word() & 0x3FFFFFFFFULL);
                    // Nanoseconds take the upper 30 bits and seconds the lower 34. 999,999,999 is
                    // below 2^30, so the shift loses nothing; 1 ns and 5 s give
                    // 0x0000000400000005.
                    put_be(data, (nanoseconds << 34) | static_cast<std::uint64_t>(seconds), 8);
                    break;
                default:
                    // The twelve-byte size carries signed seconds, so times before the epoch occur
                    // here. No fixed tag has that length, so put_ext() writes an explicit one.
                    seconds = static_cast<std::int64_t>(c_.word());
                    put_be(data, nanoseconds, 4);
                    put_be(data, static_cast<std::uint64_t>(seconds), 8);
                    break;
            }
            r.set("ext_type", plantlib::Value(-1));
            r.set("seconds", plantlib::Value(seconds));
            r.set("nanoseconds", plantlib::Value(static_cast<std::int64_t>(nanoseconds)));
            put_ext(out, -1, data);
            return plantlib::Value(std::move(r));
        }
        auto type = static_cast<std::int8_t>(c_.byte());
        // Type -1 is the timestamp, whose data must have one of the layouts above; arbitrary bytes
        // are moved to type 0 instead.
        if (type == -1) type = 0;
        const std::string data = bytes();
        r.set("ext_type", plantlib::Value(static_cast<std::int64_t>(type)));
        r.set("data", plantlib::Value(plantlib::Bytes{data}));
        put_ext(out, type, data);
        return plantlib::Value(std::move(r));
    }

    std::uint64_t count() {
        if (budget_ <= 0) return 0;
        // 15, 16 and 17 lie around the limit of the fix forms for lists and records. The result is
        // still cut to the remaining budget.
        static const std::uint64_t edges[] = {0, 0, 1, 2, 15, 16, 17};
        const std::uint64_t n = c_.below(8) == 0 ? c_.below(40) : edges[c_.below(std::size(edges))];
        return std::min<std::uint64_t>(n, static_cast<std::uint64_t>(budget_));
    }

    // Draws a kind and writes it, recursing for lists and records. Once the choices run out each
    // draw is 0, which selects nil here, so unfinished containers fill up with nils and generation
    // ends.
    plantlib::Value value(std::string& out, int depth) {
        --budget_;
        // Kinds 8 to 10 are the containers. Offering them only below depth 5 bounds the recursion,
        // with scalars alone at the deepest level.
        switch (c_.below(depth < 5 ? 11 : 8)) {
            case 0: out += '\xC0'; return plantlib::Value();
            case 1: {
                const bool b = c_.below(2) == 1;
                out += b ? '\xC3' : '\xC2';
                return plantlib::Value(b);
            }
            case 2: return integer(out);
            case 3: return real(out);
            case 4:
            case 5: {
                std::string s = text();
                put_str(out, s);
                return plantlib::Value(std::move(s));
            }
            case 6: {
                std::string b = bytes();
                put_bin(out, b);
                return plantlib::Value(plantlib::Bytes{std::move(b)});
            }
            case 7: return extension(out);
            case 8:
            case 9: {
                const std::uint64_t n = count();
                header(out, n, {{0x90, 0}, {0xDC, 2}, {0xDD, 4}}, 16);
                plantlib::List items;
                for (std::uint64_t i = 0; i < n; ++i) items.push_back(value(out, depth + 1));
                return plantlib::Value(std::move(items));
            }
            default: {
                const std::uint64_t n = count();
                // The header counts the pairs written, repeated keys included, so the expected
                // record may hold fewer than n entries.
                header(out, n, {{0x80, 0}, {0xDE, 2}, {0xDF, 4}}, 16);
                plantlib::NodeRecord r;
                for (std::uint64_t i = 0; i < n; ++i) {
                    std::string key;
                    if (c_.below(4) == 0) {
                        // A key may also be written as a byte string, valid text or not; the
                        // record then expects it under the name byte_string_key() gives.
                        const std::string b = c_.below(2) == 0 ? text() : bytes();
                        put_bin(out, b);
                        key = plantlib::byte_string_key(b);
                    } else {
                        key = text();
                        put_str(out, key);
                    }
                    // A repeated key keeps its first place and takes the last value.
                    r.set(std::move(key), value(out, depth + 1));
                }
                return plantlib::Value(std::move(r));
            }
        }
    }

    Choices& c_;
    // Values left for the current object. It can go below zero: a list fixes its count first, and
    // nested values may use up the budget before its later items are made. Containers made after
    // that are empty.
    int budget_ = 0;
};

// Equal kind and equal content, reals bit for bit, records in the same order: stricter than
// Value's ==, which takes 1 == 1.0 == true.
inline bool identical(const plantlib::Value& a, const plantlib::Value& b) {
    using K = plantlib::Value::Kind;
    // Settles the kind first, so that the accessors below are called on two values of the same
    // kind.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case K::Null: return true;
        case K::Bool: return a.as_bool() == b.as_bool();
        case K::Int: return a.as_int() == b.as_int();
        case K::Real: {
            const double x = a.as_real(), y = b.as_real();
            // Any NaN matches any other. Comparing bytes tells 0.0 from -0.0, which == would not.
            return std::isnan(x) ? std::isnan(y) : std::memcmp(&x, &y, sizeof x) == 0;
        }
        case K::Text: return a.as_text() == b.as_text();
        case K::Bytes: return a.as_bytes() == b.as_bytes();
        case K::List: {
            const auto& x = a.as_list();
            const auto& y = b.as_list();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!identical(x[i], y[i])) return false;
            return true;
        }
        case K::Record: {
            const auto& x = a.as_record();
            const auto& y = b.as_record();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (x.entry(i).first != y.entry(i).first || !identical(x.entry(i).second, y.entry(i).second))
                    return false;
            return true;
        }
    }
    return false;
}

// Generates objects from the choices until they run out (at least one, at most 64), reads their
// encoding back and returns what differs: empty when every object reads as it was made.
inline std::string check(const std::uint8_t* data, std::size_t size) {
    Choices choices(data, size);
    Generator gen(choices);
    std::string encoded;
    std::vector<plantlib::Value> made;
    // The body runs before the test, so an empty input still yields one object, a nil. Encodings
    // are joined without separators, so the reader has to find each boundary itself.
    do {
        made.push_back(gen.object(encoded));
    } while (!choices.exhausted() && made.size() < 64);

    std::istringstream in(encoded);
    std::vector<plantlib::Value> read;
    // Only the library's own errors become a returned message; an exception of another kind passes
    // on to the caller.
    try {
        for (auto& v : plantlib::read_msgpacks_raw(in, "forms.msgpack")) read.push_back(std::move(v));
    } catch (const plantlib::Error& e) {
        return std::string("valid data refused after ") + std::to_string(read.size()) + " objects: " + e.what();
    }
    // Must come before the loop, which indexes both vectors by the size of one.
    if (read.size() != made.size())
        return std::to_string(made.size()) + " objects encoded, " + std::to_string(read.size()) + " read";
    for (std::size_t i = 0; i < made.size(); ++i)
        if (!identical(made[i], read[i])) return "object " + std::to_string(i + 1) + " reads differently";
    return {};
}

}  // namespace plantlib_fuzz::msgpack_forms
