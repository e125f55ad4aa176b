// Properties every JSON fuzz target checks on one input, whatever its bytes: the codec's
// (values, skipping, records, Base64) and the map readers'.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "tests/support/json_records.hpp"

namespace vornalith::fuzz {

inline void require(bool ok) {
  if (!ok) std::abort();
}

// A failure names a place inside the input.
inline void check_error(const json::Error& e, std::string_view input) {
  require(!e.message.empty());
  require(e.line >= 1);
  require(e.column <= input.size());
}

inline void check_json(std::string_view input) {
  using namespace json;
  // Values: what parses writes back in both layouts and parses to an equal value.
  const auto value = parse(input);
  if (value) {
    for (Layout layout : {Layout::Compact, Layout::Pretty}) {
      const auto back = parse(to_text(*value, layout));
      require(back && *back == *value);
    }
  } else {
    check_error(value.error(), input);
  }

  // Skipping accepts at least what parsing accepts.
  {
    Reader r(input);
    const bool skipped = r.skip_value() && r.finish();
    if (value) require(skipped);
    if (!skipped) check_error(r.error(), input);
  }

  // Records: what reads writes back and reads equal, in both layouts.
  const auto doc = testing::read_doc(input);
  if (doc) {
    for (Layout layout : {Layout::Compact, Layout::Pretty}) {
      const auto back = testing::read_doc(testing::doc_text(*doc, layout));
      require(back && *back == *doc);
    }
  } else {
    check_error(doc.error(), input);
  }

  // A record read from text reads alike from its value (text refuses repeated keys, so
  // acceptance only goes one way). Floats may round differently through f64, so positions
  // are compared by presence only.
  const auto topic = read_document<testing::Topic>(input, [](Reader& r, testing::Topic& t) {
    return r.read_record(testing::kTopic<Reader>, t);
  });
  if (topic && value) {
    auto from_value =
        read_from_value<testing::Topic>(*value, [](ValueReader& r, testing::Topic& t) {
          return r.read_record(testing::kTopic<ValueReader>, t);
        });
    // A number a hair below the f32 limit may round up to it through f64.
    if (!from_value) {
      require(from_value.error().message.ends_with("expected f32"));
      return;
    }
    require(from_value->pos.has_value() == topic->pos.has_value());
    from_value->pos = topic->pos;
    require(*from_value == *topic);
  }

  // Base64: the canonical decoder accepts only what the encoder writes.
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (base64::decode(input, bytes, error))
    require(base64::encode(bytes) == input);
  else
    require(!error.empty());
}

// The map readers over one input: a map that reads writes back in both forms and reads
// equal; a failure names a place inside the input. `text` picks the reader of pasted text.
// Whatever parses as a value also goes through the value readers of topics and
// connections, and what they read comes back equal from its own value.
inline void check_map(std::string_view input, bool text) {
  const auto map = text ? MindMap::from_json_text(input) : MindMap::from_json(input);
  if (map) {
    std::string compact;
    map->to_json(compact);
    std::string pretty;
    map->to_json_pretty(pretty);
    for (const std::string& written : {compact, pretty}) {
      const auto back = MindMap::from_json(written);
      require(back && *back == *map);
    }
    for (const auto& [id, node] : map->nodes) {
      const auto back = Node::from_value(node.to_value());
      require(back && *back == node);
    }
  } else {
    check_error(map.error(), input);
  }

  if (const auto asset = Asset::from_json(input)) {
    std::string written;
    asset->to_json(written);
    const auto back = Asset::from_json(written);
    require(back && *back == *asset);
  } else {
    check_error(asset.error(), input);
  }

  const auto value = json::parse(input);
  if (!value) return;
  if (const auto node = Node::from_value(*value)) {
    const auto back = Node::from_value(node->to_value());
    require(back && *back == *node);
  } else {
    require(node.error().line == 0 && !node.error().message.empty());
  }
  if (const auto connection = Connection::from_value(*value)) {
    const auto back = Connection::from_value(connection->to_value());
    require(back && *back == *connection);
  }
}

}  // namespace vornalith::fuzz
