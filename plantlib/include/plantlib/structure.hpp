#pragma once
// The plant structure model: node records read from structure.hjson, node objects made by the
// calling program through a factory, the source links between them, and the symbolic names of
// the signals the nodes use.
//
// A Structure maps node keys ("Mixer1") to records whose fields follow these conventions:
// "_type" the node type; "sink" the key of the node the material goes to; "scale" the key of the
// node that weighs it; "sig" or "sig_*" one signal variable name (or its "!" form, or null);
// "sigs_*" a list of them; "_*" internal fields; anything else parameters and properties.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "plantlib/signals.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

// A node object of the calling program. The factory builds it from its key; from_dict fills it
// from the node's record; `d` holds the record afterwards (add_sources reads "sink" and "scale"
// from it and adds "_sources"). Used as it stands, it is the plain node that keeps the whole
// record. Subclasses override from_dict for their own fields and clone so that a copy is whole
// (CloneableNode does the latter).
class Node {
public:
    explicit Node(std::string key) : key_(std::move(key)) {}
    virtual ~Node() = default;

    const std::string& key() const noexcept { return key_; }

    virtual void from_dict(const NodeRecord& record) { d = record; }
    // A deep copy of the object, its record included.
    virtual std::unique_ptr<Node> clone() const { return std::unique_ptr<Node>(new Node(*this)); }

    NodeRecord d;

protected:
    Node(const Node&) = default;
    Node& operator=(const Node&) = default;

private:
    std::string key_;
};

// Base for node classes of calling programs: clone() copies the whole Derived object.
template <class Derived, class Base = Node>
class CloneableNode : public Base {
public:
    using Base::Base;
    std::unique_ptr<Node> clone() const override {
        return std::unique_ptr<Node>(new Derived(static_cast<const Derived&>(*this)));
    }
};

// Node key -> node object, in structure order.
using NodeMap = OrderedMap<std::unique_ptr<Node>>;

// Type name ("_type") -> constructor taking the node key.
using NodeConstructor = std::function<std::unique_ptr<Node>(const std::string& key)>;
using ClsFactory = std::map<std::string, NodeConstructor, std::less<>>;

// The constructor of node class T (T constructible from the key).
template <class T>
NodeConstructor node_constructor() {
    return [](const std::string& key) -> std::unique_ptr<Node> { return std::make_unique<T>(key); };
}

// A factory that builds a plain Node for every "_type" text the structure holds.
ClsFactory plain_cls_factory(const Structure& stru);

// A deep copy of a node map, every object cloned.
NodeMap clone_nodes(const NodeMap& nodes);

// Reads structure.hjson (UTF-8 Hjson): its top-level object, member order kept. Beyond the Hjson
// grammar it only checks what the Structure type needs: the top level and every node must be
// objects (TypeError naming the file and node; a text without root braces is read as an object
// only, so a damaged one raises ParseError where it breaks). FileError, EncodingError and
// ParseError name the file.
Structure structure_from_structure_hjson_pre(const std::string& fn);

// The same checks on a parsed value; `source` names it in messages.
Structure structure_from_value(const Value& v, std::string_view source);

// One node object per record, in structure order: cls_factory[record "_type"](key), then
// from_dict(record). A record without "_type" or with a type the factory lacks raises KeyError
// naming the node and the key or type; a non-text "_type" raises TypeError. Errors of the
// constructors and of from_dict reach the caller; no objects are returned then.
NodeMap instances_from_dicts(const Structure& stru, const ClsFactory& cls_factory);

// A deep copy of the nodes in which every node lists, in its record's "_sources", first the nodes
// whose "sink" names it and then those whose "scale" names it, each group in map order. A
// "_sources" list already in a record is extended. Null, absent or empty "sink"/"scale" link
// nothing; a key that names no node raises KeyError naming it (and the input stays untouched);
// a link or "_sources" of another kind raises TypeError.
NodeMap add_sources(const NodeMap& nodes);

// structure_from_structure_hjson_pre, instances_from_dicts, add_sources.
NodeMap read_structure_from_hjson(const std::string& fn, const ClsFactory& cls_factory);

// Signal variable name -> the fields that use it, "Node.field" for a text field whose name begins
// "sig" and "Node.field.i" for element i of a list field whose name begins "sigs" (only lists
// whose every element is such a name), texts joined by one blank in visiting order. Only names
// beginning "IORSH_" count, so "!" forms and nulls give nothing. A signal stands at the place of
// its first use.
SignalNameMap find_signal_symbolic_names(const Structure& stru);

// The node records of a node map (each object's d), for writing out.
Structure records_of(const NodeMap& nodes);

}  // namespace plantlib
