/*
 * Turns a structure file into linked node objects and back into plain records. The HJSON text is
 * first checked to be an object of objects, then each record is built into a node by the factory
 * entry for its _type, and last the sink and scale links are mirrored as _sources lists on their
 * targets. Linking must come after building, since a node may link to one that stands later in the
 * file. Signal names are gathered from the plain records, so that needs no node objects.
 */
#include "plantlib/structure.hpp"

#include <vector>

#include "plantlib/errors.hpp"
#include "plantlib/hjson.hpp"
#include "plantlib/json_text.hpp"

namespace plantlib {

namespace {

// substr cuts at the end of the text, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_signal_name(const Value& v) { return v.is_text() && starts_with(v.as_text(), "IORSH_"); }

// The node key a "sink" or "scale" field links to, or nullopt when it links nothing.
std::optional<std::string> link_of(const Node& node, std::string_view field) {
    const Value* v = node.d.find(field);
    if (!v || v->is_null()) return std::nullopt;
    // A number or other kind is an error and not a missing link, so a mistyped key is reported
    // with its node.
    if (!v->is_text())
        throw TypeError("node '" + node.key() + "': " + std::string(field) + " must be a node key, not " +
                        std::string(v->kind_name()) + " " + to_json(*v));
    if (v->as_text().empty()) return std::nullopt;
    return v->as_text();
}

// Appends each node's key to the _sources of the node it links to. Only the records change, never
// the map itself, so the loop stays valid. Keys already in the list are kept and not compared, so
// a second run over the same map would list them twice.
void link_sources(NodeMap& nodes, std::string_view field) {
    for (auto& [key, node] : nodes) {
        const auto target_key = link_of(*node, field);
        if (!target_key) continue;
        auto* target = nodes.find(*target_key);
        if (!target)
            throw KeyError("node '" + key + "': " + std::string(field) + " '" + *target_key + "' names no node");
        NodeRecord& d = (*target)->d;
        Value* sources = d.find("_sources");
        if (!sources) sources = &d.set("_sources", List{});
        if (!sources->is_list())
            throw TypeError("node '" + *target_key + "': _sources must be a list, not " +
                            std::string(sources->kind_name()));
        sources->mutable_list().push_back(Value(key));
    }
}

}  // namespace

// Maps each type text found to the plain Node constructor; emplace ignores repeats. Nodes without
// a text _type are passed over here and rejected later by instances_from_dicts.
ClsFactory plain_cls_factory(const Structure& stru) {
    ClsFactory factory;
    for (const auto& [key, rec] : stru) {
        const Value* type = rec.find("_type");
        if (type && type->is_text()) factory.emplace(type->as_text(), node_constructor<Node>());
    }
    return factory;
}

NodeMap clone_nodes(const NodeMap& nodes) {
    NodeMap copy;
    copy.reserve(nodes.size());
    for (const auto& [key, node] : nodes) copy.set(key, node->clone());
    return copy;
}

Structure structure_from_value(const Value& v, std::string_view source) {
    // The source only prefixes error messages, as in "file: node 'M1' must be ...".
    const std::string where = source.empty() ? std::string() : std::string(source) + ": ";
    if (!v.is_record())
        throw TypeError(where + "the structure must be an object of nodes, not " + std::string(v.kind_name()));
    Structure stru;
    stru.reserve(v.as_record().size());
    for (const auto& [key, node] : v.as_record()) {
        if (!node.is_record())
            throw TypeError(where + "node '" + key + "' must be an object of fields, not " +
                            std::string(node.kind_name()));
        stru.set(key, node.as_record());
    }
    return stru;
}

Structure structure_from_structure_hjson_pre(const std::string& fn) {
    return structure_from_value(read_hjson_file(fn, HjsonRoot::Object), fn);
}

// The first bad node throws and the nodes built so far are released with the map. The constructor
// receives only the key; from_dict then fills in the record.
NodeMap instances_from_dicts(const Structure& stru, const ClsFactory& cls_factory) {
    NodeMap nodes;
    nodes.reserve(stru.size());
    for (const auto& [key, rec] : stru) {
        const Value* type = rec.find("_type");
        if (!type) throw KeyError("node '" + key + "' has no '_type'");
        if (!type->is_text())
            throw TypeError("node '" + key + "': '_type' must be text, not " + std::string(type->kind_name()));
        const auto ctor = cls_factory.find(type->as_text());
        if (ctor == cls_factory.end())
            throw KeyError("node '" + key + "': type '" + type->as_text() + "' is not in the node factory");
        std::unique_ptr<Node> node = ctor->second(key);
        if (!node) throw Error("node '" + key + "': the constructor of type '" + type->as_text() + "' gave no object");
        node->from_dict(rec);
        nodes.set(key, std::move(node));
    }
    return nodes;
}

// Links a clone, leaving the argument's nodes as they were. All sink links go in before scale
// links, so if B has M as its scale and A has M as its sink, M lists A before B whatever their
// order in the map.
NodeMap add_sources(const NodeMap& nodes) {
    NodeMap copy = clone_nodes(nodes);
    link_sources(copy, "sink");
    link_sources(copy, "scale");
    return copy;
}

NodeMap read_structure_from_hjson(const std::string& fn, const ClsFactory& cls_factory) {
    return add_sources(instances_from_dicts(structure_from_structure_hjson_pre(fn), cls_factory));
}

SignalNameMap find_signal_symbolic_names(const Structure& stru) {
    OrderedMap<std::vector<std::string>> uses;
    for (const auto& [key, rec] : stru) {
        for (const auto& [field, v] : rec) {
            if (is_signal_name(v)) {
                // Any field starting with "sig" counts for a single name; a signal name in another
                // field is ignored.
                if (starts_with(field, "sig")) uses[v.as_text()].push_back(key + "." + field);
                continue;
            }
            if (!v.is_list() || !starts_with(field, "sigs")) continue;
            const List& list = v.as_list();
            // A list counts only if every element is a signal name; one other element drops the
            // whole list. An empty list passes but adds nothing.
            bool all_names = true;
            for (const auto& e : list) all_names = all_names && is_signal_name(e);
            if (!all_names) continue;
            for (std::size_t i = 0; i < list.size(); ++i)
                uses[list[i].as_text()].push_back(key + "." + field + "." + std::to_string(i));
        }
    }
    SignalNameMap names;
    names.reserve(uses.size());
    for (const auto& [sig, texts] : uses) {
        std::string joined;
        for (const auto& t : texts) {
            // Uses are joined by spaces: a signal in M1.sig_a and second in the list M2.sigs_b
            // gives "M1.sig_a M2.sigs_b.1".
            if (!joined.empty()) joined += ' ';
            joined += t;
        }
        names.set(sig, std::move(joined));
    }
    return names;
}

Structure records_of(const NodeMap& nodes) {
    Structure stru;
    stru.reserve(nodes.size());
    for (const auto& [key, node] : nodes) stru.set(key, node->d);
    return stru;
}

}  // namespace plantlib
