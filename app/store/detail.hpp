// Internals shared by the store's source files; not for use outside app/store_*.cpp.
// Threading: UI thread only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/store/store.hpp"

namespace vornalith::store::detail {

// One backend. Keys reaching it are full keys that passed `valid_key`.
class BackendImpl {
 public:
  virtual ~BackendImpl() = default;
  virtual ReadResult read(const std::string& key) = 0;
  virtual bool put(const std::string& key, std::span<const std::uint8_t> bytes) = 0;
  virtual bool remove(const std::string& key) = 0;
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  // The names of the values whose full key starts with `folder_prefix` (which ends with
  // "/"), without that prefix, in any order.
  virtual std::vector<std::string> list(const std::string& folder_prefix) = 0;
};

// The older asset record {"name","mime","data"} with the data in Base64.
std::optional<Asset> decode_older_asset(std::span<const std::uint8_t> bytes);

}  // namespace vornalith::store::detail
