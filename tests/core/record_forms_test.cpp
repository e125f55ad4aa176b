// Every record of the map document through every form it takes: native JSON text
// (compact and pretty), JSON values of topics and connections, sync entries (commit, the
// stored form, a peer's merge, build), the object notation of the legacy library, and
// diff then apply. Two fixtures: one in which every field of every record holds a value
// other than its default somewhere, one of default records and absent optionals.
//
// A member added to a record fails to compile in core/model_fields.hpp until it is in the
// record's field list; FullFixtureSetsEveryField then fails until full_map() gives it a
// value, and the round trips below fail for each form that loses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "core/diff.hpp"
#include "core/legacy.hpp"
#include "core/model.hpp"
#include "core/model_fields.hpp"
#include "core/sync.hpp"
#include "core/versions.hpp"
#include "tests/support/map_text.hpp"

namespace vornalith {
namespace {

using ::testing::IsEmpty;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// [SECTION] Fixtures

AssetHandle asset(std::string name, std::string mime, std::vector<std::uint8_t> data) {
  return std::make_shared<const Asset>(Asset{std::move(name), std::move(mime), std::move(data)});
}

// Text that every form must carry byte for byte: quotes, escapes, control characters, a
// NUL, DEL, two- to four-byte UTF-8, U+2028 and a byte order mark.
std::string awkward(std::string_view word) {
  return std::string(word) + " \"q\" \\ / \n\t\r\b\f" + std::string("\0", 1) +
         "\x01\x1f\x7f \xc3\xa9 \xe2\x80\xa8 \xe2\x9c\x88 \xf0\x9f\x98\x80 \xef\xbb\xbf";
}

// A shared map (device 7) keeping the model's invariants: root R with A (folded, holding
// C) and B; a floating topic F; a connection from A to F. Every field of every record
// holds a non-default value in at least one record (checked by FullFixtureSetsEveryField).
MindMap full_map() {
  constexpr std::uint64_t kDevice = 7;
  const auto topic = [](std::uint64_t n) { return NodeId{(kDevice << 32) | n}; };
  const NodeId r = topic(1), a = topic(2), c = topic(3), b = topic(4), f = topic(9);

  MindMap m;
  m.id = kMaxU64;
  m.title = awkward("Trip");
  m.root = r;
  m.next_id = 100;
  m.created = kMinI64;
  m.modified = kMaxI64;
  m.layout = LayoutMode::RightTree;
  m.favorite = true;
  m.trashed = true;
  m.cloud = CloudLink{"AbCdEfGhIjKlMnOpQrSt", "editor"};
  m.device = kDevice;

  Node root;
  root.id = r;
  root.text = m.title;
  root.children = {a, b};
  m.nodes.try_emplace(r, root);

  Node full;
  full.id = a;
  full.text = awkward("A");
  full.parent = r;
  full.children = {c};
  full.collapsed = true;
  NodeStyle& s = full.style;
  s.color = Rgb{255, 0, 16};
  s.bold = s.italic = s.underline = s.strikethrough = true;
  s.text_size = TextSize::XLarge;
  s.text_color = Rgb{0, 0, 0};
  s.icon = "\xf0\x9f\x9a\x80";
  s.shape = TopicShape::Hexagon;
  s.fill = Rgb{1, 2, 3};
  s.border_color = Rgb{4, 5, 6};
  s.border_width = LineWidth::Thick;
  s.border_style = LineStyle::Dotted;
  s.line_width = LineWidth::Thin;
  s.line_style = LineStyle::Dashed;
  s.line_shape = LineShape::Elbow;
  s.boundary = true;
  full.side = Side::Left;
  full.note = awkward("note");
  full.image = TopicImage{11, 4294967295u, 480, ImageSize::Large, AssetId{12}};
  full.attachments = {Attachment{13, awkward("notes.pdf"), "application/pdf", kMaxU64},
                      Attachment{11, "copy.png", "image/png", 3}};
  full.link = "https://example.com/a?b=c&d=%20";
  full.comments = {Comment{awkward("first"), kMinI64}, Comment{"second", 6}};
  full.numbered = true;
  m.nodes.try_emplace(a, full);

  Node child;
  child.id = c;
  child.text = "C";
  child.parent = a;
  m.nodes.try_emplace(c, child);

  Node right;
  right.id = b;
  right.text = "B";
  right.parent = r;
  right.side = Side::Right;
  m.nodes.try_emplace(b, right);

  Node floating;
  floating.id = f;
  floating.text = "F";
  floating.float_pos = FloatPos{-120.5f, 1e-7f};
  m.nodes.try_emplace(f, floating);

  Connection link;
  link.id = (kDevice << 32) | 5;
  link.from = a;
  link.to = f;
  link.label = awkward("via");
  link.color = Rgb{9, 8, 7};
  link.style = LineStyle::Dotted;
  link.start = ArrowHead::Diamond;
  link.end = ArrowHead::DotOutline;
  link.curvature = -0.75f;
  link.from_anchor = Anchor{Edge::Left, 0.125f};
  link.to_anchor = Anchor{Edge::Bottom, 3.4028235e+38f};
  m.connections.push_back(link);

  m.assets[11] = asset("a.png", "image/png", {0x89, 'P', 'N', 'G', 0, 255});
  m.assets[12] = asset(awkward("original.png"), "image/png", {1, 2, 3, 4, 5});
  m.assets[13] = asset("notes.pdf", "application/pdf", {'%', 'P', 'D', 'F'});
  return m;
}

// Every record present holds its defaults, and every optional is absent but for the
// optional records that hold defaults themselves (an image, a position, anchors). Root 0
// with child 1; floating topic 2; connections 0 (1 to 0) and 1 (1 to 2); asset 0. Only
// `next_id` leaves its default, to stay above the topic ids.
MindMap default_map() {
  MindMap m;
  Node root;
  root.children = {NodeId{1}};
  m.nodes.try_emplace(NodeId{0}, root);
  Node child;
  child.id = NodeId{1};
  child.parent = NodeId{0};
  child.image = TopicImage{};
  child.attachments = {Attachment{}};
  child.comments = {Comment{}};
  m.nodes.try_emplace(NodeId{1}, child);
  Node floating;
  floating.id = NodeId{2};
  floating.float_pos = FloatPos{};
  m.nodes.try_emplace(NodeId{2}, floating);
  m.next_id = 3;  // above the topic ids, as the invariants want
  Connection plain;
  plain.from = NodeId{1};
  Connection anchored;
  anchored.id = 1;
  anchored.from = NodeId{1};
  anchored.to = NodeId{2};
  anchored.from_anchor = Anchor{};
  anchored.to_anchor = Anchor{};
  m.connections = {plain, anchored};
  m.assets[0] = std::make_shared<const Asset>();
  return m;
}

struct Fixture {
  const char* name;
  MindMap map;
};

std::vector<Fixture> fixtures() { return {{"full", full_map()}, {"defaults", default_map()}}; }

// The map as a form that does not carry the device number gives it back.
MindMap without_device(MindMap m) {
  m.device = 0;
  return m;
}

// [SECTION] Every field is set

// The keys of T's list whose member holds its default (or its initial value when read)
// in every one of `records`.
template <model_fields::IsRecord T>
std::vector<std::string_view> left_at_default(const std::vector<const T*>& records) {
  std::vector<std::string_view> out;
  const T plain{};
  const T initial = model_fields::initial<T>();
  model_fields::for_each_field<T>([&](const auto& f) {
    bool set = false;
    for (const T* r : records)
      set = set || (!(r->*f.member == plain.*f.member) && !(r->*f.member == initial.*f.member));
    if (!set) out.push_back(f.name);
  });
  return out;
}

TEST(RecordForms, FullFixtureSetsEveryField) {
  const MindMap m = full_map();
  std::vector<const Node*> nodes;
  std::vector<const NodeStyle*> styles;
  std::vector<const TopicImage*> images;
  std::vector<const Attachment*> attachments;
  std::vector<const Comment*> comments;
  std::vector<const FloatPos*> positions;
  for (const auto& [id, n] : m.nodes) {
    nodes.push_back(&n);
    styles.push_back(&n.style);
    if (n.image) images.push_back(&*n.image);
    for (const Attachment& a : n.attachments) attachments.push_back(&a);
    for (const Comment& c : n.comments) comments.push_back(&c);
    if (n.float_pos) positions.push_back(&*n.float_pos);
  }
  std::vector<const Connection*> connections;
  std::vector<const Anchor*> anchors;
  for (const Connection& c : m.connections) {
    connections.push_back(&c);
    for (const auto* a : {&c.from_anchor, &c.to_anchor})
      if (*a) anchors.push_back(&**a);
  }
  std::vector<const Asset*> assets;
  for (const auto& [id, a] : m.assets) assets.push_back(a.get());

  // A name listed here is a field that full_map() leaves at its default: give it a value.
  EXPECT_THAT(left_at_default<MindMap>({&m}), IsEmpty());
  EXPECT_NE(m.device, 0u);
  EXPECT_THAT(left_at_default<Node>(nodes), IsEmpty());
  EXPECT_THAT(left_at_default<NodeStyle>(styles), IsEmpty());
  EXPECT_THAT(left_at_default<TopicImage>(images), IsEmpty());
  EXPECT_THAT(left_at_default<Attachment>(attachments), IsEmpty());
  EXPECT_THAT(left_at_default<Comment>(comments), IsEmpty());
  EXPECT_THAT(left_at_default<Connection>(connections), IsEmpty());
  EXPECT_THAT(left_at_default<Anchor>(anchors), IsEmpty());
  EXPECT_THAT(left_at_default<Asset>(assets), IsEmpty());
  EXPECT_THAT(left_at_default<CloudLink>({&*m.cloud}), IsEmpty());
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_NE(positions[0]->x, 0.0f);
  EXPECT_NE(positions[0]->y, 0.0f);

  // Both fixtures keep the invariants, so that the forms which repair change nothing.
  for (Fixture& fx : fixtures()) EXPECT_FALSE(fx.map.repair()) << fx.name;
}

// [SECTION] Native JSON

using testing::compact;
using testing::pretty;

TEST(RecordForms, NativeJsonCompactAndPretty) {
  for (const Fixture& fx : fixtures()) {
    SCOPED_TRACE(fx.name);
    const std::string text = compact(fx.map);
    for (const std::string& written : {text, pretty(fx.map)}) {
      const auto back = MindMap::from_json(written);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, without_device(fx.map));
      EXPECT_EQ(compact(*back), text);
    }
    for (const auto& [id, a] : fx.map.assets) {
      std::string record;
      a->to_json(record);
      const auto back = Asset::from_json(record);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, *a);
    }
  }
}

// [SECTION] JSON values of topics and connections

TEST(RecordForms, ValuesOfTopicsAndConnections) {
  for (const Fixture& fx : fixtures()) {
    SCOPED_TRACE(fx.name);
    for (const auto& [id, n] : fx.map.nodes) {
      const json::Value v = n.to_value();
      EXPECT_EQ(v.as_object()->size(), model_fields::kCount<Node>);
      const auto back = Node::from_value(v);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, n);
      // Sync entries and patches keep values as text.
      const auto reparsed = json::parse(v.dump());
      ASSERT_TRUE(reparsed);
      EXPECT_EQ(*reparsed, v);
      // Every key replaced on a new topic: the path of a patch.
      const auto changed = Node{}.with_changes(*v.as_object());
      ASSERT_TRUE(changed) << changed.error().display();
      EXPECT_EQ(*changed, n);
    }
    for (const Connection& c : fx.map.connections) {
      const json::Value v = c.to_value();
      EXPECT_EQ(v.as_object()->size(), model_fields::kCount<Connection>);
      const auto back = Connection::from_value(v);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, c);
      const auto reparsed = json::parse(v.dump());
      ASSERT_TRUE(reparsed);
      EXPECT_EQ(*reparsed, v);
    }
  }
}

// [SECTION] Sync entries

std::string hash(std::span<const std::uint8_t> bytes) { return versions::asset_hash(bytes); }

// The map that a rebuild starts from: what sync leaves to each copy (id, root, counter,
// times, flags, cloud link, device), nothing of what the entries carry.
MindMap sync_base(const MindMap& m) {
  MindMap base;
  base.id = m.id;
  base.root = m.root;
  base.next_id = m.next_id;
  base.created = m.created;
  base.modified = m.modified;
  base.favorite = m.favorite;
  base.trashed = m.trashed;
  base.cloud = m.cloud;
  base.device = m.device;
  return base;
}

TEST(RecordForms, SyncEntriesCommitAndBuild) {
  for (const Fixture& fx : fixtures()) {
    SCOPED_TRACE(fx.name);
    const MindMap& m = fx.map;
    // Assets come back by content hash, as from another device.
    const AssetLookup lookup = [&](std::string_view h) -> AssetHandle {
      for (const auto& [id, a] : m.assets)
        if (hash(a->data) == h) return a;
      return nullptr;
    };
    Replica own(m.device);
    ASSERT_FALSE(own.commit(m, hash).empty());
    EXPECT_EQ(own.build(sync_base(m), lookup), m);

    // A peer takes the entries from the stored form and rebuilds the same map.
    const auto stored = Replica::from_json(own.to_json());
    ASSERT_TRUE(stored);
    Replica peer(m.device + 1);
    ASSERT_TRUE(peer.merge(stored->entries()));
    const MindMap built = peer.build(sync_base(m), lookup);
    EXPECT_EQ(built, m);
    EXPECT_TRUE(peer.commit(built, hash).empty());
  }
}

// [SECTION] Object notation

// Writes records in the object notation of the legacy library, as earlier builds did:
// named records with every key, Some/None around optionals, NodeId(n) ids, tables for
// the id-keyed maps. Test-only: the program never writes this notation.
class Notation {
 public:
  std::string text;

  void put(bool v) { text += v ? "true" : "false"; }
  void put(std::uint64_t v) { text += std::to_string(v); }
  void put(std::uint32_t v) { text += std::to_string(v); }
  void put(std::int64_t v) { text += std::to_string(v); }
  void put(float v) { text += json::f32_text(v); }
  void put(NodeId id) { text += "NodeId(" + std::to_string(id.value) + ")"; }
  template <DocumentEnum E>
  void put(E e) {
    text += name(e);
  }
  void put(const std::string& s) {
    text += '"';
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        text += '\\';
        text += ch;
      } else if (c < 0x20 || c == 0x7f) {
        char escape[12];
        std::snprintf(escape, sizeof escape, "\\u{%x}", c);
        text += escape;
      } else {
        text += ch;
      }
    }
    text += '"';
  }
  void put(const Rgb& c) {
    text += "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " +
            std::to_string(c[2]) + ")";
  }
  void put(const FloatPos& p) {
    text += "(";
    put(p.x);
    text += ", ";
    put(p.y);
    text += ")";
  }
  void put(const std::vector<std::uint8_t>& bytes) { put(base64::encode(bytes)); }
  template <class X>
  void put(const std::optional<X>& v) {
    if (!v) {
      text += "None";
      return;
    }
    text += "Some(";
    put(*v);
    text += ")";
  }
  template <class X>
  void put(const std::vector<X>& v) {
    text += "[";
    for (const X& x : v) {
      put(x);
      text += ", ";
    }
    text += "]";
  }
  void put(const NodeTable& nodes) {
    text += "{";
    for (const auto& [id, n] : nodes) {
      put(id);
      text += ": ";
      put(n);
      text += ",\n";
    }
    text += "}";
  }
  void put(const AssetTable& assets) {
    text += "{";
    for (const auto& [id, a] : assets) {
      put(id);
      text += ": ";
      put(*a);
      text += ", ";
    }
    text += "}";
  }
  // Connections were kept in the form they are read in, both ends given.
  void put(const Connection& c) {
    put(ConnectionData{c.id, c.from, c.to, c.label, c.color, c.style, Arrows::End, c.start, c.end,
                       c.curvature, c.from_anchor, c.to_anchor});
  }
  template <model_fields::IsRecord T>
  void put(const T& r) {
    text += model_fields::Record<T>::name;
    text += "(";
    model_fields::for_each_field<T>([&](const auto& f) {
      text += f.name;
      text += ": ";
      put(r.*f.member);
      text += ", ";
    });
    text += ")";
  }
};

template <class T>
std::string notation(const T& record) {
  Notation n;
  n.put(record);
  return n.text;
}

TEST(RecordForms, ObjectNotation) {
  for (const Fixture& fx : fixtures()) {
    SCOPED_TRACE(fx.name);
    const std::string text = notation(fx.map);
    const auto parsed = legacy::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().display() << "\n" << text;
    const auto m = legacy::read_map(*parsed);
    ASSERT_TRUE(m) << m.error().display() << "\n" << text;
    EXPECT_EQ(*m, without_device(fx.map));
    for (const auto& [id, n] : fx.map.nodes) {
      const auto topic = legacy::parse(notation(n));
      ASSERT_TRUE(topic) << topic.error().display();
      const auto back = legacy::read_node(*topic);
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, n);
    }
  }
}

// [SECTION] Diff and apply

// The map with everything a patch carries at its default: the same topics and
// connections by id with every other field cleared, no assets, default map settings. It
// keeps what a patch never carries (id, root, times, cloud link, device).
MindMap cleared(const MindMap& m) {
  MindMap out;
  out.id = m.id;
  out.root = m.root;
  out.created = m.created;
  out.modified = m.modified;
  out.cloud = m.cloud;
  out.device = m.device;
  for (const auto& [id, n] : m.nodes) {
    Node blank;
    blank.id = id;
    out.nodes.try_emplace(id, blank);
  }
  for (const Connection& c : m.connections) {
    Connection blank;
    blank.id = c.id;
    out.connections.push_back(blank);
  }
  return out;
}

TEST(RecordForms, DiffThenApplyGivesTheNewerMap) {
  for (const Fixture& fx : fixtures()) {
    SCOPED_TRACE(fx.name);
    const MindMap& m = fx.map;
    const MindMap older = cleared(m);
    MindMap patched = older;
    diff::apply(patched, diff::diff(older, m));
    EXPECT_EQ(patched, m);
    // And back: every field returns to its default through the patch.
    MindMap reverted = m;
    diff::apply(reverted, diff::diff(m, older));
    EXPECT_EQ(reverted, older);
  }
}

}  // namespace
}  // namespace vornalith
