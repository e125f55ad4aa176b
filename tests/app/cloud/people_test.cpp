// The people list of a shared map, made where its records are read: its order and texts
// for fifteen thousand people who joined by the link, made by the reply's reader, and the
// UI thread's handling of the reply, which passes that list on as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/cloud/access.hpp"
#include "app/cloud/cloud.hpp"
#include "app/cloud/people.hpp"

namespace vornalith::cloud {
namespace {

constexpr int kGuests = 15'000;

std::string guest(int i) {
  std::string n = std::to_string(i);
  return "g" + std::string(5 - n.size(), '0') + n;
}

// The members and people records of a map its owner "me" opened by the link to
// `kGuests` people, the last of whom names himself as the owner's address.
json::Value members_record() {
  json::Object o;
  o.insert_or_assign("me", json::Value("owner"));
  for (int i = 0; i < kGuests; ++i) o.insert_or_assign(guest(i), json::Value("viewer"));
  return json::Value(std::move(o));
}

std::string people_body() {
  json::Object o;
  json::Object me;
  me.insert_or_assign("name", json::Value("Ann"));
  me.insert_or_assign("email", json::Value("ann@x.io"));
  me.insert_or_assign("color", json::Value("#111111"));
  me.insert_or_assign("verified", json::Value(true));
  o.insert_or_assign("me", json::Value(std::move(me)));
  for (int i = 0; i < kGuests; ++i) {
    json::Object p;
    p.insert_or_assign("name", json::Value(i + 1 == kGuests ? std::string("ann@x.io") : "Guest " + guest(i)));
    p.insert_or_assign("email", json::Value(""));
    p.insert_or_assign("color", json::Value("#222222"));
    o.insert_or_assign(guest(i), json::Value(std::move(p)));
  }
  return json::Value(std::move(o)).dump();
}

Cloud owner_client() {
  Endpoints e = Endpoints::emulators("127.0.0.3");
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.3:9";  // nothing listens
  Cloud c = Cloud::create(false, 7, CloudOptions{e});
  c.auth = Auth{Session{"me", "ann@x.io", "Ann", "", "password", true, "refresh"}, "tok", 1e12};
  return c;
}

TEST(PeopleReader, FifteenThousandLinkMembersAreMadeByTheReaderAndTakenWhole) {
  const auto record = std::make_shared<client::MembersRecord>(client::MembersRecord{members_record()});
  const std::string body = people_body();
  // The reader, as the reply's worker thread runs it.
  const ReadingPtr read = client::people_reader(record, "me")(body);
  auto* made = dynamic_cast<client::PeopleReading*>(read.get());
  ASSERT_NE(made, nullptr);
  ASSERT_NE(made->list, nullptr);
  const PeopleList& list = *made->list;
  EXPECT_TRUE(record->members.is_null()) << "the members tree is taken over, and freed, by the reader";
  ASSERT_EQ(list.members.size(), static_cast<std::size_t>(kGuests + 1));
  ASSERT_EQ(list.texts.size(), list.members.size());
  ASSERT_EQ(list.detailed_before.size(), list.members.size() + 1);
  EXPECT_TRUE(list.mine);
  // In the panel's order: the owner, then the others by name; the rows' texts made.
  EXPECT_EQ(list.members.front().uid, "me");
  // The owner's title is shared with the impostor's: spoken with the proven address.
  EXPECT_EQ(list.texts.front(), (MemberText{"Ann", "ann@x.io", "Ann, ann@x.io"}));
  EXPECT_EQ(list.texts[1].title, "ann");  // the impostor's address cut at its "@"
  EXPECT_EQ(list.texts[1].detail, people::kNotVerified);
  EXPECT_EQ(list.texts[2].title, "Guest g00000");
  EXPECT_EQ(list.texts[2].detail, people::kNotVerified);
  EXPECT_EQ(list.texts.back().title, "Guest g14998");
  // Every row has a line under the title: the owner's address, the others' mark.
  EXPECT_EQ(list.detailed_before[1], 1u);
  EXPECT_EQ(list.detailed_before.back(), static_cast<std::uint32_t>(kGuests + 1));
  EXPECT_EQ(list, people::make(client::members_in(members_record(), json::parse(body).value()), "me"));

  // The UI thread's part: the reply that carries the list passes it on to the owner's next
  // read (the invitations sent) as the very same list, made nowhere else.
  Cloud c = owner_client();
  Reply reply{200, body};
  reply.reading = read;
  c.handle(Op::People{"m", record, 3, 1}, reply);
  const auto next = std::find_if(c.ops.begin(), c.ops.end(), [](const auto& op) { return op.second.template is<Op::PendingInvites>(); });
  ASSERT_NE(next, c.ops.end());
  EXPECT_EQ(std::get<Op::PendingInvites>(next->second.kind).members.get(), &list);
}

// A failed read of the people record leaves the members alone, read on the UI thread from
// the members record the reader never took.
TEST(PeopleReader, WithoutThePeopleRecordTheMembersAreListedAlone) {
  json::Object o;
  o.insert_or_assign("me", json::Value("owner"));
  o.insert_or_assign("u2", json::Value("editor"));
  const auto record = std::make_shared<client::MembersRecord>(client::MembersRecord{json::Value(std::move(o))});
  Cloud c = owner_client();
  c.handle(Op::People{"m", record, 3, 1}, Reply{403, "Permission denied"});
  const auto next = std::find_if(c.ops.begin(), c.ops.end(), [](const auto& op) { return op.second.template is<Op::PendingInvites>(); });
  ASSERT_NE(next, c.ops.end());
  const PeopleListPtr& list = std::get<Op::PendingInvites>(next->second.kind).members;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->members.size(), 2u);
  EXPECT_EQ(list->texts[1].title, "Collaborator");
}

}  // namespace
}  // namespace vornalith::cloud
