#include "plantlib/config_parser.hpp"

#include <algorithm>

#include "ini/parser_internal.hpp"
#include "plantlib/cp1250.hpp"
#include "plantlib/files.hpp"
#include "plantlib/json_text.hpp"

namespace plantlib {

using namespace ini;

// ---- writing ----------------------------------------------------------------------------------

void KelConfigParser::validate_for_write() const {
    auto check = [&](const Section& s) {
        for (const auto& o : s.options) {
            const std::string_view n = o.name;
            auto refuse = [&](std::string_view why) {
                throw ValueError(where() + "section " + in_quotes(s.name) + ", option " + in_quotes(n) +
                                 ": cannot be written: " + std::string(why));
            };
            if (n.empty()) refuse("the option name is empty");
            if (n.find_first_of("=:") != std::string_view::npos) refuse("the option name holds '=' or ':'");
            if (n.find_first_of("\r\n") != std::string_view::npos) refuse("the option name holds a line end");
            if (trim(n).size() != n.size()) refuse("the option name begins or ends with white space");
            if (n[0] == '#' || n[0] == ';') refuse("the option name would read back as a comment");
            if (n[0] == '[') {
                // The written line reads as a header when a "]" stands anywhere after "[" and one more
                // character; the value begins after the delimiter, so any "]" in its first line counts.
                const std::string_view first_line = std::string_view(o.value).substr(0, o.value.find('\n'));
                if (n.find(']', 2) != std::string_view::npos || first_line.find(']') != std::string_view::npos)
                    refuse("the option line would read back as a section header");
            }
            const std::string_view v = o.value;
            if (v.find('\r') != std::string_view::npos) refuse("the value holds a carriage return");
            for (std::size_t lf = v.find('\n'); lf != std::string_view::npos; lf = v.find('\n', lf + 1)) {
                const std::string_view rest = trim_left(v.substr(lf + 1));
                if (!rest.empty() && (rest[0] == '#' || rest[0] == ';'))
                    refuse("a further line of the value would read back as a comment");
            }
        }
    };
    check(defaults_);
    for (const auto& s : sections_) check(s);
}

void KelConfigParser::write(std::string& out, bool space_around_delimiters) const {
    validate_for_write();
    const std::string_view delim = space_around_delimiters ? " = " : "=";
    auto put = [&](const Section& s) {
        out += '[';
        out += s.name;
        out += "]\n";
        for (const auto& o : s.options) {
            out += o.name;
            out += delim;
            // Further lines of a value begin with a tab, so that they read back as continuation lines.
            std::string_view v = o.value;
            for (std::size_t lf; (lf = v.find('\n')) != std::string_view::npos; v.remove_prefix(lf + 1)) {
                out.append(v.substr(0, lf));
                out += "\n\t";
            }
            out.append(v);
            out += '\n';
        }
        out += '\n';
    };
    if (!defaults_.options.empty()) put(defaults_);
    for (const auto& s : sections_) put(s);
}

std::string KelConfigParser::write(bool space_around_delimiters) const {
    std::string out;
    write(out, space_around_delimiters);
    return out;
}

std::string KelConfigParser::to_bytes(std::string_view encoding, bool space_around_delimiters) const {
    const Encoding enc = encoding_named(encoding);
    const std::string text = write(space_around_delimiters);
    std::string bytes;
    if (enc == Encoding::Cp1250) {
        try {
            cp1250_encode_append(bytes, text);
        } catch (const CodecError& e) {
            // Name the line of the written document, which is what the caller can find.
            const std::size_t line =
                1 + static_cast<std::size_t>(
                        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(e.position()), '\n'));
            throw CodecError(where() + "line " + std::to_string(line) + " of the written text: " + e.what(),
                             e.position(), e.code());
        }
    } else {
        if (enc == Encoding::Utf8Sig) bytes = utf8_bom;
        bytes += text;
    }
    if (text_line_end != "\n") {
        std::string crlf;
        crlf.reserve(bytes.size() + bytes.size() / 16);
        for (char c : bytes) {
            if (c == '\n')
                crlf += text_line_end;
            else
                crlf += c;
        }
        bytes.swap(crlf);
    }
    return bytes;
}

void KelConfigParser::write_file(const std::string& path, std::string_view encoding,
                                 bool space_around_delimiters) const {
    // The whole document is built and encoded before the file is touched.
    const std::string bytes = to_bytes(encoding, space_around_delimiters);
    write_file_atomic(path, bytes);
}

}  // namespace plantlib
