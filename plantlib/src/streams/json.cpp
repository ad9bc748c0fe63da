// JSON-lines reading: the "{ ... }" part of each line, and the glue that turns the
// events of RapidJSON's SAX reader into records.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "io/line_reader.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/streams.hpp"
#include "streams/members.hpp"
#include "streams/source.hpp"
#include "text/number.hpp"

// RapidJSON checks its own invariants with assert(); make a failed check an error instead of an
// abort or, with NDEBUG, undefined behaviour.
#define RAPIDJSON_ASSERT(x)                                                          \
    do {                                                                             \
        if (!(x)) throw ::plantlib::ParseError("JSON reader invariant failed: " #x); \
    } while (0)
// SSE2 is part of every x86-64 CPU; it lets RapidJSON scan strings sixteen bytes at a time.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#ifdef _WIN32
// The Windows C runtime has no memrchr.
static const void* memrchr(const void* s, int c, std::size_t n) noexcept {
    const auto* p = static_cast<const unsigned char*>(s);
    while (n > 0)
        if (p[--n] == static_cast<unsigned char>(c)) return p + n;
    return nullptr;
}
#endif

namespace plantlib {

namespace {

using streams_detail::ByteSource;
using streams_detail::ByteSourceFactory;
using streams_detail::valid_utf8;

// Numbers arrive as their text (kParseNumbersAsStringsFlag) and are converted here, because
// RapidJSON 1.1's own conversion gives wrong values near the top of the double range (9e308 reads
// as a tiny negative number), refuses 1e400, and its literal scanner accepts "Inf", "-NaN" and
// number text after a literal ("NaN.5"). The token text it hands over has passed its grammar
// check except for those literal forms.
constexpr unsigned parse_flags =
    rapidjson::kParseInsituFlag | rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag;

// A number token's value, kept apart from a Value so that the caller makes that in its place.
struct Number {
    bool is_int = false;
    std::int64_t i = 0;
    double real = 0;
};

// The value of a number token: an integer when it has no fraction and no exponent and fits 64
// bits, otherwise a real. False for text that is not a JSON number or one of the three literals.
bool number_from_text(std::string_view s, Number& out) {
    if (s.empty()) return false;
    const char c0 = s[0] == '-' && s.size() > 1 ? s[1] : s[0];
    if (c0 == 'N' || c0 == 'I') {
        if (s == "NaN")
            out.real = std::numeric_limits<double>::quiet_NaN();
        else if (s == "Infinity")
            out.real = std::numeric_limits<double>::infinity();
        else if (s == "-Infinity")
            out.real = -std::numeric_limits<double>::infinity();
        else
            return false;
        return true;
    }
    // Most tokens are integers: read as one first, which stops early at a real's point or exponent.
    const auto i = text::scan_int(s);
    if (i && i->fits) {
        out.is_int = true;
        out.i = i->wrapped();
        return true;
    }
    const auto d = text::real_from_decimal(s);
    if (!d) return false;
    // Text without a point or an exponent that is no integer reads as a real only when it is a
    // word like "-nan" or "inf", which is no JSON number. Only then is it worth looking for one.
    if (!i && !std::isfinite(*d)) {
        bool integral = true;
        for (const char c : s) integral &= c != '.' && c != 'e' && c != 'E';
        if (integral) return false;
    }
    out.real = *d;
    return true;
}

// JSON's white space, as RapidJSON skips it: blank, tab, LF and CR. The caller knows that a
// byte other than those comes before the end. Separators mostly stand alone or after one blank:
// those cost two looks.
inline const char* skip_json_space(const char* p) noexcept {
    if (*p == ' ') ++p;
    if (static_cast<unsigned char>(*p) > ' ') return p;
    constexpr std::uint64_t spaces = (1ULL << ' ') | (1ULL << '\t') | (1ULL << '\n') | (1ULL << '\r');
    while (static_cast<unsigned char>(*p) <= ' ' && ((spaces >> static_cast<unsigned char>(*p)) & 1)) ++p;
    return p;
}

// The first quote, backslash or control byte at or after p, or end: where a string without
// escapes ends, or the thing that makes it one the fast reader leaves alone. Sixteen bytes at a
// time where SSE2 is there, which takes most names in one step, otherwise eight.
inline const char* string_stop(const char* p, const char* end) noexcept {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned max(v, 0x1F) == 0x1F picks the bytes up to 0x1F.
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                         _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#else
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t quote = w ^ (ones * '"');
            const std::uint64_t slash = w ^ (ones * '\\');
            // A byte's high bit is set below where it is zero (a quote, a backslash) or less
            // than 0x20; above the first such byte a borrow may set more, which the lowest
            // set bit ignores. Bytes from 0x80 up never count: their ~w high bit is clear.
            const std::uint64_t hit = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
            if (hit & highs) return p + std::countr_zero(hit & highs) / 8;
            p += 8;
        }
    }
#endif
    while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
}

// RapidJSON refuses numbers whose exponent or digits exceed its range checks before handing their
// text over. Such a line is read again after every risky number token (an exponent, or hundreds
// of digits) has been replaced by the text of its value, which it accepts; one pass, whatever the
// count of such numbers.
bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

std::string tame_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, text.size());
            out.append(text, i, j - i);
            i = j;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t j = i + 1;
            while (j < text.size() && is_number_char(text[j])) ++j;
            const std::string_view tok = text.substr(i, j - i);
            Number v;
            if ((tok.find_first_of("eE") != std::string_view::npos || tok.size() >= 300) && number_from_text(tok, v) &&
                !v.is_int) {
                const double d = v.real;
                if (std::isinf(d))
                    out += d < 0 ? "-Infinity" : "Infinity";
                else
                    append_real(out, d);
            } else {
                out.append(tok);
            }
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Builds one value from RapidJSON's events. Containers under construction live in a stack of
// frames kept between lines. A record is built in place: each member is appended when its name
// arrives and filled when its value does; a repeated name sends its value to the first place.
class ValueBuilder {
public:
    // After a failed parse: the reason when it was this builder that stopped it.
    const std::string& error() const noexcept { return error_; }
    bool encoding_error() const noexcept { return encoding_error_; }

    void reset() {
        for (std::size_t i = 0; i < depth_; ++i) {
            frames_[i].record.clear();
            frames_[i].places.clear();
            frames_[i].items.clear();
        }
        depth_ = 0;
        error_.clear();
        encoding_error_ = false;
        root_is_record_ = false;
    }

    NodeRecord take_record() { return std::move(root_record_); }
    Value take_value() {
        if (root_is_record_) return Value(std::move(root_record_));
        return std::move(root_value_);
    }

    bool Null() { return put(nullptr); }
    bool Bool(bool b) { return put(b); }
    bool Int(int i) { return put(i); }
    bool Uint(unsigned u) { return put(u); }
    bool Int64(std::int64_t i) { return put(i); }
    bool Uint64(std::uint64_t u) {
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return put(static_cast<double>(u));
        return put(static_cast<std::int64_t>(u));
    }
    bool Double(double d) { return put(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        Number v;
        if (!number_from_text(std::string_view(s, n), v)) {
            error_ = "invalid number '" + std::string(s, std::min<std::size_t>(n, 40)) + "'";
            return false;
        }
        return v.is_int ? put(v.i) : put(v.real);
    }
    // Off when the caller has checked the whole text and it holds no escape: every string is then
    // a piece of it cut at ASCII quotes, so valid as well.
    void check_texts(bool on) noexcept { check_texts_ = on; }

    bool String(const char* s, rapidjson::SizeType n, bool) {
        const std::string_view sv(s, n);
        if (check_texts_ && !valid_utf8(sv)) return bad_text();
        return put(std::string(sv));
    }
    // RapidJSON parses in place, so the name stays valid in the text until the value arrives.
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        const std::string_view sv(s, n);
        if (check_texts_ && !valid_utf8(sv)) return bad_text();
        Frame& f = frames_[depth_ - 1];
        f.key = sv;
        f.target = f.places.place(f.record, sv);
        return true;
    }
    bool StartObject() {
        if (!push(true)) return false;
        Frame& f = frames_[depth_ - 1];
        // Records of one recording tend to be alike: room for as many members as the last one.
        f.record.reserve(std::max<std::size_t>(f.last_size, 8));
        return true;
    }
    bool StartArray() { return push(false); }
    bool EndObject(rapidjson::SizeType) {
        Frame& f = frames_[--depth_];
        f.last_size = f.record.size();
        f.places.clear();
        if (depth_ == 0) {
            root_record_ = std::move(f.record);
            f.record.clear();
            root_is_record_ = true;
            return true;
        }
        NodeRecord r = std::move(f.record);
        f.record.clear();
        return put(Value(std::move(r)));
    }
    bool EndArray(rapidjson::SizeType) {
        Frame& f = frames_[--depth_];
        List items = std::move(f.items);
        f.items.clear();
        return put(Value(std::move(items)));
    }

private:
    struct Frame {
        bool is_record = false;
        NodeRecord record;
        streams_detail::MemberPlaces places;
        std::string_view key;    // name of the member whose value comes next
        std::size_t target = 0;  // its place; == size() for a new member
        std::size_t last_size = 0;
        List items;
    };

    bool bad_text() {
        error_ = "a string is not valid UTF-8 (or holds an unpaired surrogate escape)";
        encoding_error_ = true;
        return false;
    }

    bool push(bool is_record) {
        if (depth_ >= max_nesting_depth) {
            error_ = "values nested deeper than " + std::to_string(max_nesting_depth) + " levels";
            return false;
        }
        if (frames_.size() <= depth_) frames_.emplace_back();
        frames_[depth_].is_record = is_record;
        ++depth_;
        return true;
    }

    // Takes what a Value is made of rather than a Value, so that the value is made in its place
    // (most members are numbers: a move of a Value costs more than making one).
    template <class V>
    bool put(V&& v) {
        if (depth_ == 0) {
            root_value_ = Value(std::forward<V>(v));
            root_is_record_ = false;
            return true;
        }
        Frame& f = frames_[depth_ - 1];
        if (!f.is_record)
            f.items.emplace_back(std::forward<V>(v));
        else
            streams_detail::put_member(f.record, f.target, f.key, std::forward<V>(v));
        return true;
    }

    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    NodeRecord root_record_;
    Value root_value_;
    bool root_is_record_ = false;
    std::string error_;
    bool encoding_error_ = false;
    bool check_texts_ = true;
};

struct ParseFailure {
    std::string why;  // empty on success
    bool encoding = false;
    std::optional<std::size_t> offset;  // where in the text, when known
};

// Parses one JSON text into the builder. The text is copied into `scratch` and parsed there in
// place (RapidJSON's fastest mode: no second copy of strings and numbers); the original stays
// intact for the rare second pass and for messages.
ParseFailure parse_text(rapidjson::Reader& reader, ValueBuilder& builder, std::string_view text, std::string& scratch) {
    const auto attempt = [&](std::string_view t, bool original) -> ParseFailure {
        builder.reset();
        // RapidJSON's SSE2 scans read whole aligned 16-byte blocks, up to 15 bytes past the
        // terminating NUL: keep them inside the buffer.
        scratch.reserve(t.size() + 32);
        scratch.assign(t);
        rapidjson::InsituStringStream ss(scratch.data());
        const rapidjson::ParseResult res = reader.Parse<parse_flags>(ss, builder);
        if (!res) {
            ParseFailure f{builder.error(), builder.encoding_error(), std::nullopt};
            if (f.why.empty()) f.why = rapidjson::GetParseError_En(res.Code());
            // Offsets into the text with rewritten numbers do not point into the original.
            if (original) f.offset = res.Offset();
            return f;
        }
        // As far as RapidJSON can tell, the text ends at its first NUL byte.
        if (ss.Tell() != t.size())
            return {"NUL byte in the text", false, original ? std::optional(ss.Tell()) : std::nullopt};
        return {};
    };
    ParseFailure f = attempt(text, true);
    if (!f.why.empty() && reader.GetParseErrorCode() == rapidjson::kParseErrorNumberTooBig)
        f = attempt(tame_numbers(text), false);
    return f;
}

// The text ends with the closing brace, which stops every scan below: none of them needs to
// look for the end of the text as well.
bool flat_record(std::string_view text, NodeRecord& record, streams_detail::MemberPlaces& places) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
    const char* const end = text.data() + text.size();
    const char* const last = end - 1;
    const char* p = skip_json_space(text.data() + 1);
    if (*p == '}') return p == last;
    for (;;) {
        if (*p != '"') return false;
        const char* const name_start = ++p;
        p = string_stop(p, last);
        if (*p != '"') return false;
        const std::string_view name(name_start, static_cast<std::size_t>(p - name_start));
        ++p;
        if (*p != ':') {
            p = skip_json_space(p);
            if (*p != ':') return false;
        }
        p = skip_json_space(p + 1);

        const std::size_t at = places.place(record, name);
        const auto put = [&](auto&& v) { streams_detail::put_member(record, at, name, std::forward<decltype(v)>(v)); };
        const auto literal = [&](std::string_view word) {
            if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
                return false;
            p += word.size();
            return true;
        };
        switch (*p) {
            case '"': {
                const char* const start = ++p;
                p = string_stop(p, last);
                if (*p != '"') return false;
                put(std::string(start, p));
                ++p;
                break;
            }
            case 't':
                if (!literal("true")) return false;
                put(true);
                break;
            case 'f':
                if (!literal("false")) return false;
                put(false);
                break;
            case 'n':
                if (!literal("null")) return false;
                put(nullptr);
                break;
            default: {
                // The token as RapidJSON's number grammar takes it: -?(0|[1-9][0-9]*)(.[0-9]+)?
                // ([eE][+-]?[0-9]+)?. A short integer's value comes with the scan; other tokens are
                // read as the general reader reads their text.
                const char* const start = p;
                const bool negative = *p == '-';
                if (negative) ++p;
                if (!text::is_digit(*p)) return false;
                std::uint64_t m = 0;
                const char* const digits = p;
                if (*p == '0') {
                    ++p;
                } else {
                    while (text::is_digit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
                }
                const std::size_t int_digits = static_cast<std::size_t>(p - digits);
                bool integral = true;
                // The fraction's digits go on into m, so that a short real needs no second read.
                long long frac_digits = 0;
                if (*p == '.') {
                    integral = false;
                    const char* const frac = ++p;
                    while (text::is_digit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
                    if (p == frac) return false;
                    frac_digits = p - frac;
                }
                long long scale = -frac_digits;
                if (*p == 'e' || *p == 'E') {
                    integral = false;
                    ++p;
                    bool exp_negative = false;
                    if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
                    const char* const exp = p;
                    int e = 0;
                    while (text::is_digit(*p)) e = std::min(e * 10 + (*p++ - '0'), 100'000);
                    if (p == exp) return false;
                    // RapidJSON refuses exponents beyond 308 before handing the text over; such
                    // lines take its second pass (see tame_numbers).
                    if (!exp_negative && e > 300) return false;
                    scale += exp_negative ? -e : e;
                }
                const std::string_view token(start, static_cast<std::size_t>(p - start));
                // So do integer parts of hundreds of digits.
                if (token.size() > 250) return false;
                // Up to 18 digits are below 2^63 either way.
                if (integral && int_digits <= 18) {
                    const auto i = static_cast<std::int64_t>(m);
                    put(negative ? -i : i);
                    break;
                }
                if (integral) {
                    Number v;
                    if (!number_from_text(token, v)) return false;
                    if (v.is_int)
                        put(v.i);
                    else
                        put(v.real);
                    break;
                }
                // With a point or an exponent number_from_text comes to this, by the same fast path
                // where it applies.
                double real;
                if (text::exact_real(m, static_cast<long long>(int_digits) + frac_digits, scale, negative, real)) {
                    put(real);
                    break;
                }
                const auto d = text::real_from_decimal(token);
                if (!d) return false;
                put(*d);
                break;
            }
        }

        if (*p != ',' && *p != '}') p = skip_json_space(p);
        if (*p == '}') return p == last;
        if (*p != ',') return false;
        p = skip_json_space(p + 1);
    }
}

}  // namespace

bool streams_detail::read_flat_record(std::string_view text, NodeRecord& record, MemberPlaces& places) {
    return flat_record(text, record, places);
}

namespace {

class JsonLinesSource final : public RecordStream::Source {
public:
    JsonLinesSource(ByteSourceFactory open, std::string name, std::size_t lines_before = 0)
        : open_(std::move(open)), name_(std::move(name)), line_no_(lines_before) {}

    std::optional<NodeRecord> next() override {
        if (!src_) src_ = open_();
        const auto read = [this](char* buf, std::size_t n) { return src_->read(buf, n); };
        std::string_view text;
        while (lines_.next(text, read)) {
            const char* const line = text.data();
            const std::size_t len = text.size();
            ++line_no_;
            // The file is UTF-8 text throughout: a skipped line or the text around the braces
            // must decode as well as the object does.
            const std::size_t bad = streams_detail::utf8_error_offset(std::string_view(line, len));
            if (bad != std::string_view::npos)
                throw EncodingError(name_ + ", line " + std::to_string(line_no_) + ", column " +
                                    std::to_string(bad + 1) + ": text is not valid UTF-8");
            const char* open = static_cast<const char*>(std::memchr(line, '{', len));
            if (!open) continue;
            const std::size_t rest = len - static_cast<std::size_t>(open - line);
            const char* close = static_cast<const char*>(::memrchr(open, '}', rest));
            if (!close) continue;
            const std::size_t size = static_cast<std::size_t>(close + 1 - open);
            // Most lines are flat records of plain members; the general reader takes the rest.
            flat_.clear();
            places_.clear();
            // Room for a few more members than the last record had: a record that outgrows its
            // room is moved member by member, which cost more than the unused room does.
            flat_.reserve(std::max<std::size_t>(flat_size_, 8) + 4);
            if (flat_record(std::string_view(open, size), flat_, places_)) {
                flat_size_ = flat_.size();
                return std::move(flat_);
            }
            builder_.check_texts(std::memchr(open, '\\', size) != nullptr);
            const ParseFailure f = parse_text(reader_, builder_, std::string_view(open, size), scratch_);
            if (!f.why.empty()) {
                std::string msg = name_ + ", line " + std::to_string(line_no_);
                if (f.offset)
                    msg += ", column " + std::to_string(static_cast<std::size_t>(open - line) + *f.offset + 1);
                msg += ": invalid JSON: " + f.why;
                if (f.encoding) throw EncodingError(msg);
                throw ParseError(msg);
            }
            return builder_.take_record();
        }
        return std::nullopt;
    }

private:
    ByteSourceFactory open_;
    std::string name_;
    std::unique_ptr<ByteSource> src_;
    io::LineReader lines_;
    std::size_t line_no_;
    rapidjson::Reader reader_;
    ValueBuilder builder_;
    std::string scratch_;
    NodeRecord flat_;
    streams_detail::MemberPlaces places_;
    std::size_t flat_size_ = 0;  // members of the last flat record
};

}  // namespace

RecordStream read_jsons_raw(std::istream& in, std::string name) {
    auto open = [&in, name]() { return streams_detail::istream_source(in, name); };
    return RecordStream(std::make_unique<JsonLinesSource>(std::move(open), std::move(name)));
}

RecordStream read_jsons(std::string path) {
    auto open = streams_detail::file_factory(path, false);
    return RecordStream(std::make_unique<JsonLinesSource>(std::move(open), std::move(path)));
}

RecordStream streams_detail::jsons_from(ByteSourceFactory open, std::string name, std::size_t lines_before) {
    return RecordStream(std::make_unique<JsonLinesSource>(std::move(open), std::move(name), lines_before));
}

RecordStream read_jsons_xz(std::string path) {
    auto open = streams_detail::file_factory(path, true);
    return RecordStream(std::make_unique<JsonLinesSource>(std::move(open), std::move(path)));
}

Value json_value_from_text(std::string_view text) {
    rapidjson::Reader reader;
    ValueBuilder builder;
    std::string scratch;
    const ParseFailure f = parse_text(reader, builder, text, scratch);
    if (!f.why.empty()) {
        std::string msg = "invalid JSON";
        if (f.offset) msg += " at byte " + std::to_string(*f.offset + 1);
        msg += ": " + f.why;
        if (f.encoding) throw EncodingError(msg);
        throw ParseError(msg);
    }
    return builder.take_value();
}

}  // namespace plantlib
