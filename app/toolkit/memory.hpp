// UI memory of one context: values of any type kept by (id, type) for as long
// as the context lives or until replaced or removed; never written to disk. The editor
// keeps its copied branch here under an id made from a string; the media cache keeps its
// shared handle here.
// Invariants: at most one value per (id, type); a value of another type under the same id
// is a different entry.
// Threading: UI thread only (values that other threads share must carry their own lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace vornalith::toolkit::memory {

// A 64-bit key made by hashing (FNV-1a, then a final mix). Ids derived from strings are
// stable across runs and contexts.
struct Id {
  std::uint64_t value = 0;

  static Id of(std::string_view text);
  static Id of(std::uint64_t number);
  // A child id: the same parent and part always give the same id.
  Id with(std::string_view part) const;
  Id with(std::uint64_t part) const;
  friend bool operator==(const Id&, const Id&) = default;
};

class Memory {
 public:
  // A copy of the value stored under (id, T), or none.
  template <class T>
  std::optional<T> get(Id id) const {
    const T* value = find<T>(id);
    return value ? std::optional<T>(*value) : std::nullopt;
  }

  // The stored value itself, valid until the entry is replaced or removed.
  template <class T>
  T* find(Id id) {
    auto it = values_.find(Key{id.value, typeid(T)});
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  const T* find(Id id) const {
    auto it = values_.find(Key{id.value, typeid(T)});
    return it == values_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

  // Stores `value` under (id, T), replacing any earlier one.
  template <class T>
  void insert(Id id, T value) {
    values_[Key{id.value, typeid(T)}] = std::make_shared<T>(std::move(value));
  }

  // The value under (id, T), made with `make()` when there is none.
  template <class T, class Make>
  T& get_or_insert_with(Id id, Make&& make) {
    auto& slot = values_[Key{id.value, typeid(T)}];
    if (!slot) slot = std::make_shared<T>(make());
    return *static_cast<T*>(slot.get());
  }

  template <class T>
  void remove(Id id) {
    values_.erase(Key{id.value, typeid(T)});
  }

  std::size_t size() const { return values_.size(); }
  // Drops every value, for example before the window's GL context goes away, since
  // values may hold textures.
  void clear() { values_.clear(); }

 private:
  struct Key {
    std::uint64_t id;
    std::type_index type;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>()(k.id) ^ (k.type.hash_code() * 0x9E3779B97F4A7C15ull);
    }
  };
  // Type-erased: the shared pointer's deleter knows the stored type.
  std::unordered_map<Key, std::shared_ptr<void>, KeyHash> values_;
};

}  // namespace vornalith::toolkit::memory
