#include "fuzz_targets.hpp"
#include "msgpack_forms.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "plantlib/cell_text.hpp"
#include "plantlib/config_parser.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/exchange.hpp"
#include "plantlib/hjson.hpp"
#include "plantlib/json_text.hpp"
#include "plantlib/logging.hpp"
#include "plantlib/number_text.hpp"
#include "plantlib/parameters.hpp"
#include "plantlib/placement.hpp"
#include "plantlib/signals.hpp"
#include "plantlib/sparkplug.hpp"
#include "plantlib/streams.hpp"
#include "plantlib/structure.hpp"
#include "plantlib/structure_derive.hpp"
#include "plantlib/value.hpp"

// The internal readers that the differential targets hold against the public ones.
#include "ini/json_dump.hpp"
#include "streams/members.hpp"
#include "streams/source.hpp"

namespace plantlib_fuzz {

namespace {

using namespace plantlib;

FailureHandler& failure_handler() {
    static FailureHandler h;
    return h;
}

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The readers that only take a file name read the input from an anonymous in-memory file through
// its /proc/self/fd path: no disk traffic and nothing left behind when the process dies.
class MemFile {
public:
    MemFile() {
        fd_ = ::memfd_create("plantlib-fuzz", MFD_CLOEXEC);
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    ~MemFile() { ::close(fd_); }

    const std::string& put(std::string_view bytes) {
        if (::ftruncate(fd_, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_ = -1;
    std::string path_;
};

MemFile& mem_file(int i) {
    static MemFile files[3];
    return files[i];
}

// A private directory for the writers, which replace files through a temporary file beside them.
// Never destroyed: the clean-up at exit is registered while the path is being made, so it would
// run after a static path had been destroyed, and left every directory behind.
const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path* const dir = [] {
        // Memory-backed when possible: the writers flush every file to disk.
        const char* base = std::getenv("TMPDIR");
        std::string dir = base && *base ? base : std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string templ = dir + "/plantlib-fuzz-XXXXXX";
        if (!::mkdtemp(templ.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return new std::filesystem::path(templ);
    }();
    return *dir;
}

std::string scratch(std::string_view name) { return (scratch_dir() / name).string(); }

// Runs fn; the library's own errors are the expected answer to bad input.
template <class F>
void expect_errors(F&& fn) {
    try {
        fn();
    } catch (const plantlib::Error&) {
    }
}

// Equality of parsed values that tells integers from reals and takes NaN equal to NaN, so that
// "reads back as written" can be checked on anything a reader produces.
bool same(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Value::Kind::Real: {
            const double x = a.as_real(), y = b.as_real();
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case Value::Kind::List: {
            const List &x = a.as_list(), &y = b.as_list();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!same(x[i], y[i])) return false;
            return true;
        }
        case Value::Kind::Record: {
            const NodeRecord &x = a.as_record(), &y = b.as_record();
            if (x.size() != y.size()) return false;
            auto i = x.begin();
            for (auto j = y.begin(); j != y.end(); ++i, ++j)
                if (i->first != j->first || !same(i->second, j->second)) return false;
            return true;
        }
        default: return a == b;
    }
}

// A byte string as a value or as a map key: what JSON cannot hold.
bool holds_bytes(const Value& v) {
    if (v.is_bytes()) return true;
    if (v.is_list())
        for (const auto& e : v.as_list())
            if (holds_bytes(e)) return true;
    if (v.is_record())
        for (const auto& [k, e] : v.as_record())
            if (is_byte_string_key(k) || holds_bytes(e)) return true;
    return false;
}

std::string show(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// A plain-text picture of a parser's content, to compare two parsers.
std::string dump(const KelConfigParser& doc) {
    std::string out;
    auto section = [&](const std::string& name) {
        out += "[" + name + "]\n";
        for (const auto& [k, v] : doc.own_items(name)) out += k + "=" + show(v) + "\n";
    };
    section(std::string(KelConfigParser::default_section));
    for (const auto& s : doc.sections()) section(s);
    return out;
}

// Every look-up of every option, as the plant's readers do them.
void touch_options(const KelConfigParser& doc) {
    for (const auto& s : doc.sections()) {
        for (const auto& [k, v] : doc.items(s)) {
            (void)doc.get(s, k, nullptr);
            (void)doc.getint(s, k, Value());
            (void)doc.getfloat(s, k, Value());
        }
    }
}

// ---- INI dialect -------------------------------------------------------------------------------
// Whatever reads must survive being written and read again: the writer either refuses a document
// it cannot write faithfully (ValueError) or writes text that reads back to the same document.
void ini(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = as_text(data, size);
    std::optional<KelConfigParser> doc;
    try {
        doc.emplace(KelConfigParser::from_bytes(bytes, "fuzz.ini"));
    } catch (const plantlib::Error&) {
        return;
    }
    touch_options(*doc);
    std::string text;
    try {
        text = doc->write();
    } catch (const plantlib::ValueError&) {
        return;
    }
    std::optional<KelConfigParser> again;
    try {
        again.emplace(KelConfigParser::from_string(text, "written.ini"));
    } catch (const plantlib::Error& e) {
        fail(std::string("written INI text does not read back: ") + e.what() + "\n" + show(text));
    }
    if (dump(*doc) != dump(*again))
        fail("INI document changed on writing and reading back:\n" + dump(*doc) + "---\n" + dump(*again));
    // Everything came from Windows-1250 bytes, so it encodes back to them.
    try {
        (void)doc->to_bytes();
    } catch (const plantlib::Error& e) {
        fail(std::string("decoded INI text does not encode back: ") + e.what());
    }
}

// ---- Hjson, and the structure read from it ------------------------------------------------------
void hjson(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text(data, size);
    expect_errors([&] { (void)parse_hjson(text, "fuzz.hjson", HjsonRoot::Any); });
    Value v;
    try {
        v = parse_hjson(text, "fuzz.hjson", HjsonRoot::Object);
    } catch (const plantlib::Error&) {
        return;
    }
    expect_errors([&] {
        const Structure stru = structure_from_value(v, "fuzz.hjson");
        (void)find_signal_symbolic_names(stru);
        const NodeMap nodes = instances_from_dicts(stru, plain_cls_factory(stru));
        (void)records_of(add_sources(nodes));
    });
}

// ---- Record streams ------------------------------------------------------------------------------
// A JSON line written from a record reads back as that record.
void check_json_round_trip(const NodeRecord& rec) {
    std::string line;
    try {
        line = to_json(rec);
    } catch (const plantlib::Error& e) {
        fail(std::string("a record read from JSON cannot be written as JSON: ") + e.what());
    }
    Value back;
    try {
        back = json_value_from_text(line);
    } catch (const plantlib::Error& e) {
        fail(std::string("written JSON does not read back: ") + e.what() + "\n" + show(line));
    }
    if (!same(back, Value(rec))) fail("JSON record changed on writing and reading back:\n" + show(line));
}

void jsons(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text(data, size);
    expect_errors([&] { (void)json_value_from_text(text); });
    std::istringstream in{std::string(text)};
    expect_errors([&] {
        for (auto& rec : read_jsons_raw(in, "fuzz.jsons")) check_json_round_trip(rec);
    });
}

void msgpack(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(as_text(data, size));
    {
        std::istringstream in(bytes);
        expect_errors([&] {
            for (auto& v : read_msgpacks_raw(in, "fuzz.msgpack"))
                if (!holds_bytes(v) && v.is_record()) check_json_round_trip(v.as_record());
        });
    }
    std::istringstream in(bytes);
    expect_errors([&] {
        for (auto& rec : as_records(read_msgpacks_raw(in, "fuzz.msgpack"))) (void)rec.size();
    });
}

// Checks results, not only crashes: the input chooses values and their encodings, and every
// object must read back as it was made.
void msgpack_forms_read_back(const std::uint8_t* data, std::size_t size) {
    const std::string difference = msgpack_forms::check(data, size);
    if (!difference.empty()) fail("msgpack_forms: " + difference);
}

void xz(const std::uint8_t* data, std::size_t size) {
    const std::string& path = mem_file(0).put(as_text(data, size));
    expect_errors([&] {
        for (auto& rec : read_jsons_xz(path)) (void)rec.size();
    });
    expect_errors([&] {
        for (auto& v : read_msgpacks_xz(path)) (void)v.kind();
    });
}

// ---- Exchange records ------------------------------------------------------------------------------
using Reader = std::optional<NodeRecord> (*)(const KelConfigParser&, const std::string&);
using Writer = void (*)(const NodeRecord&, KelConfigParser&, const std::string&);

void exchange(const std::uint8_t* data, std::size_t size) {
    std::optional<KelConfigParser> doc;
    try {
        doc.emplace(KelConfigParser::from_bytes(as_text(data, size), "fuzz.ini"));
    } catch (const plantlib::Error&) {
        return;
    }
    struct Kind {
        const char* section;
        Reader read;
        Writer write;  // nullptr: only the generic writer
    };
    static const Kind kinds[] = {
        {"Recipe", comm::recipe_from_ini, comm::recipe_to_ini},
        {"Order", comm::order_from_ini, comm::order_to_ini},
        {"Batch_Request", comm::batch_request_from_ini, comm::batch_request_to_ini},
        {"Batch_Evidence1", comm::batch_evidence1_from_ini, comm::batch_evidence1_to_ini},
        {"Batch_Evidence2", comm::batch_evidence2_from_ini, comm::batch_evidence2_to_ini},
        {"Continuous_Evidence", comm::continuous_evidence_from_ini, nullptr},
        {"Interruption", comm::interruption_from_ini, nullptr},
        {"Production_Start", comm::production_start_from_ini, nullptr},
    };
    for (const Kind& k : kinds) {
        std::optional<NodeRecord> rec;
        try {
            rec = k.read(*doc, k.section);
        } catch (const plantlib::Error&) {
            continue;
        }
        if (!rec) continue;
        // The writers must take whatever a reader handed out.
        expect_errors([&] {
            KelConfigParser out;
            if (k.write)
                k.write(*rec, out, k.section);
            else
                comm::generic_to_ini(*rec, out, k.section);
            (void)out.write();
        });
        expect_errors([&] {
            KelConfigParser out;
            utils::nested_dict_to_ini(*rec, out, k.section);
            (void)out.write();
        });
    }
    expect_errors([&] { (void)comm::read_complete_ini(mem_file(0).put(as_text(data, size))); });
}

// ---- Placement and parameters files ------------------------------------------------------------
// The sample plant's silo wiring, so that legacy silo sections are examined.
const SiloToBin& wiring() {
    static const SiloToBin m = [] {
        SiloToBin s;
        for (const char* mat : {"Aggregate", "Cement", "Water", "Admixture"})
            for (int silo = 1; silo <= 4; ++silo) s.set(mat, silo, (silo + 1) / 2);
        return s;
    }();
    return m;
}

void placement(const std::uint8_t* data, std::size_t size) {
    const std::string& in = mem_file(0).put(as_text(data, size));
    expect_errors([&] { (void)placements_from_ini_f(in); });
    PlacementMap map;
    try {
        map = placements_from_ini_f(in, &wiring());
    } catch (const plantlib::Error&) {
        return;
    }
    for (const auto& [key, rec] : map) (void)get_material_type(key);
    const std::string out = scratch("placemnt.ini");
    expect_errors([&] {
        placements_to_ini_f(map, out, &wiring());
        (void)placements_from_ini_f(out, &wiring());
    });
}

void parameters(const std::uint8_t* data, std::size_t size) {
    const std::string& in = mem_file(0).put(as_text(data, size));
    expect_errors([&] { (void)parameters_from_ini_f(in); });
    ParametersMap map;
    try {
        map = parameters_from_ini_f(in, &wiring());
    } catch (const plantlib::Error&) {
        return;
    }
    for (const auto& entry : map) {
        const std::string& key = entry.first;
        expect_errors([&] {
            (void)calc_legacy_section(key, &wiring());
            (void)get_node_type(key);
            (void)get_index(key);
        });
    }
    const std::string out = scratch("parameters.ini");
    std::filesystem::remove(out);
    expect_errors([&] {
        parameters_to_ini_f(map, out, &wiring());
        (void)parameters_from_ini_f(out, &wiring());
    });
}

// ---- Structure derived from base.ini, parameters.ini and settings.ini ------------------------------
// The input holds the three files one after another, separated by form feeds; missing parts read
// as missing files.
void structure(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = as_text(data, size);
    std::string files[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t cut = i < 2 ? rest.find('\f') : std::string_view::npos;
        if (cut == std::string_view::npos) {
            files[i] = i == 0 || !rest.empty() ? mem_file(i).put(rest) : std::string("/nonexistent/fuzz.ini");
            rest = {};
        } else {
            files[i] = mem_file(i).put(rest.substr(0, cut));
            rest.remove_prefix(cut + 1);
        }
    }
    expect_errors([&] { (void)build_signal_maps(files[0]); });
    expect_errors([&] { (void)load_silo_to_bin_mapping(files[0]); });
    expect_errors([&] {
        const Structure stru = structure_from_base_ini_pre(files[0], files[1], files[2]);
        const Structure seconds = with_lubrication_interval_seconds(stru);
        (void)find_signal_symbolic_names(seconds);
        (void)records_of(add_sources(instances_from_dicts(seconds, plain_cls_factory(seconds))));
    });
}

// ---- Cell texts and number texts -----------------------------------------------------------------
bool same_real(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// A real shown as text and committed unchanged is the same real.
void check_real_text(double d) {
    const std::string text = format_real(d);
    const auto back = parse_real(text);
    if (!back || !same_real(*back, d)) fail("number text " + text + " does not read back as its real");
    const std::string shown = cell_value_text(plantlib::CellValue(d));
    const auto typed = cell_text_to_real(shown);
    if (!typed || !same_real(*typed, d)) fail("value text " + shown + " does not convert back to its real");
}

void check_int_text(std::int64_t i) {
    const std::string text = format_int(i);
    std::optional<std::int64_t> back;
    try {
        back = parse_int(text);
    } catch (const plantlib::Error& e) {
        fail("number text " + text + " raised: " + e.what());
    }
    if (back != i) fail("number text " + text + " does not read back as its integer");
    if (cell_text_to_int(cell_value_text(plantlib::CellValue(i))) != i)
        fail("value text " + text + " does not convert back to its integer");
}

void cell_text(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text(data, size);
    if (auto i = cell_text_to_int(text)) check_int_text(*i);
    if (auto d = cell_text_to_real(text)) check_real_text(*d);
    expect_errors([&] {
        if (auto i = parse_int(text)) check_int_text(*i);
    });
    if (auto d = parse_real(text)) check_real_text(*d);
    for (auto kind : {CellValue::Kind::integer, CellValue::Kind::real, CellValue::Kind::bytes})
        expect_errors([&] { (void)cell_value_from_text(text, kind); });
    (void)decode_cell_bytes(text.substr(0, CellValue::max_bytes));
    // The first bytes as a double and as an integer, whatever their bits.
    if (size >= 8) {
        double d;
        std::int64_t i;
        std::memcpy(&d, data, 8);
        std::memcpy(&i, data, 8);
        check_real_text(d);
        check_int_text(i);
    }
}

// ---- Differential targets: the fast ways of reading against the plain ones ---------------------

// A record's text and the kind of each member, which the text alone does not show for every value.
std::string text_and_kinds(const NodeRecord& r) {
    std::string s = to_json(r);
    for (const auto& [name, v] : r) s += std::string(" ") + std::string(v.kind_name());
    return s;
}

// Every line the flat reader takes, it reads as the general JSON reader does (members, order,
// kinds); what the general reader refuses, the flat one must leave to it.
void jsons_flat(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = as_text(data, size);
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        // What the line reader hands over: UTF-8 text from the first '{' to the last '}'.
        const std::size_t open = line.find('{'), close = line.rfind('}');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
        const std::string_view text = line.substr(open, close + 1 - open);
        if (!streams_detail::valid_utf8(text)) continue;
        NodeRecord flat;
        streams_detail::MemberPlaces places;
        if (!streams_detail::read_flat_record(text, flat, places)) continue;
        std::string general;
        try {
            general = text_and_kinds(json_value_from_text(text).as_record());
        } catch (const plantlib::Error& e) {
            general = std::string("error: ") + e.what();
        }
        const std::string fast = text_and_kinds(flat);
        if (fast != general)
            fail("flat reader differs from the general one:\n" + show(text) + "\n" + fast + "\n" + general);
    }
}

// What a way of reading gave: the text written, and the error that ended it.
struct Reading {
    std::string text, error;
};

template <class F>
Reading reading(F&& f) {
    Reading r;
    try {
        f(r.text);
    } catch (const plantlib::Error& e) {
        r.error = e.what();
    }
    return r;
}

void expect_same(const Reading& a, const Reading& b, const char* what) {
    if (a.text != b.text || a.error != b.error)
        fail(std::string(what) + " differ:\n" + show(a.text.substr(0, 400)) + "\n" + a.error + "\n" +
             show(b.text.substr(0, 400)) + "\n" + b.error);
}

// A stream file cut into pieces and read on threads gives the text and the error that the serial
// reader gives, whatever the pieces' size: the first byte chooses the form, the second the
// threads and the piece size.
void stream_pieces(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    const bool msgpack = (data[0] & 1) != 0;
    const unsigned threads = 1 + data[1] % 3;
    const std::size_t piece = std::size_t(16) << (data[1] / 3 % 6);
    const std::string& path = mem_file(0).put(as_text(data + 2, size - 2));
    const Reading serial = reading([&](std::string& text) {
        for (auto& rec : msgpack ? as_records(read_msgpacks(path)) : read_jsons(path)) {
            append_json(text, rec);
            text += text_line_end;
        }
    });
    const Reading pieces = reading([&](std::string& text) {
        streams_detail::write_as_jsons_in_pieces(
            path, msgpack ? StreamForm::msgpack : StreamForm::jsons, [&](std::string_view t) { text += t; }, threads,
            piece);
    });
    expect_same(serial, pieces, "the serial reading and the reading in pieces");
}

// The INI dump as the whole file read by the parser gives it: "DEFAULT" first when it holds
// options, then every section, each with its own options.
std::string ini_json(const KelConfigParser& p) {
    std::string json = "{";
    const auto put = [&](const std::string& section) {
        if (json.size() > 1) json += ", ";
        append_json_string(json, section);
        json += ": {";
        bool first = true;
        for (const auto& [k, v] : p.own_items(section)) {
            if (!first) json += ", ";
            first = false;
            append_json_string(json, k);
            json += ": ";
            append_json_string(json, v);
        }
        json += "}";
    };
    if (!p.own_items("DEFAULT").empty()) put("DEFAULT");
    for (const auto& s : p.sections()) put(s);
    json += "}";
    json += text_line_end;
    return json;
}

// The INI dump read in parts side by side and printed in pieces by the file's spans, and read at
// once, gives what the parser reading the whole file gives, errors included. The first byte
// chooses the parts' and the pieces' size.
void ini_dump(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const std::string& path = mem_file(0).put(as_text(data + 1, size - 1));
    const auto dump = [&](const ini_detail::DumpPlan& plan) {
        return reading([&](std::string& text) {
            io::File f = io::open_for_reading(path);
            (void)ini_detail::write_json(
                f, path, [&](std::string_view t) { text += t; }, plan);
        });
    };
    const Reading whole = reading([&](std::string& text) { text = ini_json(KelConfigParser(path)); });
    expect_same(whole, dump({.threads = 1}), "the whole-file reading and the dump at once");
    const std::uint64_t part = std::uint64_t(32) << (data[0] % 6);
    expect_same(whole, dump({.threads = 3, .part_size = part, .piece_size = std::size_t(8) << (data[0] / 6 % 6)}),
                "the whole-file reading and the dump in parts");
}

// ---- Sparkplug payloads (what a broker hands the publisher as a command) ---------------------------
void sparkplug(const std::uint8_t* data, std::size_t size) {
    namespace sp = plantlib::sparkplug;
    sp::Payload p;
    try {
        p = sp::decode_payload(as_text(data, size));
    } catch (const plantlib::Error&) {
        return;
    }
    // What was read writes a payload that reads back to the same bytes again.
    const std::string once = sp::encode_payload(p);
    const std::string twice = sp::encode_payload(sp::decode_payload(once));
    if (once != twice) fail("a decoded payload does not encode to itself");
    std::string metrics;
    for (const auto& m : p.metrics) {
        sp::append_metric(metrics, m);
        expect_errors([&] { (void)sp::metric_value_text(m, "fuzzed", sp::DataType::int16); });
    }
    const auto historical = sp::decode_payload(sp::payload_with_metrics(1, metrics, 2, true));
    if (historical.metrics.size() != p.metrics.size()) fail("flagging historical changed the metrics' count");
    for (const auto& m : historical.metrics)
        if (!m.is_historical) fail("a metric not flagged historical");
}

}  // namespace

const std::vector<Target>& targets() {
    static const std::vector<Target> all = {
        {"ini", ini},
        {"hjson", hjson},
        {"jsons", jsons},
        {"msgpack", msgpack},
        {"msgpack_forms", msgpack_forms_read_back},
        {"xz", xz},
        {"exchange", exchange},
        {"placement", placement},
        {"parameters", parameters},
        {"structure", structure},
        {"cell_text", cell_text},
        {"jsons_flat", jsons_flat},
        {"stream_pieces", stream_pieces},
        {"ini_dump", ini_dump},
        {"sparkplug", sparkplug},
        {"serve", serve_requests},
    };
    return all;
}

const Target* find_target(std::string_view name) {
    for (const auto& t : targets())
        if (t.name == name) return &t;
    return nullptr;
}

void set_failure_handler(FailureHandler handler) { failure_handler() = std::move(handler); }

void fail(const std::string& message) {
    if (auto& h = failure_handler()) h(message);
    std::fprintf(stderr, "invariant broken: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

void init() {
    // The derivation logs every decision; a fuzzer has no use for the lines. The terminate handler
    // stays the standard one, which prints the message of an exception that escapes.
    plantlib::logger().set_level(spdlog::level::off);
    (void)scratch_dir();
}

}  // namespace plantlib_fuzz
