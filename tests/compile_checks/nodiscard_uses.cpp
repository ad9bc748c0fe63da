// Calls whose result is the whole point, written as statements that drop it. Every line marked
// "must warn" has to draw the compiler's unused-result warning (check_warnings.cmake); the file is
// only compiled for that, never linked or run.
#include <cstdint>

#include "plantlib/dicts.hpp"

using namespace plantlib;

void dropped(const NodeRecord& m, const Value& v) {
    assoc(m, "a", 1);                                       // must warn
    assoc_in(m, {"a", "b"}, 1);                             // must warn
    merge_deep(m, m);                                       // must warn
    merge_deep({&m});                                       // must warn
    merge_deep(List{Value(m)});                             // must warn
    get_in({"a"}, m);                                       // must warn
    get_in({"a"}, v);                                       // must warn
    keyfilter([](const std::string&) { return true; }, m);  // must warn
    map_dict_values([](const Value& x) { return x; }, m);   // must warn
    expand_dict(m);                                         // must warn
    flatten(List{});                                        // must warn
    find_by(List{}, "id", 1);                               // must warn
    str2(v);                                                // must warn
    try_float(v);                                           // must warn
    try_float(v, 1.0);                                      // must warn
    try_float(v, 1u);                                       // must warn
    try_int(v);                                             // must warn
    try_int(v, std::int64_t{1});                            // must warn
    try_int(v, 1u);                                         // must warn
    limit(v, 0, 1);                                         // must warn
    humanize_dt(1.5);                                       // must warn
    humanize_dt(v);                                         // must warn
    removeprefix("ab", "a");                                // must warn
    removesuffix("ab", "b");                                // must warn
}
