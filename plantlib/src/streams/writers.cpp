// Writers of record streams: JSON lines, MessagePack, each plain or xz-compressed.
#include "plantlib/stream_writers.hpp"

#ifndef PLANTLIB_NO_LZMA
#include <lzma.h>
#endif

#include <msgpack.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "io/file.hpp"
#include "io/replace.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/files.hpp"
#include "plantlib/json_text.hpp"
#include "streams/source.hpp"

namespace plantlib {

namespace {

// Encoded bytes gather here and go to the file in large writes.
constexpr std::size_t flush_size = 1 << 16;

// What msgpack's packer writes into.
struct StringBuffer {
    // Borrowed, not owned: the string has to outlive the buffer and the packer that writes through
    // it.
    std::string* out;
    void write(const char* data, std::size_t n) { out->append(data, n); }
};

// Packs into the string the buffer appends to; the packer keeps nothing of its own, so bytes
// written straight into the string between its calls land in order.
struct Packer {
    // Has to stay declared before pk, which is built from it: members are initialised in the order
    // of their declaration.
    StringBuffer buffer;
    msgpack::packer<StringBuffer> pk{buffer};
    explicit Packer(std::string& out) : buffer{&out} {}

    // A real always as a 64-bit float: msgpack's pack_double writes a real without a fraction as
    // an integer, and a reader would get 1700000000 for the time 1700000000.0.
    void real(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        char b[9];
        // The MessagePack marker of a 64-bit float; the eight bytes of the number follow it.
        b[0] = static_cast<char>(0xcb);
        // MessagePack wants the highest byte first. Shifting gives that on a host of either byte
        // order: i = 0 puts the lowest byte in b[8], i = 7 the highest in b[1], so 1.0 becomes cb
        // 3f f0 and six zero bytes.
        for (int i = 0; i < 8; ++i) b[8 - i] = static_cast<char>((bits >> (8 * i)) & 0xff);
        buffer.write(b, sizeof b);
    }

    // The header announces the number of pairs, so exactly that many keys and values have to
    // follow. Nested records come back here through value().
    void record(const NodeRecord& r) {
        pk.pack_map(static_cast<std::uint32_t>(r.size()));
        for (const auto& [key, v] : r) {
            pk.pack(key);
            value(v);
        }
    }

    void value(const Value& v) {
        switch (v.kind()) {
            case Value::Kind::Null: pk.pack_nil(); break;
            case Value::Kind::Bool: v.as_bool() ? pk.pack_true() : pk.pack_false(); break;
            case Value::Kind::Int: pk.pack(v.as_int()); break;
            case Value::Kind::Real: real(v.as_real()); break;
            case Value::Kind::Text: pk.pack(v.as_text()); break;
            // Bytes go out as the bin type, not as a string, so that a reader can tell them from
            // Text. The header carries the length and the body follows without a terminator.
            case Value::Kind::Bytes: {
                const std::string& b = v.as_bytes().data;
                pk.pack_bin(static_cast<std::uint32_t>(b.size()));
                pk.pack_bin_body(b.data(), static_cast<std::uint32_t>(b.size()));
                break;
            }
            case Value::Kind::List:
                pk.pack_array(static_cast<std::uint32_t>(v.as_list().size()));
                for (const Value& e : v.as_list()) value(e);
                break;
            case Value::Kind::Record: record(v.as_record()); break;
        }
    }
};

#ifndef PLANTLIB_NO_LZMA
// An xz encoder and what liblzma allocated for it.
class XzEncoder {
public:
    explicit XzEncoder(const std::string& path) : path_(path) {
        const lzma_ret r = lzma_easy_encoder(&strm_, LZMA_PRESET_DEFAULT, LZMA_CHECK_CRC64);
        if (r != LZMA_OK)
            throw Error(path_ + ": cannot start the xz encoder (liblzma error " + std::to_string(r) + ")");
    }
    // A copied lzma_stream would share the encoder's internal state, and both destructors would
    // free it.
    XzEncoder(const XzEncoder&) = delete;
    XzEncoder& operator=(const XzEncoder&) = delete;
    ~XzEncoder() { lzma_end(&strm_); }

    // Compresses in (all of it) and appends what the encoder gives to out; LZMA_FINISH ends the stream.
    void run(std::string_view in, std::string& out, lzma_action action) {
        // The encoder reads the caller's bytes in place, so `in` must not be a view of `out`,
        // which is resized below.
        strm_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
        strm_.avail_in = in.size();
        for (;;) {
            const std::size_t used = out.size();
            // Each round offers 64 KiB of room, and the unused part is cut off after the call.
            // With 100 bytes in out the size becomes 65636; if the encoder leaves 65000 free, 636
            // remain, 536 of them new.
            out.resize(used + (1 << 16));
            // Taken anew in each round, since the resize may have moved the string's storage.
            strm_.next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
            strm_.avail_out = out.size() - used;
            const lzma_ret r = lzma_code(&strm_, action);
            out.resize(out.size() - strm_.avail_out);
            // Comes when LZMA_FINISH is complete, and also when LZMA_SYNC_FLUSH is; after a flush
            // the encoder takes more input.
            if (r == LZMA_STREAM_END) return;
            if (r != LZMA_OK) throw Error(path_ + ": xz compression failed (liblzma error " + std::to_string(r) + ")");
            // LZMA_RUN has no end signal of its own, so consumed input ends the loop. The encoder
            // may still hold part of the data until a later call, a flush or the finish.
            if (action == LZMA_RUN && strm_.avail_in == 0) return;
        }
    }

private:
    std::string path_;
    // liblzma requires this initial value before the first encoder call.
    lzma_stream strm_ = LZMA_STREAM_INIT;
};
#else
// Debian offers no liblzma for Windows, so this build writes no xz.
class XzEncoder {
public:
    explicit XzEncoder(const std::string& path) {
        throw ValueError(path + ": xz-compressed streams are not available in this build");
    }
};
#endif

}  // namespace

// Only the end of the name counts, and case matters: "a.jsons.xz" is jsons_xz, "a.JSONS" gives
// nullopt.
std::optional<StreamForm> stream_form_of(std::string_view path) {
    if (path.ends_with(".jsons")) return StreamForm::jsons;
    if (path.ends_with(".jsons.xz")) return StreamForm::jsons_xz;
    if (path.ends_with(".msgpack")) return StreamForm::msgpack;
    if (path.ends_with(".msgpack.xz")) return StreamForm::msgpack_xz;
    return std::nullopt;
}

// Reading also takes .dat names, as JSON lines; a writer that picks its form by name goes through
// stream_form_by_name, which refuses them.
StreamForm stream_form_for_reading(const std::string& path) {
    if (path.ends_with(".dat")) return StreamForm::jsons;
    if (path.ends_with(".dat.xz")) return StreamForm::jsons_xz;
    if (const auto form = stream_form_of(path)) return *form;
    throw ValueError(path +
                     ": unknown stream form (expected .jsons, .dat, .jsons.xz, .dat.xz, .msgpack or .msgpack.xz)");
}

RecordStream read_stream_file(const std::string& path) { return read_stream_file(path, nullptr); }

RecordStream read_stream_file(const std::string& path, ReadCounter bytes_read) {
    // Settled before the source is made, so an unknown name throws from this call and not from the
    // first read.
    const StreamForm form = stream_form_for_reading(path);
    return streams_detail::records_from(
        form, streams_detail::file_factory(path, streams_detail::is_xz(form), std::move(bytes_read)), path, 0);
}

RecordStream follow_stream_file(const std::string& path, std::function<bool()> idle) {
    return follow_stream_file(path, std::move(idle), nullptr);
}

RecordStream follow_stream_file(const std::string& path, std::function<bool()> idle, ReadCounter bytes_read) {
    const StreamForm form = stream_form_for_reading(path);
    auto open =
        streams_detail::follow_factory(path, streams_detail::is_xz(form), std::move(idle), std::move(bytes_read));
    RecordStream records = streams_detail::records_from(form, std::move(open), path, 0);
    // The end the follower asked for is the sequence's plain end.
    struct Followed final : RecordStream::Source {
        RecordStream in;
        std::optional<NodeRecord> next() override {
            try {
                // FollowEnded rises from the source through the general reader to this point.
                // Without the catch it would reach the caller of the sequence as an exception.
                return in.next();
            } catch (const streams_detail::FollowEnded&) {
                return std::nullopt;
            }
        }
    };
    auto source = std::make_unique<Followed>();
    source->in = std::move(records);
    return RecordStream(std::move(source));
}

// Adds one map after whatever out holds. A throw halfway is not undone here;
// KelStreamWriter::write cuts its buffer back itself.
void append_msgpack(std::string& out, const NodeRecord& record) { Packer(out).record(record); }

namespace {

// A growing file: created under its own name, its entry made durable at once, so that a crash
// leaves the file whatever else it loses.
io::File create_growing(const std::string& path, StreamPlacement placement) {
    if (path.empty()) throw FileError("cannot write a file with an empty name");
    const bool overwrite = placement == StreamPlacement::grow_overwrite;
    io::File f = io::File::open(path, overwrite ? io::Open::truncate : io::Open::create_new);
    if (!f) {
        // An existing file gets an exception type of its own, so that callers can tell it from
        // other failures. It can only matter for create_new, as truncate accepts a file that is
        // there.
        if (!overwrite && f.error() == EEXIST) throw FileExistsError(path + " exists");
        io::fail(path, "cannot create", f.error());
    }
    io::sync_directory_of(path);
    return f;
}

}  // namespace

struct KelStreamWriter::Impl {
    Impl(const std::string& path, StreamForm form, StreamPlacement placement) : form(form) {
        if (placement == StreamPlacement::replace)
            atomic.emplace(path);
        else
            growing = create_growing(path, placement);
        if (streams_detail::is_xz(form)) xz = std::make_unique<XzEncoder>(path);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Ends a growing stream that nobody finished, so that its buffered records still reach the
    // file. An unfinished replacement is not committed here: only finish() does that.
    ~Impl() {
        if (!growing || finished) return;
        try {
            end();
        } catch (const std::exception&) {
            // What was flushed before stays readable; nobody is left to tell.
        }
    }

    // One of the two: the temporary file of a replacement, or the growing file itself.
    std::optional<AtomicFileWriter> atomic;
    io::File growing;
    StreamForm form;
    // Null for the plain forms; push() goes by this pointer, not by the form.
    std::unique_ptr<XzEncoder> xz;
    // `encoded` holds records not yet handed on; `compressed` is filled and emptied within one
    // push and kept as a member to reuse its storage.
    std::string encoded, compressed;
    std::size_t records = 0;
    bool finished = false;

    const std::string& path() const { return atomic ? atomic->path() : growing.label(); }

    void store(std::string_view bytes) {
        if (atomic)
            atomic->write(bytes);
        else
            growing.write_all(bytes);
    }

#ifndef PLANTLIB_NO_LZMA
    void push(lzma_action action) {
        if (xz) {
            // Runs even when `encoded` is empty, because a flush or a finish still has to draw out
            // what the encoder holds. The clear comes after it, as the encoder reads from that
            // string.
            xz->run(encoded, compressed, action);
            encoded.clear();
            store(compressed);
            compressed.clear();
            return;
        }
        store(encoded);
        encoded.clear();
    }
    void push() { push(LZMA_RUN); }
    // Makes all records so far decodable from the file without ending the xz stream.
    void push_flushed() { push(LZMA_SYNC_FLUSH); }
    void push_last() { push(LZMA_FINISH); }
#else
    // Here xz is never set, since constructing an XzEncoder throws, so the three pushes are the
    // same plain write.
    void push() {
        store(encoded);
        encoded.clear();
    }
    void push_flushed() { push(); }
    void push_last() { push(); }
#endif

    void end() {
        // Set before the work, so that a failure below is not followed by a second attempt from
        // the destructor or from finish().
        finished = true;
        push_last();
        if (atomic) {
            atomic->commit();
            return;
        }
        growing.sync_data();
        growing.close();
    }
};

StreamForm stream_form_by_name(const std::string& path) {
    if (const auto form = stream_form_of(path)) return *form;
    throw ValueError(path + ": cannot tell the stream form from the name (.jsons, .jsons.xz, .msgpack or .msgpack.xz)");
}

KelStreamWriter::KelStreamWriter(const std::string& path, StreamPlacement placement)
    : KelStreamWriter(path, stream_form_by_name(path), placement) {}

KelStreamWriter::KelStreamWriter(const std::string& path, StreamForm form, StreamPlacement placement)
    : impl_(std::make_unique<Impl>(path, form, placement)) {}

// Defaulted in this file because unique_ptr needs the complete Impl to delete it. A moved-from
// writer has no Impl, and its methods must not be called.
KelStreamWriter::KelStreamWriter(KelStreamWriter&&) noexcept = default;
KelStreamWriter& KelStreamWriter::operator=(KelStreamWriter&&) noexcept = default;
KelStreamWriter::~KelStreamWriter() = default;

void KelStreamWriter::write(const NodeRecord& record) {
    Impl& w = *impl_;
    if (w.finished) throw Error(w.path() + ": the stream is already finished");
    // The rollback point. Records pushed earlier are out of the buffer already, so cutting back to
    // this size removes the failed one alone.
    const std::size_t before = w.encoded.size();
    try {
        if (!streams_detail::is_msgpack(w.form)) {
            append_json(w.encoded, record);
            w.encoded += text_line_end;
        } else {
            append_msgpack(w.encoded, record);
        }
    } catch (...) {
        // Nothing of a record that could not be written stays in the stream.
        w.encoded.resize(before);
        throw;
    }
    ++w.records;
    // Tested after a whole record: 65000 bytes held plus a record of 600 make 65600, past the
    // 65536 of flush_size, and go out together.
    if (w.encoded.size() >= flush_size) w.push();
}

void KelStreamWriter::flush() {
    Impl& w = *impl_;
    if (w.finished) throw Error(w.path() + ": the stream is already finished");
    w.push_flushed();
    // Only a growing file is synced; a replacement's data stays in its temporary file until
    // finish() commits it.
    if (w.growing) w.growing.sync_data();
}

void KelStreamWriter::finish() {
    Impl& w = *impl_;
    if (w.finished) throw Error(w.path() + ": the stream is already finished");
    w.end();
}

StreamForm KelStreamWriter::form() const noexcept { return impl_->form; }
std::size_t KelStreamWriter::records() const noexcept { return impl_->records; }

}  // namespace plantlib
