#pragma once
// Puts the place an error comes from (file, section) before its message while it passes up,
// without changing what a caller can catch: an error keeps its class and the data it carries.
#include <string>

#include "plantlib/config_parser.hpp"
#include "plantlib/errors.hpp"

namespace plantlib::detail {

// Runs f; errors of the kinds a reader raises for bad content come back with context before their
// message. Errors of other kinds (files, parsing, encoding) already name their source and pass
// unchanged.
template <class F>
auto in_context(const std::string& context, F&& f) {
    try {
        return f();
    } catch (const MissingOptionError& e) {
        throw MissingOptionError(context + e.what(), e.section(), e.option());
    } catch (const MissingSectionError& e) {
        throw MissingSectionError(context + e.what(), e.section());
    } catch (const TypeError& e) {
        throw TypeError(context + e.what());
    } catch (const KeyError& e) {
        throw KeyError(context + e.what());
    } catch (const EncodingError&) {
        throw;
    } catch (const NotANumberError& e) {
        throw NotANumberError(context + e.what());
    } catch (const ValueError& e) {
        throw ValueError(context + e.what());
    }
}

}  // namespace plantlib::detail
