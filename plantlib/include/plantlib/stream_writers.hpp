#pragma once
// Writers of recorded signal streams in the four forms the readers take: JSON lines, MessagePack,
// and both xz-compressed. The form follows the file name, as the plant names its recordings:
// ".jsons", ".jsons.xz", ".msgpack", ".msgpack.xz".
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plantlib/streams.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

// The form a file name asks for, or nullopt for any other ending (letter case counts).
std::optional<StreamForm> stream_form_of(std::string_view path);

// One record as MessagePack, appended to out: a map in the record's member order; null, booleans,
// integers (the smallest form that holds them), reals (64-bit floats), texts (str), bytes (bin),
// lists (array) and records (map) as they stand.
void append_msgpack(std::string& out, const NodeRecord& record);

// Writes records one after another to a file of one form, without holding them: the file is built
// under a temporary name beside the target (AtomicFileWriter) and put in place by finish(), so the
// target holds the old content or the whole new stream, never a part. A writer dropped without
// finish() leaves the target untouched and removes the temporary file.
// JSON lines are the library's JSON text of a record (json_text.hpp) and the platform's line end;
// a record JSON cannot write (bytes) raises TypeError and leaves nothing of itself in the stream.
// The xz forms are one xz stream with a CRC64 check. Move-only.
class KelStreamWriter {
public:
    // The form by the name's ending; ValueError naming the path for any other ending.
    explicit KelStreamWriter(const std::string& path);
    KelStreamWriter(const std::string& path, StreamForm form);
    KelStreamWriter(KelStreamWriter&&) noexcept;
    KelStreamWriter& operator=(KelStreamWriter&&) noexcept;
    KelStreamWriter(const KelStreamWriter&) = delete;
    KelStreamWriter& operator=(const KelStreamWriter&) = delete;
    ~KelStreamWriter();

    void write(const NodeRecord& record);
    // Ends the stream (the xz container too) and replaces the target.
    void finish();

    StreamForm form() const noexcept;
    std::size_t records() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The records of a stream file read by its name: ".jsons" and ".dat" as JSON lines, ".jsons.xz"
// and ".dat.xz" xz-compressed, ".msgpack" and ".msgpack.xz" as MessagePack maps. ValueError naming
// the path for any other ending; the readers' errors otherwise.
RecordStream read_stream_file(const std::string& path);

}  // namespace plantlib
