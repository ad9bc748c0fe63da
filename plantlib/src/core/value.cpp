/*
 * Implements a value that holds one of eight kinds, with checked access, copy-on-write containers
 * and equality. Accessors test the kind first and throw a TypeError through wrong_kind on a
 * mismatch. Lists and records sit behind shared pointers, and the mutable accessors clone one that
 * is shared before handing it out, so a change stays with one value. Equality treats booleans,
 * integers and reals as one numeric family and compares them exactly.
 */
#include "plantlib/value.hpp"

#include <cmath>

namespace plantlib {

std::string_view Value::kind_name(Kind k) noexcept {
    switch (k) {
        case Kind::Null: return "null";
        case Kind::Bool: return "boolean";
        case Kind::Int: return "integer";
        case Kind::Real: return "real";
        case Kind::Text: return "text";
        case Kind::Bytes: return "bytes";
        case Kind::List: return "list";
        case Kind::Record: return "record";
    }
    return "?";
}

std::string_view Value::kind_name() const noexcept { return kind_name(kind()); }

// Must not return: the accessors go on to std::get, and to_double has no return after its default
// case.
void Value::wrong_kind(Kind wanted) const {
    throw TypeError("expected " + std::string(kind_name(wanted)) + ", got " + std::string(kind_name()));
}

bool Value::as_bool() const {
    if (!is_bool()) wrong_kind(Kind::Bool);
    return std::get<bool>(v_);
}
std::int64_t Value::as_int() const {
    if (!is_int()) wrong_kind(Kind::Int);
    return std::get<std::int64_t>(v_);
}
double Value::as_real() const {
    if (!is_real()) wrong_kind(Kind::Real);
    return std::get<double>(v_);
}
const std::string& Value::as_text() const {
    if (!is_text()) wrong_kind(Kind::Text);
    return std::get<std::string>(v_);
}
const Bytes& Value::as_bytes() const {
    if (!is_bytes()) wrong_kind(Kind::Bytes);
    return std::get<Bytes>(v_);
}
const List& Value::as_list() const {
    if (!is_list()) wrong_kind(Kind::List);
    return *std::get<std::shared_ptr<List>>(v_);
}
const NodeRecord& Value::as_record() const {
    if (!is_record()) wrong_kind(Kind::Record);
    return *std::get<std::shared_ptr<NodeRecord>>(v_);
}

// Text is not parsed here and throws. Integers beyond 2^53 in magnitude may be rounded.
double Value::to_double() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::Real: return std::get<double>(v_);
        default: wrong_kind(Kind::Real);
    }
}

List& Value::mutable_list() {
    if (!is_list()) wrong_kind(Kind::List);
    auto& p = std::get<std::shared_ptr<List>>(v_);
    // Only the outer list is cloned; nested containers stay shared until they are changed in turn.
    // Ask for the reference again after copying the value, because a reference obtained earlier
    // writes into storage the copy now shares.
    if (p.use_count() > 1) p = std::make_shared<List>(*p);
    return *p;
}

NodeRecord& Value::mutable_record() {
    if (!is_record()) wrong_kind(Kind::Record);
    auto& p = std::get<std::shared_ptr<NodeRecord>>(v_);
    if (p.use_count() > 1) p = std::make_shared<NodeRecord>(*p);
    return *p;
}

const Value* Value::find(std::string_view key) const noexcept {
    // Another kind reads like a missing key here, whereas operator[] throws a TypeError for it.
    if (!is_record()) return nullptr;
    return std::get<std::shared_ptr<NodeRecord>>(v_)->find(key);
}

const Value& Value::operator[](std::string_view key) const { return as_record().at(key); }

namespace {

bool is_numeric(Value::Kind k) { return k == Value::Kind::Bool || k == Value::Kind::Int || k == Value::Kind::Real; }

std::int64_t integer_of(const Value& v) { return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int(); }

// An integer equals a real only when the real is that exact whole number (no rounding of either).
bool int_equals_real(std::int64_t i, double d) {
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // The cast below is undefined outside the 64-bit range. -2^63 is a valid integer and passes,
    // 2^63 is not. Comparing as integers keeps 9007199254740993 apart from 9007199254740992.0,
    // which a conversion to double would make equal.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(d) == i;
}

}  // namespace

bool operator==(const Value& a, const Value& b) noexcept {
    const auto ka = a.kind(), kb = b.kind();
    // Numeric kinds compare across each other, so true, 1 and 1.0 are equal. A NaN equals nothing,
    // itself included.
    if (is_numeric(ka) && is_numeric(kb)) {
        const bool ra = ka == Value::Kind::Real, rb = kb == Value::Kind::Real;
        if (ra && rb) return std::get<double>(a.v_) == std::get<double>(b.v_);
        if (ra) return int_equals_real(integer_of(b), std::get<double>(a.v_));
        if (rb) return int_equals_real(integer_of(a), std::get<double>(b.v_));
        return integer_of(a) == integer_of(b);
    }
    // Outside the numeric family kinds do not mix: the text "1" differs from the integer 1.
    if (ka != kb) return false;
    switch (ka) {
        case Value::Kind::Null: return true;
        case Value::Kind::Text: return std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
        case Value::Kind::Bytes: return std::get<Bytes>(a.v_) == std::get<Bytes>(b.v_);
        case Value::Kind::List: return a.as_list() == b.as_list();
        case Value::Kind::Record: return a.as_record() == b.as_record();
        default: return false;
    }
}

}  // namespace plantlib
