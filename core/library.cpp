// The library record, the starter templates, outline import, Markdown export and the
// date text. See library.hpp for the invariants.
//
// Index:
//   [SECTION] Library
//   [SECTION] Starter templates
//   [SECTION] Outline import
//   [SECTION] Markdown export
//   [SECTION] Date text
#include "core/library.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/unicode.hpp"

namespace vornalith {

// [SECTION] Library

std::uint64_t Library::take_id() {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t highest = 0;
  for (const MindMap& map : maps) highest = std::max(highest, map.id);

  if (maps.empty() || highest < kMax) {
    const std::uint64_t above = maps.empty() ? 1 : highest + 1;
    const std::uint64_t id = std::max(above, next_id);
    // The counter stops at the top of the range instead of wrapping to 0, where it would
    // hand out ids below maps still in the library.
    next_id = id == kMax ? kMax : id + 1;
    return id;
  }

  // A map holds the largest possible id (only a damaged or hand-made record gets here):
  // nothing above it is left, so take the smallest free id. Id 0 is not handed out: it
  // marks a map not yet given a library id (an imported outline).
  std::vector<std::uint64_t> ids;
  ids.reserve(maps.size());
  for (const MindMap& map : maps) ids.push_back(map.id);
  std::sort(ids.begin(), ids.end());
  std::uint64_t id = 1;
  for (std::uint64_t used : ids) {
    if (used > id) break;
    if (used == id) ++id;
  }
  next_id = kMax;
  return id;
}

std::uint64_t Library::create(std::string title, UnixSeconds now) {
  const std::uint64_t id = take_id();
  maps.push_back(MindMap::create(id, std::move(title), now));
  return id;
}

std::vector<const MindMap*> Library::recent() const {
  std::vector<const MindMap*> out;
  out.reserve(maps.size());
  for (const MindMap& map : maps) out.push_back(&map);
  std::stable_sort(out.begin(), out.end(), [](const MindMap* a, const MindMap* b) {
    if (a->modified != b->modified) return a->modified > b->modified;
    return a->id > b->id;
  });
  return out;
}

legacy::Result<Library> Library::from_legacy(const legacy::Value& value) {
  static constexpr legacy::Key kKeys[] = {{"version", false}, {"maps", true}, {"next_id", true}};
  Library lib;
  const legacy::Status status =
      legacy::read_record(value, "Library", kKeys, [&](std::size_t key, const legacy::Value& field) -> legacy::Status {
        switch (key) {
          case 0: {
            auto version = legacy::read_u32(field);
            if (!version) return version.error();
            lib.version = *version;
            return {};
          }
          case 1: {
            auto list = legacy::read_list(field);
            if (!list) return list.error();
            lib.maps.clear();
            lib.maps.reserve(list->size());
            for (const legacy::Value& element : *list) {
              auto map = legacy::read_map(element);
              if (!map) return map.error();
              lib.maps.push_back(std::move(*map));
            }
            return {};
          }
          default: {
            auto next_id = legacy::read_u64(field);
            if (!next_id) return next_id.error();
            lib.next_id = *next_id;
            return {};
          }
        }
      });
  if (!status) return status.error();

  // The maps came from outside: bring each to the model's invariants before use, and
  // keep map ids unique, since each map is stored under its id. A repeated id takes
  // the id the library would give a new map; the running highest id stands in for
  // take_id's scan so that many repeats stay cheap.
  std::unordered_set<std::uint64_t> used;
  std::uint64_t highest = 0;
  for (MindMap& map : lib.maps) {
    (void)map.repair();
    highest = std::max(highest, map.id);
  }
  for (MindMap& map : lib.maps) {
    if (used.insert(map.id).second) continue;
    if (highest < std::numeric_limits<std::uint64_t>::max()) {
      map.id = std::max(highest + 1, lib.next_id);
      lib.next_id = map.id == std::numeric_limits<std::uint64_t>::max() ? map.id : map.id + 1;
      highest = map.id;
    } else {
      map.id = 0;  // out of the way of take_id's search for a free id
      map.id = lib.take_id();
    }
    used.insert(map.id);
  }
  return lib;
}

namespace library {

// [SECTION] Starter templates

namespace {

using Leaves = std::span<const std::string_view>;

constexpr std::string_view kProblems[] = {"What hurts today?", "Who feels it most?"};
constexpr std::string_view kIdeas[] = {"Wild idea", "Safe bet"};
constexpr std::string_view kQuestions[] = {"What do we need to learn?"};
constexpr std::string_view kNextSteps[] = {"Pick top 3", "Share with team"};
constexpr OutlineRow kBrainstorm[] = {
    {"Problems", kProblems},
    {"Ideas", kIdeas},
    {"Questions", kQuestions},
    {"Next steps", kNextSteps},
};

constexpr std::string_view kGoals[] = {"Outcome 1", "Outcome 2"};
constexpr std::string_view kMilestones[] = {"Kickoff", "Beta", "Launch"};
constexpr std::string_view kTeam[] = {"Owner", "Contributors"};
constexpr std::string_view kRisks[] = {"Scope creep", "Dependencies"};
constexpr std::string_view kResources[] = {"Budget", "Tools"};
constexpr OutlineRow kProjectPlan[] = {
    {"Goals", kGoals},
    {"Milestones", kMilestones},
    {"Team", kTeam},
    {"Risks", kRisks},
    {"Resources", kResources},
};

constexpr std::string_view kAgenda[] = {"Topic 1", "Topic 2"};
// Middle dots (U+00B7) with a space on each side.
constexpr std::string_view kActionItems[] = {"Who \u00B7 what \u00B7 when"};
constexpr OutlineRow kMeetingNotes[] = {
    {"Agenda", kAgenda},
    {"Decisions", Leaves{}},
    {"Action items", kActionItems},
    {"Attendees", Leaves{}},
};

constexpr std::string_view kStrengths[] = {"What do we do well?"};
constexpr std::string_view kWeaknesses[] = {"Where do we fall short?"};
constexpr std::string_view kOpportunities[] = {"What trends can we use?"};
constexpr std::string_view kThreats[] = {"What could hurt us?"};
constexpr OutlineRow kSwot[] = {
    {"Strengths", kStrengths},
    {"Weaknesses", kWeaknesses},
    {"Opportunities", kOpportunities},
    {"Threats", kThreats},
};

MindMap build_blank(std::uint64_t id, UnixSeconds now) { return MindMap::create(id, "Central idea", now); }
MindMap build_brainstorm(std::uint64_t id, UnixSeconds now) {
  return from_outline(id, now, "Brainstorm", kBrainstorm);
}
MindMap build_project_plan(std::uint64_t id, UnixSeconds now) {
  return from_outline(id, now, "Project plan", kProjectPlan);
}
MindMap build_meeting_notes(std::uint64_t id, UnixSeconds now) {
  return from_outline(id, now, "Meeting notes", kMeetingNotes);
}
MindMap build_swot(std::uint64_t id, UnixSeconds now) { return from_outline(id, now, "SWOT analysis", kSwot); }

constexpr std::array<Template, 5> kTemplates = {{
    {"Blank map", "Start from a single central idea", "\u2B50", build_blank},
    {"Brainstorm", "Capture ideas fast, sort them later", "\U0001F4A1", build_brainstorm},
    {"Project plan", "Goals, milestones, owners and risks", "\U0001F5FA\uFE0F", build_project_plan},
    {"Meeting notes", "Agenda, decisions and action items", "\U0001F4DD", build_meeting_notes},
    {"SWOT analysis", "Strengths, weaknesses, opportunities, threats", "\U0001F4CA", build_swot},
}};

}  // namespace

const std::array<Template, 5>& templates() { return kTemplates; }

MindMap from_outline(std::uint64_t id, UnixSeconds now, std::string_view title, std::span<const OutlineRow> rows) {
  MindMap map = MindMap::create(id, std::string(title), now);
  const NodeId root = map.root;
  for (const OutlineRow& row : rows) {
    // The root of a new map exists, so these inserts cannot fail.
    const std::optional<NodeId> branch = map.insert_child(root, std::nullopt, std::string(row.branch));
    if (!branch) continue;
    for (std::string_view leaf : row.leaves) map.insert_child(*branch, std::nullopt, std::string(leaf));
  }
  return map;
}

// [SECTION] Outline import

namespace {

// Cuts the next line off `rest`: up to the next "\n", without one "\r" before it.
// A last line without a line end counts as a line.
std::string_view next_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view strip_bullets(std::string_view s) {
  const std::size_t first = s.find_first_not_of("-*+");
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

std::string_view strip_hashes(std::string_view s) {
  const std::size_t first = s.find_first_not_of('#');
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

}  // namespace

std::optional<MindMap> from_outline_text(std::string_view text, UnixSeconds now) {
  return from_outline_text(text, now, OutlineProgress{});
}

std::optional<MindMap> from_outline_text(std::string_view text, UnixSeconds now, const OutlineProgress& progress) {
  std::string_view rest = text;
  bool found_title = false;
  std::string_view title;
  while (!found_title && !rest.empty()) {
    const std::string_view line = unicode::trim(next_line(rest));
    if (line.empty()) continue;
    found_title = true;
    title = unicode::trim(strip_hashes(line));
  }
  if (!found_title) return std::nullopt;

  MindMap map = MindMap::create(0, std::string(title), now);

  // Open topics, innermost last: the key is the indentation a line must reach (be at
  // least) to stay inside that topic. Each line pushes once and pops at most what was
  // pushed, so the import stays linear however the indentation jumps about.
  struct Open {
    std::size_t key;
    NodeId id;
  };
  std::vector<Open> stack{{0, map.root}};

  std::size_t lines = 0;
  while (!rest.empty()) {
    if (progress && ++lines % kOutlineReportLines == 0 && !progress(text.size() - rest.size(), map.nodes.size()))
      return std::nullopt;
    const std::string_view line = next_line(rest);
    const std::string_view unindented = unicode::trim_start(line);
    const std::size_t indent = line.size() - unindented.size();
    const std::string_view content = unicode::trim(strip_bullets(unicode::trim_end(unindented)));
    if (content.empty()) continue;

    while (stack.size() >= 2 && indent < stack.back().key) stack.pop_back();
    const std::optional<NodeId> id = map.insert_child(stack.back().id, std::nullopt, std::string(content));
    // Cannot fail: every stacked topic is in the map.
    if (!id) return std::nullopt;
    stack.push_back({indent + 1, *id});
  }
  return map;
}

// [SECTION] Markdown export

namespace {

// The topic ids a walk has written, in an open-addressing table: a walk over a whole map
// inserts every topic, and a node-based hash set would allocate once per topic.
class IdSet {
 public:
  // True when `id` was not in the set yet.
  bool insert(NodeId id) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    std::size_t at = slot_of(id);
    while (used_[at]) {
      if (slots_[at] == id) return false;
      at = (at + 1) & (slots_.size() - 1);
    }
    used_[at] = true;
    slots_[at] = id;
    ++size_;
    return true;
  }

 private:
  std::size_t slot_of(NodeId id) const {
    // Fibonacci hashing spreads both dense low ids and device-prefixed ones.
    return static_cast<std::size_t>((id.value * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  void grow() {
    std::vector<NodeId> old_slots = std::move(slots_);
    std::vector<bool> old_used = std::move(used_);
    bits_ = bits_ == 0 ? 6 : bits_ + 1;
    slots_.assign(std::size_t{1} << bits_, NodeId{});
    used_.assign(slots_.size(), false);
    size_ = 0;
    for (std::size_t k = 0; k < old_slots.size(); ++k) {
      if (old_used[k]) insert(old_slots[k]);
    }
  }

  std::vector<NodeId> slots_;
  std::vector<bool> used_;
  std::size_t size_ = 0;
  unsigned bits_ = 0;
};

// Writes the topic and its subtree. Each topic is written once: a damaged map may list
// a topic twice or in a loop, and writing it again would repeat whole branches, or never
// end.
void write_branch(const MindMap& map, NodeId id, std::size_t depth, std::string& out) {
  struct Pending {
    NodeId id;
    std::size_t depth;
  };
  std::vector<Pending> stack{{id, depth}};
  IdSet written;
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    const Node* node = map.node(at.id);
    if (node == nullptr || !written.insert(at.id)) continue;

    if (at.depth == 0) {
      out += "# ";
    } else {
      out.append(2 * (at.depth - 1), ' ');
      out += "- ";
    }
    if (node->style.icon) {
      out += *node->style.icon;
      out += ' ';
    }
    out += node->text;
    out += at.depth == 0 ? "\n\n" : "\n";

    // Pushed in reverse so that the children come off the stack in their stored order.
    for (auto child = node->children.rbegin(); child != node->children.rend(); ++child) {
      stack.push_back({*child, at.depth + 1});
    }
  }
}

}  // namespace

void walk(const MindMap& map, NodeId id, std::size_t depth, std::string& out) { write_branch(map, id, depth, out); }

std::string to_markdown(const MindMap& map) {
  std::string out;
  // A guess at the size (a short text and a little indentation per topic) that saves
  // most of the regrowth on big maps.
  out.reserve(map.nodes.size() * 32);
  write_branch(map, map.root, 0, out);
  return out;
}

// [SECTION] Date text

std::string format_date(UnixSeconds secs) {
  constexpr std::int64_t kSecondsPerDay = 86'400;
  // Floor division: times before 1970 fall on the day they belong to.
  std::int64_t days = secs / kSecondsPerDay;
  if (secs % kSecondsPerDay < 0) --days;

  // Days to a proleptic Gregorian date, counting from 0000-03-01 so that the leap day
  // ends each year. |days| < 2^47, so nothing here can overflow.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t day_of_era = z - era * 146'097;                                             // [0, 146096]
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;      // [0, 399]
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  const std::int64_t mp = (5 * day_of_year + 2) / 153;                                           // [0, 11], March first
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;                                 // [1, 31]
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;                                          // [1, 12]
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string out(kMonths[static_cast<std::size_t>(month - 1)]);
  out += ' ';
  out += std::to_string(day);
  out += ", ";
  out += std::to_string(year);
  return out;
}

}  // namespace library
}  // namespace vornalith
