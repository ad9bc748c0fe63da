#pragma once
// Dynamic values as read from configuration, structure and stream files, and the ordered records
// built from them. Records keep insertion order: written files, joined names and source lists show it.
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "plantlib/errors.hpp"

namespace plantlib {

class Value;
class NodeRecord;

// Built-in types that a typed fallback or bound may be given as.
template <class T>
concept Arithmetic = std::is_arithmetic_v<T>;
// Integer types that stand for numbers: bool and the character types are not numbers.
template <class T>
concept IntegerNumber =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;
template <class T>
concept Number = IntegerNumber<T> || std::floating_point<T>;

// Raw bytes (a MessagePack bin, a shared-memory text before decoding). Kept apart from text so that
// writers that cannot represent bytes (JSON) can refuse them.
struct Bytes {
    std::string data;
    friend bool operator==(const Bytes&, const Bytes&) = default;
};

using List = std::vector<Value>;

// A map key that was a byte string (a MessagePack bin key) is kept apart from a text key of the
// same bytes by a leading 0xFF byte, which never occurs in UTF-8 text: {b"t": 1} has no field "t",
// and writers that cannot represent byte strings (JSON) can refuse the key.
inline constexpr char byte_string_key_mark = '\xFF';
inline std::string byte_string_key(std::string_view bytes) {
    std::string key;
    key.reserve(bytes.size() + 1);
    key += byte_string_key_mark;
    key += bytes;
    return key;
}
inline bool is_byte_string_key(std::string_view key) noexcept {
    return !key.empty() && key.front() == byte_string_key_mark;
}

// Ordered map from text key to T. Setting an existing key replaces the value in place, a new key
// goes to the end, removal keeps the order of the others. Small maps are searched linearly (faster
// than hashing for the 5-40 fields of a typical record); large ones get a hash index.
template <class T>
class OrderedMap {
public:
    using Entry = std::pair<std::string, T>;
    using iterator = typename std::vector<Entry>::iterator;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const auto& e : entries) set(e.first, e.second);
    }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    void reserve(std::size_t n) { entries_.reserve(n); }
    void clear() noexcept {
        entries_.clear();
        index_.reset();
    }

    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    // Mutable iteration is for changing values; changing a key through it breaks look-ups.
    iterator begin() noexcept { return entries_.begin(); }
    iterator end() noexcept { return entries_.end(); }
    const Entry& front() const { return entries_.front(); }
    const Entry& back() const { return entries_.back(); }
    const Entry& entry(std::size_t i) const { return entries_.at(i); }

    std::optional<std::size_t> position(std::string_view key) const {
        if (index_) {
            auto it = index_->find(std::string(key));
            if (it == index_->end()) return std::nullopt;
            return it->second;
        }
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return i;
        return std::nullopt;
    }
    bool contains(std::string_view key) const { return position(key).has_value(); }
    const T* find(std::string_view key) const {
        auto pos = position(key);
        return pos ? &entries_[*pos].second : nullptr;
    }
    T* find(std::string_view key) {
        auto pos = position(key);
        return pos ? &entries_[*pos].second : nullptr;
    }
    // Throws KeyError naming the key.
    const T& at(std::string_view key) const {
        if (const T* v = find(key)) return *v;
        throw KeyError("key not found: '" + std::string(key) + "'");
    }
    T& at(std::string_view key) {
        if (T* v = find(key)) return *v;
        throw KeyError("key not found: '" + std::string(key) + "'");
    }
    // The value under key; a missing key is added at the end with a default value.
    T& operator[](std::string_view key) {
        if (T* v = find(key)) return *v;
        append(std::string(key), T{});
        return entries_.back().second;
    }
    T& set(std::string key, T value) {
        if (T* v = find(key)) {
            *v = std::move(value);
            return *v;
        }
        append(std::move(key), std::move(value));
        return entries_.back().second;
    }
    // Appends a key the caller knows is absent, without looking it up, the value made in its place
    // from args: nothing is moved (records built from parsed text).
    template <class... A>
    T& emplace_new(std::string_view key, A&&... args) {
        entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple(std::forward<A>(args)...));
        index_new_entry();
        return entries_.back().second;
    }
    bool erase(std::string_view key) {
        auto pos = position(key);
        if (!pos) return false;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*pos));
        if (index_) rebuild_index();
        return true;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.first);
        return out;
    }

    // Same keys in the same order with equal values.
    bool same_order_as(const OrderedMap& other) const { return entries_ == other.entries_; }

    // Map equality: same keys with equal values, order not considered.
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [k, v] : a.entries_) {
            const T* w = b.find(k);
            if (!w || !(*w == v)) return false;
        }
        return true;
    }

private:
    static constexpr std::size_t index_threshold = 24;

    void append(std::string key, T value) {
        entries_.emplace_back(std::move(key), std::move(value));
        index_new_entry();
    }
    // After every append; most maps stay below the threshold, so that case is one inline test.
    void index_new_entry() {
        if (index_ || entries_.size() > index_threshold) [[unlikely]]
            index_last_entry();
    }
    void index_last_entry() {
        if (index_)
            index_->emplace(entries_.back().first, entries_.size() - 1);
        else
            rebuild_index();
    }
    void rebuild_index() {
        if (entries_.size() <= index_threshold) {
            index_.reset();
            return;
        }
        index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        index_->reserve(entries_.size() * 2);
        for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
    }

    std::vector<Entry> entries_;
    // Position of every key, present only while the map is larger than index_threshold.
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index_;

public:
    OrderedMap(const OrderedMap& o) : entries_(o.entries_) {
        if (o.index_) index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>(*o.index_);
    }
    OrderedMap& operator=(const OrderedMap& o) {
        if (this != &o) {
            entries_ = o.entries_;
            index_.reset();
            if (o.index_) index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>(*o.index_);
        }
        return *this;
    }
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(OrderedMap&&) noexcept = default;
    ~OrderedMap() = default;
};

// A dynamic value: null, boolean, 64-bit integer, real, text (UTF-8), bytes, list or record.
// Lists and records are shared between copies and copied on first change, so passing values
// around is cheap.
class Value {
public:
    enum class Kind { Null, Bool, Int, Real, Text, Bytes, List, Record };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : v_(b) {}
    template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i)
    noexcept : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) noexcept : v_(d) {}
    Value(float d) noexcept : v_(static_cast<double>(d)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) noexcept : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Bytes b) noexcept : v_(std::move(b)) {}
    Value(List l);
    Value(NodeRecord r);

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    // "null", "boolean", "integer", "real", "text", "bytes", "list", "record"
    std::string_view kind_name() const noexcept;
    static std::string_view kind_name(Kind k) noexcept;

    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_int() const noexcept { return kind() == Kind::Int; }
    bool is_real() const noexcept { return kind() == Kind::Real; }
    // Integer or real (booleans are not numbers here).
    bool is_number() const noexcept { return is_int() || is_real(); }
    bool is_text() const noexcept { return kind() == Kind::Text; }
    bool is_bytes() const noexcept { return kind() == Kind::Bytes; }
    bool is_list() const noexcept { return kind() == Kind::List; }
    bool is_record() const noexcept { return kind() == Kind::Record; }

    // Strict accessors: a value of another kind raises TypeError naming both kinds.
    bool as_bool() const;
    std::int64_t as_int() const;
    double as_real() const;
    const std::string& as_text() const;
    const Bytes& as_bytes() const;
    const List& as_list() const;
    const NodeRecord& as_record() const;

    // Integer, real or boolean as a double; anything else raises TypeError.
    double to_double() const;

    // Mutable access to a list or record; copies it first when another value shares it.
    List& mutable_list();
    NodeRecord& mutable_record();

    // Record look-up: null when this is not a record or has no such field.
    const Value* find(std::string_view key) const noexcept;
    // Record field; KeyError when missing, TypeError when this is not a record.
    const Value& operator[](std::string_view key) const;

    // Value equality: booleans, integers and reals compare by number (1 == 1.0 == true),
    // texts by content, lists element-wise, records as maps (order not considered).
    friend bool operator==(const Value& a, const Value& b) noexcept;

private:
    [[noreturn]] void wrong_kind(Kind wanted) const;

    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, std::shared_ptr<List>,
                 std::shared_ptr<NodeRecord>>
        v_;
};

// An ordered map from field name to Value: a structure node, exchange record, placement, parameter
// or stream record.
class NodeRecord : public OrderedMap<Value> {
public:
    using OrderedMap<Value>::OrderedMap;
    NodeRecord() = default;
    NodeRecord(const OrderedMap<Value>& m) : OrderedMap<Value>(m) {}
    NodeRecord(OrderedMap<Value>&& m) noexcept : OrderedMap<Value>(std::move(m)) {}

    // The field's value, or the fallback when missing.
    Value get(std::string_view key, Value fallback = {}) const {
        const Value* v = find(key);
        return v ? *v : fallback;
    }
};

// Ordered map from node key ("Mixer1") to the node's record.
class Structure : public OrderedMap<NodeRecord> {
public:
    using OrderedMap<NodeRecord>::OrderedMap;
    Structure() = default;
};

inline Value::Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
inline Value::Value(NodeRecord r) : v_(std::make_shared<NodeRecord>(std::move(r))) {}

}  // namespace plantlib
