// MessagePack stream reading: msgpack-cxx's incremental parser drives a visitor that builds the
// values directly. Unlike its object unpacker, nothing is allocated up front for the element count
// a container header claims, so a damaged or cut-off header cannot ask for gigabytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <msgpack.hpp>

#include "plantlib/errors.hpp"
#include "plantlib/streams.hpp"
#include "streams/members.hpp"
#include "streams/source.hpp"

namespace plantlib {

namespace {

using streams_detail::ByteSource;
using streams_detail::ByteSourceFactory;

// Takes the bytes most significant first, the order MessagePack uses: 01 02 gives 1, then 1 * 256
// + 2 = 258. The caller has to make sure that n bytes are present, and n must be at most 8, or the
// leading bytes are shifted out.
std::uint64_t load_be(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Capacity reserved for a container before its elements arrive; a header's claim is not trusted.
constexpr std::uint32_t reserve_cap = 1024;

// The visitor: turns parser events into one Value per top-level object.
class ValueVisitor {
public:
    explicit ValueVisitor(const std::string& name) : name_(name) {}

    // Index (1-based) of the object being decoded, for messages.
    std::size_t object_index = 1;

    // Meant to be called once the parser reports a complete object. The value is moved out, and
    // the next top-level value is assigned over what remains in root_.
    Value take() { return std::move(root_); }

    bool visit_nil() { return put(nullptr); }
    bool visit_boolean(bool v) { return put(v); }
    bool visit_positive_integer(std::uint64_t v) {
        // Values have only a signed 64-bit integer, so from 2^63 upwards a number becomes a double
        // and may lose its low digits: 18446744073709551615 turns into 18446744073709551616.0.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return put(static_cast<double>(v));
        return put(static_cast<std::int64_t>(v));
    }
    bool visit_negative_integer(std::int64_t v) { return put(v); }
    bool visit_float32(float v) { return put(static_cast<double>(v)); }
    bool visit_float64(double v) { return put(v); }
    bool visit_str(const char* v, std::uint32_t size) {
        const std::string_view s(v, size);
        // Checked before the key test, so that both keys and values are covered. The exception
        // leaves through the parser and ends the decoding of this object.
        if (!streams_detail::valid_utf8(s)) throw EncodingError(where() + "a string is not valid UTF-8");
        if (in_key()) {
            take_key(s);
            return true;
        }
        return put(std::string(s));
    }
    bool visit_bin(const char* v, std::uint32_t size) {
        const std::string_view s(v, size);
        if (in_key()) {
            take_key(byte_string_key(s));
            return true;
        }
        return put(Bytes{std::string(s)});
    }
    // Extension values become a record: "ext_type" plus either "seconds" and "nanoseconds" (type
    // -1, the MessagePack timestamp) or the raw bytes as "data". `size` counts the type byte at
    // v[0], so the payload is one byte shorter.
    bool visit_ext(const char* v, std::uint32_t size) {
        const auto type = static_cast<std::int8_t>(v[0]);
        const auto* data = reinterpret_cast<const unsigned char*>(v + 1);
        const std::uint32_t n = size - 1;
        NodeRecord r;
        r.set("ext_type", Value(static_cast<std::int64_t>(type)));
        if (type == -1) {
            std::int64_t seconds = 0;
            std::uint64_t nanoseconds = 0;
            if (n == 4) {
                // The 4-byte form is unsigned, so it goes through the 64-bit result without a
                // sign: FF FF FF FF is 4294967295 seconds, not -1.
                seconds = static_cast<std::int64_t>(load_be(data, 4));
            } else if (n == 8) {
                const std::uint64_t w = load_be(data, 8);
                // The 8-byte form packs two numbers: the upper 30 bits are nanoseconds, the lower
                // 34 bits seconds. With w = (5 << 34) | 7 this gives 5 nanoseconds and 7 seconds.
                nanoseconds = w >> 34;
                seconds = static_cast<std::int64_t>(w & 0x3FFFFFFFFULL);
            } else if (n == 12) {
                // The 12-byte form has the nanoseconds first, then signed 64-bit seconds, so times
                // before 1970 come out negative through the cast.
                nanoseconds = load_be(data, 4);
                seconds = static_cast<std::int64_t>(load_be(data + 4, 8));
            } else {
                throw ParseError(where() + "a timestamp extension of " + std::to_string(n) +
                                 " bytes (4, 8 or 12 expected)");
            }
            // The fields can hold more than a second's worth: 30 bits reach 1073741823 and the
            // 12-byte form has 32 bits, so the range is checked for all three forms.
            if (nanoseconds > 999'999'999)
                throw ParseError(where() + "a timestamp extension with " + std::to_string(nanoseconds) +
                                 " nanoseconds");
            r.set("seconds", Value(seconds));
            r.set("nanoseconds", Value(static_cast<std::int64_t>(nanoseconds)));
        } else {
            r.set("data", Value(Bytes{std::string(reinterpret_cast<const char*>(data), n)}));
        }
        return put(Value(std::move(r)));
    }

    bool start_array(std::uint32_t n) {
        push(false);
        // Only the reservation is capped, not the list: an array of 5000 elements starts with room
        // for 1024 and grows as they arrive.
        frames_[depth_ - 1].items.reserve(std::min(n, reserve_cap));
        return true;
    }
    bool start_array_item() { return true; }
    bool end_array_item() { return true; }
    bool end_array() {
        // The depth goes down before put(), so the finished list lands in the enclosing container,
        // or in root_ when there is none. The reference stays valid, since put() does not add
        // frames.
        Frame& f = frames_[--depth_];
        List items = std::move(f.items);
        f.items.clear();
        return put(Value(std::move(items)));
    }
    bool start_map(std::uint32_t n) {
        push(true);
        frames_[depth_ - 1].record.reserve(std::min(n, reserve_cap));
        return true;
    }
    bool start_map_key() {
        frames_[depth_ - 1].in_key = true;
        return true;
    }
    bool end_map_key() {
        frames_[depth_ - 1].in_key = false;
        return true;
    }
    bool start_map_value() { return true; }
    bool end_map_value() { return true; }
    bool end_map() {
        // Closes the map as end_array() closes a list. The places are cleared together with the
        // record because they index its members; left over, they would send keys of the next map
        // using this frame to members that do not exist.
        Frame& f = frames_[--depth_];
        NodeRecord r = std::move(f.record);
        f.record.clear();
        f.places.clear();
        return put(Value(std::move(r)));
    }

    void parse_error(std::size_t, std::size_t) { throw ParseError(where() + "malformed MessagePack data"); }
    // Running out of bytes is normal here: MsgpackSource::next() reads more and calls the parser
    // again.
    void insufficient_bytes(std::size_t, std::size_t) {}
    // Strings and byte strings are copied into the values, so no value points into the parser's
    // buffer and the buffer need not be kept alive for them.
    bool referenced() const { return false; }
    void set_referenced(bool) {}
    // Drops whatever an unfinished object left behind. The frames themselves stay allocated for
    // the next object, and root_ is left alone.
    void init() {
        for (std::size_t i = 0; i < depth_; ++i) {
            frames_[i].record.clear();
            frames_[i].places.clear();
            frames_[i].items.clear();
        }
        depth_ = 0;
    }

private:
    // State of one open container. Frames are reused by later containers at the same depth, so
    // push() sets both flags afresh and the closing methods empty the contents.
    struct Frame {
        bool is_map = false;
        bool in_key = false;
        // A map is built in place: a member is appended when its value arrives; a repeated key
        // keeps the first place and takes the last value.
        NodeRecord record;
        streams_detail::MemberPlaces places;
        std::string key;
        std::size_t target = 0;  // place of key; == record.size() for a new member
        List items;
    };

    std::string where() const { return name_ + ", object " + std::to_string(object_index) + ": "; }

    // Looks at the innermost container only. A container opened as a key is refused in push(), so
    // no outer frame can be waiting for a key while an inner one is open.
    bool in_key() const { return depth_ > 0 && frames_[depth_ - 1].is_map && frames_[depth_ - 1].in_key; }

    [[noreturn]] void bad_key(std::string_view kind) const {
        throw ParseError(where() + "a map key of kind " + std::string(kind) + " (keys must be text or byte strings)");
    }

    void push(bool is_map) {
        // Limits the open containers to max_nesting_depth, counted before the new one is added:
        // with that many open, the next array or map header raises.
        if (depth_ >= max_nesting_depth)
            throw ParseError(where() + "values nested deeper than " + std::to_string(max_nesting_depth) + " levels");
        if (in_key()) bad_key(is_map ? "map" : "list");
        // May move all frames to new storage, so the reference below is taken only afterwards.
        if (frames_.size() <= depth_) frames_.emplace_back();
        Frame& f = frames_[depth_];
        f.is_map = is_map;
        f.in_key = false;
        ++depth_;
    }

    // Stores the key and settles where its value will go. For keys a, b, a the targets are 0, 1,
    // 0, so the third value replaces the first. place() already counts a new name, so its value
    // must be put before the next key is taken; otherwise places and record fall out of step.
    template <class K>
    void take_key(K&& key) {
        Frame& f = frames_[depth_ - 1];
        f.key = std::forward<K>(key);
        f.target = f.places.place(f.record, f.key);
    }

    // Takes what a Value is made of, so that a member's value is made in its place.
    template <class V>
    bool put(V&& v) {
        // No open container means that this value is the whole top-level object.
        if (depth_ == 0) {
            root_ = Value(std::forward<V>(v));
            return true;
        }
        Frame& f = frames_[depth_ - 1];
        if (!f.is_map) {
            f.items.emplace_back(std::forward<V>(v));
        } else if (f.in_key) {
            // Text and byte-string keys are taken in visit_str / visit_bin; the timestamp and
            // other extension values arrive here as records.
            const Value key(std::forward<V>(v));
            bad_key(key.is_record() ? "extension" : key.kind_name());
        } else {
            // The target found in take_key() still holds after a nested value was built, because
            // that value grew in frames of its own and this record did not change meanwhile.
            streams_detail::put_member(f.record, f.target, f.key, std::forward<V>(v));
        }
        return true;
    }

    // A reference, not a copy: the string must outlive the visitor. MsgpackSource passes its own
    // name_, which is declared before decoder_ and so destroyed after it.
    const std::string& name_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    Value root_;
};

// The parser requires a hook for buffers that values still refer to; with referenced() false there
// is nothing for it to do.
struct NoHook {
    void operator()(char*) const {}
};

// msgpack-cxx's incremental parser with the visitor above; this class is the parser's
// "visitor holder".
class Decoder : public msgpack::parser<Decoder, NoHook>, public ValueVisitor {
public:
    explicit Decoder(const std::string& name)
        : msgpack::parser<Decoder, NoHook>(hook_, initial_buffer), ValueVisitor(name) {}
    ValueVisitor& visitor() { return *this; }
    using ValueVisitor::referenced;
    using ValueVisitor::set_referenced;

    static constexpr std::size_t initial_buffer = 256 * 1024;

private:
    // Static because it is passed to the parser base class, which is constructed before any
    // ordinary member of Decoder would exist.
    static NoHook hook_;
};

NoHook Decoder::hook_;

class MsgpackSource final : public ValueStream::Source {
public:
    MsgpackSource(ByteSourceFactory open, std::string name, std::size_t objects_before = 0)
        : open_(std::move(open)), name_(std::move(name)), objects_before_(objects_before) {}

    // Asks the decoder first and reads only when it has no complete object, so several objects
    // from one read are handed out one per call. The input is opened on the first call, which is
    // therefore where a failure to open shows up.
    std::optional<Value> next() override {
        if (!src_) {
            src_ = open_();
            decoder_ = std::make_unique<Decoder>(name_);
            // Objects that precede this input are added to the number, so messages count from the
            // start of the whole stream: with 10 before, the first one here is object 11.
            decoder_->object_index += objects_before_;
        }
        for (;;) {
            bool complete;
            try {
                complete = decoder_->next();
            } catch (const msgpack::unpack_error& e) {
                // Covers the parser's own exceptions. Those raised by the visitor already name the
                // source and object and pass through unchanged.
                throw ParseError(name_ + ", object " + std::to_string(decoder_->object_index) +
                                 ": malformed MessagePack data (" + e.what() + ")");
            }
            if (complete) {
                Value v = decoder_->take();
                ++decoder_->object_index;
                // msgpack-cxx leaves its state machine in the container state when an empty
                // 16- or 32-bit array or map completes an object; without this the next
                // object's first byte is read as a container length.
                decoder_->reset();
                return v;
            }
            // An object cut off by the end of the data ends the sequence: the writer may still be
            // appending to the file.
            if (eof_) return std::nullopt;
            decoder_->reserve_buffer(read_size);
            // The capacity can be larger than the 64 KiB just asked for, and all of it is offered
            // to the read. buffer_consumed() must then be told the exact number of bytes that
            // arrived.
            const std::size_t got = src_->read(decoder_->buffer(), decoder_->buffer_capacity());
            if (got == 0)
                eof_ = true;
            else
                decoder_->buffer_consumed(got);
        }
    }

private:
    static constexpr std::size_t read_size = 64 * 1024;

    ByteSourceFactory open_;
    std::string name_;
    std::unique_ptr<ByteSource> src_;
    std::unique_ptr<Decoder> decoder_;
    std::size_t objects_before_;
    bool eof_ = false;
};

}  // namespace

// `in` is captured by reference and first used when a value is asked for, so it must outlive the
// returned stream.
ValueStream read_msgpacks_raw(std::istream& in, std::string name) {
    auto open = [&in, name]() { return streams_detail::istream_source(in, name); };
    return ValueStream(std::make_unique<MsgpackSource>(std::move(open), std::move(name)));
}

ValueStream read_msgpacks(std::string path) {
    // The factory is made in a statement of its own, before `path` is moved into the source.
    auto open = streams_detail::file_factory(path, false);
    return ValueStream(std::make_unique<MsgpackSource>(std::move(open), std::move(path)));
}

ValueStream read_msgpacks_xz(std::string path) {
    auto open = streams_detail::file_factory(path, true);
    return ValueStream(std::make_unique<MsgpackSource>(std::move(open), std::move(path)));
}

namespace {

// Passes on each object's record and raises at the first object that is something else.
// `objects_before` only shifts the number in that message.
RecordStream records_of(ValueStream objects, std::size_t objects_before) {
    struct RecordsSource final : RecordStream::Source {
        ValueStream in;
        std::size_t index = 0;
        std::optional<NodeRecord> next() override {
            std::optional<Value> v = in.next();
            if (!v) return std::nullopt;
            ++index;
            if (!v->is_record())
                throw TypeError("object " + std::to_string(index) + " of the stream is " + std::string(v->kind_name()) +
                                ", not a record");
            // The value is the only owner of its record, so this moves without copying.
            return std::move(v->mutable_record());
        }
    };
    auto s = std::make_unique<RecordsSource>();
    s->in = std::move(objects);
    s->index = objects_before;
    return RecordStream(std::move(s));
}

}  // namespace

RecordStream as_records(ValueStream objects) { return records_of(std::move(objects), 0); }

// Finds how much of `data` consists of complete objects without building values. `length` and
// `count` advance only at the end of an object, so a cut-off tail is left out. Only sizes are
// followed: text encoding, key kinds and nesting depth are not looked at.
streams_detail::Objects streams_detail::whole_objects(std::string_view data) {
    const auto* const p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    Objects r;
    for (;;) {
        std::size_t q = r.length;
        // One counter replaces a stack of containers. For 92 01 A1 61 it goes from 1 to 2 at the
        // array header, to 1 after the integer and to 0 after the string, which ends the object at
        // length 4.
        std::uint64_t pending = 1;  // values still to come in this object
        while (pending > 0) {
            if (q >= n) return r;
            const unsigned b = p[q];
            std::size_t head = 1;
            std::uint64_t body = 0, items = 0;
            int len_bytes = 0;  // bytes of the length that follows the type byte
            // Small integers, positive or negative, are the type byte alone.
            if (b <= 0x7f || b >= 0xe0) {
            } else if (b <= 0x8f) {
                // A map holds a key and a value per entry: 0x82 announces 4 items.
                items = 2 * std::uint64_t(b & 0x0f);
            } else if (b <= 0x9f) {
                items = b & 0x0f;
            } else if (b <= 0xbf) {
                body = b & 0x1f;
            } else {
                switch (b) {
                    case 0xc0:
                    case 0xc2:
                    case 0xc3: break;
                    // The one type byte MessagePack leaves unassigned. The objects before it
                    // remain counted, and `length` stays at the start of the object containing it.
                    case 0xc1: r.bad = true; return r;
                    case 0xc4:
                    case 0xd9: len_bytes = 1; break;
                    case 0xc5:
                    case 0xda: len_bytes = 2; break;
                    case 0xc6:
                    case 0xdb: len_bytes = 4; break;
                    // Extensions with a length field: the length leaves out the extension's type
                    // byte, so body starts at 1. C7 05 gives a head of 2 and a body of 6.
                    case 0xc7:
                        len_bytes = 1;
                        head = 1;
                        body = 1;
                        break;  // and the type byte
                    case 0xc8:
                        len_bytes = 2;
                        body = 1;
                        break;
                    case 0xc9:
                        len_bytes = 4;
                        body = 1;
                        break;
                    case 0xca:
                    case 0xd2: head = 5; break;
                    case 0xcb:
                    case 0xcf:
                    case 0xd3: head = 9; break;
                    case 0xcc:
                    case 0xd0: head = 2; break;
                    case 0xcd:
                    case 0xd1: head = 3; break;
                    case 0xce: head = 5; break;
                    // Extensions of fixed size have the whole value in head: type byte, extension
                    // type and data, so 1 + 1 + 1 = 3 here and 1 + 1 + 16 = 18 for 0xd8.
                    case 0xd4: head = 3; break;
                    case 0xd5: head = 4; break;
                    case 0xd6: head = 6; break;
                    case 0xd7: head = 10; break;
                    case 0xd8: head = 18; break;
                    case 0xdc:
                    case 0xde: len_bytes = 2; break;
                    case 0xdd:
                    case 0xdf: len_bytes = 4; break;
                }
            }
            if (len_bytes > 0) {
                // The length bytes themselves may be cut off, so they are checked before load_be()
                // reads them.
                if (n - q < 1 + static_cast<std::size_t>(len_bytes)) return r;
                const std::uint64_t len = load_be(p + q + 1, len_bytes);
                head = 1 + static_cast<std::size_t>(len_bytes);
                // Of the codes with a length, those from 0xdc up are arrays and maps, whose length
                // counts elements; below that it counts bytes. It is added to body to keep an
                // extension's type byte.
                if (b >= 0xdc)
                    items = b >= 0xde ? 2 * len : len;
                else
                    body += len;
            }
            // Compared by subtraction, so a huge claimed length cannot overflow a sum. The first
            // test has to come first: it keeps n - q - head from wrapping below zero.
            if (n - q < head || n - q - head < body) return r;
            q += head + static_cast<std::size_t>(body);
            // This value is done and its items are still to come. With no items, items - 1 wraps
            // around, and the unsigned addition still lowers pending by exactly one.
            pending += items - 1;
        }
        r.length = q;
        ++r.count;
    }
}

RecordStream streams_detail::msgpack_records_from(ByteSourceFactory open, std::string name,
                                                  std::size_t objects_before) {
    // The offset goes to both layers, so decoding errors and "not a record" errors give the same
    // number for the same object.
    return records_of(ValueStream(std::make_unique<MsgpackSource>(std::move(open), std::move(name), objects_before)),
                      objects_before);
}

}  // namespace plantlib
