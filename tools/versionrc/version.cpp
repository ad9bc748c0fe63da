#include "version.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "plantlib/errors.hpp"
#include "plantlib/number_text.hpp"
#include "version_config.hpp"

namespace varlens::version {

const std::string_view product_name = VARLENS_PRODUCT_NAME;
const std::string_view company_name = VARLENS_COMPANY_NAME;

namespace {

std::vector<std::string> parts_of(std::string_view version, std::int64_t build_time) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = version.find('.', start);
        parts.emplace_back(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const auto refuse = [&](std::string_view why) {
        throw plantlib::ValueError("version \"" + std::string(version) + "\": " + std::string(why));
    };
    if (parts.size() > 4) refuse("more than four parts");
    for (const auto& p : parts) {
        if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos)
            refuse("part \"" + p + "\" is not a decimal number");
        if (p.size() > 5 || std::stoul(p) > 65535) refuse("part " + p + " does not fit in 16 bits");
    }
    while (parts.size() < 4) parts.emplace_back("0");
    parts[3] = plantlib::format_int(build_time);
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ',';
        out += p;
    }
    return out;
}

// Resource-script string literal: a double quote stands doubled inside the quotes.
std::string rc_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

}  // namespace

std::string four_numbers(std::string_view version, std::int64_t build_time) {
    return joined(parts_of(version, build_time));
}

std::string resource_script(std::string_view version, std::string_view product, std::string_view company,
                            std::int64_t build_time) {
    auto parts = parts_of(version, build_time);
    const std::string strings_version = joined(parts);
    // The fixed part has 16 bits per number, so the build time stands there modulo 65536.
    const auto fixed_time = static_cast<std::uint64_t>(build_time) % 65536u;
    parts[3] = plantlib::format_int(static_cast<std::int64_t>(fixed_time));
    const std::string fixed_version = joined(parts);

    const std::string product_s(product);
    const std::string company_s(company);
    std::string rc;
    // The names come from the build settings and may hold any character; UTF-8 keeps them intact.
    rc += "#pragma code_page(65001)\n";
    rc += "1 VERSIONINFO\n";
    rc += "FILEVERSION " + fixed_version + "\n";
    rc += "PRODUCTVERSION " + fixed_version + "\n";
    rc += "FILEFLAGSMASK 0x3fL\n";
    rc += "FILEFLAGS 0x0L\n";
    // FILEOS is left to the resource compiler (0x40004, Windows NT / Windows API); the file date,
    // which a script cannot set, stays 0, 0.
    rc += "FILETYPE 0x1L\n";
    rc += "FILESUBTYPE 0x0L\n";
    rc += "BEGIN\n";
    rc += "    BLOCK \"StringFileInfo\"\n";
    rc += "    BEGIN\n";
    rc += "        BLOCK \"040904B0\"\n";
    rc += "        BEGIN\n";
    const auto value = [&](std::string_view key, std::string_view v) {
        rc += "            VALUE \"" + std::string(key) + "\", " + rc_string(v) + "\n";
    };
    value("CompanyName", company_s);
    value("FileDescription", "");
    value("InternalName", product_s);
    value("LegalCopyright", company_s);
    value("OriginalFilename", product_s + ".exe");
    value("ProductName", product_s);
    value("FileVersion", strings_version);
    value("ProductVersion", strings_version);
    rc += "        END\n";
    rc += "    END\n";
    rc += "    BLOCK \"VarFileInfo\"\n";
    rc += "    BEGIN\n";
    rc += "        VALUE \"Translation\", 1033, 1200\n";
    rc += "    END\n";
    rc += "END";
    return rc;
}

int main() {
    try {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const std::string rc = resource_script(text, product_name, company_name, now) + "\n";
        std::fwrite(rc.data(), 1, rc.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varlens-versionrc: error: %s\n", e.what());
        return 1;
    }
}

}  // namespace varlens::version
