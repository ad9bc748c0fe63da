#pragma once
// Records built member by member from a stream reader's events. Internal to the library.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "plantlib/value.hpp"

namespace plantlib::streams_detail {

// Finds a repeated member name in a record under construction, which keeps the first place (and
// takes the last value). Names are told apart by a cheap summary first: equal names have equal
// summaries, so most names that differ are never compared as text.
class MemberPlaces {
public:
    void clear() noexcept {
        fingerprints_.clear();
        seen_ = 0;
    }

    // The place of `name` in `record`: that of the same name when it is there already, otherwise
    // record.size(), where the caller appends it next.
    std::size_t place(const NodeRecord& record, std::string_view name) {
        const std::uint64_t fp = fingerprint(name);
        const std::size_t count = fingerprints_.size();
        // One bit of 64 per summary seen: most new names find theirs clear and skip the search.
        const std::uint64_t bit = std::uint64_t{1} << ((fp * 0x9E3779B97F4A7C15ULL) >> 58);
        if (seen_ & bit) {
            for (std::size_t i = 0; i < count; ++i)
                if (fingerprints_[i] == fp && record.entry(i).first == name) return i;
        }
        seen_ |= bit;
        fingerprints_.push_back(fp);
        return count;
    }

private:
    static std::uint64_t fingerprint(std::string_view s) noexcept {
        const std::size_t n = s.size();
        std::uint64_t head = 0, tail = 0;
        if (n >= 8) {
            // Two fixed loads, the last eight bytes overlapping the first for short names: a
            // copy of a varying length is a call.
            std::memcpy(&head, s.data(), 8);
            std::memcpy(&tail, s.data() + n - 8, 8);
        } else {
            for (std::size_t i = 0; i < n; ++i) head |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
        }
        return (head * 0x9E3779B97F4A7C15ULL) ^ tail ^ (static_cast<std::uint64_t>(n) << 56);
    }

    std::vector<std::uint64_t> fingerprints_;  // of the record's names, in order
    std::uint64_t seen_ = 0;                   // the bits of those summaries
};

// Sets the member at `place` (from MemberPlaces::place) to a value made in its place from `v`:
// appended under `name` when the place is the record's end, otherwise over the earlier value.
template <class V>
void put_member(NodeRecord& record, std::size_t place, std::string_view name, V&& v) {
    if (place == record.size())
        record.emplace_new(name, std::forward<V>(v));
    else
        (record.begin() + static_cast<std::ptrdiff_t>(place))->second = Value(std::forward<V>(v));
}

// The common line of a JSON-lines recording, read without the general JSON reader: one flat
// object, `{"name": value, ...}`, whose names and texts hold no escape and whose values are
// numbers, texts, true, false or null. `text` runs from the opening to the closing brace and is
// UTF-8 throughout. Appends the members to `record` (empty, with `places` cleared) by the rules of
// the general reader and returns true; returns false, leaving both half filled, on the first
// thing it does not handle, so that the line goes to the general reader, whose verdict and
// messages count.
bool read_flat_record(std::string_view text, NodeRecord& record, MemberPlaces& places);

}  // namespace plantlib::streams_detail
