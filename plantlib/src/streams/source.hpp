#pragma once
// Byte sources behind the stream readers: a file, a caller's istream, an xz decoder over another
// source, and a read-ahead thread. Internal to the library.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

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

// Opens a plain or xz-compressed file.
ByteSourceFactory file_factory(std::string path, bool xz);

// Raised by a following source when its caller wants no more: the reader over it ends there,
// dropping whatever it holds of an incomplete record. Not an Error: it reports no failure.
struct FollowEnded {};

// A file another program is still appending to, read as it grows: at the end of the data so far
// the source calls `idle` and, unless that returns true (FollowEnded then), waits a little and
// looks again, so it never reports an end. An xz file is read as the one stream its writer makes,
// whose end does end the data.
ByteSourceFactory follow_factory(std::string path, bool xz, std::function<bool()> idle);

// The readers over bytes from elsewhere; `name` is used in error messages.
RecordStream read_jsons_from(ByteSourceFactory open, std::string name);
ValueStream read_msgpacks_from(ByteSourceFactory open, std::string name);

// Offset of the first byte that does not start a well-formed UTF-8 sequence (overlong forms,
// surrogates, values past U+10FFFF, cut-off sequences and stray continuation bytes are not), or npos.
// Inline: every key and text of a recording goes through it.
using text::utf8_error_offset;
inline bool valid_utf8(std::string_view s) noexcept { return utf8_error_offset(s) == std::string_view::npos; }

}  // namespace plantlib::streams_detail
