// The people list of a shared map, made where its records are read. See people.hpp.
// Threading: pure functions; the reader runs on the reply's worker thread.
#include "app/cloud/people.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "app/cloud/access.hpp"
#include "core/unicode.hpp"

namespace vornalith::cloud {
namespace people {

std::string clean_name(std::string_view name) {
  const std::string visible = unicode::without_invisible(name);
  std::string out;
  out.reserve(visible.size());
  std::size_t pos = 0;
  while (pos < visible.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::decode_next(visible, pos);
    if (unicode::is_at_sign(c)) out.push_back('@');
    else out.append(visible, start, pos - start);
  }
  return std::string(unicode::trim(out));
}

std::vector<Member> order(std::vector<Member> members, std::string_view me) {
  // The lower-cased names once each, not once per comparison.
  std::vector<std::pair<std::tuple<bool, bool, std::string>, std::size_t>> keys;
  keys.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    keys.emplace_back(std::tuple(m.role != "owner", m.uid != me, unicode::to_lower(clean_name(m.name))), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Member> out;
  out.reserve(members.size());
  for (const auto& k : keys) out.push_back(std::move(members[k.second]));
  return out;
}

std::vector<MemberText> texts(const std::vector<Member>& members) {
  std::vector<MemberText> out;
  out.reserve(members.size());
  std::vector<bool> cut(members.size(), false);
  std::vector<std::string> lowered;  // each row's lower-cased title
  lowered.reserve(members.size());
  std::map<std::string, std::size_t, std::less<>> titles;  // lower-cased title -> rows with it
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    std::string name = clean_name(m.name);
    std::string title = !name.empty() ? std::move(name) : !m.email.empty() ? m.email : "Collaborator";
    // A name written as an address is the member's own text, not a proof: it shows as an
    // address only when it is the one they proved.
    if (const std::size_t at = title.find('@');
        at != std::string::npos && unicode::to_lower(title) != unicode::to_lower(m.email)) {
      title = std::string(unicode::trim(std::string_view(title).substr(0, at)));
      if (title.empty()) title = "Collaborator";
      cut[i] = true;
    }
    lowered.push_back(unicode::to_lower(title));
    ++titles[lowered.back()];
    out.push_back(MemberText{std::move(title), {}, {}});
  }
  std::map<std::string, std::size_t, std::less<>> marked;  // lower-cased title of rows marked unproven -> rows
  for (std::size_t i = 0; i < members.size(); ++i) {
    MemberText& t = out[i];
    if (!members[i].email.empty()) {
      if (members[i].email != t.title) t.detail = members[i].email;
    } else {
      t.detail = std::string(kNotVerified);
      ++marked[lowered[i]];
    }
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    MemberText& t = out[i];
    if (members[i].email.empty() && !t.detail.empty() && marked[lowered[i]] > 1) {
      // Account ids are random: a few characters of each tell the rows apart.
      constexpr std::size_t kIdShown = 6;
      t.detail += " \u00B7 account " + members[i].uid.substr(0, kIdShown);
    }
    const bool shared = titles[lowered[i]] > 1;
    const bool unproven = members[i].email.empty();
    t.spoken = (shared || cut[i] || unproven) && !t.detail.empty() ? t.title + ", " + t.detail : t.title;
  }
  return out;
}

PeopleList make(std::vector<Member> members, std::string_view me) {
  PeopleList list;
  list.mine = !me.empty() && std::any_of(members.begin(), members.end(), [&](const Member& m) {
    return m.uid == me && m.role == "owner";
  });
  list.members = order(std::move(members), me);
  list.texts = texts(list.members);
  list.detailed_before.reserve(list.texts.size() + 1);
  std::uint32_t detailed = 0;
  for (const MemberText& t : list.texts) {
    list.detailed_before.push_back(detailed);
    detailed += t.detail.empty() ? 0 : 1;
  }
  list.detailed_before.push_back(detailed);
  return list;
}

}  // namespace people

namespace client {

BodyReader people_reader(std::shared_ptr<MembersRecord> members, std::string me) {
  return [members = std::move(members), me = std::move(me)](std::string_view body) -> ReadingPtr {
    const ReadingPtr bounded = bounded_reading(body);
    if (!bounded) return nullptr;
    // Taken over here: the members tree is read, then freed, on this thread.
    const json::Value record = std::exchange(members->members, json::Value());
    auto out = std::make_shared<PeopleReading>();
    out->list = std::make_shared<const PeopleList>(
        people::make(members_in(record, static_cast<BoundedReading&>(*bounded).value), me));
    return out;
  };
}

}  // namespace client

}  // namespace vornalith::cloud
