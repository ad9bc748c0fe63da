#pragma once
// Writers of recorded signal streams in the four forms the readers take: JSON lines, MessagePack,
// and both xz-compressed. The form follows the file name, as the plant names its recordings:
// ".jsons", ".jsons.xz", ".msgpack", ".msgpack.xz". Beside them the JSON-lines writers of a
// passing stream (save_to_jsons) and of a single record (append_to_jsons).
//
// save_to_jsons makes the written file durable before its final rename, and the rename replaces
// an existing target; a device or a pipe as the target is written straight instead of being
// replaced by a plain file.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plantlib/streams.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

// The form a file name asks for, or nullopt for any other ending (letter case counts).
std::optional<StreamForm> stream_form_of(std::string_view path);
// The same, or ValueError naming the path for any other ending.
StreamForm stream_form_by_name(const std::string& path);

// One record as MessagePack, appended to out: a map in the record's member order; null, booleans,
// integers (the smallest form that holds them), reals (64-bit floats), texts (str), bytes (bin),
// lists (array) and records (map) as they stand.
void append_msgpack(std::string& out, const NodeRecord& record);

// How a KelStreamWriter puts its file in place.
enum class StreamPlacement {
    // Built under a temporary name beside the target (AtomicFileWriter) and put in place by
    // finish(), so the target holds the old content or the whole new stream, never a part. A
    // writer dropped without finish() leaves the target untouched and removes the temporary file.
    replace,
    // A recording: the file is created under its own name at once and grows in whole records, so
    // that it can be read while it grows and a crash loses only what came after the last flush().
    // An existing file is refused (FileExistsError).
    grow,
    // As grow, but an existing file is emptied and written anew.
    grow_overwrite,
};

// Writes records one after another to a file of one form, without holding them; where the file
// goes is the placement's rule (above).
// JSON lines are the library's JSON text of a record (json_text.hpp) and the platform's line end;
// a record JSON cannot write (bytes) raises TypeError and leaves nothing of itself in the stream.
// The xz forms are one xz stream with a CRC64 check. Move-only.
class KelStreamWriter {
public:
    // The form by the name's ending; ValueError naming the path for any other ending.
    explicit KelStreamWriter(const std::string& path, StreamPlacement placement = StreamPlacement::replace);
    KelStreamWriter(const std::string& path, StreamForm form, StreamPlacement placement = StreamPlacement::replace);
    KelStreamWriter(KelStreamWriter&&) noexcept;
    KelStreamWriter& operator=(KelStreamWriter&&) noexcept;
    KelStreamWriter(const KelStreamWriter&) = delete;
    KelStreamWriter& operator=(const KelStreamWriter&) = delete;
    // A growing file dropped without finish() is ended as finish() would (errors are not
    // reported): a recording keeps every record written.
    ~KelStreamWriter();

    void write(const NodeRecord& record);
    // Makes every record written so far readable from the file and sends it to the disk. In the
    // xz forms the encoder is flushed without resetting its dictionary (a sync flush), so a
    // decoder given the file cut off anywhere after this point yields these records, and the
    // compression keeps what it learned; a full flush would start each piece afresh and compress
    // a recording's repetitive records far worse, for a random access nobody needs here.
    void flush();
    // Ends the stream (the xz container too, with its index and footer) and puts the file in place.
    void finish();
    StreamForm form() const noexcept;
    std::size_t records() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Passes the records through and writes them as JSON lines to `path` + "_", which is renamed to
// `path` when the input is exhausted. Nothing happens before the first record is asked for. When
// the consumer stops early or an error occurs, the temporary file keeps the records handed on so
// far and `path` is not touched. A `path` that is a device or a pipe (/dev/null, /dev/stdout) is
// written straight, with no temporary file.
RecordStream save_to_jsons(std::string path, RecordStream in);

// Appends one record as a JSON line, creating the file when missing. The line is built before
// the file is opened, so a record that cannot be written as JSON leaves the file unchanged.
void append_to_jsons(const std::string& path, const NodeRecord& record);

}  // namespace plantlib
