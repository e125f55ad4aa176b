// The map document: one mind map (MindMap) with its topics (Node), links between topics
// (Connection), shared image and file contents (Asset), the link to a cloud copy
// (CloudLink) and copied subtrees (Fragment), with the tree queries and edits on them.
//
// Invariants the operations keep (and MindMap::repair restores on a map from outside):
//   - `root` names a topic of `nodes`, and that topic has no parent;
//   - every topic's `id` equals its key in `nodes`;
//   - every id in a `children` list names a topic whose `parent` is the listing topic, and
//     every topic with a parent is listed exactly once by that parent; no cycles;
//   - topics without parent other than the root are floating; a topic with a parent
//     carries no `float_pos` (except a floating topic grafted under a parent, which keeps
//     its unused position as copied; repair clears it);
//   - connections never join a topic to itself, never join one pair twice (either
//     direction) and never name a missing topic after `remove`.
// Operations tolerate maps that break these: every walk is iterative and ends on cycles,
// and every lookup answers an id that names no topic with an absent result.
//
// Copying: a MindMap, Node or any other record copies by value (the copy constructor is
// the document's clone), and a copy may outlive or leave the map it came from. A map copy
// shares what neither side changes: asset contents through handles to immutable,
// atomically counted Asset values, and topics through its NodeTable, which copies a topic
// (with its chunk of entries) only when one side changes it. Copying a map thus costs
// O(chunks) plus its connections and asset table, and whole-map undo snapshots hold
// unchanged topics once. The hazard that comes with it: a Node* from node_mut (or any
// mutable access) must not be written through after the map was copied; see NodeTable.
// Equality (operator==) is exact and structural over every field, `device` included;
// floats compare as numbers (0.0 == -0.0, NaN equals nothing), except that a topic both
// maps share is equal by identity without being looked at; assets compare by handle
// first, then by name, MIME type and bytes.
//
// Renamed for C++: the constructor of a new map is `MindMap::create`; a topic's floating
// position is `Node::float_pos` (serialised as "float").
// Threading: plain values; one thread at a time per value. Asset handles and topics shared
// between copies may cross threads because neither is mutated while shared (counts are
// atomic), so distinct copies may be used on different threads at once.
//
// Index
//   [SECTION] Ids and small values
//   [SECTION] Model enums
//   [SECTION] Records
//   [SECTION] NodeTable
//   [SECTION] MindMap (creation and tree queries, edits, assets, fragments, repair,
//             native map JSON and the legacy notation)
// The encodings (native map JSON, JSON values of topics and connections) are described in
// core/model_json.hpp and defined in core/model_json.cpp; the legacy notation in
// core/legacy.hpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/style.hpp"

namespace vornalith {

namespace legacy {
struct Value;
template <class T>
class Result;
}  // namespace legacy

// [SECTION] Ids and small values

// A topic id. High 32 bits: the creating device (0 for unshared maps); low 32 bits: the
// map's topic counter at creation.
struct NodeId {
  std::uint64_t value = 0;
  friend constexpr auto operator<=>(const NodeId&, const NodeId&) = default;
};

// A Unix time in seconds.
using UnixSeconds = std::int64_t;
// Key of MindMap::assets.
using AssetId = std::uint64_t;
// Unique among the connections of one map.
using ConnectionId = std::uint64_t;

// [SECTION] Model enums

// Side of the root on which a first-level topic hangs.
enum class Side : std::uint8_t { Left, Right };
// How the root's children are arranged: on both sides, or all on the right.
enum class LayoutMode : std::uint8_t { Balanced, RightTree };
// Edge of a topic's outline where an Anchor sits.
enum class Edge : std::uint8_t { Top, Right, Bottom, Left };
// Display size class of a topic image.
enum class ImageSize : std::uint8_t { Small, Medium, Large };
// Marker at one end of a connection.
enum class ArrowHead : std::uint8_t {
  None, Arrow, Open, Triangle, Diamond, DiamondOutline, Dot, DotOutline
};
// The older arrow setting of a connection; read, never written.
enum class Arrows : std::uint8_t { None, End, Both };

template <> struct VariantNames<Side> {
  static constexpr std::array<std::string_view, 2> names{"Left", "Right"};
};
template <> struct VariantNames<LayoutMode> {
  static constexpr std::array<std::string_view, 2> names{"Balanced", "RightTree"};
};
template <> struct VariantNames<Edge> {
  static constexpr std::array<std::string_view, 4> names{"Top", "Right", "Bottom", "Left"};
};
template <> struct VariantNames<ImageSize> {
  static constexpr std::array<std::string_view, 3> names{"Small", "Medium", "Large"};
};
template <> struct VariantNames<ArrowHead> {
  static constexpr std::array<std::string_view, 8> names{
      "None", "Arrow", "Open", "Triangle", "Diamond", "DiamondOutline", "Dot", "DotOutline"};
};
template <> struct VariantNames<Arrows> {
  static constexpr std::array<std::string_view, 3> names{"None", "End", "Both"};
};

// [SECTION] Records

// Canvas position of a floating topic.
struct FloatPos {
  float x = 0;
  float y = 0;
  friend bool operator==(const FloatPos&, const FloatPos&) = default;
};

struct TopicImage {
  AssetId asset = 0;                // the content shown
  std::uint32_t width = 0;          // of that content, in pixels
  std::uint32_t height = 0;
  ImageSize size = ImageSize::Medium;
  std::optional<AssetId> original;  // full-size image behind a reduced one
  friend bool operator==(const TopicImage&, const TopicImage&) = default;
};

struct Attachment {
  AssetId asset = 0;
  std::string name;
  std::string mime;
  std::uint64_t bytes = 0;
  friend bool operator==(const Attachment&, const Attachment&) = default;
};

struct Comment {
  std::string text;
  UnixSeconds created = 0;
  friend bool operator==(const Comment&, const Comment&) = default;
};

// One image or file content. Never mutated once stored: maps hold AssetHandles.
struct Asset {
  std::string name;
  std::string mime;
  std::vector<std::uint8_t> data;

  // Appends the asset's compact JSON record ("name", "mime", "data" in Base64) to `out`.
  void to_json(std::string& out) const;
  // Reads one asset record (object or array form) filling the whole input but for white
  // space around it.
  static json::Result<Asset> from_json(std::span<const std::uint8_t> bytes);
  static json::Result<Asset> from_json(std::string_view bytes);

  friend bool operator==(const Asset&, const Asset&) = default;
};
using AssetHandle = std::shared_ptr<const Asset>;

// Handles are equal when they share one Asset, else when both are null or both hold
// equal name, MIME type and bytes.
bool same_asset(const AssetHandle& a, const AssetHandle& b);

struct CloudLink {
  std::string id;    // cloud map id
  std::string role;  // the user's role in the shared map, e.g. "viewer"
  friend bool operator==(const CloudLink&, const CloudLink&) = default;
};

// Where a connection end attaches to a topic's outline.
struct Anchor {
  Edge edge = Edge::Top;
  float at = 0;  // position along the edge
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

struct Connection {
  ConnectionId id = 0;
  NodeId from;
  NodeId to;
  std::string label;  // empty: no label
  std::optional<Rgb> color;
  LineStyle style = LineStyle::Dashed;
  ArrowHead start = ArrowHead::None;
  ArrowHead end = ArrowHead::Arrow;
  float curvature = 0.25f;
  std::optional<Anchor> from_anchor;  // none: automatic
  std::optional<Anchor> to_anchor;

  // The connection as a JSON value: an object of its 11 fields, keys in byte order.
  json::Value to_value() const;
  // Reads a connection from a value through ConnectionData (see to_connection). Errors
  // carry no position.
  static json::Result<Connection> from_value(const json::Value& value);

  friend bool operator==(const Connection&, const Connection&) = default;
};

// The form in which every reader takes a connection before turning it into a Connection;
// carries the older `arrows` setting and optional ends. Never written.
struct ConnectionData {
  ConnectionId id = 0;
  NodeId from;
  NodeId to;
  std::string label;
  std::optional<Rgb> color;
  LineStyle style = LineStyle::Solid;
  Arrows arrows = Arrows::End;
  std::optional<ArrowHead> start;
  std::optional<ArrowHead> end;
  float curvature = 0.25f;
  std::optional<Anchor> from_anchor;
  std::optional<Anchor> to_anchor;

  // The Connection this read form stands for: a given `start` or `end` wins; an end left
  // out takes its marker from `arrows` (None: none at either end; End: an arrow at the
  // end; Both: arrows at both ends).
  Connection to_connection() const;

  friend bool operator==(const ConnectionData&, const ConnectionData&) = default;
};

// One topic.
struct Node {
  NodeId id;                    // equal to its key in MindMap::nodes
  std::string text;
  std::optional<NodeId> parent;  // none for the root and floating topics
  std::vector<NodeId> children;  // display order
  bool collapsed = false;        // folded: children are not laid out or shown
  NodeStyle style;
  std::optional<Side> side;      // first-level topics only; none lets the layout choose
  std::string note;
  std::optional<TopicImage> image;
  std::vector<Attachment> attachments;
  std::optional<std::string> link;
  std::vector<Comment> comments;
  bool numbered = false;         // the children show "1. ", "2. ", ...
  std::optional<FloatPos> float_pos;  // serialised as "float"

  // The asset ids this topic refers to: the image, its original, then each attachment's,
  // duplicates as often as they occur.
  std::vector<AssetId> assets() const;

  // The index of the topic field that a record key names, by exact bytes, in record
  // order (`id` 0, `text` 1, ... `float` 13, as model_json::kNodeKeys lists them); none
  // for any other key, which readers skip.
  static std::optional<std::size_t> field_by_name(std::string_view key);
  // The topic as a JSON value: an object of its 14 fields, keys in byte order.
  json::Value to_value() const;
  // Reads a topic from a value (object or array form) by the rules of the map reader.
  // Errors carry no position.
  static json::Result<Node> from_value(const json::Value& value);
  // The topic with some of its fields replaced: each member of `changes` replaces the
  // value of that key in to_value() whole, and the result is read back with from_value.
  // Members that name no topic field are ignored. An error leaves the caller's topic as
  // it was; nothing of the changes applies.
  json::Result<Node> with_changes(const json::Object& changes) const;
  // Reads a topic record of the legacy object notation, as legacy::read_node.
  static legacy::Result<Node> from_legacy(const legacy::Value& value);

  friend bool operator==(const Node&, const Node&) = default;
};

// [SECTION] NodeTable
// The ordered map from NodeId to Node behind MindMap::nodes and Fragment::nodes: the
// subset of std::map's interface the document needs, ascending by id.
//
// Why not std::map: a map walk (equality, dfs) over 100,000 topics spent most of its time
// chasing tree pointers through memory. Here the keys sit in small sorted arrays (chunks
// of at most kChunk entries) beside pointers to the topics, so lookups search contiguous
// keys and walks read the topics in key order without a chain of dependent loads;
// inserting anywhere moves at most one chunk.
//
// Copies share (copy on write). Every topic is held as an atomically counted object, and
// so is every chunk of entries: copying a table copies its list of chunks, O(chunks), and
// the copy shares every chunk and topic with the original. A mutable access first gives
// the table its own copy of what it touches when anything else shares it: the chunk of
// entries, then the topic. So one changed topic in a fresh copy costs one chunk of
// entries plus that topic, and an undo history of whole-map snapshots holds an unchanged
// topic once. Shared chunks and topics are never written (but for their atomic counts and
// flags), so copies may be used on different threads at once (one thread per copy).
//   Mutable accesses (they may copy): the non-const find, find_value, at, operator[],
//   lower_bound, upper_bound and iterators (the copy happens when an iterator is
//   dereferenced), try_emplace, emplace, insert, insert_or_assign, erase and erase_if
//   (only the chunks they change), and MindMap::node_mut. Code that only reads uses the
//   table as const (a const map, MindMap::node, std::as_const) so that it copies nothing:
//   a range-for over the nodes of a non-const map dereferences mutable iterators.
//
// Addresses. A topic keeps its address while it stays in the table and no copy shares
// it: pointers and references to it stay valid across inserts and erases of other
// topics, as with std::map. A mutable access to a topic that a copy shares moves it to a
// new address (the table's own copy). The hazard that follows: a Node* (or reference, or
// iterator) obtained from a mutable access must not be written through after the table
// or its map was copied; take it again after copying, or the write would reach the copy.
// Likewise any pointer to a topic taken before a copy, once the topic has been changed
// through a mutable access, shows the earlier state (the copy's) and lives only as long
// as some table still holds that state: take pointers again after an edit.
// Iterators are invalidated by every insert and erase (erase(iterator) returns the next
// valid one).
class NodeTable {
 public:
  using key_type = NodeId;
  using mapped_type = Node;
  using value_type = std::pair<const NodeId, Node>;
  using size_type = std::size_t;

 private:
  // A counted handle to a Topic or Chunk (which hold their own count): copying it shares
  // the object, the last handle destroys it (T::destroy).
  template <class T>
  class Shared {
   public:
    Shared() = default;
    explicit Shared(T* adopted) noexcept : p_(adopted) {}  // takes over the count of 1
    Shared(const Shared& other) noexcept : p_(other.p_) {
      if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Shared(Shared&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Shared& operator=(const Shared& other) noexcept {
      Shared(other).swap(*this);
      return *this;
    }
    Shared& operator=(Shared&& other) noexcept {
      Shared(std::move(other)).swap(*this);
      return *this;
    }
    ~Shared() {
      if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) T::destroy(p_);
    }
    void swap(Shared& other) noexcept { std::swap(p_, other.p_); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    // True when this handle is the only one: the object may then be changed in place.
    // Acquire, so that the last use of it through a handle released on another thread
    // comes before the change.
    bool unique() const { return p_->refs.load(std::memory_order_acquire) == 1; }

   private:
    T* p_ = nullptr;
  };

  struct Block;
  // Aligned to a cache line (its size is a multiple of one): the fields that walks read
  // together (parent, children) then share one line in every topic.
  struct alignas(64) Topic {
    template <class... Args>
    explicit Topic(Block* home, Args&&... args) : block(home), value(std::forward<Args>(args)...) {}
    static void destroy(Topic* topic) noexcept;
    std::atomic<std::size_t> refs{1};
    Block* block;  // holds this topic's memory; null when it has an allocation of its own
    value_type value;
  };
  // Topics added under new keys live in blocks of slots, so that a table built topic by
  // topic (by the editor, a reader, a sync rebuild) lays its topics out side by side and
  // makes one allocation per block. A block counts its live topics plus one while a
  // table hands out its slots; the last to go frees it. Slots are not reused, so a topic
  // that replaces another (a copy made on write, insert_or_assign over a shared topic)
  // gets an allocation of its own: otherwise a long run of edits could leave many
  // blocks each held by one surviving topic. Dead slots in a block are bounded by the
  // topics once added to it.
  struct alignas(Topic) Slot {
    unsigned char bytes[sizeof(Topic)];
  };
  struct Block {
    explicit Block(std::size_t count) : slots(new Slot[count]), size(count) {}  // left uninitialised
    std::atomic<std::size_t> refs{1};
    std::unique_ptr<Slot[]> slots;
    std::size_t size;
  };
  struct Entry {
    NodeId key;
    Shared<Topic> topic;
  };
  struct Chunk {
    Chunk(std::vector<Entry> e, bool owns) : owns_topics(owns), entries(std::move(e)) {}
    static void destroy(Chunk* chunk) noexcept { delete chunk; }
    std::atomic<std::size_t> refs{1};
    // True while no other chunk holds any of its topics (no chunk was copied from it or
    // it from another): a change then needs no look at the topic's own count, which
    // would cost a cache miss per topic in walks that change topics in random order.
    // Cleared, for good, on both sides of a copy.
    std::atomic<bool> owns_topics;
    std::vector<Entry> entries;  // non-empty in a table, sorted by key
  };

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = NodeTable::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;

    Iter() = default;
    // A mutable iterator converts to a const one.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& other) : table_(other.table_), chunk_(other.chunk_), pos_(other.pos_) {}

    // A mutable iterator gives its table its own copy of the topic first (see above).
    reference operator*() const {
      if constexpr (Const) {
        return table_->chunks_[chunk_]->entries[pos_].topic->value;
      } else {
        return table_->value_mut(chunk_, pos_);
      }
    }
    pointer operator->() const { return &**this; }
    Iter& operator++() {
      if (++pos_ == table_->chunks_[chunk_]->entries.size()) {
        ++chunk_;
        pos_ = 0;
      }
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    Iter& operator--() {
      if (pos_ == 0) {
        --chunk_;
        pos_ = table_->chunks_[chunk_]->entries.size();
      }
      --pos_;
      return *this;
    }
    Iter operator--(int) {
      Iter old = *this;
      --*this;
      return old;
    }
    friend bool operator==(const Iter& a, const Iter& b) {
      return a.chunk_ == b.chunk_ && a.pos_ == b.pos_;
    }

   private:
    friend class NodeTable;
    friend class Iter<!Const>;
    using Table = std::conditional_t<Const, const NodeTable, NodeTable>;
    Iter(Table* table, std::size_t chunk, std::size_t pos) : table_(table), chunk_(chunk), pos_(pos) {}
    Table* table_ = nullptr;
    std::size_t chunk_ = 0;
    std::size_t pos_ = 0;
  };

 public:
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  NodeTable() = default;
  NodeTable(std::initializer_list<value_type> values);
  // O(chunks): the copy shares every chunk and topic (see above).
  NodeTable(const NodeTable& other)
      : chunks_(other.chunks_), lasts_(other.lasts_), size_(other.size_) {}
  NodeTable(NodeTable&& other) noexcept { swap(other); }
  NodeTable& operator=(const NodeTable& other);
  NodeTable& operator=(NodeTable&& other) noexcept;
  ~NodeTable() { release_block(); }

  iterator begin() { return {this, 0, 0}; }
  iterator end() { return {this, chunks_.size(), 0}; }
  const_iterator begin() const { return {this, 0, 0}; }
  const_iterator end() const { return {this, chunks_.size(), 0}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  void swap(NodeTable& other) noexcept;

  // Lookup.
  iterator find(NodeId key);
  const_iterator find(NodeId key) const;
  bool contains(NodeId key) const { return find_value(key) != nullptr; }
  size_type count(NodeId key) const { return contains(key) ? 1 : 0; }
  iterator lower_bound(NodeId key);
  const_iterator lower_bound(NodeId key) const;
  iterator upper_bound(NodeId key);
  const_iterator upper_bound(NodeId key) const;
  // The topic under the key, or null: the fast path of MindMap::node.
  const value_type* find_value(NodeId key) const;
  value_type* find_value(NodeId key);
  // The topic under the key; throws std::out_of_range when there is none, as std::map.
  Node& at(NodeId key);
  const Node& at(NodeId key) const;
  // The topic under the key, default-made when there is none.
  Node& operator[](NodeId key) { return try_emplace(key).first->second; }

  // Insertion: nothing changes when the key is present.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(NodeId key, Args&&... args) {
    const auto [chunk, pos, found] = locate(key);
    if (found) return {iterator(this, chunk, pos), false};
    Shared<Topic> topic = make_topic(std::piecewise_construct, std::forward_as_tuple(key),
                                     std::forward_as_tuple(std::forward<Args>(args)...));
    return {insert_entry(chunk, pos, Entry{key, std::move(topic)}), true};
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(NodeId key, Args&&... args) {
    return try_emplace(key, std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(const value_type& value) {
    return try_emplace(value.first, value.second);
  }
  std::pair<iterator, bool> insert(value_type&& value) {
    return try_emplace(value.first, std::move(value.second));
  }
  // A topic that a copy shares is replaced by a new one rather than copied and then
  // overwritten; one that only this table holds is assigned in place.
  template <class M>
  std::pair<iterator, bool> insert_or_assign(NodeId key, M&& node) {
    const auto [chunk, pos, found] = locate(key);
    if (!found) return try_emplace(key, std::forward<M>(node));
    Entry& entry = chunk_mut(chunk).entries[pos];
    if (entry.topic.unique()) {
      entry.topic->value.second = std::forward<M>(node);
    } else {
      entry.topic = Shared<Topic>(new Topic(nullptr, std::piecewise_construct, std::forward_as_tuple(key),
                                            std::forward_as_tuple(std::forward<M>(node))));
    }
    return {iterator(this, chunk, pos), false};
  }

  // Erasure. erase_if calls `pred` once per topic, on the topic as const; only chunks
  // that lose a topic are copied.
  size_type erase(NodeId key);
  iterator erase(const_iterator it);
  // Erases every key of `keys` (ascending, unique; keys the table lacks are skipped) in
  // one pass over the chunks that hold any: a branch of a large map erased key by key
  // searched and shifted a chunk per topic.
  size_type erase_sorted(std::span<const NodeId> keys);
  // Calls visit(key, topic) for each key of `keys` (ascending) with its topic, null when
  // the table lacks it. Each search goes on from where the one before ended, so a run of
  // keys costs a pass over the chunks it spans rather than a search from the top each;
  // within a chunk it gallops from there, so keys that follow each other in the table
  // (a level of a branch made in order) cost a step apiece, not a binary search.
  template <class Visit>
  void visit_sorted(std::span<const NodeId> keys, Visit&& visit) const {
    std::size_t c = 0;
    std::size_t from = 0;  // position in chunk c where the last key was looked for
    for (const NodeId key : keys) {
      if (c < lasts_.size() && lasts_[c] < key) {
        from = 0;
        while (c < lasts_.size() && lasts_[c] < key) ++c;
      }
      if (c == lasts_.size()) {
        visit(key, static_cast<const Node*>(nullptr));
        continue;
      }
      const std::vector<Entry>& entries = chunks_[c]->entries;
      // lasts_[c] >= key: the chunk holds an entry not below the key.
      const std::size_t at = gallop(entries, from, key);
      from = at;
      visit(key, entries[at].key == key ? &entries[at].topic->value.second : static_cast<const Node*>(nullptr));
    }
  }
  template <class Pred>
  friend size_type erase_if(NodeTable& table, Pred pred) {
    size_type removed = 0;
    for (std::size_t c = 0; c < table.chunks_.size(); ++c) {
      const std::vector<Entry>& seen = table.chunks_[c]->entries;
      std::size_t first = 0;
      while (first < seen.size() && !pred(std::as_const(seen[first].topic->value))) ++first;
      if (first == seen.size()) continue;
      std::vector<Entry>& entries = table.chunk_mut(c).entries;
      std::size_t kept = first;
      for (std::size_t i = first + 1; i < entries.size(); ++i) {
        if (pred(std::as_const(entries[i].topic->value))) continue;
        entries[kept++] = std::move(entries[i]);
      }
      removed += entries.size() - kept;
      entries.resize(kept);
    }
    std::erase_if(table.chunks_, [](const Shared<Chunk>& c) { return c->entries.empty(); });
    table.size_ -= removed;
    table.rebuild_lasts();
    return removed;
  }

  // Exact and structural, as Node ==, except that a topic both tables share is equal by
  // identity without being looked at (a shared topic holding a NaN is equal to itself).
  // Shared chunks and topics are skipped, so comparing two copies costs O(chunks) plus
  // the topics that differ.
  friend bool operator==(const NodeTable& a, const NodeTable& b);

  // Calls visit(key, in_a, in_b) in ascending key order for every key whose topic the two
  // tables do not share: a topic of one table only (the other pointer null) or a key both
  // hold as distinct topics (which may still be equal). Shared chunks are skipped whole and
  // shared topics by identity. `visit` returns false to stop the walk; the result is false
  // when it stopped.
  template <class Visit>
  static bool differences(const NodeTable& a, const NodeTable& b, Visit&& visit) {
    auto thunk = [](void* context, NodeId key, const Node* in_a, const Node* in_b) {
      return static_cast<bool>((*static_cast<std::remove_reference_t<Visit>*>(context))(key, in_a, in_b));
    };
    void* context = const_cast<void*>(static_cast<const void*>(std::addressof(visit)));
    return walk_differences(a, b, thunk, context);
  }

  // True when both tables hold the key and share its topic (one object, not a copy).
  bool shares_topic(const NodeTable& other, NodeId key) const;

 private:
  friend struct MindMap;  // its walks index topics by position
  static constexpr std::size_t kChunk = 256;
  struct Location {
    std::size_t chunk;
    std::size_t pos;
    bool found;
  };
  // Where the key is, or where it would be inserted.
  Location locate(NodeId key) const;
  // The first position at or after `from` whose key is not below `key`, searched with
  // steps that double from `from`; the chunk holds such an entry.
  static std::size_t gallop(const std::vector<Entry>& entries, std::size_t from, NodeId key) {
    std::size_t low = from;  // every entry before `low` is below the key
    std::size_t step = 1;
    while (low + step < entries.size() && entries[low + step - 1].key < key) {
      low += step;
      step *= 2;
    }
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(low);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(std::min(low + step, entries.size()));
    return static_cast<std::size_t>(
        std::lower_bound(first, last, key, [](const Entry& e, NodeId k) { return e.key < k; }) - entries.begin());
  }
  // The chunk, copied first when another table shares it.
  Chunk& chunk_mut(std::size_t chunk) {
    if (!chunks_[chunk].unique()) detach_chunk(chunk);
    return *chunks_[chunk];
  }
  // The topic at a position, its chunk and itself copied first when shared.
  value_type& value_mut(std::size_t chunk, std::size_t pos) {
    Chunk& owner = chunk_mut(chunk);
    Entry& entry = owner.entries[pos];
    if (!owner.owns_topics.load(std::memory_order_relaxed) && !entry.topic.unique()) {
      detach_topic(entry);
    }
    return entry.topic->value;
  }
  void detach_chunk(std::size_t chunk);
  static void detach_topic(Entry& entry);
  // A new topic under a new key, in the next slot of this table's block.
  template <class... Args>
  Shared<Topic> make_topic(Args&&... args) {
    if (!block_ || block_used_ == block_->size) add_block();
    Topic* topic = new (block_->slots[block_used_].bytes) Topic(block_, std::forward<Args>(args)...);
    ++block_used_;  // only once the topic is made: a throwing constructor used no slot
    block_->refs.fetch_add(1, std::memory_order_relaxed);
    return Shared<Topic>(topic);
  }
  void add_block();
  void release_block() noexcept;
  iterator insert_entry(std::size_t chunk, std::size_t pos, Entry entry);
  void append_chunk(Entry entry);  // a new last chunk holding the entry
  void erase_at(std::size_t chunk, std::size_t pos);
  void rebuild_lasts();
  using VisitFn = bool (*)(void* context, NodeId key, const Node* in_a, const Node* in_b);
  static bool walk_differences(const NodeTable& a, const NodeTable& b, VisitFn visit, void* context);

  std::vector<Shared<Chunk>> chunks_;  // each non-empty and sorted; ascending across chunks
  std::vector<NodeId> lasts_;          // the last key of each chunk
  std::size_t size_ = 0;
  // The block new topics go to, with one count held for this table; never shared with a
  // copy, which makes its own.
  Block* block_ = nullptr;
  std::size_t block_used_ = 0;  // slots of block_ handed out
};

// The content-id search of MindMap::add_asset steps to the next id within 52 bits:
// after 2^52 - 1 comes 0.
constexpr AssetId next_content_id(AssetId id) {
  return (id + 1) & ((AssetId{1} << 52) - 1);
}
using AssetTable = std::map<AssetId, AssetHandle>;

// Copied topics with the contents they show: the unit of copy, paste and duplicate.
// Topics keep their source ids; the top keeps its `parent`, `side` and `float_pos`.
struct Fragment {
  NodeId root;
  NodeTable nodes;
  AssetTable assets;  // shared with the source map
};

// [SECTION] MindMap
struct MindMap {
  std::uint64_t id = 0;
  std::string title;  // kept equal to the root topic's text by set_title
  NodeId root;
  NodeTable nodes;
  std::uint64_t next_id = 1;  // topic counter; its low 32 bits enter new ids
  UnixSeconds created = 0;
  UnixSeconds modified = 0;
  LayoutMode layout = LayoutMode::Balanced;
  bool favorite = false;
  bool trashed = false;
  std::vector<Connection> connections;  // insertion order
  AssetTable assets;
  std::optional<CloudLink> cloud;
  // Not serialised: the device number of a shared map (0 when unshared). It goes into the
  // high 32 bits of new topic ids, and of new connection ids and grafted asset ids, so
  // ids made on different devices at the same moment never collide.
  std::uint64_t device = 0;

  friend bool operator==(const MindMap& a, const MindMap& b);

  // [SECTION] Creation and tree queries

  // A map holding one root topic (id 0) whose text is the title; next_id 1.
  static MindMap create(std::uint64_t id, std::string title, UnixSeconds now);

  // Sets the title and, when the root topic exists, its text.
  void set_title(std::string new_title);

  // The topic with this id; null when there is none. Valid while that topic stays in
  // the map (other topics may come and go) and no mutable access copies it away from a
  // copy of the map that shares it (see NodeTable).
  const Node* node(NodeId id) const;
  // The same for changing the topic: first copied when a copy of the map shares it. Take
  // it again after copying the map: a write through it would reach the copy.
  Node* node_mut(NodeId id);

  // The topic's parent; none for the root, floating topics and unknown ids.
  std::optional<NodeId> parent(NodeId id) const;

  // The topic's children in order; empty for an unknown id. Valid until that topic's
  // children change or it leaves the map.
  std::span<const NodeId> children(NodeId id) const;

  // Number of topics below the topic, counting a child id that names no topic as 1;
  // 0 for an unknown id.
  std::size_t count_descendants(NodeId id) const;

  // Topics without parent other than the root, ascending by id.
  std::vector<NodeId> floating() const;

  // Every topic: the root's tree in pre-order, then each floating tree (ascending by the
  // floating topic's id) in pre-order. Folded topics are walked like others. The root id
  // comes first even when its topic is missing; a child id naming no topic is listed
  // where it is reached. On a map whose lists would make the walk expand more topics
  // than the map holds (a cycle, or branches listed more than once), each id is listed
  // once instead.
  std::vector<NodeId> dfs() const;

  // The selected topics (any order, duplicates allowed) that have no selected proper
  // ancestor (following `parent` links), in dfs order; never the root.
  std::vector<NodeId> top_level(std::span<const NodeId> selection) const;

  // "{n}. " when the topic's parent is numbered and lists it (first position); else none.
  std::optional<std::string> number_prefix(NodeId id) const;

  // [SECTION] Topic and connection edits

  // Adds an empty-styled topic with this text under the parent at `index` (the end when
  // none or beyond the end) and unfolds the parent. Id rule: (device << 32) | the low 32
  // bits of the counter, starting at next_id and skipping ids in use; next_id becomes
  // the counter taken plus 1 (wrapping at 2^64, the low bits continuing in sequence).
  // None, with the map unchanged, when the parent is unknown (or, unreachably, when all
  // 2^32 ids of the device prefix are in use).
  std::optional<NodeId> insert_child(NodeId parent_id, std::optional<std::size_t> index,
                                     std::string text);

  // Removes the topic's branch, every connection naming a missing topic, and then, when
  // the branch held an image or an attachment, collects unreferenced assets. Does nothing
  // for the root or an unknown id.
  void remove(NodeId id);

  // Adds a dashed connection with an arrow at its end, curvature 0.25. Id in an unshared
  // map: one above the highest connection id (1 for the first). In a shared map: device
  // in the high 32 bits over one above the highest low part under that prefix. When the
  // top of the range is taken, the lowest free id of the range instead; ids never wrap
  // onto used ones. None when from == to, either topic is unknown, or the pair is
  // already joined in either direction.
  std::optional<ConnectionId> connect(NodeId from, NodeId to);

  // [SECTION] Assets

  // Stores the content under its content id: the first 8 bytes of SHA-256(data), big
  // endian, shifted right by 12. Equal bytes already stored there reuse that id (the
  // stored name and MIME type stay); other bytes move the search to the next id, masked
  // to 52 bits. Returns the id.
  AssetId add_asset(Asset asset);

  // Removes every asset that no topic refers to.
  void gc_assets();

  // Removes the topic's attachment at `index` when both exist; collects in every case.
  void remove_attachment(NodeId id, std::size_t index);

  // [SECTION] Fragments and focused views

  // A copy of the topic's subtree with the assets it refers to; none when the topic is
  // unknown or its subtree names a child without topic.
  std::optional<Fragment> extract(NodeId id) const;

  // Inserts a copy of the fragment under the parent at `index` (the end when none or
  // beyond) with fresh topic ids (the insert_child rule) and fresh asset ids (unshared:
  // one above the highest asset id, 1 for the first; shared: device in the high 32 bits,
  // as connect), clears `side` on every grafted topic and unfolds the parent. Returns the
  // new id of the fragment's top; none, with the map unchanged, when the parent is
  // unknown or the fragment's root is not among its topics. Only the topics the top
  // reaches through the fragment's child lists are grafted (each once); a child id
  // outside the fragment is dropped from the copy. A fragment from `extract` always
  // grafts whole.
  std::optional<NodeId> graft(NodeId parent_id, std::optional<std::size_t> index,
                              const Fragment& fragment);

  // A copy of the map restricted to the topic's subtree, with that topic as an unfolded
  // root (no parent, side or float_pos), the connections inside it and every asset.
  std::optional<MindMap> focus_view(NodeId id) const;

  // [SECTION] Repair

  // Brings a map taken from outside (import, store, legacy library, sync rebuild, remote
  // patch, undo snapshot) to the invariants above, losing as little as it can:
  //   - a topic whose `id` differs from its key takes its key as id;
  //   - a missing root topic is created empty but for the title as its text; the root
  //     loses any parent and is dropped from every child list;
  //   - from each child list: ids naming no topic, the listing topic itself and repeats
  //     are dropped;
  //   - a topic that no list names but whose `parent` names a topic is appended to that
  //     topic's children; a `parent` naming no topic is cleared (the topic floats);
  //   - a topic listed by several topics stays with the first that reaches it in dfs
  //     order (root's tree, then the floating trees by id) and is dropped from the other
  //     lists; its `parent` is set to that topic;
  //   - a cycle cut off from every tree is broken at its smallest id, which floats;
  //   - a topic with a parent loses `float_pos`;
  //   - `next_id` is raised, when lower, to one above the largest low 32 bits of any
  //     topic id.
  // Connections, assets and all other fields are left as they are. Returns true when
  // anything changed.
  bool repair();

  // [SECTION] Native map JSON and the legacy notation

  // Appends the map's JSON object to `out`: compact (no white space, the form embedded in
  // store records) or pretty (two-space indentation, the export file). `device` is not
  // written. The writers cannot fail.
  void to_json(std::string& out) const;
  void to_json_pretty(std::string& out) const;
  // Reads one map record filling the whole input but for white space around it. The map
  // is returned as written (device 0, not repaired): callers from outside call repair().
  // Bytes and text read alike; strings that are read must be UTF-8 either way.
  static json::Result<MindMap> from_json(std::span<const std::uint8_t> bytes);
  static json::Result<MindMap> from_json(std::string_view bytes);
  static json::Result<MindMap> from_json_text(std::string_view text);
  // Reads a map record of the legacy object notation, as legacy::read_map.
  static legacy::Result<MindMap> from_legacy(const legacy::Value& value);
};

}  // namespace vornalith

template <>
struct std::hash<vornalith::NodeId> {
  std::size_t operator()(vornalith::NodeId id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};
