// plantctl shm: the control system's shared-memory variable table on the command line.
// Each variable prints as {"name": ..., "type": <type code>, "value": ...}; texts are decoded from
// Windows-1250. Typed values go through the same conversions as the viewer's value column.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command.hpp"
#include "plantlib/cell_text.hpp"
#include "plantlib/change_feed.hpp"
#include "plantlib/filter.hpp"
#include "plantlib/libsh.hpp"
#include "plantlib/stream_writers.hpp"
#include "plantlib/streams.hpp"
#include "plantlib/symbolic_names.hpp"
#include "shm_table.hpp"

namespace {

using plantlib::CellValue;
using plantlib::KelLibSh;

// Builds the object that list, get, set and watch print for one variable. The type code becomes a
// string of one character, numbers keep their kind and bytes are decoded to text. The set command
// adds its own members to the result.
plantlib::NodeRecord variable_json(const std::string& name, char type, const CellValue& v) {
    plantlib::NodeRecord r;
    r.set("name", plantlib::Value(name));
    r.set("type", plantlib::Value(std::string(1, type)));
    switch (v.kind()) {
        case CellValue::Kind::integer: r.set("value", plantlib::Value(v.as_int())); break;
        case CellValue::Kind::real: r.set("value", plantlib::Value(v.as_real())); break;
        case CellValue::Kind::bytes: r.set("value", plantlib::Value(plantlib::decode_cell_bytes(v.as_bytes()))); break;
    }
    return r;
}

// The matching names in ascending code-point order (byte order of UTF-8), as the viewer lists them:
// the viewer's filter, over the name and the symbolic text that varlens would show beside it.
std::vector<std::string> matching_names(const KelLibSh& mem, const std::string& filter) {
    const plantlib::VariableFilter f(filter);
    plantlib::SignalNameMap symbolic;
    // A filter that passes everything needs no symbolic names, so the search for them is skipped
    // and the map stays empty.
    if (!f.passes_all()) {
        // The line saying that no base.ini was found is the viewer's start-up talk, not a result;
        // that the filter can only match names is said instead.
        std::ostringstream printed;
        // Whatever the search prints goes into a local stream that is dropped, which keeps it out
        // of the command's output.
        symbolic = plantlib::startup_symbolic_names(printed);
        if (symbolic.empty()) {
            std::string looked;
            for (const auto where : plantlib::STRUCTURE_HJSON_LOCATIONS) looked += std::string(where) + ", ";
            plantctl::say_on_stderr("no symbolic names found from this directory (" + looked +
                                    "the base.ini locations): \"" + filter + "\" matches variable names only");
        }
    }
    return plantlib::matching_variable_names(mem, f, symbolic);
}

// A cell's value as a recorded member: integers and reals as they are, texts decoded from
// Windows-1250, as list and get print them.
plantlib::Value member_value(const CellValue& v) {
    switch (v.kind()) {
        case CellValue::Kind::integer: return plantlib::Value(v.as_int());
        case CellValue::Kind::real: return plantlib::Value(v.as_real());
        // Bytes leave the switch for the return at the end, so the function returns a value on
        // every path.
        case CellValue::Kind::bytes: break;
    }
    return plantlib::Value(plantlib::decode_cell_bytes(v.as_bytes()));
}

// Wall-clock seconds for the "t" of a record. The recording loop is paced by the steady clock
// instead, so setting the system clock changes the stamps but not the sampling.
double posix_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Registers the shm subcommands, of which exactly one must be given. Options live in shared
// pointers that the callbacks copy, because the callbacks run after this function has returned.
// The table is opened inside the callbacks, so parsing and help need no table.
void plantctl::add_shm(CLI::App& app) {
    auto* shm =
        app.add_subcommand("shm",
                           "The control system's shared-memory variable table (loaded through libsh.so; the stand-in "
                           "reads the object named by LIBSH_NAME).");
    shm->require_subcommand(1);

    auto filter = std::make_shared<std::string>();
    auto* list = shm->add_subcommand(
        "list", "Every variable whose name matches FILTER, in code-point order of the names, one JSON line each.");
    list->add_option("FILTER", *filter,
                     "pieces separated by \"|\" (or else \",\"); a variable matches when its name or its "
                     "symbolic name (found as by symbolic-names) contains one of them, letter case ignored; "
                     "empty: every variable");
    list->callback([filter] {
        const KelLibSh mem = KelLibSh::open_existing();
        for (const auto& name : matching_names(mem, *filter)) {
            // A reference into the table object, which has to stay alive while the cell is used.
            const auto& cell = mem.cell(name);
            plantctl::emit_json(variable_json(name, cell.type(), cell.read()));
        }
    });

    // Shared by get and set: only one of them can run, so their arguments cannot mix.
    auto name = std::make_shared<std::string>();
    auto* get = shm->add_subcommand("get", "One variable's current value.");
    get->add_option("NAME", *name, "variable name, exact letter case")->required();
    get->callback([name] {
        const KelLibSh mem = KelLibSh::open_existing();
        const auto& cell = plantctl::variable_cell(mem, *name);
        plantctl::emit_json(variable_json(*name, cell.type(), cell.read()));
    });

    auto value = std::make_shared<std::string>();
    auto wrap = std::make_shared<bool>(false);
    auto* set = shm->add_subcommand(
        "set",
        "Write VALUE into a variable, converted by the variable's kind as the viewer's value column "
        "does; a value the cell cannot hold (an integer outside its range, a text longer than 64 bytes) is "
        "refused and nothing is written. Prints what the table then holds, with \"was\", the value "
        "before, and \"outcome\", the sentence the viewer shows (\"SYS_MODE: 3 written, was 2\").");
    set->add_option("NAME", *name, "variable name, exact letter case")->required();
    set->add_option("VALUE", *value, "integer, real or text (stored in Windows-1250, at most 64 bytes)")->required();
    set->add_flag("--wrap", *wrap,
                  "store an integer outside the cell's range reduced modulo 2^width, as the table's "
                  "assignment does (300 into an unsigned 8-bit cell stores 44)");
    set->callback([name, value, wrap] {
        const KelLibSh mem = KelLibSh::open_existing();
        const auto& cell = plantctl::variable_cell(mem, *name);
        const auto fit = *wrap ? plantlib::IntegerFit::wrap : plantlib::IntegerFit::refuse;
        // The lambda lets the result be const although it comes out of a try block: it either
        // returns the finished write or throws.
        const plantlib::CellTextWrite w = [&] {
            try {
                return plantlib::write_cell_text(cell, *name, *value, fit);
            } catch (const plantlib::ValueError& e) {
                // An empty value, or one with blanks at an end, is shown in quotes.
                const std::string as_typed = "conversion of " + *value + " to ";
                std::string message = e.what();
                // The message is searched for the value exactly as typed. If the library words it
                // differently, the search fails and the original error goes on unchanged.
                const auto at = message.find(as_typed);
                // The test for an empty value comes first because front() and back() need at least
                // one character.
                const bool unclear = value->empty() || value->front() == ' ' || value->back() == ' ';
                if (!unclear || at == std::string::npos) throw;
                // For a value of 12 followed by a blank, the message then shows the blank inside
                // the quotes, where it would otherwise pass for spacing.
                message.replace(at, as_typed.size(), "conversion of \"" + *value + "\" to ");
                throw plantlib::ValueError(message);
            }
        }();
        // Uses the value the write reported instead of reading the cell again, so "value", "was"
        // and "outcome" all describe the same write, even if another process changes the cell
        // meanwhile.
        plantlib::NodeRecord r = variable_json(*name, cell.type(), w.after);
        r.set("was", member_value(w.before));
        r.set("outcome", plantlib::Value(w.outcome));
        plantctl::emit_json(r);
    });

    struct WatchOptions {
        std::string filter;
        int interval_ms = 100;
        bool initial = false;
        bool wait = false;
    };
    auto w = std::make_shared<WatchOptions>();
    auto* watch = shm->add_subcommand(
        "watch", "Print every change of the matching variables as a JSON line, until interrupted (Ctrl+C).");
    watch->add_option("FILTER", w->filter, "as for list");
    watch->add_option("--interval", w->interval_ms, "milliseconds between two looks at the table")
        ->check(CLI::Range(1, 3'600'000));
    watch->add_flag("--initial", w->initial, "print every matching variable once before the first change");
    plantctl::add_wait_flag(*watch, w->wait);
    watch->callback([w] {
        // No table means the wait for one ended without it; watch then has nothing to print and
        // returns quietly, whereas record reports an error.
        const auto table = plantctl::open_table(w->wait);
        if (!table) return;
        const KelLibSh& mem = *table;
        // Names are matched once, here, so the set of watched variables stays fixed for the whole
        // run.
        plantlib::ChangeFeed feed(mem, matching_names(mem, w->filter));
        if (w->initial)
            for (std::size_t i = 0; i < feed.size(); ++i)
                plantctl::stream_json(variable_json(feed.name(i), feed.type(i), feed.value(i)));
        plantctl::catch_interrupts();
        while (!plantctl::interrupted()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(w->interval_ms));
            for (const auto i : feed.look()) {
                // One look can return many changes; checking between lines lets an interruption
                // stop the output without printing the rest.
                if (plantctl::interrupted()) break;
                plantctl::stream_json(variable_json(feed.name(i), feed.type(i), feed.value(i)));
            }
        }
    });

    struct RecordOptions {
        std::string filter, output;
        double period = 0.1;
        // Left empty, the recording runs until interrupted. A duration of 0 still takes the one
        // sample at offset 0.
        std::optional<double> duration;
        bool changes_only = false;
        bool overwrite = false;
        bool wait = false;
    };
    auto ro = std::make_shared<RecordOptions>();
    auto* record = shm->add_subcommand(
        "record",
        "Sample the matching variables every period and write the samples as stream records "
        "{\"t\": <POSIX seconds>, \"<name>\": <value>, ...} until the duration is over or the recording "
        "is interrupted (Ctrl+C, SIGTERM), which ends it cleanly with every sample so far. The file is "
        "created at the start and grows in whole records, flushed to the disk every second: it can be "
        "read while it grows (streams cat --follow), and a crash loses at most the last second. "
        "Prints {\"file\": ..., \"records\": n, \"variables\": m}");
    record->add_option("FILTER", ro->filter, "as for list");
    record
        ->add_option("-o,--output", ro->output,
                     "the recording; its form follows the name: .jsons, .jsons.xz, .msgpack, .msgpack.xz")
        ->required();
    record->add_option("--period", ro->period, "seconds between two samples (default 0.1)")
        ->check(CLI::Range(0.001, 86400.0));
    record->add_option("--duration", ro->duration, "seconds to record; samples at 0, period, 2 period, ... up to it")
        ->check(CLI::Range(0.0, 1e9));
    record->add_flag("--changes-only", ro->changes_only,
                     "the first record holds every variable, later ones only \"t\" and the variables that "
                     "changed; a sample without a change writes nothing");
    record->add_flag("--overwrite", ro->overwrite, "replace an existing file (without it, one is refused)");
    plantctl::add_wait_flag(*record, ro->wait);
    record->callback([ro] {
        // The name's form is checked before the table is opened, and the file is created only
        // once the table is there, so a recording that cannot start leaves no empty file behind.
        const plantlib::StreamForm form = plantlib::stream_form_by_name(ro->output);
        const auto table = plantctl::open_table(ro->wait);
        if (!table)
            throw plantlib::Error("interrupted while waiting for the shared-memory table; " + ro->output +
                                  " was not created");
        const KelLibSh& mem = *table;
        // Built before the file is created, so a failure while matching names leaves no file
        // behind either.
        plantlib::ChangeFeed feed(mem, matching_names(mem, ro->filter));
        // From the file's creation on, an interruption ends the stream properly.
        plantctl::catch_interrupts();
        // The lambda builds the writer inside a try block, so that a refusal because the file
        // exists can be reworded to name the option that allows it.
        plantlib::KelStreamWriter out = [&] {
            try {
                return plantlib::KelStreamWriter(
                    ro->output, form,
                    ro->overwrite ? plantlib::StreamPlacement::grow_overwrite : plantlib::StreamPlacement::grow);
            } catch (const plantlib::FileExistsError&) {
                throw plantlib::FileExistsError(ro->output + " exists; --overwrite to replace it");
            }
        }();

        // Every record reaches the file and the disk within a second of its sample.
        using Clock = std::chrono::steady_clock;
        constexpr auto flush_interval = std::chrono::seconds(1);
        auto last_flush = Clock::now();
        std::size_t flushed_records = 0;
        // Does nothing when no record was added since the last flush, so quiet stretches under
        // --changes-only cause no disk work. Otherwise it flushes once a second has passed since
        // the previous flush ended.
        const auto flush_if_due = [&] {
            if (out.records() == flushed_records || Clock::now() - last_flush < flush_interval) return;
            out.flush();
            last_flush = Clock::now();
            flushed_records = out.records();
        };

        const auto start = Clock::now();
        const auto period = std::chrono::duration<double>(ro->period);
        // Each k is one sample slot, used up even when nothing is written. After a stall the
        // overdue slots run back to back: with a period of 0.1, work that lasts until 0.65 s makes
        // the samples due at 0.4, 0.5 and 0.6 follow at once, and the one at 0.7 waits again.
        for (long k = 0; !plantctl::interrupted(); ++k) {
            // Sample times are counted from the start, so the period does not drift with the work.
            const double offset = static_cast<double>(k) * ro->period;
            // The tolerance keeps the last sample despite rounding: 3 * 0.1 is slightly more than
            // 0.3 in a double, so a duration of 0.3 would otherwise end after three samples
            // instead of four.
            if (ro->duration && offset > *ro->duration + 1e-9) break;
            const auto due = start + std::chrono::duration_cast<Clock::duration>(k * period);
            // Short sleeps, so an interruption ends the recording at once.
            while (!plantctl::interrupted() && Clock::now() < due) {
                // Flushing while waiting matters for long periods: with 60 s between samples, a
                // record would otherwise stay unflushed until the next one.
                flush_if_due();
                // The clock is read again here and may have passed the due time since the loop's
                // test; the negative duration then makes the sleep return at once.
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
            }
            // The wait also ends on an interruption, possibly before the due time, and no sample
            // is taken then.
            if (plantctl::interrupted()) break;
            // Needed for every sample, even when all variables are written: the records take their
            // values from the feed, and this is the loop's only look at the table.
            const auto changed = feed.look();
            // The first sample is exempt, so a recording always starts from a full set of values,
            // even if nothing has changed since the feed was built.
            if (ro->changes_only && k > 0 && changed.empty()) continue;
            plantlib::NodeRecord r;
            const bool every_variable = !ro->changes_only || k == 0;
            // One more than the variables, for "t": 3 changed variables make 4 members.
            r.reserve((every_variable ? feed.size() : changed.size()) + 1);
            r.set(std::string(plantlib::time_field), plantlib::Value(posix_now()));
            if (every_variable)
                for (std::size_t i = 0; i < feed.size(); ++i) r.set(feed.name(i), member_value(feed.value(i)));
            else
                for (const auto i : changed) r.set(feed.name(i), member_value(feed.value(i)));
            out.write(r);
            // Checked here as well, because with overdue samples the waiting loop above may not
            // run at all.
            flush_if_due();
        }
        // Sampling is over and nothing below looks at the interrupt flag any more.
        plantctl::release_interrupts();
        // The stream is completed before the summary is printed, so an error while finishing
        // leaves no summary claiming a recording.
        out.finish();
        plantlib::NodeRecord summary;
        summary.set("file", plantlib::Value(ro->output));
        // Counts the records written, so samples skipped under --changes-only are not in it.
        summary.set("records", plantlib::Value(static_cast<std::int64_t>(out.records())));
        // Counts the variables the filter matched, including those that did not change during the
        // recording.
        summary.set("variables", plantlib::Value(static_cast<std::int64_t>(feed.size())));
        plantctl::emit_json(summary);
    });

    // These two add their subcommands to the same parent, so the rule of exactly one subcommand
    // covers them too.
    plantctl::add_shm_publish(*shm);
    plantctl::add_shm_serve(*shm);
}
