/*
 * Works on dynamic values and records: it updates and merges nested records without changing the
 * inputs, walks them leaf by leaf, looks values up by path or field, and converts or clamps single
 * values. The updating functions rest on Value's copy-on-write sharing: a result shares nested
 * records with its inputs until mutable_record copies the ones being changed. The two iterators
 * keep a stack of pointers into the walked data, so that data must outlive them and stay unchanged
 * meanwhile. The try_ conversions signal failure by an empty optional inside and a fallback
 * outside, while malformed paths and inputs raise typed errors.
 */
#include "plantlib/dicts.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "plantlib/json_text.hpp"
#include "plantlib/number_text.hpp"
#include "text/utf8.hpp"

namespace plantlib {

namespace {

// The first n steps of a path as a JSON list, for messages: ["A", "b"].
std::string path_text(const Path& path, std::size_t n) {
    // n must not exceed path.size(), as the end iterator is computed without a check.
    return to_json(Value(List(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n))));
}

std::string path_text(const std::vector<std::string>& path) {
    List l(path.begin(), path.end());
    return to_json(Value(std::move(l)));
}

// "an integer", "a text", ...
std::string a_kind(const Value& v) {
    const std::string_view k = v.kind_name();
    // Picks the article by first letter: "integer" gives "an integer", "real" gives "a real". The
    // empty test comes first because front() on an empty view is undefined.
    const bool vowel = !k.empty() && std::string_view("aeiou").find(k.front()) != std::string_view::npos;
    return std::string(vowel ? "an " : "a ") + std::string(k);
}

// ---- assoc_in / merge_deep ----

// True when the record holds at least one leaf at some depth (an empty nested record holds none).
bool has_leaf(const NodeRecord& r) {
    // Anything that is not a record counts as a leaf, including null and an empty list.
    for (const auto& [k, v] : r)
        if (!v.is_record() || has_leaf(v.as_record())) return true;
    return false;
}

// True when the record, at some depth, holds an empty nested record.
bool has_empty_nested(const NodeRecord& r) {
    for (const auto& [k, v] : r)
        if (v.is_record() && (v.as_record().empty() || has_empty_nested(v.as_record()))) return true;
    return false;
}

// The record without its empty nested records (and without nested records left empty by that).
NodeRecord pruned(const NodeRecord& r) {
    NodeRecord out;
    for (const auto& [k, v] : r) {
        // A nested record without empty parts is stored as the same shared value; only branches
        // that need pruning are rebuilt. {"a": {"b": {}, "c": 1}, "d": {"e": {}}} becomes {"a":
        // {"c": 1}}, since "d" is left empty.
        if (!v.is_record()) {
            out.set(k, v);
        } else if (!has_empty_nested(v.as_record())) {
            if (!v.as_record().empty()) out.set(k, v);  // shared as it is
        } else if (NodeRecord sub = pruned(v.as_record()); !sub.empty()) {
            out.set(k, Value(std::move(sub)));
        }
    }
    return out;
}

// Lays src over acc leaf by leaf. `where` is the path of acc, kept for messages.
void merge_into(NodeRecord& acc, const NodeRecord& src, std::vector<std::string>& where) {
    for (const auto& [k, v] : src) {
        // A leaf replaces whatever acc holds under the key, a whole record included, and a null
        // leaf does so too. The key keeps its old place in the order.
        if (!v.is_record()) {
            acc.set(k, v);
            continue;
        }
        const NodeRecord& sub = v.as_record();
        // Must come before the kind check below: a record without leaves changes nothing, so
        // laying {} over a number is skipped rather than refused.
        if (!has_leaf(sub)) continue;
        Value* cur = acc.find(k);
        if (cur == nullptr) {
            // Nothing to merge with: share the input's record unless it holds empty records.
            acc.set(k, has_empty_nested(sub) ? Value(pruned(sub)) : v);
            continue;
        }
        where.push_back(k);
        // The merge is not symmetric: a leaf may replace a record, but a record with leaves may
        // not replace a leaf. The key is pushed first so that the message shows the full path.
        if (!cur->is_record())
            throw TypeError(
                fmt::format("merge_deep: cannot merge a record into {} at {}", a_kind(*cur), path_text(where)));
        // Copy-on-write: the first change copies a record still shared with an input.
        merge_into(cur->mutable_record(), sub, where);
        where.pop_back();
    }
}

// ---- number comparison for limit ----

std::partial_ordering compare_int_real(std::int64_t i, double d) {
    // Compares without converting i to double, which would round it beyond 2^53: 9007199254740993
    // against 9007199254740992.0 must come out greater, not equal. The range tests against plus
    // and minus 2^63 come first because casting a double outside the 64-bit range is undefined.
    if (std::isnan(d)) return std::partial_ordering::unordered;
    constexpr double two63 = 9223372036854775808.0;
    if (d >= two63) return std::partial_ordering::less;
    if (d < -two63) return std::partial_ordering::greater;
    const double whole = std::trunc(d);
    const auto w = static_cast<std::int64_t>(whole);
    if (i != w) return i < w ? std::partial_ordering::less : std::partial_ordering::greater;
    // The whole parts are equal here, so the fraction decides. For i = -2 and d = -2.5 the
    // fraction is -0.5, and i is greater.
    const double frac = d - whole;
    if (frac > 0) return std::partial_ordering::less;
    if (frac < 0) return std::partial_ordering::greater;
    return std::partial_ordering::equivalent;
}

bool is_numeric(const Value& v) { return v.is_int() || v.is_real() || v.is_bool(); }

// Expects a boolean or an integer; a real would make as_int raise TypeError, so compare() handles
// reals before calling it.
std::int64_t int_of(const Value& v) { return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int(); }

std::partial_ordering compare(const Value& a, const Value& b) {
    if (is_numeric(a) && is_numeric(b)) {
        if (a.is_real() && b.is_real()) return a.as_real() <=> b.as_real();
        // compare_int_real wants the integer first, so the operands are swapped and "0 <=>" turns
        // the answer round: less becomes greater, while unordered (NaN) stays unordered.
        if (a.is_real()) return 0 <=> compare_int_real(int_of(b), a.as_real());
        if (b.is_real()) return compare_int_real(int_of(a), b.as_real());
        return int_of(a) <=> int_of(b);
    }
    if (a.is_text() && b.is_text()) return a.as_text() <=> b.as_text();
    throw TypeError(fmt::format("limit: cannot compare {} with {}", a_kind(a), a_kind(b)));
}

// ---- text conversions ----

using text::trim_ascii;

// Null, bytes, lists and records have no number and give an empty optional.
std::optional<double> real_of(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Int: return static_cast<double>(v.as_int());
        case Value::Kind::Real: return v.as_real();
        case Value::Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
        case Value::Kind::Text: return parse_real(trim_ascii(v.as_text()));
        default: return std::nullopt;
    }
}

std::optional<std::int64_t> int_of_any(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Int: return v.as_int();
        case Value::Kind::Bool: return v.as_bool() ? 1 : 0;
        // Reals are cut toward zero: 3.9 gives 3 and -3.9 gives -3. The upper bound is exclusive
        // because 2^63 itself does not fit, while -2^63 does. Infinities are turned away here as
        // well.
        case Value::Kind::Real: {
            const double d = std::trunc(v.as_real());
            // NaN fails both tests.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        case Value::Kind::Text: try { return parse_int(trim_ascii(v.as_text()));
            } catch (const ValueError&) {
                return std::nullopt;  // beyond 64 bits
            }
        default: return std::nullopt;
    }
}

// ---- humanize_dt ----

// Modulo and floor division with the result's sign taken from the divisor, as for integers.
double floor_mod(double a, double b) {
    // fmod takes the sign of a, so a remainder of the other sign is moved up by b: for -1 and 60
    // it gives -1, which becomes 59. A zero result gets the sign of b.
    double r = std::fmod(a, b);
    if (r != 0) {
        if ((r < 0) != (b < 0)) r += b;
    } else {
        r = std::copysign(0.0, b);
    }
    return r;
}

double floor_div(double a, double b) {
    const double mod = std::fmod(a, b);
    double div = (a - mod) / b;
    // Removing the remainder makes the division come out whole; the step down then turns
    // truncation into flooring. For -1 and 60 the quotient is 0 and the result -1.
    if (mod != 0 && (b < 0) != (mod < 0)) div -= 1.0;
    if (div != 0) {
        double fl = std::floor(div);
        // The division may land just below a whole number, and floor would then lose one; a gap
        // above 0.5 shows that and is made good.
        if (div - fl > 0.5) fl += 1.0;
        return fl;
    }
    return 0.0;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Integer division cuts toward zero, so an inexact quotient of unlike signs is one too high:
    // -1 / 3600 is 0 and becomes -1.
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

}  // namespace

// ---- functional map operations ----

NodeRecord assoc(const NodeRecord& m, std::string_view key, Value value) {
    // Copies the top-level entries only; nested records stay shared with m.
    NodeRecord out = m;
    out.set(std::string(key), std::move(value));
    return out;
}

NodeRecord assoc_in(const NodeRecord& m, const Path& path, Value value) {
    // An empty path would leave path.back() below without an element. All steps are checked before
    // the copy is made, so a wrong one fails before work starts.
    if (path.empty()) throw ValueError("assoc_in: empty path");
    for (std::size_t i = 0; i < path.size(); ++i)
        if (!path[i].is_text())
            throw TypeError(fmt::format("assoc_in: step {} of path {} is {}, not a text key", i,
                                        path_text(path, path.size()), a_kind(path[i])));
    // The copy shares every nested record with m; walking down with mutable_record copies exactly
    // the records along the path, so m is never touched.
    NodeRecord out = m;
    NodeRecord* cur = &out;
    // Stops one step short of the end, creating missing records on the way. With path ["A", "b"],
    // only "A" is entered here, and "b" is set after the loop.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const std::string& key = path[i].as_text();
        Value* next = cur->find(key);
        if (next == nullptr) {
            next = &cur->set(key, Value(NodeRecord{}));
        } else if (!next->is_record()) {
            throw TypeError(fmt::format("assoc_in: path {} leads through {} at {}", path_text(path, path.size()),
                                        a_kind(*next), path_text(path, i + 1)));
        }
        // The pointer stays valid because the records above it are not changed again during the
        // walk.
        cur = &next->mutable_record();
    }
    // The last step replaces whatever was there, even a record.
    cur->set(path.back().as_text(), std::move(value));
    return out;
}

namespace {

// The value under one step, or nullptr.
const Value* step_into(const Value& cur, const Value& step) {
    // A step of the wrong kind counts as not found rather than as an error.
    if (cur.is_record()) return step.is_text() ? cur.as_record().find(step.as_text()) : nullptr;
    if (cur.is_list() && step.is_int()) {
        const List& l = cur.as_list();
        const auto n = static_cast<std::int64_t>(l.size());
        std::int64_t i = step.as_int();
        // Negative indexes count from the end: in a list of 3, -1 becomes 2, while -4 becomes -1
        // and is rejected by the next test.
        if (i < 0) i += n;
        if (i < 0 || i >= n) return nullptr;
        return &l[static_cast<std::size_t>(i)];
    }
    return nullptr;
}

}  // namespace

Value get_in(const Path& path, const Value& v, const Value& fallback) {
    const Value* cur = &v;
    for (const Value& step : path) {
        cur = step_into(*cur, step);
        if (cur == nullptr) return fallback;
    }
    // A null found at the end of the path is returned as null; the fallback stands in only when a
    // step leads nowhere. An empty path returns v itself.
    return *cur;
}

Value get_in(const Path& path, const NodeRecord& m, const Value& fallback) {
    // The first step is taken on m directly, because wrapping m in a Value copies its entries;
    // only an empty path pays for that.
    if (path.empty()) return Value(m);
    if (!path.front().is_text()) return fallback;
    const Value* cur = m.find(path.front().as_text());
    for (std::size_t i = 1; cur != nullptr && i < path.size(); ++i) cur = step_into(*cur, path[i]);
    return cur != nullptr ? *cur : fallback;
}

// ---- walking and merging ----

ExpandDict::iterator::iterator(const NodeRecord& m, Path prefix) : path_(std::move(prefix)) {
    stack_.push_back({&m, 0});
    advance();
}

// Moves to the next leaf in depth-first order. path_ holds the prefix, one key per open nested
// record and, while a leaf is current, that leaf's key. For {"A": {"b": 1}, "c": 2} it gives ["A",
// "b"], then ["c"]: "b" is dropped first, then "A" when its record is finished. Empty nested
// records yield nothing.
void ExpandDict::iterator::advance() {
    if (leaf_ != nullptr) {
        path_.pop_back();
        leaf_ = nullptr;
    }
    while (!stack_.empty()) {
        Frame& f = stack_.back();
        if (f.next == f.rec->size()) {
            stack_.pop_back();
            // The outermost record was entered without a key, so nothing is popped for it and the
            // prefix survives.
            if (!stack_.empty()) path_.pop_back();  // the key of the record just finished
            continue;
        }
        // next is advanced before the push below, which may reallocate the stack and leave f
        // dangling.
        const auto& [key, v] = f.rec->entry(f.next++);
        path_.emplace_back(key);
        if (v.is_record()) {
            stack_.push_back({&v.as_record(), 0});
            continue;
        }
        leaf_ = &v;
        return;
    }
}

// Later maps win leaf by leaf: {"A": {"x": 1, "y": 2}} followed by {"A": {"y": 3}} gives {"A":
// {"x": 1, "y": 3}}. The first map goes through the same merge, so its empty nested records are
// dropped too.
NodeRecord merge_deep(std::span<const NodeRecord> maps) {
    NodeRecord acc;
    std::vector<std::string> where;
    for (const NodeRecord& m : maps) merge_into(acc, m, where);
    return acc;
}

NodeRecord merge_deep(std::initializer_list<const NodeRecord*> maps) {
    NodeRecord acc;
    std::vector<std::string> where;
    // The pointers are followed without a null test.
    for (const NodeRecord* m : maps) merge_into(acc, *m, where);
    return acc;
}

NodeRecord merge_deep(const List& maps) {
    NodeRecord acc;
    std::vector<std::string> where;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        if (!maps[i].is_record())
            throw TypeError(fmt::format("merge_deep: input {} is {}, not a record", i, a_kind(maps[i])));
        merge_into(acc, maps[i].as_record(), where);
    }
    return acc;
}

Flatten::iterator::iterator(const List& l) {
    stack_.push_back({&l, 0});
    advance();
}

// Goes down into nested lists but not into records: [1, [2, []], 3] yields 1, 2, 3. cur_ is null
// once the stack is empty.
void Flatten::iterator::advance() {
    cur_ = nullptr;
    while (!stack_.empty()) {
        Frame& f = stack_.back();
        if (f.next == f.list->size()) {
            stack_.pop_back();
            continue;
        }
        const Value& e = (*f.list)[f.next++];
        if (e.is_list()) {
            stack_.push_back({&e.as_list(), 0});
            continue;
        }
        cur_ = &e;
        return;
    }
}

Value find_by(const List& seq, std::string_view key, const Value& value) {
    // Stops at the first match, so records after it are not checked for kind or key. Equality is
    // Value's own, where 1 matches 1.0 and true.
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const Value& m = seq[i];
        if (!m.is_record()) throw TypeError(fmt::format("find_by: element {} is {}, not a record", i, a_kind(m)));
        const Value* v = m.as_record().find(key);
        if (v == nullptr) throw KeyError(fmt::format("find_by: record {} has no key '{}'", i, key));
        if (*v == value) return m;
    }
    return {};
}

const NodeRecord* find_by(std::span<const NodeRecord> seq, std::string_view key, const Value& value) {
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const Value* v = seq[i].find(key);
        if (v == nullptr) throw KeyError(fmt::format("find_by: record {} has no key '{}'", i, key));
        // The result points into seq and is valid only as long as its elements are.
        if (*v == value) return &seq[i];
    }
    return nullptr;
}

// ---- values and texts ----

std::string str2(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return {};
        case Value::Kind::Bool: return v.as_bool() ? "True" : "False";
        case Value::Kind::Int: return format_int(v.as_int());
        case Value::Kind::Real: return format_real(v.as_real());
        case Value::Kind::Text: return v.as_text();
        // Bytes are passed on unchanged, so the result need not be valid UTF-8.
        case Value::Kind::Bytes: return v.as_bytes().data;
        case Value::Kind::List:
        case Value::Kind::Record: return to_json(v);
    }
    return {};
}

Value try_float(const Value& v, const Value& fallback) {
    // Tests whether a number was found, not its value, so 0 is returned as 0.0 and not as the
    // fallback.
    if (auto d = real_of(v)) return *d;
    return fallback;
}

double try_float(const Value& v, double fallback) { return real_of(v).value_or(fallback); }

Value try_int(const Value& v, const Value& fallback) {
    if (auto i = int_of_any(v)) return *i;
    return fallback;
}

std::int64_t try_int(const Value& v, std::int64_t fallback) { return int_of_any(v).value_or(fallback); }

Value limit(const Value& v, const Value& min_, const Value& max_) {
    // The lower bound is tested first, so it wins when the bounds cross: 5 between 10 and 3 gives
    // 10. A null bound is open. The bound is returned in its own kind, and a real NaN passes
    // through numeric bounds because it compares unordered.
    if (!min_.is_null() && compare(v, min_) < 0) return min_;
    if (!max_.is_null() && compare(v, max_) > 0) return max_;
    return v;
}

std::string humanize_dt(double s) {
    // Infinity and NaN must stop here, as the casts to int below would be undefined for them.
    // Floor arithmetic puts the sign in the hours alone: 3725.25 gives "1:02:05.250" and -0.5
    // gives "-1:59:59.500".
    if (!std::isfinite(s)) throw ValueError("humanize_dt: duration is not a finite number: " + format_real(s));
    // +0.0 turns a negative zero into a plain zero.
    const double hours = floor_div(s, 3600.0) + 0.0;
    // Rounding can carry a modulo result of a tiny negative duration up to the divisor itself
    // (-1e-20 % 60 gives 60.0); the true value lies just below it.
    const int minutes = std::min(59, static_cast<int>(floor_div(floor_mod(s, 3600.0), 60.0)));
    const int seconds = std::min(59, static_cast<int>(floor_mod(s, 60.0)));
    // Beyond 2^52 every double is a whole number, and s * 1000 may overflow.
    const int millis =
        std::fabs(s) >= 4503599627370496.0 ? 0 : std::min(999, static_cast<int>(floor_mod(s * 1000.0, 1000.0)));
    return fmt::format("{:.0f}:{:02}:{:02}.{:03}", hours, minutes, seconds, millis);
}

std::string humanize_dt(std::int64_t s) {
    // Whole seconds carry no milliseconds.
    return fmt::format("{}:{:02}:{:02}.000", floor_div(s, std::int64_t{3600}),
                       floor_div(floor_mod(s, std::int64_t{3600}), std::int64_t{60}), floor_mod(s, std::int64_t{60}));
}

std::string humanize_dt(const Value& s) {
    switch (s.kind()) {
        // Integers and booleans keep to integer arithmetic, so large values lose no digits through
        // a double.
        case Value::Kind::Int: return humanize_dt(s.as_int());
        case Value::Kind::Bool: return humanize_dt(std::int64_t{s.as_bool() ? 1 : 0});
        case Value::Kind::Real: return humanize_dt(s.as_real());
        default: throw TypeError(fmt::format("humanize_dt: duration is {}, not a number", a_kind(s)));
    }
}

std::string removeprefix(std::string_view text, std::string_view prefix) {
    // Removes the prefix once at most: "a" taken from "aab" leaves "ab".
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return std::string(text);
}

std::string removesuffix(std::string_view text, std::string_view suffix) {
    if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return std::string(text);
}

}  // namespace plantlib
