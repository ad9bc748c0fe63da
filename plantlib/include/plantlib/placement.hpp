#pragma once
// placemnt.ini: which material is placed in each silo. Every silo has a section under its node
// name ("CementSilo2") and, in files written for older programs, a legacy twin that also names the
// bin the silo feeds ("Cement_Bin1_Silo2"). The reader merges both into one map keyed by node name,
// trusting a legacy section only when the plant's silo wiring confirms its bin; the writer writes
// every entry under both names.
#include <optional>
#include <string>
#include <string_view>

#include "plantlib/signals.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

class KelConfigParser;

// Entry key (a node name such as "CementSilo2") → placement record with exactly the fields, in this
// order: "type" (material class or null), "subtype", "name", "name_long" (text or null),
// "silo_minor", "substitution" (integer or null).
using PlacementMap = OrderedMap<NodeRecord>;

// Reads the file (Windows-1250; a missing file gives an empty map).
// - Every section whose name is not legacy (holds "_Bin" and, later, "_Silo") becomes an entry
//   under its own name, "type" = get_material_type of the name; sections that are no silos too.
// - Only when silo_to_bin is given and not empty: a legacy section "<T>_Bin<B>_Silo<S>" whose
//   (T, S) the map sends to bin B becomes the entry "<T>Silo<S>" (S without leading zeros),
//   replacing a node-name entry of that key; one the map does not confirm is ignored. A legacy
//   name that does not split at "_" into exactly three parts, or whose numbers are not integers,
//   raises ValueError naming the section. Without a map legacy sections are not examined.
// Entries come in the order of their first section in the file. When two legacy sections give
// one key ("Cement_Bin1_Silo2", "Cement_Bin01_Silo2"), the later in the file wins.
PlacementMap placements_from_ini_f(const std::string& fn, const SiloToBin* silo_to_bin = nullptr);

// Replaces the file with one section per entry under "<type>Silo<N>" (N the key's trailing
// number), preceded by "<type>_Bin<B>_Silo<N>" when silo_to_bin is given and wires (type, N) to
// bin B; each holds Name, LongName, Type, Silo_Minor, Substitution. The existing file is not
// read. Refused before the file is touched: an entry without "type", "silo_minor" or
// "substitution" (KeyError), and one whose type is not a text or whose key does not end in a
// number (ValueError): no section name can be formed for it. The document is encoded whole and
// replaces the file in one step, so a failed write leaves the old file as it was.
void placements_to_ini_f(const PlacementMap& placements, const std::string& fn, const SiloToBin* silo_to_bin = nullptr);

// The first of "Aggregate", "Admixture", "Cement", "Lift", "Miscellaneous", "Mixer", "Water" that
// begins the section name, or nullopt ("Addition" is none of them).
std::optional<std::string> get_material_type(std::string_view section);

// The option's text, or nullopt when the section or option is missing or the text is empty or
// white space only.
std::optional<std::string> ini_get_empty_to_none(const KelConfigParser& doc, std::string_view section,
                                                 std::string_view option);

}  // namespace plantlib
