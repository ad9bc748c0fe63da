// The exchange record kinds: which codec steps each reader applies, in which order, with which
// prototypes; the reader of a whole exchange file; the per-kind writers.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/error_context.hpp"
#include "plantlib/config_parser.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/exchange.hpp"

namespace plantlib::comm {

namespace {

// The codec steps a reader can apply. Their order is not fixed here: read_kind runs them as a
// KindSteps lists them, each on the result of the one before.
enum class Step { Group, Fix, Convert, Materials, Time };

// Describes one record kind as data, so that read_kind can serve them all. The pointers refer to
// objects owned elsewhere, which must live as long as the readers are used.
struct KindSteps {
    std::vector<Step> steps;
    const Prototype* prototype;
    // Must be set when steps contains Materials, because read_kind dereferences it without a test;
    // the same holds for fixes and Step::Fix.
    const Prototype* material_prototype = nullptr;
    const KeyFixes* fixes = nullptr;
};

// Only the addresses of the prototypes are stored in these constants; what they point to is looked
// at when a reader runs. Recipes have no Time step, so no timestamp is added to them.
const KindSteps recipe_kind{{Step::Group, Step::Convert, Step::Materials}, &recipe_prototype, &recipe_prototype_mat};
const KindSteps order_kind{{Step::Convert, Step::Time}, &order_prototype};
// The one kind with a Fix step. It stands between Group and Convert, so retype_dict already sees
// the corrected keys.
const KindSteps batch_request_kind{{Step::Group, Step::Fix, Step::Convert, Step::Materials, Step::Time},
                                   &batch_request_prototype,
                                   &batch_request_prototype_mat,
                                   &batch_request_fixes};
const KindSteps batch_evidence1_kind{{Step::Group, Step::Convert, Step::Materials, Step::Time},
                                     &batch_evidence1_prototype,
                                     &batch_evidence1_prototype_mat};
const KindSteps batch_evidence2_kind{{Step::Convert, Step::Time}, &batch_evidence2_prototype};
const KindSteps continuous_evidence_kind{{Step::Group, Step::Convert, Step::Materials, Step::Time},
                                         &continuous_evidence_prototype,
                                         &continuous_evidence_prototype_mat};
// Converted only: neither materials are collected nor a timestamp added, here and for production
// starts.
const KindSteps interruption_kind{{Step::Convert}, &interruption_prototype};
const KindSteps production_start_kind{{Step::Convert}, &production_start_prototype};

using detail::in_context;

// An absent section is no error but an empty result, so callers can probe for a kind. A section
// that is present either passes every step of its kind or the call throws; no half-converted
// record comes back.
std::optional<NodeRecord> read_kind(const KelConfigParser& doc, const std::string& section, const KindSteps& kind) {
    if (!doc.has_section(section)) return std::nullopt;
    NodeRecord record;
    for (auto& [name, value] : doc.items_own_first(section)) record.set(std::move(name), std::move(value));
    // Only the steps run inside in_context, which puts the section before an error's message.
    // Called through read_kind_f the message gains the file as well, as in "x.ini: section
    // 'Order': ...".
    return in_context("section '" + section + "': ", [&] {
        for (Step step : kind.steps) {
            switch (step) {
                // Group and Materials are given the same material_slots(). In each kind that has
                // both, Group comes first and Materials follows Convert, so a new kind with
                // materials should list them in this order.
                case Step::Group: record = deprefix_dict(record, material_slots()); break;
                case Step::Fix: record = fix_dict_keys(record, *kind.fixes); break;
                case Step::Convert: record = retype_dict(record, *kind.prototype); break;
                case Step::Materials:
                    record = collect_and_retype_materials(record, *kind.material_prototype, material_slots());
                    break;
                // Time is the last step wherever it is listed, so it works on converted values and
                // not on the raw text of the file.
                case Step::Time: record = add_timestamp_if_not_present(record); break;
            }
        }
        return record;
    });
}

std::optional<NodeRecord> read_kind_f(const std::string& fn, const std::string& section, const KindSteps& kind) {
    // The parser is built outside in_context, so an error it raises while loading does not get the
    // file name put before it here.
    const KelConfigParser doc(fn);
    return in_context(fn + ": ", [&] { return read_kind(doc, section, kind); });
}

}  // namespace

// The readers below come in pairs. The form that takes a parser lets a caller read several
// sections from one parse; the form ending in _f parses the file anew at each call. Both return an
// empty optional when the section is absent.
std::optional<NodeRecord> recipe_from_ini(const KelConfigParser& doc, const std::string& section) {
    return read_kind(doc, section, recipe_kind);
}
std::optional<NodeRecord> recipe_from_ini_f(const std::string& fn, const std::string& section) {
    return read_kind_f(fn, section, recipe_kind);
}
std::optional<NodeRecord> order_from_ini(const KelConfigParser& doc, const std::string& section) {
    return read_kind(doc, section, order_kind);
}
std::optional<NodeRecord> order_from_ini_f(const std::string& fn, const std::string& section) {
    return read_kind_f(fn, section, order_kind);
}
std::optional<NodeRecord> batch_request_from_ini(const KelConfigParser& doc, const std::string& section) {
    return read_kind(doc, section, batch_request_kind);
}
std::optional<NodeRecord> batch_request_from_ini_f(const std::string& fn, const std::string& section) {
    return read_kind_f(fn, section, batch_request_kind);
}
std::optional<NodeRecord> batch_evidence1_from_ini(const KelConfigParser& doc, const std::string& section) {
    return read_kind(doc, section, batch_evidence1_kind);
}
std::optional<NodeRecord> batch_evidence1_from_ini_f(const std::string& fn, const std::string& section) {
    return read_kind_f(fn, section, batch_evidence1_kind);
}
std::optional<NodeRecord> batch_evidence2_from_ini(const KelConfigParser& doc, const std::string& section) {
    return read_kind(doc, section, batch_evidence2_kind);
}
std::optional<NodeRecord> batch_evidence2_from_ini_f(const std::string& fn, const std::string& section) {
    return read_kind_f(fn, section, batch_evidence2_kind);
}
// Continuous evidence, interruption and production start are reached only through their own
// readers; read_complete_ini does not look for them.
std::optional<NodeRecord> continuous_evidence_from_ini(const KelConfigParser& doc, const std::string& section) {
    return read_kind(doc, section, continuous_evidence_kind);
}
std::optional<NodeRecord> continuous_evidence_from_ini_f(const std::string& fn, const std::string& section) {
    return read_kind_f(fn, section, continuous_evidence_kind);
}
std::optional<NodeRecord> interruption_from_ini(const KelConfigParser& doc, const std::string& section) {
    return read_kind(doc, section, interruption_kind);
}
std::optional<NodeRecord> interruption_from_ini_f(const std::string& fn, const std::string& section) {
    return read_kind_f(fn, section, interruption_kind);
}
std::optional<NodeRecord> production_start_from_ini(const KelConfigParser& doc, const std::string& section) {
    return read_kind(doc, section, production_start_kind);
}
std::optional<NodeRecord> production_start_from_ini_f(const std::string& fn, const std::string& section) {
    return read_kind_f(fn, section, production_start_kind);
}

// Sections that are absent are left out of the result, so a file with none of them gives an empty
// map. One section with bad content makes the whole call throw, even if others were read before
// it.
OrderedMap<NodeRecord> read_complete_ini(const std::string& fn) {
    // One parse for all kinds: the records then come from one version of a file that another
    // program may be replacing meanwhile.
    const KelConfigParser doc(fn);
    return in_context(fn + ": ", [&] {
        OrderedMap<NodeRecord> out;
        // Each name serves both as the section looked up and as the key in the result. The result
        // follows the order of this table, not that of the file.
        const std::pair<const char*, const KindSteps*> kinds[] = {
            {"Order", &order_kind},
            {"Recipe", &recipe_kind},
            {"Batch_Request", &batch_request_kind},
            {"Batch_Evidence1", &batch_evidence1_kind},
            {"Batch_Evidence2", &batch_evidence2_kind},
        };
        for (const auto& [section, steps] : kinds)
            if (auto record = read_kind(doc, section, *steps)) out.set(section, std::move(*record));
        return out;
    });
}

// Writing needs no steps per kind: all writers here pass the record on unchanged to generic_to_ini
// or generic_to_ini_f. The separate names give each kind a place for rules of its own.
void recipe_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section) {
    generic_to_ini(record, doc, section);
}
void recipe_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section) {
    generic_to_ini_f(record, fn, section);
}
void order_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section) {
    generic_to_ini(record, doc, section);
}
void order_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section) {
    generic_to_ini_f(record, fn, section);
}
void batch_request_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section) {
    generic_to_ini(record, doc, section);
}
void batch_request_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section) {
    generic_to_ini_f(record, fn, section);
}
void batch_evidence1_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section) {
    generic_to_ini(record, doc, section);
}
void batch_evidence1_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section) {
    generic_to_ini_f(record, fn, section);
}
void batch_evidence2_to_ini(const NodeRecord& record, KelConfigParser& doc, const std::string& section) {
    generic_to_ini(record, doc, section);
}
void batch_evidence2_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section) {
    generic_to_ini_f(record, fn, section);
}
// Interruption and production start are written by file name only; there is no form for a parser
// already at hand.
void interruption_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section) {
    generic_to_ini_f(record, fn, section);
}
void production_start_to_ini_f(const NodeRecord& record, const std::string& fn, const std::string& section) {
    generic_to_ini_f(record, fn, section);
}

}  // namespace plantlib::comm
