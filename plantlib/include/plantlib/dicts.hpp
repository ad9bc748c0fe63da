#pragma once
// Map and value operations on records: the functional map operations with which the structure
// derivation and the exchange-record codec build new records without touching old ones, the
// leaf-wise deep merge, tolerant number conversions, a clamp and a duration formatter.
//
// None of these changes its inputs: every record returned is a fresh ordered map. Values carried
// over are shared (lists and records inside a Value are copy-on-write), so a "copy" is cheap.
//
// A leaf of a nested record is any value that is not itself a record; lists are leaves and their
// elements are never visited by the map operations.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plantlib/value.hpp"

namespace plantlib {

// A path through nested records (and, for get_in, lists), outermost step first. A text step is a
// record key; an integer step is a list position (negative positions count from the end).
using Path = std::vector<Value>;

// ---- functional map operations -----------------------------------------------------------------

// The record's entries in their order with key set to value: an existing key keeps its place, a
// new key goes to the end.
[[nodiscard]] NodeRecord assoc(const NodeRecord& m, std::string_view key, Value value);

// A new record with value set at the end of path. Every record along the path is copied, a missing
// step is created as an empty record, positions at every level as for assoc.
// Errors: an empty path raises ValueError; a step that is not a text key raises TypeError; a step
// through a value that is not a record raises TypeError naming the path - null, numbers, booleans
// and texts as well as lists, and also an empty text or list: only records are walked into, so
// no value is silently dropped.
[[nodiscard]] NodeRecord assoc_in(const NodeRecord& m, const Path& path, Value value);

// The value at the end of path, or fallback when a step is absent or the value reached so far
// cannot be indexed by it (a key missing from a record, a list position out of range, a text step
// into a list, an integer step into a record, any step into null, a number, a boolean or a text).
// An empty path gives the value itself. Never fails.
[[nodiscard]] Value get_in(const Path& path, const Value& v, const Value& fallback = {});
[[nodiscard]] Value get_in(const Path& path, const NodeRecord& m, const Value& fallback = {});

// A new record holding, in order, the entries whose key passes test(const std::string&).
template <class Pred>
[[nodiscard]] NodeRecord keyfilter(Pred&& test, const NodeRecord& m) {
    NodeRecord out;
    for (const auto& [k, v] : m)
        if (test(k)) out.set(k, v);
    return out;
}

// A new record with the same keys in the same order, each value replaced by fn(const Value&).
template <class Fn>
[[nodiscard]] NodeRecord map_dict_values(Fn&& fn, const NodeRecord& m) {
    NodeRecord out;
    out.reserve(m.size());
    for (const auto& [k, v] : m) out.set(k, Value(fn(v)));
    return out;
}

// ---- walking and merging nested records ----------------------------------------------------------

// One (path, leaf) pair of expand_dict, a value of its own: it may be kept past the walk.
struct ExpandDictItem {
    Path path;
    Value leaf;
};

// Lazy depth-first walk over the leaves of a nested record, in record order; an empty nested
// record produces nothing. A record passed by reference must outlive the walk.
class ExpandDict {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ExpandDictItem;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        ExpandDictItem operator*() const { return {path_, *leaf_}; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        friend bool operator==(const iterator& it, std::default_sentinel_t) noexcept { return it.leaf_ == nullptr; }

    private:
        friend class ExpandDict;
        struct Frame {
            const NodeRecord* rec;
            std::size_t next;
        };
        iterator(const NodeRecord& m, Path prefix);
        void advance();

        std::vector<Frame> stack_;
        Path path_;
        const Value* leaf_ = nullptr;
    };

    ExpandDict(const NodeRecord& m, Path ks_prev) : m_(&m), prefix_(std::move(ks_prev)) {}
    // Keeps a temporary record alive for the walk: for (auto [p, l] : expand_dict(make_record())).
    ExpandDict(NodeRecord&& m, Path ks_prev)
        : owned_(std::make_shared<const NodeRecord>(std::move(m))), m_(owned_.get()), prefix_(std::move(ks_prev)) {}
    iterator begin() const { return iterator(*m_, prefix_); }
    std::default_sentinel_t end() const noexcept { return {}; }

private:
    std::shared_ptr<const NodeRecord> owned_;
    const NodeRecord* m_;
    Path prefix_;
};

// The (path, leaf) pairs of m, every path beginning with ks_prev.
//   for (auto [path, leaf] : expand_dict(rec)) ...
[[nodiscard]] inline ExpandDict expand_dict(const NodeRecord& m, Path ks_prev = {}) {
    return ExpandDict(m, std::move(ks_prev));
}
[[nodiscard]] inline ExpandDict expand_dict(NodeRecord&& m, Path ks_prev = {}) {
    return ExpandDict(std::move(m), std::move(ks_prev));
}

// A new nested record with the maps merged in order, later ones winning leaf by leaf: a later leaf
// (null included) replaces an earlier leaf or a whole nested record; lists are replaced whole; an
// empty nested record contributes nothing; keys stand in order of first appearance at every level.
// A later nested record meeting an earlier leaf raises TypeError naming the path - whatever the
// leaf, an empty text or list included (see assoc_in). No input gives an empty record.
[[nodiscard]] NodeRecord merge_deep(std::span<const NodeRecord> maps);
[[nodiscard]] NodeRecord merge_deep(std::initializer_list<const NodeRecord*> maps);
// merge_deep(a, b, c)
template <class... Rs>
requires(std::same_as<std::remove_cvref_t<Rs>, NodeRecord>&&...) [[nodiscard]] NodeRecord
    merge_deep(const Rs&... maps) {
    return merge_deep(std::initializer_list<const NodeRecord*>{&maps...});
}
// The records of a list of values; an element that is not a record raises TypeError.
[[nodiscard]] NodeRecord merge_deep(const List& maps);

// Lazy walk over a list with nested lists opened; every other element (texts, records, bytes) is
// produced unchanged. A list passed by reference must outlive the walk.
class Flatten {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Value;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        const Value& operator*() const { return *cur_; }
        const Value* operator->() const { return cur_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        friend bool operator==(const iterator& it, std::default_sentinel_t) noexcept { return it.cur_ == nullptr; }

    private:
        friend class Flatten;
        struct Frame {
            const List* list;
            std::size_t next;
        };
        explicit iterator(const List& l);
        void advance();

        std::vector<Frame> stack_;
        const Value* cur_ = nullptr;
    };

    explicit Flatten(const List& l) : l_(&l) {}
    // Keeps a temporary list alive for the walk.
    explicit Flatten(List&& l) : owned_(std::make_shared<const List>(std::move(l))), l_(owned_.get()) {}
    iterator begin() const { return iterator(*l_); }
    std::default_sentinel_t end() const noexcept { return {}; }

private:
    std::shared_ptr<const List> owned_;
    const List* l_;
};

[[nodiscard]] inline Flatten flatten(const List& l) { return Flatten(l); }
[[nodiscard]] inline Flatten flatten(List&& l) { return Flatten(std::move(l)); }

// The first record whose entry under key equals value (value equality: 1 == 1.0, "1" != 1), or
// null / nullptr when none does. Every record visited must hold the key: KeyError naming the key
// otherwise. An element of the list that is not a record raises TypeError.
[[nodiscard]] Value find_by(const List& seq, std::string_view key, const Value& value);
[[nodiscard]] const NodeRecord* find_by(std::span<const NodeRecord> seq, std::string_view key, const Value& value);

// ---- values and texts ------------------------------------------------------------------------------

// Null gives "", text itself, numbers their number text, booleans "True" / "False", bytes their
// content as it stands, lists and records their one-line JSON text (TypeError when they hold bytes).
[[nodiscard]] std::string str2(const Value& v);

// The value as a real, or fallback when it cannot be converted: numbers convert, booleans give
// 1.0 / 0.0, text by the real grammar with surrounding white space allowed ("1,5" fails); null,
// bytes, lists and records fail.
// A typed fallback gives a typed result: any integer or floating-point type (not bool, not a
// character), refused at compile time otherwise.
[[nodiscard]] Value try_float(const Value& v, const Value& fallback = {});
[[nodiscard]] double try_float(const Value& v, double fallback);
template <Number N>
requires(!std::same_as<N, double>) [[nodiscard]] double try_float(const Value& v, N fallback) {
    return try_float(v, static_cast<double>(fallback));
}
template <Arithmetic T>
requires(!Number<T>) Value try_float(const Value& v, T fallback)
= delete;

// The value as an integer, or fallback: integers as they are, reals cut toward zero (infinities,
// NaN and reals beyond the 64-bit range fail), booleans 1 / 0, text by the integer grammar with
// surrounding white space allowed ("3.9" fails, as does a number beyond 64 bits); null, bytes,
// lists and records fail.
// A typed fallback gives a typed result: any integer type (not bool, not a character). A real
// fallback is refused at compile time rather than cut to an integer.
[[nodiscard]] Value try_int(const Value& v, const Value& fallback = {});
[[nodiscard]] std::int64_t try_int(const Value& v, std::int64_t fallback);
template <IntegerNumber I>
requires(!std::same_as<I, std::int64_t>) [[nodiscard]] std::int64_t try_int(const Value& v, I fallback) {
    return try_int(v, static_cast<std::int64_t>(fallback));
}
template <Arithmetic T>
requires(!IntegerNumber<T>) Value try_int(const Value& v, T fallback)
= delete;

// min_ when given (not null) and v is below it; else max_ when given and v is above it; else v.
// The lower bound wins; the bounds are not tested against each other. Numbers (and booleans)
// compare by value exactly, texts by their bytes; NaN compares with nothing and is returned as it
// is. Bounds of another kind than v raise TypeError.
[[nodiscard]] Value limit(const Value& v, const Value& min_ = {}, const Value& max_ = {});

// "H:MM:SS.mmm" of a duration in seconds: floored hours (negative for a negative duration, no
// filling), then minutes, seconds and milliseconds taken modulo with a non-negative result and cut
// to whole numbers. 3723.4567 gives "1:02:03.456", -1 gives "-1:59:59.000".
// Infinite or NaN durations raise ValueError.
[[nodiscard]] std::string humanize_dt(double seconds);
[[nodiscard]] std::string humanize_dt(std::int64_t seconds);
template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, std::int64_t>) [[nodiscard]] std::string humanize_dt(I seconds) {
    return humanize_dt(static_cast<std::int64_t>(seconds));
}
// An integer, real or boolean Value; another kind raises TypeError.
[[nodiscard]] std::string humanize_dt(const Value& seconds);

// The text without the prefix (suffix) when it begins (ends) with it, else unchanged.
[[nodiscard]] std::string removeprefix(std::string_view text, std::string_view prefix);
[[nodiscard]] std::string removesuffix(std::string_view text, std::string_view suffix);

}  // namespace plantlib
