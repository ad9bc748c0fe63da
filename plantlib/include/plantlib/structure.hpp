#pragma once
// The plant structure model: node records read from structure.hjson, node objects made by the
// calling program through a factory, the source links between them, and the symbolic names of
// the signals the nodes use.
//
// A Structure maps node keys ("Mixer1") to records whose fields follow these conventions:
// "_type" the node type; "sink" the key of the node the material goes to; "scale" the key of the
// node that weighs it; "sig" or "sig_*" one signal variable name (or its "!" form, or null);
// "sigs_*" a list of them; "_*" internal fields; anything else parameters and properties.
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "plantlib/errors.hpp"

#include "plantlib/signals.hpp"
#include "plantlib/value.hpp"

namespace plantlib {

// A node object of the calling program. The factory builds it from its key; from_dict fills it
// from the node's record; `d` holds the record afterwards (add_sources reads "sink" and "scale"
// from it and adds "_sources"). add_sources works on copies made by clone, so a copy must be of
// the object's own class: every concrete node class clones itself, which CloneableNode<Self, Base>
// provides. Node itself is abstract, and a subclass that does not declare clone is abstract too,
// so it cannot be instantiated. The plain node that keeps the whole record is PlainNode
// (node_constructor<Node>() builds it).
class Node {
public:
    explicit Node(std::string key) : key_(std::move(key)) {}
    virtual ~Node() = default;

    const std::string& key() const noexcept { return key_; }

    virtual void from_dict(const NodeRecord& record) { d = record; }
    // A deep copy of the object, its record included, of the object's own class.
    virtual std::unique_ptr<Node> clone() const = 0;

    NodeRecord d;

protected:
    Node(const Node&) = default;
    Node& operator=(const Node&) = default;

private:
    std::string key_;
};

// Base for node classes of calling programs: clone() copies the whole Derived object.
// class Bin : public CloneableNode<Bin> {...};  class WeighingBin : public CloneableNode<WeighingBin, Bin> {...};
template <class Derived, class Base = Node>
class CloneableNode : public Base {
public:
    using Base::Base;
    // The class whose objects clone() copies whole.
    using cloned_class = Derived;

    std::unique_ptr<Node> clone() const override {
        // A class derived from Derived without cloning itself would be copied as a Derived, its
        // own members lost. node_constructor refuses such a class at compile time; an object made
        // another way is stopped here.
        if (typeid(*this) != typeid(Derived))
            throw TypeError("node '" + this->key() +
                            "': its class inherits clone() from a base class and would be copied cut "
                            "down to it; derive it from CloneableNode<itself, base>");
        return std::unique_ptr<Node>(new Derived(static_cast<const Derived&>(*this)));
    }
};

// The node that keeps its whole record and nothing else.
class PlainNode final : public CloneableNode<PlainNode> {
public:
    using CloneableNode::CloneableNode;
};

namespace detail {
template <class T>
concept DeclaresClone = std::same_as < decltype(&T::clone),
        std::unique_ptr<Node>(T::*)
() const > ;
template <class T>
concept ClonedByCloneableNode = requires {
    typename T::cloned_class;
}
&&std::same_as<typename T::cloned_class, T>;
}  // namespace detail

// A node class whose objects clone() copies whole: it declares clone itself or derives from
// CloneableNode<itself, ...>. A class that only inherits its base's clone is not one.
template <class T>
concept WholeNodeClass = std::derived_from<T, Node> && !std::is_abstract_v<T> &&
                         (detail::DeclaresClone<T> || detail::ClonedByCloneableNode<T>);

// Node key -> node object, in structure order.
using NodeMap = OrderedMap<std::unique_ptr<Node>>;

namespace detail {
template <class P>
struct MadeNodeClass {};
template <class T>
struct MadeNodeClass<std::unique_ptr<T>> {
    using type = T;
};
// A callable that takes the node key and returns std::unique_ptr<T> of a whole node class T.
template <class F>
concept NodeMaker = std::invocable<const F&, const std::string&> && requires {
    typename MadeNodeClass<std::invoke_result_t<const F&, const std::string&>>::type;
} && WholeNodeClass<typename MadeNodeClass<std::invoke_result_t<const F&, const std::string&>>::type>;
}  // namespace detail

// Constructor of the nodes of one type name ("_type"): takes the node key. Made from a callable
// returning std::unique_ptr<T> of a whole node class T (node_constructor<T>() is the usual one);
// a callable returning std::unique_ptr<Node> is refused, as it would hide the class from the check.
class NodeConstructor {
public:
    NodeConstructor() = default;
    template <detail::NodeMaker F>
    NodeConstructor(F make)
        : make_([make = std::move(make)](const std::string& key) -> std::unique_ptr<Node> { return make(key); }) {}

    std::unique_ptr<Node> operator()(const std::string& key) const { return make_(key); }
    explicit operator bool() const noexcept { return static_cast<bool>(make_); }

private:
    std::function<std::unique_ptr<Node>(const std::string& key)> make_;
};

// Type name ("_type") -> constructor taking the node key.
using ClsFactory = std::map<std::string, NodeConstructor, std::less<>>;

// The constructor of node class T (T constructible from the key); node_constructor<Node>() builds
// PlainNode.
template <class T>
requires(std::same_as<T, Node> || (WholeNodeClass<T> && std::constructible_from<T, std::string>)) NodeConstructor
    node_constructor() {
    using Made = std::conditional_t<std::same_as<T, Node>, PlainNode, T>;
    return [](const std::string& key) { return std::make_unique<Made>(key); };
}

// A factory that builds a PlainNode for every "_type" text the structure holds.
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
