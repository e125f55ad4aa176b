// UI memory of a context: values by id and type, ids stable and distinct.
#include "app/toolkit/memory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace vornalith::toolkit::memory {
namespace {

TEST(MemoryId, StableForTheSameInputsAndDistinctOtherwise) {
  EXPECT_EQ(Id::of("editor-clip"), Id::of("editor-clip"));
  EXPECT_EQ(Id::of("media").with(42u), Id::of("media").with(42u));
  // Ten ids go into one set, so a single collision fails the insert. The near misses matter most:
  // "a" with "b" against "ab", "ab" with an empty part against plain "ab", and the text "" against
  // the number 0.
  std::set<std::uint64_t> seen;
  for (const Id id : {Id::of(""), Id::of("a"), Id::of("b"), Id::of("ab"), Id::of(std::uint64_t{0}),
                      Id::of(std::uint64_t{1}), Id::of("a").with("b"), Id::of("ab").with(""),
                      Id::of("a").with(std::uint64_t{0}), Id::of("a").with(std::uint64_t{1})})
    EXPECT_TRUE(seen.insert(id.value).second) << id.value;
}

TEST(UiMemory, KeepsOneValuePerIdAndType) {
  Memory memory;
  const Id id = Id::of("clip");
  memory.insert(id, std::string("text"));
  // Same id, other type: the string stored above must survive this.
  memory.insert(id, 7);
  EXPECT_EQ(memory.get<std::string>(id), "text");
  EXPECT_EQ(memory.get<int>(id), 7);
  memory.insert(id, std::string("replaced"));
  EXPECT_EQ(memory.get<std::string>(id), "replaced");
  // Three inserts leave two values, since the second string took the place of the first.
  EXPECT_EQ(memory.size(), 2u);
  memory.remove<int>(id);
  EXPECT_EQ(memory.get<int>(id), std::nullopt);
  EXPECT_EQ(memory.get<std::string>(id), "replaced");
}

TEST(UiMemory, MakesAValueOnceAndHoldsMoveOnlyTypes) {
  Memory memory;
  int made = 0;
  // The counter shows whether the factory ran again; its result can only be moved, never copied.
  auto make = [&] {
    ++made;
    return std::make_unique<int>(5);
  };
  auto& first = memory.get_or_insert_with<std::unique_ptr<int>>(Id::of("cache"), make);
  auto& second = memory.get_or_insert_with<std::unique_ptr<int>>(Id::of("cache"), make);
  EXPECT_EQ(made, 1);
  // Equal addresses show that the second call returned the stored object itself.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(*second, 5);
  // Both references end their use here, as the values they name are dropped.
  memory.clear();
  EXPECT_EQ(memory.find<std::unique_ptr<int>>(Id::of("cache")), nullptr);
}

}  // namespace
}  // namespace vornalith::toolkit::memory
