#pragma once
// parameters.ini: the set-up values of the plant's machines, one section per machine. Sections
// come in two generations of names, legacy ("Aggregate_Bin1", "Cement_Bin2_Silo3", "Lift") and
// node keys ("AggregateBin1", "CementSilo3", "Lift1"); the reader accepts both, the writer writes
// both and counts its rewrites in [General] "Changes".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plantlib/signals.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

// Node key -> parameter name (as in the file) -> integer, real or null.
using ParametersMap = OrderedMap<NodeRecord>;

// Reads the file (a missing file gives an empty map). Legacy silo sections
// ("<T>_Bin<B>_Silo<S>") are taken only when silo_to_bin, if given and not empty, sends (T, S) to
// bin B. A later section giving the same node key replaces the earlier record at its place.
// Errors: parse errors of the file; a value that is not a number (ValueError naming the file,
// section, option and value); a malformed legacy silo section name.
ParametersMap parameters_from_ini_f(const std::string& fn, const SiloToBin* silo_to_bin = nullptr);

// Replaces the file by "[General] Changes" (the old counter plus one, 0 when unreadable) and every
// record under its legacy section (when it has one) and then under its node key. The whole
// document is encoded before the file is touched, and the file is replaced atomically.
// silo_to_bin null or empty: no silo gets a legacy section.
void parameters_to_ini_f(const ParametersMap& params, const std::string& fn, const SiloToBin* silo_to_bin = nullptr);

// The legacy section name of a node key: "<M>_Bin<N>", "<M>_Scale<N>", "<M>_Bin<B>_Silo<N>" (for
// a silo that silo_to_bin wires to bin B), "Lift", "Miscellaneous", "Mixer"; nullopt when none
// applies. A bin or scale key without a material or a trailing number has none either.
std::optional<std::string> calc_legacy_section(std::string_view key, const SiloToBin* silo_to_bin = nullptr);

// The first of "Bin", "Scale", "Silo", "Lift", "Miscellaneous", "Mixer" that occurs in the key.
std::optional<std::string> get_node_type(std::string_view key);

// The first of "Aggregate", "Admixture", "Cement", "Lift", "Miscellaneous", "Mixer", "Water" that
// begins the key.
std::optional<std::string> get_material(std::string_view key);

// The run of decimal digits that ends the key, as an integer; nullopt for a null key or one that
// does not end in a digit. ValueError when the digits exceed 64 bits.
std::optional<std::int64_t> get_index(std::optional<std::string_view> key);

// The value rule of parameters.ini: "" gives null, a text with "." a real (real grammar), any
// other text an integer (integer grammar); anything else raises ValueError quoting the text.
Value from_str(std::string_view text);

}  // namespace plantlib
