// Prints every option of every section of a plant INI file, DEFAULT values included, as
// "[section] option = value" in UTF-8; the first line names the library's version.
#include <iostream>

#include "plantlib/config_parser.hpp"
#include "plantlib/errors.hpp"
#include "plantlib/logging.hpp"  // its spdlog headers come with the library
#include "plantlib/version.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ini_sections FILE\n";
        return 2;
    }
    try {
        std::cout << "plantlib " << plantlib::version_text << '\n';
        const plantlib::KelConfigParser ini(argv[1]);
        for (const auto& section : ini.sections())
            for (const auto& [option, value] : ini.items(section))
                std::cout << '[' << section << "] " << option << " = " << value << '\n';
    } catch (const plantlib::Error& e) {
        std::cerr << "ini_sections: " << e.what() << '\n';
        return 1;
    }
}
