#pragma once
// Byte sources behind the stream readers: a file, a caller's istream, an xz decoder over another
// source, and a read-ahead thread. Internal to the library.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "plantlib/streams.hpp"
#include "text/utf8.hpp"

namespace plantlib::streams_detail {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes into buf; 0 only at the end of the data. Raises FileError or ParseError.
    virtual std::size_t read(char* buf, std::size_t n) = 0;
};

// Opens the source when the reader first needs data, so a sequence that is never consumed never
// touches its file.
using ByteSourceFactory = std::function<std::unique_ptr<ByteSource>()>;

// FileError naming the path when the file cannot be opened.
std::unique_ptr<ByteSource> open_file(const std::string& path);
// The istream is the caller's and must outlive the source.
std::unique_ptr<ByteSource> istream_source(std::istream& in, std::string name);
// Decompresses xz (concatenated streams allowed, unless `one_stream`: then the data ends with the
// first stream's end) or LZMA-alone data; ParseError on damaged data.
std::unique_ptr<ByteSource> xz_source(std::unique_ptr<ByteSource> compressed, std::string name,
                                      bool one_stream = false);
// Runs `inner` on its own thread, a few chunks ahead of the reader, so that decompression and
// parsing overlap. Errors of the inner source reach the reader after the data before them.
std::unique_ptr<ByteSource> read_ahead(std::unique_ptr<ByteSource> inner);

// Opens a plain or xz-compressed file; the bytes taken from the file are added to `counter`
// when there is one.
ByteSourceFactory file_factory(std::string path, bool xz, ReadCounter counter = nullptr);

// Raised by a following source when its caller wants no more: the reader over it ends there,
// dropping whatever it holds of an incomplete record. Not an Error: it reports no failure.
struct FollowEnded {};

// A file another program is still appending to, read as it grows: at the end of the data so far
// the source calls `idle` and, unless that returns true (FollowEnded then), waits a little and
// looks again, so it never reports an end. An xz file is read as the one stream its writer makes,
// whose end does end the data.
ByteSourceFactory follow_factory(std::string path, bool xz, std::function<bool()> idle, ReadCounter counter = nullptr);

// The general readers over bytes from elsewhere (a piece of a file, a file being followed), named
// `name` in their messages: `lines_before` lines or `objects_before` objects came before the data,
// and the messages count them.
RecordStream jsons_from(ByteSourceFactory open, std::string name, std::size_t lines_before);
RecordStream msgpack_records_from(ByteSourceFactory open, std::string name, std::size_t objects_before);

inline bool is_msgpack(StreamForm f) { return f == StreamForm::msgpack || f == StreamForm::msgpack_xz; }
inline bool is_xz(StreamForm f) { return f == StreamForm::jsons_xz || f == StreamForm::msgpack_xz; }

// The general reader of a form's records over bytes from elsewhere.
inline RecordStream records_from(StreamForm form, ByteSourceFactory open, const std::string& name, std::size_t before) {
    return is_msgpack(form) ? msgpack_records_from(std::move(open), name, before)
                            : jsons_from(std::move(open), name, before);
}

// The whole MessagePack objects at the start of `data`: their length and number. `bad` when the
// next one starts with the one byte no object starts with (the general reader refuses it).
struct Objects {
    std::size_t length = 0, count = 0;
    bool bad = false;
};
Objects whole_objects(std::string_view data);

// read_in_pieces of a form with pieces of about `piece_size` bytes; a line or an object of more
// than 64 pieces is left to the general reader, with all that follows it. write_as_jsons so.
void read_in_pieces_of(const std::string& path, StreamForm form, const SinkMaker& make, const SinkTaker& take,
                       unsigned threads, std::size_t piece_size, ReadCounter bytes_read);
// write_as_jsons with the general reader alone, from byte `from` of the data on, after `before`
// lines or objects, in blocks of about `block_size` bytes.
void write_as_jsons_serially(const std::string& path, StreamForm form,
                             const std::function<void(std::string_view)>& write, std::size_t block_size,
                             std::uint64_t from, std::size_t before);
// write_as_jsons with pieces of about `piece_size` bytes; a line or an object of more than 64
// pieces is left to the general reader, with all that follows it.
void write_as_jsons_in_pieces(const std::string& path, StreamForm form,
                              const std::function<void(std::string_view)>& write, unsigned threads,
                              std::size_t piece_size);

// Offset of the first byte that does not start a well-formed UTF-8 sequence (overlong forms,
// surrogates, values past U+10FFFF, cut-off sequences and stray continuation bytes are not), or npos.
// Inline: every key and text of a recording goes through it.
using text::utf8_error_offset;
inline bool valid_utf8(std::string_view s) noexcept { return utf8_error_offset(s) == std::string_view::npos; }

}  // namespace plantlib::streams_detail
