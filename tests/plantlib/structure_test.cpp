/*
 * Builds small plant structures in memory or in temporary files and checks, with Google Test, what
 * becomes of them. A structure of records goes through instances_from_dicts, where a factory picks
 * a node class by each record's _type, and then through add_sources, which returns a new map whose
 * nodes know who feeds them. Separate tests cover the index from signal names to the fields using
 * them, the errors for malformed files, and a sample plant read from the source tree. Key order
 * matters throughout, so expected values are ordered lists. Some rules about node classes are
 * checked by static_assert, so breaking one stops the build rather than failing a test.
 */
#include "plantlib/structure.hpp"

#include <gtest/gtest.h>

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "plantlib/errors.hpp"
#include "plantlib/json_text.hpp"
#include "test_support.hpp"

using namespace plantlib;
namespace ts = testing_support;

namespace {

NodeRecord rec(std::initializer_list<NodeRecord::Entry> e) { return NodeRecord(e); }

// Nodes are set in the order of the list, and the expected key and source orders below depend on
// it.
Structure stru_of(std::initializer_list<std::pair<std::string, NodeRecord>> nodes) {
    Structure s;
    for (const auto& [k, r] : nodes) s.set(k, r);
    return s;
}

std::vector<std::pair<std::string, std::string>> entries(const SignalNameMap& m) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : m) out.emplace_back(k, v);
    return out;
}

// A missing field gives "absent", which keeps it distinct from an empty list.
std::string sources_of(const NodeMap& nodes, std::string_view key) {
    const Value* s = nodes.at(key)->d.find("_sources");
    return s ? to_json(*s) : "absent";
}

// A node class of a calling program: keeps only what it needs and counts its copies.
class Counting : public CloneableNode<Counting> {
public:
    using CloneableNode::CloneableNode;
    // Only sink reaches d, so _type and unknown fields are lost on purpose, while capacity lives
    // in a member outside d. A record containing "fail" is refused whatever that field's value is.
    void from_dict(const NodeRecord& r) override {
        if (r.contains("fail")) throw ValueError("node " + key() + " refuses its record");
        d.set("sink", r.get("sink"));
        capacity = r.get("capacity", 0).as_int();
    }
    std::int64_t capacity = 0;
};

}  // namespace

// Each use is written as node.field, with the position added for list elements, as in
// Mixer1.sigs_is_open.1. Left out are the inverted "!IORSH_DI_007", nulls, the number in volume,
// the lower-case name, and "start", whose field name does not begin with sig. The list in sig_list
// is left out too, although lists under sigs_ fields are followed.
TEST(SymbolicNames, VisitingOrderAndWhatCounts) {
    const auto stru = stru_of({
        {"Mixer1", rec({{"_type", "Mixer"},
                        {"sig_start", "IORSH_DO_001"},
                        {"sigs_is_open", List{"IORSH_DI_010", "IORSH_DI_011"}},
                        {"sig_is_running", "!IORSH_DI_007"},
                        {"sig_stop", Value()},
                        {"volume", 3},
                        {"start", "IORSH_DO_005"}})},
        {"Mixer2", rec({{"_type", "Mixer"},
                        {"sig_start", "IORSH_DO_001"},
                        {"sigs_is_open", List{"IORSH_DI_012", Value()}},
                        {"sigs_filter_clean", "IORSH_DO_011"},
                        {"signal", "IORSH_DI_020"},
                        {"sig_list", List{"IORSH_DI_021"}},
                        {"sigs_empty", List{}},
                        {"sig_lower", "iorsh_di_022"},
                        {"sig_twice", "IORSH_DO_001"}})},
        {"MoistureProbe1", rec({{"_type", "MoistureProbe"}, {"sig", "IORSH_AI_03"}})},
    });
    using E = std::vector<std::pair<std::string, std::string>>;
    // A signal takes its place where it is first met, and later uses are appended after a space.
    // IORSH_DO_001 therefore stays first although Mixer2 names it twice more.
    EXPECT_EQ(entries(find_signal_symbolic_names(stru)),
              (E{{"IORSH_DO_001", "Mixer1.sig_start Mixer2.sig_start Mixer2.sig_twice"},
                 {"IORSH_DI_010", "Mixer1.sigs_is_open.0"},
                 {"IORSH_DI_011", "Mixer1.sigs_is_open.1"},
                 {"IORSH_DO_011", "Mixer2.sigs_filter_clean"},
                 {"IORSH_DI_020", "Mixer2.signal"},
                 {"IORSH_AI_03", "MoistureProbe1.sig"}}));
    EXPECT_TRUE(find_signal_symbolic_names(Structure{}).empty());
}

TEST(Sources, SinksThenScalesInOrder) {
    // CementSilo2 comes after the bin it feeds, and CementBin1 after its scale, so links must work
    // both forwards and backwards in the structure.
    const auto stru = stru_of({
        {"CementSilo1", rec({{"_type", "Silo"}, {"sink", "CementBin1"}})},
        {"CementScale1", rec({{"_type", "Scale"}, {"_sources", List{"Earlier"}}})},
        {"CementBin1", rec({{"_type", "Bin"}, {"scale", "CementScale1"}, {"sink", "Mixer1"}})},
        {"CementSilo2", rec({{"_type", "Silo"}, {"sink", "CementBin1"}})},
        {"Lift1", rec({{"_type", "Lift"}, {"sink", "Mixer1"}, {"scale", "CementScale1"}})},
        {"Mixer1", rec({{"_type", "Mixer"}, {"sink", ""}, {"scale", Value()}})},
    });
    const NodeMap nodes = instances_from_dicts(stru, plain_cls_factory(stru));
    const NodeMap linked = add_sources(nodes);
    // Linking must neither drop nor reorder nodes.
    EXPECT_EQ(linked.keys(), stru.keys());
    EXPECT_EQ(sources_of(linked, "CementBin1"), R"(["CementSilo1", "CementSilo2"])");
    // Sources already in the record stay in front and new ones are appended, here from the scale
    // fields of CementBin1 and Lift1.
    EXPECT_EQ(sources_of(linked, "CementScale1"), R"(["Earlier", "CementBin1", "Lift1"])");
    EXPECT_EQ(sources_of(linked, "Mixer1"), R"(["CementBin1", "Lift1"])");
    // A node that nothing points to gets no _sources field at all, not an empty list.
    EXPECT_EQ(sources_of(linked, "CementSilo1"), "absent");
    // The input objects are untouched.
    EXPECT_EQ(sources_of(nodes, "CementBin1"), "absent");
    // This fails if the copy shares its list with the original, because CementBin1 and Lift1 would
    // then show up here too.
    EXPECT_EQ(sources_of(nodes, "CementScale1"), R"(["Earlier"])");

    EXPECT_TRUE(add_sources(NodeMap{}).empty());
    // An empty factory is enough here, since there is no _type to look up.
    EXPECT_TRUE(instances_from_dicts(Structure{}, {}).empty());
}

TEST(Sources, BrokenLinks) {
    struct Case {
        Structure stru;
        std::string message;
    };
    const std::vector<Case> cases = {
        {stru_of({{"Lift1", rec({{"_type", "Lift"}, {"sink", "Mixer9"}})}}),
         "node 'Lift1': sink 'Mixer9' names no node"},
        {stru_of({{"Bin1", rec({{"_type", "Bin"}, {"scale", "Scale9"}})}}),
         "node 'Bin1': scale 'Scale9' names no node"},
    };
    for (const auto& c : cases) {
        // Creating the nodes stays outside the expectation: a dangling link is accepted at this
        // stage and reported only by add_sources.
        const NodeMap nodes = instances_from_dicts(c.stru, plain_cls_factory(c.stru));
        EXPECT_THROW_MSG(add_sources(nodes), KeyError, c.message);
    }
    // A link of the wrong type is a TypeError showing the value, unlike a well-formed key that
    // names no node, which is a KeyError.
    const auto odd = stru_of({{"Lift1", rec({{"_type", "Lift"}, {"sink", 5}})}});
    EXPECT_THROW_MSG(add_sources(instances_from_dicts(odd, plain_cls_factory(odd))), TypeError,
                     "node 'Lift1': sink must be a node key, not integer 5");
}

TEST(Instances, FactoryAndNodeClasses) {
    const auto stru = stru_of({
        {"Bin1", rec({{"_type", "Bin"}, {"sink", "Mixer1"}, {"capacity", 800}, {"extra", "dropped"}})},
        {"Mixer1", rec({{"_type", "Mixer"}})},
    });
    // Node itself is abstract, yet it can be asked for here; the nodes made this way are PlainNode
    // objects, as a later test confirms.
    ClsFactory factory{{"Bin", node_constructor<Counting>()}, {"Mixer", node_constructor<Node>()}};
    const NodeMap nodes = instances_from_dicts(stru, factory);
    ASSERT_EQ(nodes.keys(), (std::vector<std::string>{"Bin1", "Mixer1"}));
    EXPECT_EQ(nodes.at("Bin1")->key(), "Bin1");
    // What d holds is decided by the class's from_dict: Counting keeps the sink alone, whereas the
    // plain node below keeps its whole record.
    EXPECT_EQ(to_json(nodes.at("Bin1")->d), R"({"sink": "Mixer1"})");
    EXPECT_EQ(to_json(nodes.at("Mixer1")->d), R"({"_type": "Mixer"})");

    // The copy made by add_sources keeps the calling program's class and its own members.
    const NodeMap linked = add_sources(nodes);
    const auto* bin = dynamic_cast<const Counting*>(linked.at("Bin1").get());
    ASSERT_NE(bin, nullptr);
    // Capacity is not part of d, so a copy that carried over only d would show 0 here instead of
    // 800.
    EXPECT_EQ(bin->capacity, 800);
    EXPECT_NE(linked.at("Bin1").get(), nodes.at("Bin1").get());
    EXPECT_EQ(sources_of(linked, "Mixer1"), R"(["Bin1"])");

    EXPECT_THROW_MSG(instances_from_dicts(stru_of({{"Bin1", rec({{"sink", "x"}})}}), factory), KeyError,
                     "node 'Bin1' has no '_type'");
    EXPECT_THROW_MSG(instances_from_dicts(stru_of({{"Horn1", rec({{"_type", "Horn"}})}}), factory), KeyError,
                     "node 'Horn1': type 'Horn' is not in the node factory");
    EXPECT_THROW_MSG(instances_from_dicts(stru_of({{"Bin1", rec({{"_type", 3}})}}), factory), TypeError,
                     "node 'Bin1': '_type' must be text, not integer");
    // The exception from from_dict comes through unchanged, and its text shows that the key is
    // already set when from_dict runs.
    EXPECT_THROW_MSG(instances_from_dicts(stru_of({{"Bin2", rec({{"_type", "Bin"}, {"fail", true}})}}), factory),
                     ValueError, "node Bin2 refuses its record");
}

// A copy made by add_sources must be of the node's own class. A node class that does not clone
// itself cannot be instantiated or put into a factory; one that slips in through a pointer to its
// base is refused when it is copied instead of coming back cut down.
namespace {
// Derives from Node directly: no clone of its own, so it is abstract.
class WithoutClone : public Node {
public:
    using Node::Node;
    int own = 1;
};
// Inherits Counting's clone: a copy would be a Counting.
class InheritsClone : public Counting {
public:
    using Counting::Counting;
    // A member that a copy made as Counting would lose.
    int own = 1;
};
// Clones itself, either way.
class ClonesItself : public CloneableNode<ClonesItself, Counting> {
public:
    using CloneableNode::CloneableNode;
};
class DeclaresClone : public Counting {
public:
    using Counting::Counting;
    // Copying through the class's own copy constructor brings along the members of Counting and
    // Node as well.
    std::unique_ptr<Node> clone() const override { return std::make_unique<DeclaresClone>(*this); }
};

// Turns a rejected template argument into false instead of a compile error, so that a refusal can
// be asserted. This works only while node_constructor states its requirement in its declaration,
// not inside its body.
template <class T>
concept HasNodeConstructor = requires {
    node_constructor<T>();
};
using MakeInheritsClone = decltype([](const std::string& key) { return std::make_unique<InheritsClone>(key); });
using MakeAsBase = decltype([](const std::string& key) -> std::unique_ptr<Node> {
    return std::make_unique<PlainNode>(key);
});
}  // namespace

static_assert(std::is_abstract_v<Node> && std::is_abstract_v<WithoutClone>);
static_assert(!WholeNodeClass<InheritsClone> && !HasNodeConstructor<InheritsClone>);
// The lambda's return type still names InheritsClone, which lets NodeConstructor turn it down at
// compile time.
static_assert(!std::constructible_from<NodeConstructor, MakeInheritsClone>);
// Refused although the object made is a proper PlainNode, because a return type of pointer to Node
// hides which class it is.
static_assert(!std::constructible_from<NodeConstructor, MakeAsBase>);
static_assert(WholeNodeClass<Counting> && WholeNodeClass<ClonesItself> && WholeNodeClass<DeclaresClone> &&
              WholeNodeClass<PlainNode>);
static_assert(HasNodeConstructor<Node> && HasNodeConstructor<ClonesItself> && HasNodeConstructor<DeclaresClone>);

// Covers both accepted ways of cloning, then a class that gets past the compile-time checks and
// has to be caught at run time.
TEST(Sources, CopiesKeepTheirClassOrAreRefused) {
    const auto stru = stru_of({
        {"Bin1", rec({{"_type", "Bin"}, {"sink", "Mixer1"}, {"capacity", 800}})},
        {"Bin2", rec({{"_type", "OwnBin"}, {"sink", "Mixer1"}})},
        {"Mixer1", rec({{"_type", "Mixer"}})},
    });
    ClsFactory factory{{"Bin", node_constructor<ClonesItself>()},
                       {"OwnBin", node_constructor<DeclaresClone>()},
                       {"Mixer", node_constructor<Node>()}};
    const NodeMap linked = add_sources(instances_from_dicts(stru, factory));
    const auto* bin = dynamic_cast<const ClonesItself*>(linked.at("Bin1").get());
    ASSERT_NE(bin, nullptr);
    // The value sits in the Counting base, so this shows that a clone made by the derived class
    // includes its base's state.
    EXPECT_EQ(bin->capacity, 800);
    EXPECT_NE(dynamic_cast<const DeclaresClone*>(linked.at("Bin2").get()), nullptr);
    EXPECT_NE(dynamic_cast<const PlainNode*>(linked.at("Mixer1").get()), nullptr);
    EXPECT_EQ(sources_of(linked, "Mixer1"), R"(["Bin1", "Bin2"])");

    // Made outside node_constructor and handed over as its base class.
    factory["Bin"] = [](const std::string& key) { return std::unique_ptr<Counting>(new InheritsClone(key)); };
    // Creation succeeds because the declared type, Counting, is a valid node class. The mismatch
    // with the real class comes to light only when add_sources copies the node.
    const NodeMap nodes = instances_from_dicts(stru, factory);
    EXPECT_THROW_MSG(add_sources(nodes), TypeError,
                     "node 'Bin1': its class inherits clone() from a base class and would be copied cut down to it; "
                     "derive it from CloneableNode<itself, base>");
}

// Every message starts with the path of the file, followed by the node or the position where one
// is known.
TEST(StructureFile, ShapeChecks) {
    ts::TempDir dir;
    EXPECT_THROW_MSG(structure_from_structure_hjson_pre(dir.write("list.hjson", "[1, 2]")), TypeError,
                     dir.file("list.hjson") + ": the structure must be an object of nodes, not list");
    EXPECT_THROW_MSG(structure_from_structure_hjson_pre(dir.write("node.hjson", "Mixer1: 5\n")), TypeError,
                     dir.file("node.hjson") + ": node 'Mixer1' must be an object of fields, not integer");
    // The position is that of the unclosed brace, not the end of the file: "Mixer1: " takes eight
    // characters, so the brace is in column 9.
    EXPECT_THROW_MSG(structure_from_structure_hjson_pre(dir.write("bad.hjson", "Mixer1: {\n")), ParseError,
                     dir.file("bad.hjson") + ": line 1, column 9: object '{' is not closed by '}'");
    EXPECT_THROW_MSG(structure_from_structure_hjson_pre(dir.file("absent.hjson")), FileError,
                     dir.file("absent.hjson") + ": cannot be opened for reading");
    // A file with nothing but a comment is an empty structure, not an error.
    EXPECT_TRUE(structure_from_structure_hjson_pre(dir.write("empty.hjson", "# nothing yet\n")).empty());
}

// The sample structure file: read, turned into plain nodes and linked.
TEST(StructureFile, SamplePlant) {
    const auto fn = (ts::source_dir() / "examples" / "plant-hjson" / "set" / "structure.hjson").string();
    const Structure stru = structure_from_structure_hjson_pre(fn);
    // The order of nodes in the file is kept.
    EXPECT_EQ(stru.front().first, "General");
    EXPECT_EQ(stru.at("General").at("__plant_name").as_text(), "Betonárna Jih - linka 1");

    // The file is read a second time here; the first reading supplies the types for the factory.
    // The result is already linked, so add_sources is not called.
    const NodeMap nodes = read_structure_from_hjson(fn, plain_cls_factory(stru));
    EXPECT_EQ(nodes.keys(), stru.keys());
    // Sources are listed in the order in which the feeding nodes stand in the structure, so moving
    // nodes in the sample file changes this list.
    EXPECT_EQ(sources_of(nodes, "Mixer1"),
              R"(["Lift1", "AggregateReservoir1", "AdmixtureBin2", "CementBin1", "WaterBin1", "WaterFlowmeter2", )"
              R"("WaterAdditionalFlowmeter"])");
    EXPECT_EQ(sources_of(nodes, "WaterBin1"), R"(["AdmixtureBin1", "WaterSilo1"])");
    EXPECT_EQ(sources_of(nodes, "AggregateScale1"), R"(["AggregateBin1", "AggregateBin2"])");
    EXPECT_EQ(sources_of(nodes, "Final"), R"(["Mixer2", "Chute1"])");

    const SignalNameMap names = find_signal_symbolic_names(stru);
    EXPECT_EQ(names.at("IORSH_DO_010"), "Mixer1.sig_exhaust Mixer2.sig_exhaust");
    EXPECT_EQ(names.at("IORSH_DI_007"), "Mixer1.sigs_is_open.0");
    EXPECT_FALSE(names.contains("IORSH_DI_010"));  // only used inverted
    EXPECT_EQ(names.front().first, "IORSH_DI_001");
}
