#pragma once
// The plant structure derived from the control system's configuration, for plants that have no
// structure file: base.ini (machine counts, I/O assignments, silo wiring), settings.ini (analog and
// counter calibrations) and parameters.ini (machine settings).
#include <string>

#include "plantlib/structure.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

// Derives the structure records: one node per machine with its signals and calibrations, the
// silo-to-bin wiring, the sinks of the material flow ending in "Final", bins without an opening
// output folded into their lift or replaced by flowmeters, the machine settings of parameters.ini
// merged in, the weighing conveyor, the concrete chute and the additional water. Decisions are
// logged at debug level, fallbacks at warning level, through the process-wide logger.
//
// A file that does not exist reads as empty; the first mandatory value it lacks then fails.
// Errors are not caught: the first one ends the call and no structure is returned.
//
// Beyond the plain rules:
// - References left behind by folding and replacing bins are re-pointed to what took the named
//   node's place, so every `sink` and `scale` names a node: a `sink`, `scale` or `overflows_to`
//   naming a bin replaced by a flowmeter, or a scale deleted with such a bin, now names that
//   flowmeter (the first one built from the scale); an `overflows_to` naming a bin folded into a
//   lift names the lift. Each change is logged at debug level.
// - Without a "Miscellaneous" section in parameters.ini, "Conveyer1" keeps its default
//   `length_sec` of 5 and gets no `autostop_timeout`.
// - Mixers keep the lubrication interval of parameters.ini in hours under
//   `_lubrication_interval_hours`; structure_from_base_ini adds it in seconds.
Structure structure_from_base_ini_pre(const std::string& base_ini_fn, const std::string& parameters_ini_fn,
                                      const std::string& settings_ini_fn);

// The derived structure as node objects of the caller's classes, with their `_sources`. Before
// the records go to the factory, every mixer that has `_lubrication_interval_hours` gets
// `lubrication_interval` = hours x 3600 (seconds; an integer stays an integer, a null stays null)
// appended, the hours field staying as it is.
NodeMap structure_from_base_ini(const std::string& base_ini_fn, const std::string& parameters_ini_fn,
                                const std::string& settings_ini_fn, const ClsFactory& cls_factory);

// The records with the mixers' lubrication interval added in seconds, as structure_from_base_ini
// hands them to the factory.
Structure with_lubrication_interval_seconds(const Structure& stru);

}  // namespace plantlib
