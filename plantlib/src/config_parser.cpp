/*
 * Gives every KelConfigParser member a body that ends in one and the same Error, so that code
 * written against the class compiles and links. The members hold no logic of their own: they hand
 * over to not_yet(), which throws and does not return. The single call that completes is the
 * constructor given an empty file name. Callers therefore have to be ready for Error from queries,
 * fallback look-ups and writers alike.
 */
#include "plantlib/config_parser.hpp"

namespace plantlib {

// Filled in next; the declarations are what callers build against.
namespace {
// The [[noreturn]] mark lets the value-returning members below consist of this call alone; without
// it their bodies would draw missing-return warnings.
[[noreturn]] void not_yet() { throw Error("INI reader not available yet"); }
}  // namespace

// An empty name skips the throw and leaves an object with default members. A name such as
// "base.ini" throws before a file is opened, and no object exists then.
KelConfigParser::KelConfigParser(const std::string& fn, std::string_view) { if (!fn.empty()) not_yet(); }
KelConfigParser KelConfigParser::from_string(std::string_view, std::string_view) { not_yet(); }
KelConfigParser KelConfigParser::from_bytes(std::string_view, std::string_view, std::string_view) { not_yet(); }
std::vector<std::string> KelConfigParser::sections() const { not_yet(); }
// The yes/no queries throw instead of answering false.
bool KelConfigParser::has_section(std::string_view) const { not_yet(); }
bool KelConfigParser::contains(std::string_view) const { not_yet(); }
SectionView KelConfigParser::operator[](std::string_view) { not_yet(); }
ConstSectionView KelConfigParser::operator[](std::string_view) const { not_yet(); }
KelConfigParser::Items KelConfigParser::items(std::string_view) const { not_yet(); }
std::vector<std::string> KelConfigParser::options(std::string_view) const { not_yet(); }
KelConfigParser::Items KelConfigParser::own_items(std::string_view) const { not_yet(); }
KelConfigParser::Items KelConfigParser::items_own_first(std::string_view) const { not_yet(); }
void KelConfigParser::add_section(std::string_view) { not_yet(); }
bool KelConfigParser::has_option(std::string_view, std::string_view) const { not_yet(); }
const std::string* KelConfigParser::find(std::string_view, std::string_view) const { not_yet(); }
std::string KelConfigParser::get(std::string_view, std::string_view) const { not_yet(); }
// A fallback does not soften the outcome: the overloads that take one throw too, and the fallback
// is not returned.
Value KelConfigParser::get(std::string_view, std::string_view, const Value&) const { not_yet(); }
Value KelConfigParser::get(std::string_view, std::string_view, std::nullptr_t) const { not_yet(); }
std::string KelConfigParser::get(std::string_view, std::string_view, const char*) const { not_yet(); }
std::string KelConfigParser::get(std::string_view, std::string_view, std::string_view) const { not_yet(); }
std::string KelConfigParser::get(std::string_view, std::string_view, const std::string&) const { not_yet(); }
std::int64_t KelConfigParser::getint(std::string_view, std::string_view) const { not_yet(); }
Value KelConfigParser::getint(std::string_view, std::string_view, const Value&) const { not_yet(); }
std::int64_t KelConfigParser::getint(std::string_view, std::string_view, std::int64_t) const { not_yet(); }
double KelConfigParser::getfloat(std::string_view, std::string_view) const { not_yet(); }
Value KelConfigParser::getfloat(std::string_view, std::string_view, const Value&) const { not_yet(); }
double KelConfigParser::getfloat(std::string_view, std::string_view, double) const { not_yet(); }
void KelConfigParser::set(std::string_view, std::string_view, const Value&) { not_yet(); }
void KelConfigParser::set_text(std::string_view, std::string_view, std::string_view) { not_yet(); }
std::string KelConfigParser::write(bool) const { not_yet(); }
void KelConfigParser::write(std::string&, bool) const { not_yet(); }
std::string KelConfigParser::to_bytes(std::string_view, bool) const { not_yet(); }
// Throws before a file is created or changed.
void KelConfigParser::write_file(const std::string&, std::string_view, bool) const { not_yet(); }

}  // namespace plantlib
