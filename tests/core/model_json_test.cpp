// Native map JSON: the written layout in both forms, reading with the exact messages and
// positions of every record, and round trips of random maps through text and values.
#include "core/model_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "tests/support/map_text.hpp"

namespace vornalith {
namespace {

// Drives the map reader and writer from both ends: fixed models are written and compared with
// literal text, and small hand-built documents are read and compared with values or error text.
// The document builders start from a minimal valid map and splice one piece into it, so a failure
// comes from that piece alone, and one helper turns a marker in the text into the expected column.
// The golden map serves the write test and also the test that cuts its text at each length. The
// last part feeds generated models through text and through JSON values; its cases share one
// random engine per test, so the order of draws decides what is built.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

using testing::compact;
using testing::pretty;

// The display text of a failed read, or "(read)".
std::string map_error(std::string_view text) {
  // The error is touched only when the read failed; a successful read gives a fixed word that
  // cannot equal a real message, so a document accepted by mistake shows up as a plain mismatch.
  const auto m = MindMap::from_json(text);
  return m ? std::string("(read)") : m.error().display();
}

// " at line 1 column {}" for an error that stands just after the last occurrence of
// `through` in the one-line `text`: the rule for value errors (after the last character
// taken) and for syntax errors (after the offending character) alike.
std::string after(std::string_view text, std::string_view through) {
  // The search runs from the end because the builders put the piece under test last, while the
  // same characters may also stand earlier, as `"id"` does. The column is the count of bytes up to
  // the end of the match: in `{"id":-1}` the marker `-1` starts at offset 6 and is 2 long, giving
  // column 8.
  const std::size_t at = text.rfind(through);
  EXPECT_NE(at, std::string_view::npos) << through << " in " << text;
  return " at line 1 column " + std::to_string(at + through.size());
}

// The seven required keys with an empty topics map; `extra` members are appended.
std::string map_json(std::string_view extra = "") {
  // No optional key is present, so a test can append any of them without causing a duplicate.
  // Appending one of these seven is how the duplicate-key cases are made.
  std::string s = R"({"id":1,"title":"T","root":0,"nodes":{},"next_id":1,"created":0,"modified":0)";
  if (!extra.empty()) s.append(",").append(extra);
  return s + "}";
}

// A map with one topic whose record gets `extra` members.
std::string topic_doc(std::string_view extra) {
  // `parent` is left out on purpose: an object may omit it, and tests can then add it through
  // `extra`. Adding `id` or `children` that way makes a duplicate key.
  std::string topic = R"({"id":0,"text":"r","children":[],"collapsed":false)";
  if (!extra.empty()) topic.append(",").append(extra);
  topic += "}";
  // `"nodes":{` is 9 characters long, so the offset lands between the two braces and the topic
  // goes in under key 0. The temporary string viewed for the search lives until the end of the
  // full expression, which is long enough for `find`.
  return map_json().replace(std::string_view(map_json()).find(R"("nodes":{})") + 9, 0,
                            R"("0":)" + topic);
}

// A map with one connection record `connection`.
std::string connection_doc(std::string_view connection) {
  // The list goes in as the last member of the map, so a marker searched for from the end finds
  // the record and not an earlier part of the map.
  return map_json(std::string(R"("connections":[)") + std::string(connection) + "]");
}

// Reads one topic for tests that check a single field. A failed read is recorded with its message
// and a default topic is returned, since a function with a return value cannot use the ASSERT
// macros; the caller then goes on and may report further mismatches. `m.error()` in the streamed
// text is evaluated only when the check fails.
Node topic_of(std::string_view extra) {
  const auto m = MindMap::from_json(topic_doc(extra));
  EXPECT_TRUE(m) << extra << ": " << m.error().display();
  return m && m->nodes.contains(NodeId{0}) ? m->nodes.at(NodeId{0}) : Node{};
}

// Works like `topic_of` for a single connection. A record count other than one also gives a
// default connection, so the caller never indexes an empty list.
Connection connection_of(std::string_view record) {
  const auto m = MindMap::from_json(connection_doc(record));
  EXPECT_TRUE(m) << record << ": " << m.error().display();
  return m && m->connections.size() == 1 ? m->connections[0] : Connection{};
}

// Bytes come in as a string for short literals and are copied by range, so the length is the
// string's own and zero bytes inside it are kept.
AssetHandle asset(std::string name, std::string mime, std::string bytes) {
  return std::make_shared<const Asset>(Asset{
      std::move(name), std::move(mime), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

// [SECTION] Writing

TEST(MapJsonWrite, NewMapCompact) {
  // `create` also makes topic 0 with the title as its text, so `next_id` starts at 1, and the one
  // time given is both `created` and `modified`. The expected text fixes the member order and
  // shows that unset optional fields are written as null instead of being dropped.
  const MindMap m = MindMap::create(3, "Plan", 1700000000);
  EXPECT_EQ(compact(m),
            R"({"id":3,"title":"Plan","root":0,"nodes":{"0":{"id":0,"text":"Plan","parent":null,)"
            R"("children":[],"collapsed":false,"style":{"color":null,"bold":false,"italic":false,)"
            R"("underline":false,"strikethrough":false,"text_size":"Medium","text_color":null,)"
            R"("icon":null,"shape":"Auto","fill":null,"border_color":null,"border_width":"Normal",)"
            R"("border_style":"Solid","line_width":null,"line_style":null,"line_shape":null,)"
            R"("boundary":false},"side":null,"note":"","image":null,"attachments":[],"link":null,)"
            R"("comments":[],"numbered":false,"float":null}},"next_id":1,"created":1700000000,)"
            R"("modified":1700000000,"layout":"Balanced","favorite":false,"trashed":false,)"
            R"("connections":[],"assets":{},"cloud":null})");
}

// Checks pieces of the indented text at three depths and then compares the rest with the compact
// form, so the whole layout need not be spelled out twice.
TEST(MapJsonWrite, PrettyIndentsByTwoSpaces) {
  MindMap m = MindMap::create(3, "Plan", 5);
  // Both numbers are exact in a float, and 120 is written as `120.0`: a whole number keeps its
  // fraction part.
  m.nodes.at(NodeId{0}).float_pos = FloatPos{120, -40.5f};
  const std::string text = pretty(m);
  EXPECT_TRUE(text.starts_with("{\n  \"id\": 3,\n  \"title\": \"Plan\",\n"));
  EXPECT_NE(text.find("\n  \"nodes\": {\n    \"0\": {\n      \"id\": 0,\n"), std::string::npos);
  // The closing braces are part of the match, which pins `float` as the last member of the topic
  // and this topic as the last in `nodes`.
  EXPECT_NE(text.find("\n      \"float\": [\n        120.0,\n        -40.5\n      ]\n    }\n  },"),
            std::string::npos);
  // Empty lists and maps stay on one line as `[]` and `{}` even in the indented form.
  EXPECT_NE(text.find("\n  \"connections\": [],\n  \"assets\": {},\n  \"cloud\": null\n}"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("}"));
  // Same members, same order: only white space differs.
  std::string squeezed;
  // Spaces inside strings must survive, so white space is dropped only outside quotes. Looking
  // back one character for a backslash is enough here because the map's texts hold no backslashes.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
    if (in_string || (c != ' ' && c != '\n')) squeezed += c;
  }
  EXPECT_EQ(squeezed, compact(m));
}

// A map touching every record; its compact text is checked whole below.
MindMap golden_map() {
  // The creation time is negative so that the sign is covered, and `modified` is then set apart
  // from it to show that the two are not mixed up in the output.
  MindMap m = MindMap::create(42, "Trip", -5);
  m.modified = 1700000000;
  m.layout = LayoutMode::RightTree;
  m.favorite = true;
  m.next_id = 11;
  Node& root = m.nodes.at(NodeId{0});
  // Ids 9 and 10 pin the order of keys in the output: 9 comes first, as in numeric order, while
  // sorting the keys as text would put `10` before `9`.
  root.children = {NodeId{9}, NodeId{10}};
  root.note = "line\nbreak\ttab \"q\" \\ \x1f \xf0\x9f\x98\x80 /";
  root.style.color = Rgb{255, 0, 16};
  root.style.icon = "\xe2\x9c\x88";
  root.style.line_width = LineWidth::Thick;
  root.style.shape = TopicShape::NoShape;
  Node nine;
  nine.id = NodeId{9};
  nine.text = "Nine";
  nine.parent = NodeId{0};
  nine.side = Side::Left;
  // With no `original` the member is left out of the image record altogether, unlike other
  // optional fields, which are written as null. Topic 10 sets it to 2 and shows the member
  // present.
  nine.image = TopicImage{1, 640, 480, ImageSize::Small, std::nullopt};
  nine.link = "https://example.com/a?b=c";
  nine.comments = {{"ok", -1}};
  m.nodes.emplace(NodeId{9}, nine);
  Node ten;
  ten.id = NodeId{10};
  ten.text = "Ten";
  ten.parent = NodeId{0};
  ten.image = TopicImage{1, 2, 3, ImageSize::Large, AssetId{2}};
  // The size says 3 although asset 2 holds two bytes, and the name differs too. The attachment's
  // own fields are written as they stand and are not derived from the asset.
  ten.attachments = {{2, "a.txt", "text/plain", 3}};
  ten.numbered = true;
  ten.collapsed = true;
  m.nodes.emplace(NodeId{10}, ten);
  // Only `from_anchor` is set, so one record shows an anchor written as an object and the other
  // anchor as null.
  Connection c;
  c.id = 1;
  c.from = NodeId{9};
  c.to = NodeId{10};
  c.label = "via";
  c.style = LineStyle::Dashed;
  c.start = ArrowHead::None;
  c.end = ArrowHead::Dot;
  c.curvature = 1.0f;
  c.from_anchor = Anchor{Edge::Right, 0.25f};
  m.connections.push_back(c);
  m.assets[1] = asset("a.png", "image/png", "abc");
  m.assets[2] = asset("b", "text/plain", "xy");
  m.cloud = CloudLink{"AbCdEfGhIjKlMnOpQrSt", "editor"};
  return m;
}

constexpr std::string_view kGolden =
    R"({"id":42,"title":"Trip","root":0,"nodes":{"0":{"id":0,"text":"Trip","parent":null,)"
    R"("children":[9,10],"collapsed":false,"style":{"color":[255,0,16],"bold":false,)"
    R"("italic":false,"underline":false,"strikethrough":false,"text_size":"Medium",)"
    R"("text_color":null,"icon":"✈","shape":"NoShape","fill":null,"border_color":null,)"
    R"("border_width":"Normal","border_style":"Solid","line_width":"Thick","line_style":null,)"
    R"("line_shape":null,"boundary":false},"side":null,)"
    R"("note":"line\nbreak\ttab \"q\" \\ \u001f 😀 /","image":null,"attachments":[],)"
    R"("link":null,"comments":[],"numbered":false,"float":null},)"
    R"("9":{"id":9,"text":"Nine","parent":0,"children":[],"collapsed":false,"style":)"
    R"({"color":null,"bold":false,"italic":false,"underline":false,"strikethrough":false,)"
    R"("text_size":"Medium","text_color":null,"icon":null,"shape":"Auto","fill":null,)"
    R"("border_color":null,"border_width":"Normal","border_style":"Solid","line_width":null,)"
    R"("line_style":null,"line_shape":null,"boundary":false},"side":"Left","note":"",)"
    R"("image":{"asset":1,"width":640,"height":480,"size":"Small"},"attachments":[],)"
    R"("link":"https://example.com/a?b=c","comments":[{"text":"ok","created":-1}],)"
    R"("numbered":false,"float":null},)"
    R"("10":{"id":10,"text":"Ten","parent":0,"children":[],"collapsed":true,"style":)"
    R"({"color":null,"bold":false,"italic":false,"underline":false,"strikethrough":false,)"
    R"("text_size":"Medium","text_color":null,"icon":null,"shape":"Auto","fill":null,)"
    R"("border_color":null,"border_width":"Normal","border_style":"Solid","line_width":null,)"
    R"("line_style":null,"line_shape":null,"boundary":false},"side":null,"note":"",)"
    R"("image":{"asset":1,"width":2,"height":3,"size":"Large","original":2},)"
    R"("attachments":[{"asset":2,"name":"a.txt","mime":"text/plain","bytes":3}],)"
    R"("link":null,"comments":[],"numbered":true,"float":null}},)"
    R"("next_id":11,"created":-5,"modified":1700000000,"layout":"RightTree","favorite":true,)"
    R"("trashed":false,"connections":[{"id":1,"from":9,"to":10,"label":"via","color":null,)"
    R"("style":"Dashed","start":"None","end":"Dot","curvature":1.0,)"
    R"("from_anchor":{"edge":"Right","at":0.25},"to_anchor":null}],)"
    R"("assets":{"1":{"name":"a.png","mime":"image/png","data":"YWJj"},)"
    R"("2":{"name":"b","mime":"text/plain","data":"eHk="}},)"
    R"("cloud":{"id":"AbCdEfGhIjKlMnOpQrSt","role":"editor"}})";

TEST(MapJsonWrite, GoldenMapCompactAndBack) {
  const MindMap m = golden_map();
  // Comparing with fixed text first matters: a writer and a reader that changed in the same way
  // would still pass the round trip, though stored maps would no longer match.
  EXPECT_EQ(compact(m), kGolden);
  const auto back = MindMap::from_json(kGolden);
  ASSERT_TRUE(back) << back.error().display();
  // The map read back holds assets of its own, so this passes only if equality looks at the
  // contents behind the handles and not at the pointers.
  EXPECT_EQ(*back, m);
  const auto from_pretty = MindMap::from_json_text(pretty(m));
  ASSERT_TRUE(from_pretty) << from_pretty.error().display();
  EXPECT_EQ(*from_pretty, m);
}

TEST(MapJsonWrite, FloatsAndAssetData) {
  // Pins where the notation switches: 1e-6 and 1e12 are still plain decimals, while 1.5e-7 and
  // 1e13 use an exponent. The digits are the shortest that read back to the same float: 1e12f
  // really holds 999999995904, yet is written as `1000000000000.0`. Negative zero keeps its sign.
  const std::vector<std::pair<float, std::string>> floats = {
      {0.25f, "0.25"},
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {1e-6f, "0.000001"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {1.5e-7f, "1.5e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
  };
  for (const auto& [v, text] : floats) {
    Connection c;
    c.curvature = v;
    // A map without topics is enough, since the writer does not need the root or the connection's
    // ends to exist.
    MindMap m;
    m.connections = {c};
    // The comma closes the match, so a number with more digits, such as `1.05` where `1.0` is
    // expected, does not pass.
    EXPECT_NE(compact(m).find("\"curvature\":" + text + ","), std::string::npos) << text;
  }
  // Lengths 0 to 3 cover the Base64 endings: one leftover byte takes two padding signs, two take
  // one, and a full group of three takes none.
  const std::vector<std::pair<std::string, std::string>> data = {
      {"", R"("data":"")"},
      {"a", R"("data":"YQ==")"},
      {"ab", R"("data":"YWI=")"},
      {"abc", R"("data":"YWJj")"},
  };
  for (const auto& [bytes, text] : data) {
    std::string out;
    Asset{"n", "m", std::vector<std::uint8_t>(bytes.begin(), bytes.end())}.to_json(out);
    EXPECT_EQ(out, R"({"name":"n","mime":"m",)" + text + "}");
  }
}

// A non-finite float written as null could never be read back, and the map would be lost.
TEST(MapJsonWrite, NonFiniteFloatsAreWrittenAsZero) {
  MindMap m = MindMap::create(1, "r", 0);
  // Covers NaN and both infinities across the three places that hold floats: the topic position,
  // the curvature and the anchor. Negative infinity also becomes plain `0.0`, with no sign.
  m.nodes.at(NodeId{0}).float_pos = FloatPos{std::nanf(""), std::numeric_limits<float>::infinity()};
  Connection c;
  c.curvature = -std::numeric_limits<float>::infinity();
  c.to_anchor = Anchor{Edge::Top, std::nanf("")};
  m.connections.push_back(c);
  const std::string text_compact = compact(m);
  EXPECT_NE(text_compact.find(R"("float":[0.0,0.0])"), std::string::npos);
  EXPECT_NE(text_compact.find(R"("curvature":0.0,)"), std::string::npos);
  EXPECT_NE(text_compact.find(R"("at":0.0})"), std::string::npos);
  // Reading both forms back shows the point of the zero: a null in these places would be refused
  // as a wrong type.
  for (const std::string& text : {text_compact, pretty(m)}) {
    const auto back = MindMap::from_json(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->nodes.at(NodeId{0}).float_pos, (FloatPos{0, 0}));
    EXPECT_EQ(back->connections[0].curvature, 0.0f);
    EXPECT_EQ(back->connections[0].to_anchor->at, 0.0f);
  }
}

// [SECTION] Reading maps and topics

TEST(MapJsonRead, MessagesAndPositions) {
  // The import shows these through "Could not import: {}".
  EXPECT_EQ(map_error("{}"), "missing field `id` at line 1 column 2");
  // The repeat is reported as soon as the key is read, before its value: `{"id":1,` takes 8
  // characters and the second `"id"` 4 more, giving column 12.
  EXPECT_EQ(map_error(R"({"id":1,"id":1})"), "duplicate field `id` at line 1 column 12");
  EXPECT_EQ(map_error(R"({"id":-1})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 8");
  EXPECT_EQ(map_error(""), "EOF while parsing a value at line 1 column 0");
  // Two spaces and `"id"` make 6 characters, but the column is 7, because the space between the
  // key and its colon is skipped before the position is taken.
  EXPECT_EQ(map_error("{\n  \"id\": 1,\n  \"id\" : 2\n}"),
            "duplicate field `id` at line 3 column 7");

  // `through` is the marker handed to `after`, so each row states its position by the text it
  // follows and stays right when the shared prefix changes length.
  struct Case {
    std::string text, message, through;
  };
  // The whole document serves as its own marker, since an absent field is noticed only at the
  // closing brace.
  const std::string no_modified =
      R"({"id":1,"title":"T","root":0,"nodes":{},"next_id":1,"created":0})";
  // When several fields are absent the first in record order is named: the second row lacks both
  // `title` and `created` and reports `title`. Integers too big for their field fail in two ways.
  // 9223372036854775808 is 2^63, which still fits u64, so it is an integer out of range for i64;
  // 18446744073709551616 is 2^64, which fits no integer type, so it is read as a float and refused
  // by type. A list where a map is due is refused before its bracket is taken.
  const std::vector<Case> cases = {
      {no_modified, "missing field `modified`", no_modified},
      {R"({"id":1,"root":0,"nodes":{},"next_id":1,"modified":0})", "missing field `title`", "}"},
      {R"([1,"T"])", "invalid length 2, expected struct MindMap with 13 elements", "]"},
      {R"([1,"T",0,{},1,0,0,"Balanced",false,false,[],{},null,5])", "trailing characters", "5"},
      {R"("map")", "invalid type: string \"map\", expected struct MindMap", R"("map")"},
      {map_json() + " {}", "trailing characters", "{"},
      {map_json(R"("x":[1,)"), "expected value", "}"},
      {map_json(R"("title":"again")"), "duplicate field `title`", R"("title")"},
      {map_json(R"("layout":null)"), "expected value", "n"},
      {map_json(R"("layout":"Tree")"), "unknown variant `Tree`, expected `Balanced` or `RightTree`",
       R"("Tree")"},
      {map_json(R"("favorite":1)"), "invalid type: integer `1`, expected a boolean", ":1"},
      {map_json(R"("later":tru)"), "expected ident", "tru}"},
      {map_json(R"("connections":null)"), "invalid type: null, expected a sequence", "null"},
      {R"({"id":1,"title":"T","root":0,"nodes":[],"next_id":1,"created":0,"modified":0})",
       "invalid type: sequence, expected a map", R"("nodes":)"},
      {R"({"id":1,"created":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64", "808"},
      {R"({"id":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64", "616"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(map_error(c.text), c.message + after(c.text, c.through)) << c.text;
}

TEST(MapJsonRead, RequiredKeysAloneGiveDefaults) {
  const auto m = MindMap::from_json(map_json());
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->id, 1u);
  EXPECT_EQ(m->title, "T");
  EXPECT_TRUE(m->nodes.empty());
  EXPECT_EQ(m->layout, LayoutMode::Balanced);
  EXPECT_FALSE(m->favorite);
  EXPECT_FALSE(m->trashed);
  EXPECT_TRUE(m->connections.empty());
  EXPECT_TRUE(m->assets.empty());
  EXPECT_FALSE(m->cloud);
  // `device` is not one of the 13 members of the JSON record, so a read leaves it at 0.
  EXPECT_EQ(m->device, 0u);

  // The array form needs its first seven elements only.
  const auto arr = MindMap::from_json(R"( [1,"title",0,{},1,0,0] )");
  // The seven elements stand in the order of the required keys, and the later six take the same
  // defaults as absent keys. The spaces around the list are accepted.
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(arr->title, "title");
  EXPECT_EQ(arr->next_id, 1u);

  // Unknown keys are skipped whatever they hold, but must be well-formed.
  EXPECT_TRUE(MindMap::from_json(map_json(R"("later":{"a":[1,{"b":null}],"c":"\u00e9"})")));
  // White space after the map is fine; line feeds, tabs and carriage returns included.
  EXPECT_TRUE(MindMap::from_json(map_json() + " \t\r\n"));
  // A variant may be written as its bare name or as an object with the name as the only key and
  // null as its value.
  const auto layout = MindMap::from_json(map_json(R"("layout":{"RightTree":null})"));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->layout, LayoutMode::RightTree);
}

TEST(MapJsonRead, TopicsMapKeysAndRepeats) {
  // Topics are given in array form, where the five needed elements are id, text, parent, children
  // and collapsed. The same key appears twice with different ids inside, so the result shows which
  // record won and that the key does not overwrite the id.
  const std::string two =
      R"({"id":1,"title":"T","root":0,"nodes":{"5":[5,"first",null,[],false],)"
      R"("5":[6,"second",null,[],false]},"next_id":1,"created":0,"modified":0})";
  const auto m = MindMap::from_json(two);
  ASSERT_TRUE(m) << m.error().display();
  // Stops the test if the key count is off, before `at` would throw for a missing topic.
  ASSERT_EQ(m->nodes.size(), 1u);
  // The later topic stays, its own id kept as written.
  EXPECT_EQ(m->nodes.at(NodeId{5}).text, "second");
  EXPECT_EQ(m->nodes.at(NodeId{5}).id, NodeId{6});

  // Puts the key between quotes without escaping, so it must not hold quotes or backslashes.
  const auto with_key = [](std::string_view key) {
    return std::string(R"({"id":1,"title":"T","root":0,"nodes":{")") + std::string(key) +
           R"(":[0,"t",null,[],false]},"next_id":1,"created":0,"modified":0})";
  };
  EXPECT_TRUE(MindMap::from_json(with_key("0")));
  EXPECT_TRUE(MindMap::from_json(with_key("18446744073709551615")));
  struct Case {
    std::string key, message, through;
  };
  // A key is read as a number inside the quotes, so it meets the JSON number rules: `01` fails for
  // its leading zero and `1.5` for its type. A key that does not start like a number fails at its
  // first character, which leaves the position just after the opening quote; with `1 ` the number
  // is fine and the closing quote is missed instead.
  const std::vector<Case> cases = {
      {"1.5", "invalid type: floating point `1.5`, expected u64", "1.5"},
      {"-1", "invalid value: integer `-1`, expected u64", "-1"},
      {"a", "invalid value: expected key to be a number in quotes", "{\""},
      {" 1", "invalid value: expected key to be a number in quotes", "{\""},
      {"1 ", "expected `\"`", "1 "},
      {"01", "invalid number", "01"},
  };
  for (const Case& c : cases) {
    const std::string text = with_key(c.key);
    EXPECT_EQ(map_error(text), c.message + after(text, c.through)) << c.key;
  }
}

TEST(MapJsonRead, TopicRecords) {
  // `parent` may be left out of an object, not out of an array.
  EXPECT_FALSE(topic_of("").parent);
  EXPECT_FALSE(topic_of(R"("parent":null)").parent);
  // Topic 7 does not exist in this document, yet the read succeeds: links between topics are not
  // checked at this level.
  EXPECT_EQ(topic_of(R"("parent":7)").parent, NodeId{7});
  EXPECT_EQ(topic_of(R"("side":{"Right":null})").side, Side::Right);
  EXPECT_EQ(topic_of(R"("float":[3,-2.5])").float_pos, (FloatPos{3.0f, -2.5f}));

  struct Case {
    std::string extra, message, through;
  };
  // The `id` and `children` rows rely on `topic_doc` having written those keys already. 1e39 is a
  // valid number but above the largest float, about 3.4e38, so it is refused and not turned into
  // infinity. In a pair, too few elements are a length error and a third one counts as trailing
  // characters.
  const std::vector<Case> cases = {
      {R"("side":"Up")", "unknown variant `Up`, expected `Left` or `Right`", R"("Up")"},
      {R"("side":3)", "expected value", "3"},
      {R"("side":nul)", "expected ident", "nul}"},
      {R"("float":[1])", "invalid length 1, expected a tuple of size 2", "[1]"},
      {R"("float":[1,2,3])", "trailing characters", "3"},
      {R"("float":[1e39,0])", "invalid value: floating point `1e+39`, expected f32", "1e39"},
      {R"("note":null)", "invalid type: null, expected a string", "null"},
      {R"("id":0)", "duplicate field `id`", R"("id")"},
      {R"("children":[])", "duplicate field `children`", R"("children")"},
  };
  for (const Case& c : cases) {
    const std::string text = topic_doc(c.extra);
    EXPECT_EQ(map_error(text), c.message + after(text, c.through)) << c.extra;
  }

  // Replaces the whole record, for array forms and broken records that cannot be made by adding
  // members to a good one.
  const auto with_topic = [](std::string_view record) {
    return std::string(R"({"id":1,"title":"T","root":0,"nodes":{"0":)") + std::string(record) +
           R"(},"next_id":1,"created":0,"modified":0})";
  };
  const auto children = MindMap::from_json(with_topic(R"([0,"t",null,[3,3,1],false])"));
  ASSERT_TRUE(children);
  // Children keep their order and repeats, and ids with no topic behind them stay too.
  EXPECT_EQ(children->nodes.at(NodeId{0}).children,
            (std::vector<NodeId>{NodeId{3}, NodeId{3}, NodeId{1}}));
  // Here the first member is a full record. In array form each place counts: leaving `parent` out
  // of `[0,"t",[],false]` moves the children list into the parent's place, hence the complaint
  // that a u64 was expected.
  const std::vector<Case> short_cases = {
      {R"([0,"t"])", "invalid length 2, expected struct Node with 14 elements", "]"},
      {R"([0,"t",[],false])", "invalid type: sequence, expected u64", R"("t",)"},
      {R"({"id":0,"text":"t","collapsed":true})", "missing field `children`", "true}"},
      {R"({"children":null})", "invalid type: null, expected a sequence", "null"},
      {"7", "invalid type: integer `7`, expected struct Node", "7"},
  };
  for (const Case& c : short_cases) {
    const std::string text = with_topic(c.extra);
    EXPECT_EQ(map_error(text), c.message + after(text, c.through)) << c.extra;
  }
  std::string bad_text = topic_doc("");
  // The literal covers the quotes as well, so 3 characters are swapped for 3 and the single byte
  // ff, which is never valid in UTF-8, becomes the whole text. The error stands after the closing
  // quote, since the bytes are checked once the string is complete.
  bad_text.replace(bad_text.find("\"r\""), 3, "\"\xff\"");
  EXPECT_EQ(map_error(bad_text), "invalid unicode code point" + after(bad_text, "\"\xff\""));
  // Strings inside skipped values are not checked.
  EXPECT_TRUE(MindMap::from_json(topic_doc("\"skip\":\"\xff\"")));
}

TEST(MapJsonRead, NestingLimitCountsSkippedValues) {
  // The map is level 1, so an unknown value of n levels nests n + 1 deep.
  const auto deep = [](int levels) {
    // Builds an unknown member of nested empty lists, so it shows that skipping a value is held to
    // the same depth limit as reading one.
    return map_json("\"x\":" + std::string(levels, '[') + std::string(levels, ']'));
  };
  // With the map itself, 126 lists reach depth 127, which is the deepest accepted. One more makes
  // 128 and fails at the 127th bracket, before a closing bracket is seen.
  EXPECT_TRUE(MindMap::from_json(deep(126)));
  const std::string too_deep = deep(127);
  EXPECT_EQ(map_error(too_deep),
            "recursion limit exceeded" + after(too_deep, std::string(127, '[')));
}

// [SECTION] Styles, images, attachments and comments

TEST(MapJsonRead, Styles) {
  // All style members are optional, so an empty object and an empty list both give the default
  // style.
  EXPECT_EQ(topic_of(R"("style":{})").style, NodeStyle{});
  EXPECT_EQ(topic_of(R"("style":[])").style, NodeStyle{});
  // Keys are matched by exact case: `Bold` is an unknown key, so it neither overrides `bold` nor
  // counts as a repeat.
  EXPECT_TRUE(topic_of(R"("style":{"bold":true,"Bold":false})").style.bold);
  const NodeStyle arr = topic_of(R"("style":[null,true])").style;
  EXPECT_TRUE(arr.bold);
  EXPECT_FALSE(arr.color);
  // `text_size` is the sixth element, so the five before it must be written out to reach it.
  EXPECT_EQ(topic_of(R"("style":[null,true,false,false,false,"Large"])").style.text_size,
            TextSize::Large);
  EXPECT_FALSE(topic_of(R"("style":{"line_width":null})").style.line_width);
  EXPECT_EQ(topic_of(R"("style":{"line_shape":{"Elbow":null}})").style.line_shape,
            LineShape::Elbow);
  EXPECT_EQ(topic_of(R"("style":{"color":[0,128,255],"icon":""})").style.color, (Rgb{0, 128, 255}));
  EXPECT_EQ(topic_of(R"("style":{"icon":""})").style.icon, "");

  // Returns the bare message without the position, which the map and topic tests check already.
  const auto style_error = [](std::string_view style) {
    const std::string text = topic_doc(std::string(R"("style":)") + std::string(style));
    const auto m = MindMap::from_json(text);
    return m ? std::string("(read)") : m.error().message;
  };
  // Null is fine for optional fields such as `line_width` but not for `text_size`, which always
  // has a value. The object form of a variant must hold exactly one key with null: a number, a
  // second key and an empty object are each refused. Color parts are u8, so 256 and -1 both fall
  // out of range.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"bold":true,"bold":true})", "duplicate field `bold`"},
      {R"({"color":[1,2]})", "invalid length 2, expected an array of length 3"},
      {R"({"color":[1,2,3,4]})", "trailing characters"},
      {R"({"color":[1,2,256]})", "invalid value: integer `256`, expected u8"},
      {R"({"color":[-1,2,3]})", "invalid value: integer `-1`, expected u8"},
      {R"({"color":"red"})", "invalid type: string \"red\", expected an array of length 3"},
      {R"({"text_size":"medium"})",
       "unknown variant `medium`, expected one of `Small`, `Medium`, `Large`, `XLarge`"},
      {R"({"text_size":null})", "expected value"},
      {R"({"line_shape":{"Elbow":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"line_shape":{"Elbow":null,"x":1}})", "expected value"},
      {R"({"line_shape":{}})", "expected value"},
      {R"({"shape":{"Star":null}})",
       "unknown variant `Star`, expected one of `Auto`, `Underline`, `Rectangle`, `Rounded`, "
       "`Pill`, `Ellipse`, `Hexagon`, `Cloud`, `NoShape`"},
      {"null", "invalid type: null, expected struct NodeStyle"},
      {R"({"italic":"yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& [style, message] : cases) EXPECT_EQ(style_error(style), message) << style;
}

TEST(MapJsonRead, ImagesAttachmentsComments) {
  EXPECT_FALSE(topic_of(R"("image":null)").image);
  const auto three = topic_of(R"("image":{"asset":1,"width":2,"height":3})").image;
  // Three elements or members are enough; the size then becomes `Medium` and there is no original.
  EXPECT_EQ(three, (TopicImage{1, 2, 3, ImageSize::Medium, std::nullopt}));
  EXPECT_EQ(topic_of(R"("image":[1,2,3])").image, three);
  EXPECT_EQ(topic_of(R"("image":[1,2,3,"Small",9])").image,
            (TopicImage{1, 2, 3, ImageSize::Small, AssetId{9}}));
  EXPECT_TRUE(topic_of(R"("attachments":[])").attachments.empty());
  // Object and array records are mixed within one list, and the second comment has its keys in
  // reverse order; both are accepted, since the form is chosen per record and object keys may come
  // in any order.
  const Node ok =
      topic_of(R"("attachments":[{"asset":1,"name":"a","mime":"m","bytes":1},[2,"b","n",2]],)"
               R"("comments":[["hi",-3],{"created":4,"text":"yo"}])");
  ASSERT_EQ(ok.attachments.size(), 2u);
  EXPECT_EQ(ok.attachments[1], (Attachment{2, "b", "n", 2}));
  EXPECT_EQ(ok.comments, (std::vector<Comment>{{"hi", -3}, {"yo", 4}}));

  const auto error = [](std::string_view extra) {
    const auto m = MindMap::from_json(topic_doc(extra));
    return m ? std::string("(read)") : m.error().message;
  };
  // As with maps, the first absent field in record order is named: `{"height":2}` lacks both asset
  // and width and reports `asset`. 4294967296 is 2^32, one above the largest u32. `XLarge` is a
  // text size but not an image size, so each enum has its own list of names.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("image":{"asset":1,"width":2})", "missing field `height`"},
      {R"("image":{"height":2})", "missing field `asset`"},
      {R"("image":[1,2])", "invalid length 2, expected struct TopicImage with 5 elements"},
      {R"("image":{"asset":1,"width":4294967296,"height":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"("image":{"asset":1,"width":1,"height":1,"size":"XLarge"})",
       "unknown variant `XLarge`, expected one of `Small`, `Medium`, `Large`"},
      {R"("image":"x")", "invalid type: string \"x\", expected struct TopicImage"},
      {R"("attachments":null)", "invalid type: null, expected a sequence"},
      {R"("attachments":[{"name":"a","mime":"m"}])", "missing field `asset`"},
      {R"("attachments":[{"asset":1,"name":"a","mime":"m","bytes":-1}])",
       "invalid value: integer `-1`, expected usize"},
      {R"("attachments":[{"asset":1,"name":"a","mime":"m","bytes":1},{"asset":1}])",
       "missing field `name`"},
      {R"("attachments":[null])", "invalid type: null, expected struct Attachment"},
      {R"("comments":[{"text":"x"}])", "missing field `created`"},
      {R"("comments":[["x"]])", "invalid length 1, expected struct Comment with 2 elements"},
      {R"("comments":[["x",1,2]])", "trailing characters"},
      {R"("comments":[{"text":"x","created":1.5}])",
       "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& [extra, message] : cases) EXPECT_EQ(error(extra), message) << extra;
}

// [SECTION] Connections, assets and cloud links

TEST(MapJsonRead, ConnectionsAndArrows) {
  // The two ends have different defaults: nothing at the start and an arrow at the end. The rows
  // below depend on this to show which value came from where.
  const Connection plain = connection_of(R"({"id":1,"from":2,"to":3})");
  EXPECT_EQ(plain.label, "");
  EXPECT_FALSE(plain.color);
  EXPECT_EQ(plain.style, LineStyle::Solid);
  EXPECT_EQ(plain.start, ArrowHead::None);
  EXPECT_EQ(plain.end, ArrowHead::Arrow);
  EXPECT_EQ(plain.curvature, 0.25f);
  EXPECT_FALSE(plain.from_anchor);
  EXPECT_FALSE(plain.to_anchor);

  struct Ends {
    std::string extra;
    ArrowHead start, end;
  };
  // `arrows` sets both ends at once, but an explicit `start` or `end` wins for its own side, in
  // whatever order the keys come. A null end counts as not given: with `arrows` at `None` the end
  // becomes `None`, not the default arrow.
  const std::vector<Ends> ends = {
      {R"("arrows":"Both")", ArrowHead::Arrow, ArrowHead::Arrow},
      {R"("arrows":"None")", ArrowHead::None, ArrowHead::None},
      {R"("arrows":"End")", ArrowHead::None, ArrowHead::Arrow},
      {R"("arrows":"Both","start":"Dot")", ArrowHead::Dot, ArrowHead::Arrow},
      {R"("arrows":"Both","end":"None")", ArrowHead::Arrow, ArrowHead::None},
      {R"("arrows":"None","start":null,"end":null)", ArrowHead::None, ArrowHead::None},
      {R"("start":"None","arrows":"Both")", ArrowHead::None, ArrowHead::Arrow},
  };
  for (const Ends& e : ends) {
    const Connection c = connection_of(R"({"id":1,"from":2,"to":3,)" + e.extra + "}");
    EXPECT_EQ(c.start, e.start) << e.extra;
    EXPECT_EQ(c.end, e.end) << e.extra;
  }
  // Derived ends are written as `start` and `end` and read back the same.
  MindMap m;
  m.connections = {connection_of(R"({"id":1,"from":2,"to":3,"arrows":"Both"})")};
  const std::string text = compact(m);
  EXPECT_EQ(text.find("arrows"), std::string::npos);
  EXPECT_EQ(MindMap::from_json(text)->connections, m.connections);

  const Connection anchored = connection_of(
      R"({"id":1,"from":2,"to":3,"from_anchor":{"edge":"Left"},"to_anchor":{"edge":"Top","at":3}})");
  // An anchor without `at` sits at 0.5, the middle. The value 3 in the next check is kept as
  // written, so the reader does not clamp it.
  EXPECT_EQ(anchored.from_anchor, (Anchor{Edge::Left, 0.5f}));
  EXPECT_EQ(anchored.to_anchor, (Anchor{Edge::Top, 3.0f}));
  // In array form `arrows` is the seventh element, followed by `start` and `end`. Both are null
  // here, so `arrows` decides them; the last three elements may be left out.
  const Connection nine = connection_of(R"([1,2,3,"",null,"Solid","None",null,null])");
  EXPECT_EQ(nine.start, ArrowHead::None);
  EXPECT_EQ(nine.end, ArrowHead::None);

  // Repeated ids, self links and unknown topics all stay as read.
  const auto kept = MindMap::from_json(
      map_json(R"("connections":[{"id":1,"from":2,"to":2},{"id":1,"from":8,"to":9}])"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->connections.size(), 2u);

  const auto error = [](std::string_view record) {
    const auto r = MindMap::from_json(connection_doc(record));
    return r ? std::string("(read)") : r.error().message;
  };
  // The length in the message is the number of places before the first needed element that is
  // absent, not the count written. `[1,2,3,"",null]` has five elements but reports 7: style and
  // arrows can be missing, while `start` in the eighth place cannot. With eight elements `end` is
  // the one absent, so 8 is reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1,2]", "invalid length 2, expected struct ConnectionData with 12 elements"},
      {R"([1,2,3,"",null])", "invalid length 7, expected struct ConnectionData with 12 elements"},
      {R"([1,2,3,"",null,"Solid","End",null])",
       "invalid length 8, expected struct ConnectionData with 12 elements"},
      {R"({"id":1,"from":2,"to":3,"style":null})", "expected value"},
      {R"({"id":1,"from":2,"to":3,"arrows":null})", "expected value"},
      {R"({"id":1,"from":2,"to":3,"arrows":"Start"})",
       "unknown variant `Start`, expected one of `None`, `End`, `Both`"},
      {R"({"id":1,"from":2,"to":3,"end":"Star"})",
       "unknown variant `Star`, expected one of `None`, `Arrow`, `Open`, `Triangle`, "
       "`Diamond`, `DiamondOutline`, `Dot`, `DotOutline`"},
      {R"({"id":1,"from":2,"to":3,"to_anchor":{"at":0.5}})", "missing field `edge`"},
      {R"({"id":1,"from":2,"to":3,"to_anchor":{"edge":"Middle"}})",
       "unknown variant `Middle`, expected one of `Top`, `Right`, `Bottom`, `Left`"},
      {R"({"id":1,"from":2,"to":3,"curvature":"x"})", "invalid type: string \"x\", expected f32"},
      {R"({"id":1,"from":2,"to":3,"curvature":-4e38})",
       "invalid value: floating point `-4e+38`, expected f32"},
      {R"({"id":1,"to":3})", "missing field `from`"},
      {"null", "invalid type: null, expected struct ConnectionData"},
  };
  for (const auto& [record, message] : cases) EXPECT_EQ(error(record), message) << record;
}

TEST(MapJsonRead, AssetsAndCloudLinks) {
  const auto m = MindMap::from_json(map_json(
      R"("assets":{"7":{"name":"a","mime":"m","data":"YQ=="},"7":["b","n",""]},"cloud":["c","viewer"])"));
  ASSERT_TRUE(m) << m.error().display();
  // The repeated key 7 must leave one asset, as with repeated topics; the check stops the test
  // before the lookup below.
  ASSERT_EQ(m->assets.size(), 1u);
  EXPECT_EQ(*m->assets.at(7), (Asset{"b", "n", {}}));  // the later asset stays
  EXPECT_EQ(m->cloud, (CloudLink{"c", "viewer"}));
  EXPECT_FALSE(MindMap::from_json(map_json(R"("cloud":null)"))->cloud);

  struct Case {
    std::string extra, message, through;
  };
  // Asset keys follow the same number rules as topic keys. In the Base64 rows the escape `\n` is
  // decoded first, so the bad symbol is byte 10 at offset 4. `AB==` stands for one byte: `B` has
  // the value 1, which sets bits beyond that byte, so it is refused even though the length and
  // padding are right.
  const std::vector<Case> cases = {
      {R"("assets":{"00":["a","b",""]})", "invalid number", "00"},
      {R"("assets":{"ab":["a","b",""]})", "invalid value: expected key to be a number in quotes",
       "{\""},
      {R"("assets":{" 1":["a","b",""]})", "invalid value: expected key to be a number in quotes",
       "{\""},
      {R"("assets":null)", "invalid type: null, expected a map", "null"},
      {R"("assets":{"1":{"name":"a","data":""}})", "missing field `mime`", "\"\"}"},
      {R"("assets":{"1":null})", "invalid type: null, expected struct Asset", "null"},
      {R"("cloud":{"id":"c"})", "missing field `role`", "\"c\"}"},
      {R"("cloud":["c"])", "invalid length 1, expected struct CloudLink with 2 elements", "]"},
      // Base64 faults stand just after the data string.
      {R"("assets":{"1":["a","b","AAAA\n"]})", "Invalid symbol 10, offset 4.", R"("AAAA\n")"},
      {R"("assets":{"1":["a","b","AAA"]})", "Invalid padding", R"("AAA")"},
      {R"("assets":{"1":["a","b","AAAAA"]})", "Invalid input length: 5", R"("AAAAA")"},
      {R"("assets":{"1":["a","b","AB=="]})", "Invalid last symbol 66, offset 1.", R"("AB==")"},
      {R"("assets":{"1":["a","b",1]})", "invalid type: integer `1`, expected a string", R"("b",1)"},
  };
  for (const Case& c : cases) {
    const std::string text = map_json(c.extra);
    EXPECT_EQ(map_error(text), c.message + after(text, c.through)) << c.extra;
  }
}

TEST(AssetJson, WholeInput) {
  const auto a = Asset::from_json(R"({"name":"a.txt","mime":"text/plain","data":"aGk="})"
                                  "\n");
  // The line feed after the record is accepted, because white space may follow the value.
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(*a, (Asset{"a.txt", "text/plain", {'h', 'i'}}));
  EXPECT_TRUE(Asset::from_json(R"(["n","m",""])"));
  // The first record takes 12 characters and the space is the 13th, so the second record's bracket
  // is reported at column 14.
  EXPECT_EQ(Asset::from_json(R"(["n","m",""] ["n","m",""])").error().display(),
            "trailing characters at line 1 column 14");
  EXPECT_EQ(Asset::from_json(R"({"name":"n"})").error().display(),
            "missing field `mime` at line 1 column 12");
  // Spells out `["n","m",""]` as raw bytes to reach the overload that takes a span instead of
  // text.
  const std::vector<std::uint8_t> bytes = {'[', '"', 'n', '"', ',', '"',
                                           'm', '"', ',', '"', '"', ']'};
  EXPECT_TRUE(Asset::from_json(std::span<const std::uint8_t>(bytes)));
  std::string out;
  a->to_json(out);
  EXPECT_EQ(*Asset::from_json(out), *a);
}

// Every proper prefix of a document ends the read at the end of the input, never inside it
// and never with a value: the reader only ever fails for want of more text.
TEST(MapJsonRead, EveryProperPrefixFailsAtItsEnd) {
  // The golden map gives cuts inside escapes, multi-byte characters, numbers, keywords and nested
  // records, in both layouts.
  const MindMap m = golden_map();
  for (const std::string& text : {compact(m), pretty(m)}) {
    for (std::size_t n = 0; n < text.size(); ++n) {
      // The view ends at `n` while the full text goes on behind it, so a reader that ignored the
      // length would find more input and not report the end.
      const std::string_view prefix(text.data(), n);
      const auto r = MindMap::from_json(prefix);
      // Stops at the first prefix that reads, since there is no error to inspect then.
      ASSERT_FALSE(r) << n;
      const json::Error& e = r.error();
      const std::size_t line_start = prefix.rfind('\n');
      const std::uint64_t line =
          1 + static_cast<std::uint64_t>(std::count(prefix.begin(), prefix.end(), '\n'));
      const std::uint64_t column = line_start == std::string_view::npos ? n : n - line_start - 1;
      EXPECT_TRUE(e.message.starts_with("EOF while parsing")) << n << ": " << e.display();
      EXPECT_EQ(e.line, line) << n;
      EXPECT_EQ(e.column, column) << n;
    }
  }
}

// [SECTION] Round trips of random maps

class RandomMaps {
 public:
  // The engine gives the same numbers for the same seed, so a failing round comes back on the next
  // run. Adding or moving a draw changes everything built after it.
  explicit RandomMaps(std::uint64_t seed) : rng_(seed) {}

  // Builds a map that is valid as JSON but not as a tree: the root, parents, children and
  // connection ends are unrelated ids. This suits the round trips, since the reader keeps such
  // links as they are.
  MindMap map() {
    MindMap m;
    m.id = id();
    m.title = text();
    m.root = NodeId{id()};
    const int topics = static_cast<int>(below(12));
    // Ids often come from a short list, so keys can collide; the later topic then replaces the
    // earlier one and the map may hold fewer topics than drawn.
    for (int i = 0; i < topics; ++i) {
      const NodeId key{id()};
      Node n = node();
      if (coin()) n.id = key;  // readers keep a topic id that differs from its key
      m.nodes.insert_or_assign(key, std::move(n));
    }
    m.next_id = id();
    m.created = signed_int();
    m.modified = signed_int();
    m.layout = variant<LayoutMode>();
    m.favorite = coin();
    m.trashed = coin();
    for (int i = static_cast<int>(below(4)); i > 0; --i) m.connections.push_back(connection());
    for (int i = static_cast<int>(below(4)); i > 0; --i) {
      std::string bytes;
      // Lengths from 0 to 11 reach all three Base64 endings, and any byte value may appear,
      // including zero.
      for (int k = static_cast<int>(below(12)); k > 0; --k)
        bytes.push_back(static_cast<char>(below(256)));
      m.assets[id()] = asset(text(), text(), bytes);
    }
    if (coin()) m.cloud = CloudLink{text(), text()};
    return m;
  }

  Node node() {
    Node n;
    n.id = NodeId{id()};
    n.text = text();
    if (coin()) n.parent = NodeId{id()};
    for (int i = static_cast<int>(below(4)); i > 0; --i) n.children.push_back(NodeId{id()});
    n.collapsed = coin();
    NodeStyle& s = n.style;
    s.color = color();
    s.bold = coin();
    s.italic = coin();
    s.underline = coin();
    s.strikethrough = coin();
    s.text_size = variant<TextSize>();
    s.text_color = color();
    if (coin()) s.icon = text();
    s.shape = variant<TopicShape>();
    s.fill = color();
    s.border_color = color();
    s.border_width = variant<LineWidth>();
    s.border_style = variant<LineStyle>();
    s.line_width = optional_variant<LineWidth>();
    s.line_style = optional_variant<LineStyle>();
    s.line_shape = optional_variant<LineShape>();
    s.boundary = coin();
    n.side = optional_variant<Side>();
    n.note = text();
    if (coin()) {
      // The casts keep the low 32 bits, so a large id still gives a width or height that the
      // reader's u32 range accepts. `original` is drawn only when there is an image to hold it.
      n.image = TopicImage{id(), static_cast<std::uint32_t>(id()), static_cast<std::uint32_t>(id()),
                           variant<ImageSize>(), std::nullopt};
      if (coin()) n.image->original = id();
    }
    for (int i = static_cast<int>(below(3)); i > 0; --i)
      n.attachments.push_back({id(), text(), text(), id()});
    if (coin()) n.link = text();
    for (int i = static_cast<int>(below(3)); i > 0; --i)
      n.comments.push_back({text(), signed_int()});
    n.numbered = coin();
    if (coin()) n.float_pos = FloatPos{finite_float(), finite_float()};
    return n;
  }

  // Sets the two ends directly, as the model has no `arrows` field; only documents that are read
  // can carry one.
  Connection connection() {
    Connection c;
    c.id = id();
    c.from = NodeId{id()};
    c.to = NodeId{id()};
    c.label = text();
    c.color = color();
    c.style = variant<LineStyle>();
    c.start = variant<ArrowHead>();
    c.end = variant<ArrowHead>();
    c.curvature = finite_float();
    if (coin()) c.from_anchor = Anchor{variant<Edge>(), finite_float()};
    if (coin()) c.to_anchor = Anchor{variant<Edge>(), finite_float()};
    return c;
  }

 private:
  // `n` must not be zero, as it is a divisor. The slight unevenness of the remainder does not
  // matter for picking test data.
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool coin() { return rng_() & 1; }

  // Half of the ids are limits. 2^53 + 1 is the first whole number a double cannot hold, so an id
  // that passed through floating point would change. The rest are shifted by 0 to 63 bits to vary
  // the number of digits; a shift by 64 would be undefined, which is why the bound is 64.
  std::uint64_t id() {
    static constexpr std::uint64_t kEdges[] = {
        0, 1, 9, 10, 0xFFFFFFFFu, 0x100000000u, (std::uint64_t{1} << 53) + 1, kMaxU64 - 1, kMaxU64};
    return coin() ? kEdges[below(std::size(kEdges))] : rng_() >> below(64);
  }

  // The limits include the smallest i64, whose magnitude does not fit a positive i64, so a reader
  // that parsed the digits first and negated them later could fail on it.
  std::int64_t signed_int() {
    static constexpr std::int64_t kEdges[] = {0, -1, 1, std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max()};
    return coin() ? kEdges[below(std::size(kEdges))] : static_cast<std::int64_t>(rng_());
  }

  // Control characters, escapes, ASCII, and two- to four-byte UTF-8.
  std::string text() {
    // The zero byte needs an explicit length, as a view made from a plain literal would stop there
    // and be empty. Pieces are whole characters, so any joining of them is valid UTF-8; the reader
    // refuses text that is not.
    static constexpr std::string_view kPieces[] = {"a",
                                                   "Z",
                                                   " ",
                                                   "\"",
                                                   "\\",
                                                   "/",
                                                   "\n",
                                                   "\t",
                                                   "\r",
                                                   "\b",
                                                   "\f",
                                                   std::string_view("\0", 1),
                                                   "\x01",
                                                   "\x1f",
                                                   "\x7f",
                                                   "\xc3\xa9",
                                                   "\xe2\x80\xa8",
                                                   "\xe2\x9c\x88",
                                                   "\xf0\x9f\x98\x80",
                                                   "\xef\xbb\xbf",
                                                   "0",
                                                   "null"};
    std::string s;
    for (int i = static_cast<int>(below(10)); i > 0; --i) s += kPieces[below(std::size(kPieces))];
    return s;
  }

  // Takes any bit pattern, which brings in tiny values, huge ones and both zeros. NaN and the
  // infinities are drawn again, because they are written as zero and the map read back would
  // differ.
  float finite_float() {
    for (;;) {
      const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
      if (std::isfinite(f)) return f;
    }
  }

  std::optional<Rgb> color() {
    if (coin()) return std::nullopt;
    return Rgb{static_cast<std::uint8_t>(below(256)), static_cast<std::uint8_t>(below(256)),
               static_cast<std::uint8_t>(below(256))};
  }

  template <DocumentEnum E>
  E variant() {
    // Turns an index into an enum value, so it relies on the values running from 0 without gaps
    // and on the name list covering all of them.
    return static_cast<E>(below(variant_names<E>().size()));
  }
  template <DocumentEnum E>
  std::optional<E> optional_variant() {
    if (coin()) return std::nullopt;
    return variant<E>();
  }

  // One engine serves all the helpers, and each call moves it on.
  std::mt19937_64 rng_;
};

// Floats compare as numbers in the model (-0.0 == 0.0); the texts must also agree bit for bit.
TEST(MapJsonRoundTrip, RandomMapsCompactAndPretty) {
  RandomMaps random(20240611);
  for (int i = 0; i < 300; ++i) {
    // The compact text is kept as the reference for this round: both forms, once read back, must
    // write exactly this text again.
    const MindMap m = random.map();
    const std::string text = compact(m);
    const auto back = MindMap::from_json(text);
    ASSERT_TRUE(back) << back.error().display() << "\n" << text;
    ASSERT_EQ(*back, m) << text;
    EXPECT_EQ(compact(*back), text);
    // The indented text is checked by its compact rewrite, which also shows that white space has
    // no effect on the values.
    const auto from_pretty = MindMap::from_json_text(pretty(m));
    ASSERT_TRUE(from_pretty) << from_pretty.error().display();
    ASSERT_EQ(compact(*from_pretty), text);
  }
}

// Topics and connections are tested on their own here, since they can be turned into JSON values
// without a whole map around them.
TEST(MapJsonRoundTrip, RandomTopicsAndConnectionsThroughValues) {
  RandomMaps random(7);
  for (int i = 0; i < 500; ++i) {
    const Node n = random.node();
    // No text is involved in this step, so a failure points to the conversion to and from values
    // and not to the parser or the writer.
    const auto back = Node::from_value(n.to_value());
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(*back, n);
    // Comparing the values as well goes beyond the model's equality, for which the two zeros are
    // the same.
    ASSERT_EQ(back->to_value(), n.to_value());
    // Values survive their own text, as the sync entries store them.
    const auto reparsed = json::parse(n.to_value().dump());
    ASSERT_TRUE(reparsed);
    ASSERT_EQ(*Node::from_value(*reparsed), n);

    const Connection c = random.connection();
    const auto c_back = Connection::from_value(c.to_value());
    ASSERT_TRUE(c_back) << c_back.error().display();
    ASSERT_EQ(*c_back, c);
  }
}

}  // namespace
}  // namespace vornalith
