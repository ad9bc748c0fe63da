// Values compared strictly, for the readers' results against reference results.
#pragma once

#include <string>

#include "plantlib/json_text.hpp"
#include "plantlib/value.hpp"

namespace testing_support {

// Strict equality for the reader's results: same kinds (integers and reals both count as numbers
// and compare as doubles, as the reference results were written), same member order. Returns the
// path of the first difference, or "" when equal.
inline std::string first_difference(const plantlib::Value& a, const plantlib::Value& b, const std::string& path = "$") {
    if (a.is_number() && b.is_number()) {
        return a.to_double() == b.to_double() ? "" : path + ": " + plantlib::to_json(a) + " != " + plantlib::to_json(b);
    }
    if (a.kind() != b.kind()) return path + ": " + std::string(a.kind_name()) + " != " + std::string(b.kind_name());
    if (a.is_list()) {
        const auto& la = a.as_list();
        const auto& lb = b.as_list();
        if (la.size() != lb.size()) return path + ": list sizes differ";
        for (std::size_t i = 0; i < la.size(); ++i) {
            auto d = first_difference(la[i], lb[i], path + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return "";
    }
    if (a.is_record()) {
        const auto& ra = a.as_record();
        const auto& rb = b.as_record();
        if (ra.keys() != rb.keys())
            return path + ": member names or order differ: " + plantlib::to_json(a) + " vs " + plantlib::to_json(b);
        for (std::size_t i = 0; i < ra.size(); ++i) {
            auto d = first_difference(ra.entry(i).second, rb.entry(i).second, path + "." + ra.entry(i).first);
            if (!d.empty()) return d;
        }
        return "";
    }
    return a == b ? "" : path + ": " + plantlib::to_json(a) + " != " + plantlib::to_json(b);
}

}  // namespace testing_support
