// plantctl symbolic-names: the symbolic names as the viewer loads them at start-up.
#include <sstream>

#include "command.hpp"
#include "plantlib/symbolic_names.hpp"

void plantctl::add_symbolic_names(CLI::App& app) {
    auto* cmd =
        app.add_subcommand("symbolic-names",
                           "The symbolic names exactly as varlens loads them at start-up, searched from the current "
                           "directory: ../set/structure.hjson, /kelsys/set/structure.hjson, then the base.ini "
                           "locations. One JSON object, variable name -> symbolic text; that no base.ini was found "
                           "is said on standard error.");
    cmd->callback([] {
        std::ostringstream printed;
        const plantlib::SignalNameMap names = plantlib::startup_symbolic_names(printed);
        // Standard output is the JSON alone, for the next program in a pipe.
        say_on_stderr(printed.str());
        emit_json(as_record(names));
    });
}
