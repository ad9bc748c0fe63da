/*
 * Builds the table of signal names for startup from the first source found: the structure file,
 * else the base ini, else an empty table and a printed notice. The AI aliases are added last,
 * whichever source was used.
 */
#include "plantlib/symbolic_names.hpp"

#include <ostream>

#include "plantlib/constants.hpp"
#include "plantlib/paths.hpp"
#include "plantlib/structure.hpp"

namespace plantlib {

// Gives each named input 00 to 99 a second entry with the same text: IORSH_AI_07 is repeated as
// IORSH_AI_VAL_07, replacing what that name held. Missing or empty names are skipped.
void add_ai_value_aliases(SignalNameMap& names) {
    for (int i = 0; i <= 99; ++i) {
        const std::string nn = std::string(i < 10 ? "0" : "").append(std::to_string(i));
        const std::string* text = names.find("IORSH_AI_" + nn);
        if (text && !text->empty()) {
            // Copied first: adding an entry may move the one the pointer points into.
            std::string copy = *text;
            names.set("IORSH_AI_VAL_" + nn, std::move(copy));
        }
    }
}

SignalNameMap startup_symbolic_names(std::span<const std::string_view> structure_locations,
                                     std::span<const std::string_view> base_ini_locations, std::ostream& out) {
    SignalNameMap names;
    if (const auto structure_fn = try_file(structure_locations)) {
        names = find_signal_symbolic_names(structure_from_structure_hjson_pre(*structure_fn));
    } else if (const auto base_ini_fn = try_file(base_ini_locations)) {
        names = build_signal_maps(*base_ini_fn).ior_to_base;
    } else {
        out << base_ini_not_found_line << '\n';
        out.flush();
    }
    add_ai_value_aliases(names);
    return names;
}

SignalNameMap startup_symbolic_names(std::ostream& out) {
    return startup_symbolic_names(STRUCTURE_HJSON_LOCATIONS, constants::BASE_INI_LOCATIONS, out);
}

}  // namespace plantlib
