// Tests of the transport: the event-stream line parser, percent-encoding and query
// parsing, random ids, request records, `Net` against a loopback server that answers
// byte for byte what each test wrote (statuses, streams, oversized bodies, time-outs,
// writes withdrawn or out of time in their queue, workers that serve task after task
// without a thread each, a thread of the handle's that closes it), and, against the
// emulators, the order
// of writes to one address and the reads that do not wait for them.
#include "app/cloud/net.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/cloud/follow.hpp"
#include "app/cloud/rtdb.hpp"
#include "tests/app/cloud/canned_server.hpp"
#include "tests/app/cloud/emulators.hpp"
#include "tests/support/threads.hpp"

namespace vornalith::cloud {
namespace {

using testing::CannedResponse;
using testing::CannedServer;
using Ev = StreamEvent::Event;

// ---------------------------------------------------------------------------------
// Event-stream line parser

struct ParseResult {
  std::vector<Ev> events;
  std::string end;
};

// Feeds `body` in pieces of `chunk` bytes (0: all at once), then ends the body.
ParseResult parse(std::string_view body, size_t chunk = 0) {
  SseParser p;
  ParseResult r;
  auto sink = [&](Ev e) { r.events.push_back(std::move(e)); };
  if (chunk == 0) chunk = body.size() + 1;
  for (size_t i = 0; i < body.size(); i += chunk) {
    if (auto end = p.feed(body.substr(i, chunk), sink)) {
      r.end = *end;
      return r;
    }
  }
  r.end = p.finish(sink);
  return r;
}

TEST(SseParser, Table) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<Ev> events;
    std::string end;
  };
  const std::vector<Case> cases = {
      {"one event", "event: put\ndata: 1\n\n", {{"put", "1"}}, "stream ended"},
      {"data lines joined", "event: put\ndata: a\ndata: b\n\n", {{"put", "a\nb"}}, "stream ended"},
      {"no space after colon", "event:put\ndata:x\n\n", {{"put", "x"}}, "stream ended"},
      {"CR LF", "event: put\r\ndata: 1\r\n\r\nevent: patch\r\ndata: 2\r\n\r\n",
       {{"put", "1"}, {"patch", "2"}}, "stream ended"},
      {"lone empty line", "\n\n", {}, "stream ended"},
      {"data without event is kept for the next named event",
       "data: a\n\nevent: put\ndata: b\n\n", {{"put", "a\nb"}}, "stream ended"},
      {"empty event name", "event:\n\n", {}, "stream ended"},
      {"event without data", "event: keep-alive\n\n", {{"keep-alive", ""}}, "stream ended"},
      {"name trimmed of Unicode white space", "event:\xC2\xA0put \ndata: 1\n\n", {{"put", "1"}},
       "stream ended"},
      {"comments and other fields ignored", ": hi\nid: 7\nretry: 5\nevent: put\ndata: 1\n\n",
       {{"put", "1"}}, "stream ended"},
      {"event never closed by a blank line", "event: put\ndata: 1", {}, "stream ended"},
      {"last line without line feed still counts", "event: put\ndata: 1\n\nevent: x\ndata: 2\n",
       {{"put", "1"}}, "stream ended"},
      {"invalid UTF-8 ends the stream", "event: put\ndata: 1\n\nevent: patch\ndata: \xFF\n\n",
       {{"put", "1"}}, "connection lost"},
      {"data: alone adds nothing", "event: put\ndata:\ndata: x\n\n", {{"put", "x"}}, "stream ended"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{3}}) {
      const ParseResult r = parse(c.body, chunk);
      EXPECT_EQ(r.events, c.events) << c.name << " chunk " << chunk;
      EXPECT_EQ(r.end, c.end) << c.name << " chunk " << chunk;
    }
  }
}

TEST(SseParser, LineOverTheCapEndsTheStream) {
  std::string big = "event: put\ndata: " + std::string(kMaxStreamLineBytes, 'x') + "\n\n";
  EXPECT_EQ(parse(big).end, kLineTooLong);
  EXPECT_EQ(parse(big, 4096).end, kLineTooLong);
  // Exactly at the cap (with a CR LF ending) is still a line.
  std::string at_cap = "event: put\n" + std::string("data:") + std::string(kMaxStreamLineBytes - 5, 'y') + "\r\n\r\n";
  const ParseResult r = parse(at_cap, 65536);
  EXPECT_EQ(r.end, "stream ended");
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].data.size(), kMaxStreamLineBytes - 5);
}

// The first event of a large map's document stream is its whole document on one line
// (about 8 MB for 10,000 topics): it arrives as one event, not as the end of the stream.
TEST(SseParser, LargeDocumentLineIsOneEvent) {
  const std::string doc = "{\"path\":\"/\",\"data\":\"" + std::string(8u << 20, 'd') + "\"}";
  const ParseResult r = parse("event: put\ndata: " + doc + "\n\n", 65536);
  EXPECT_EQ(r.end, "stream ended");
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].data, doc);
}

TEST(SseParser, CancelIsSeenBetweenLines) {
  SseParser p;
  bool cancelled = false;
  p.set_cancel([&] { return cancelled; });
  std::vector<Ev> events;
  auto sink = [&](Ev e) { events.push_back(std::move(e)); };
  EXPECT_FALSE(p.feed("event: put\ndata: 1\n\n", sink));
  cancelled = true;
  EXPECT_TRUE(p.feed("event: put\ndata: 2\n\n", sink));
  EXPECT_EQ(events.size(), 1u);
}

// ---------------------------------------------------------------------------------
// Pure helpers

TEST(Encode, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a-b_c.d~e", "a-b_c.d~e"}, {"a b&c", "a%20b%26c"}, {"/", "%2F"},
      {"\xC3\xA9", "%C3%A9"},     {"", ""},               {"+=?#%", "%2B%3D%3F%23%25"},
      {"AZaz09", "AZaz09"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode(in), out) << in;
}

// "%XX" of one byte, in upper-case hex.
std::string escaped(unsigned b) {
  char hex[4];
  std::snprintf(hex, sizeof hex, "%%%02X", b);
  return hex;
}

// Every byte, one at a time: exactly the unreserved ones stay.
TEST(Encode, EveryByte) {
  const std::string unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  for (unsigned b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    EXPECT_EQ(encode(in), unreserved.find(in) != std::string::npos ? in : escaped(b)) << b;
  }
}

TEST(PercentEncode, CoreKeepsExactlyTheGivenBytes) {
  const ByteSet none{};
  ByteSet all{};
  all.fill(true);
  const ByteSet digits = byte_set([](unsigned char c) { return c >= '0' && c <= '9'; });
  const std::string bytes("\x00\x0A a/%9\x7F\x80\xFF", 10);
  EXPECT_EQ(percent_encode(bytes, none), "%00%0A%20%61%2F%25%39%7F%80%FF");
  EXPECT_EQ(percent_encode(bytes, all), bytes);
  EXPECT_EQ(percent_encode(bytes, digits), "%00%0A%20%61%2F%259%7F%80%FF");
  EXPECT_EQ(percent_encode("", none), "");
}

TEST(Request, ResourceOfAWrite) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://h:9000/maps/m/doc.json?auth=t&ns=x", "http://h:9000/maps/m/doc.json"},
      {"http://h/a#frag?x", "http://h/a"},
      {"http://h/a?x#frag", "http://h/a"},
      {"http://h/a", "http://h/a"},
      {"", ""},
  };
  for (const auto& [url, resource] : cases) EXPECT_EQ(resource_of(url), resource) << url;
  EXPECT_FALSE(is_write(Method::Get));
  for (const Method m : {Method::Post, Method::Put, Method::Patch, Method::Delete}) EXPECT_TRUE(is_write(m));
}

TEST(ParseQuery, Table) {
  using Map = std::map<std::string, std::string>;
  const std::vector<std::pair<std::string, Map>> cases = {
      {"?state=ab&id_token=x%2By+z", {{"state", "ab"}, {"id_token", "x+y z"}}},
      {"#a=1&a=2", {{"a", "2"}}},
      {"a", {{"a", ""}}},
      {"=v&&b=", {{"b", ""}}},
      {"a=%4", {{"a", "%4"}}},
      {"a=%zz", {{"a", "%zz"}}},
      {"a=%4g1", {{"a", "%4g1"}}},
      {"??##x=1", {{"x", "1"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"e=%C3%a9", {{"e", "\xC3\xA9"}}},
      {"bad=%FF", {{"bad", "\xEF\xBF\xBD"}}},
      {"", {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_query(in), out) << in;
}

TEST(RandomId, LengthAndAlphabet) {
  EXPECT_EQ(random_id(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = random_id(i % 2 ? 12 : 20);
    EXPECT_EQ(id.size(), i % 2 ? 12u : 20u);
    for (const char c : id) EXPECT_NE(kIdAlphabet.find(c), std::string_view::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(kIdAlphabet.size(), 57u);
  EXPECT_NE(random_u64(), random_u64());
}

TEST(Request, ShapesAndStatusLines) {
  const HttpRequest r = request(Method::Post, "http://h/x", "application/json", "{}");
  const std::vector<std::pair<std::string, std::string>> headers = {{"Accept", "*/*"},
                                                                    {"Content-Type", "application/json"}};
  EXPECT_EQ(r.headers, headers);
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(r.timeout, 30.0);
  const HttpRequest g = get_request("http://h/y");
  EXPECT_EQ(g.method, Method::Get);
  EXPECT_EQ(g.headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "*/*"}}));
  EXPECT_TRUE(g.body.empty());
  EXPECT_EQ(status_line(401), "HTTP 401 Unauthorized");
  EXPECT_EQ(status_line(404), "HTTP 404 Not Found");
  EXPECT_EQ(status_line(299), "HTTP 299");
}

// Every registered status has its phrase, the rarer ones included; unregistered and
// unused codes have none.
TEST(Request, EveryRegisteredStatusHasItsPhrase) {
  const std::vector<std::pair<unsigned, std::string>> cases = {
      {102, "Processing"},        {103, "Early Hints"},           {207, "Multi-Status"},
      {208, "Already Reported"},  {226, "IM Used"},               {305, "Use Proxy"},
      {308, "Permanent Redirect"}, {421, "Misdirected Request"},  {425, "Too Early"},
      {429, "Too Many Requests"}, {451, "Unavailable For Legal Reasons"}, {506, "Variant Also Negotiates"},
      {508, "Loop Detected"},     {510, "Not Extended"},          {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : cases) EXPECT_EQ(status_line(code), "HTTP " + std::to_string(code) + " " + phrase);
  const unsigned registered[] = {100, 101, 102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301,
                                 302, 303, 304, 305, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409,
                                 410, 411, 412, 413, 414, 415, 416, 417, 421, 422, 423, 424, 425, 426, 428, 429,
                                 431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511};
  for (const unsigned code : registered) EXPECT_NE(status_line(code), "HTTP " + std::to_string(code)) << code;
  for (const unsigned code : {0u, 306u, 418u, 499u, 509u, 599u}) EXPECT_EQ(status_line(code), "HTTP " + std::to_string(code));
}

// ---------------------------------------------------------------------------------
// Net against a loopback server

std::vector<Msg> wait_for(const Net& net, size_t count, double seconds = 10) {
  std::vector<Msg> out;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (out.size() < count && std::chrono::steady_clock::now() < until) {
    for (Msg& m : net.take_inbox()) out.push_back(std::move(m));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

const HttpResult& reply_of(const Msg& m) { return std::get<Msg::Reply>(m.kind).result; }
const StreamEvent& stream_of(const Msg& m) { return std::get<Msg::Stream>(m.kind).event; }

TEST(Net, RequestsDeliverEveryStatusAndSendTheExactShape) {
  CannedServer server({CannedServer::simple(401, "Unauthorized", R"({"error":{"message":"INVALID_ID_TOKEN"}})"),
                       CannedServer::simple(200, "OK", "fine")});
  Net net;
  std::atomic<int> repaints{0};
  net.set_context([&](double) { ++repaints; });
  net.set_context([&](double) { repaints += 1000; });  // a second context changes nothing
  const std::uint64_t first = net.send(request(Method::Patch, server.url("/a.json?x=1"), "application/json", R"({"a":1})"));
  const std::vector<Msg> m1 = wait_for(net, 1);
  // Dot segments stay as written: an id of ".." cannot move a request to another path.
  const std::uint64_t second = net.send(get_request(server.url("/x/../b")));
  const std::vector<Msg> m2 = wait_for(net, 1);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  ASSERT_EQ(m1.size(), 1u);
  ASSERT_EQ(m2.size(), 1u);
  EXPECT_EQ(std::get<Msg::Reply>(m1[0].kind).id, 1u);
  const Reply& r = std::get<Reply>(reply_of(m1[0]));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"error":{"message":"INVALID_ID_TOKEN"}})");
  EXPECT_EQ(std::get<Reply>(reply_of(m2[0])).body, "fine");
  EXPECT_EQ(repaints.load(), 2);

  const std::vector<std::string> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].starts_with("PATCH /a.json?x=1 HTTP/1.1\r\n")) << seen[0];
  const size_t accept = seen[0].find("\r\nAccept: */*\r\n");
  const size_t type = seen[0].find("\r\nContent-Type: application/json\r\n");
  EXPECT_NE(accept, std::string::npos);
  EXPECT_NE(type, std::string::npos);
  EXPECT_LT(accept, type);
  EXPECT_TRUE(seen[0].ends_with("\r\n\r\n{\"a\":1}"));
  EXPECT_EQ(seen[0].find("Expect:"), std::string::npos);
  EXPECT_TRUE(seen[1].starts_with("GET /x/../b HTTP/1.1\r\n")) << seen[1];
  EXPECT_EQ(seen[1].find("Content-Type"), std::string::npos);
}

TEST(Net, TransportFailureIsAnErrorText) {
  Net net(2.0);
  // Port 9 on 127.0.0.3: nothing listens there.
  net.send(get_request("http://127.0.0.3:9/"));
  const std::vector<Msg> m = wait_for(net, 1);
  ASSERT_EQ(m.size(), 1u);
  const auto* text = std::get_if<std::string>(&reply_of(m[0]));
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->empty());
}

TEST(Net, BodyOverTheCapFailsTheRequest) {
  const std::string body(kMaxBodyBytes + 1, 'z');
  CannedServer server({CannedServer::simple(200, "OK", body), CannedServer::simple(200, "OK", std::string(1000, 'a'))});
  Net net;
  net.send(get_request(server.url()));
  std::vector<Msg> m = wait_for(net, 1, 30);
  ASSERT_EQ(m.size(), 1u);
  const auto* text = std::get_if<std::string>(&reply_of(m[0]));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, kBodyTooLarge);
}

// In a child process: a GET whose body is announced larger than the memory at hand (a
// limited address space); 0 when it failed with the out-of-memory text.
int request_beyond_the_memory_at_hand() {
  CannedServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\nConnection: close\r\n\r\nabc"}}});
  Net net;
  // Room for the threads and the small buffers a request takes, not for 3 GiB.
  long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
  const rlimit limit{room, room};
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  HttpRequest request = get_request(server.url());
  request.max_body = std::size_t{4} << 30;
  net.send(std::move(request));
  const std::vector<Msg> m = wait_for(net, 1);
  const auto* text = m.size() == 1 ? std::get_if<std::string>(&reply_of(m[0])) : nullptr;
  return text && *text == kBodyOutOfMemory ? 0 : 1;
}

// Such a body fails the request with a text; it must not end the process from inside
// the transfer.
TEST(Net, BodyBeyondTheMemoryAtHandFailsTheRequest) {
  // ThreadSanitizer's allocator ends the process itself when memory runs out, before any
  // `std::bad_alloc` could reach the transfer.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the thread sanitizer's allocator does not throw";
#endif
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(request_beyond_the_memory_at_hand()), ::testing::ExitedWithCode(0), "");
}

TEST(Net, StreamsDeliverEventsThenTheirEnd) {
  const std::string head = CannedServer::stream_head();
  CannedServer server({
      {{head, "event: put\ndata: {\"path\":\"/\",\"data\":1}\n\n", "event: keep-alive\ndata: null\n\n"}, 20},
      CannedServer::simple(401, "Unauthorized", "{\"error\":\"Permission denied\"}"),
      CannedServer::simple(204, "No Content", ""),
      {{head, "event: put\ndata: \xC3\n\nevent: put\ndata: 2\n\n"}},
  });
  Net net;
  const auto [id1, cancel1] = net.stream(server.url("/s.json"));
  std::vector<Msg> m = wait_for(net, 3);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(std::get<Msg::Stream>(m[0].kind).id, id1);
  EXPECT_EQ(stream_of(m[0]), (StreamEvent{Ev{"put", R"({"path":"/","data":1})"}}));
  EXPECT_EQ(stream_of(m[1]), (StreamEvent{Ev{"keep-alive", "null"}}));
  EXPECT_EQ(stream_of(m[2]), (StreamEvent{StreamEvent::Ended{"stream ended"}}));

  const auto reasons = {std::string("HTTP 401 Unauthorized"), std::string("HTTP 204 No Content"),
                        std::string("connection lost")};
  for (const std::string& reason : reasons) {
    net.stream(server.url("/s.json"));
    m = wait_for(net, 1);
    ASSERT_EQ(m.size(), 1u) << reason;
    EXPECT_EQ(stream_of(m[0]), (StreamEvent{StreamEvent::Ended{reason}}));
  }
  const std::vector<std::string> seen = server.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen[0].find("\r\nAccept: text/event-stream\r\n"), std::string::npos);
}

// Each wake takes the inbox as it then is: a result that does not wake is handed over
// with the next one that does, in its order.
TEST(Net, ResultsThatChangeNothingWaitInTheInboxForTheNextWake) {
  const std::string head = CannedServer::stream_head();
  CannedServer server({
      CannedServer::simple(200, "OK", "null"),
      CannedServer::simple(500, "Internal Server Error", "{\"error\":\"no\"}"),
      CannedServer::simple(200, "OK", "null"),
      {{head, "event: keep-alive\ndata: null\n\n", "event: put\ndata: 1\n\n", "event: keep-alive\ndata: null\n\n"},
       20},
  });
  Net net;
  std::mutex mutex;
  std::vector<std::vector<std::string>> batches;  // Guarded by mutex.
  net.set_context([&](double) {
    std::vector<std::string> batch;
    for (Msg& m : net.take_inbox()) {
      if (const auto* reply = std::get_if<Msg::Reply>(&m.kind))
        batch.push_back(std::to_string(std::get<Reply>(reply->result).status));
      else if (const auto* ev = std::get_if<StreamEvent::Event>(&stream_of(m).kind))
        batch.push_back(ev->name);
      else
        batch.emplace_back("ended");
    }
    std::lock_guard lock(mutex);
    batches.push_back(std::move(batch));
  });
  const auto taken = [&] {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& b : batches) n += b.size();
    return n;
  };
  const auto wait_taken = [&](std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // Writes to one address go out one after the other, so their replies come in this order.
  const auto put = [&] { return request(Method::Put, server.url("/a.json"), "application/json", "null"); };
  net.send(put(), nullptr, {}, true);   // a quiet success: no wake
  net.send(put(), nullptr, {}, true);   // a quiet write that failed: wakes
  net.send(put(), nullptr, {}, false);  // any other success: wakes
  wait_taken(3);
  // Only a put wakes the stream's owner; the end of a stream always does.
  net.stream(server.url("/s.json"), {}, [](const StreamEvent::Event& ev) { return ev.name == "put"; });
  wait_taken(6);
  std::lock_guard lock(mutex);
  const std::vector<std::vector<std::string>> expected = {
      {"200", "500"}, {"200"}, {"keep-alive", "put"}, {"keep-alive", "ended"}};
  EXPECT_EQ(batches, expected);
}

// What the test readers below make of a text: the text, and the thread that read it.
struct TextReading : Reading {
  std::string text;
  std::thread::id thread;
};

TEST(Net, ReadersRunOnTheWorkerThreadAndTheirReadingTravelsWithTheResult) {
  const std::string head = CannedServer::stream_head();
  CannedServer server({
      CannedServer::simple(200, "OK", "document"),
      CannedServer::simple(404, "Not Found", "missing"),
      CannedServer::simple(200, "OK", "too large to read"),
      {{head, "event: put\ndata: 1\n\nevent: keep-alive\ndata: null\n\nevent: patch\ndata: 2\n\n"}},
  });
  std::atomic<int> calls{0};
  const BodyReader body_reader = [&](std::string_view body) -> ReadingPtr {
    ++calls;
    if (body == "too large to read") throw std::bad_alloc();
    auto r = std::make_shared<TextReading>();
    r->text = body;
    r->thread = std::this_thread::get_id();
    return r;
  };
  Net net;
  // In order, so that each takes its own canned reply.
  for (int i = 0; i < 3; ++i) {
    (void)net.send(get_request(server.url("/doc.json")), nullptr, body_reader);
    const std::vector<Msg> m = wait_for(net, 1);
    ASSERT_EQ(m.size(), 1u);
    const Reply& r = std::get<Reply>(reply_of(m[0]));
    const auto* read = dynamic_cast<const TextReading*>(r.reading.get());
    switch (i) {
      case 0:  // read on the worker, the body freed there: the reading stands for it
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text, "document");
        EXPECT_NE(read->thread, std::this_thread::get_id());
        EXPECT_TRUE(r.body.empty());
        break;
      case 1:  // a refusal is not read
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.reading, nullptr);
        break;
      case 2:  // no memory for the reading: the owner has the body
        EXPECT_EQ(r.reading, nullptr);
        EXPECT_EQ(r.body, "too large to read");
        break;
    }
  }
  EXPECT_EQ(calls.load(), 2);

  // Events the reader reads come without their text; those it leaves come as they were.
  const EventReader event_reader = [](std::string_view name, std::string_view data) -> ReadingPtr {
    if (name == "keep-alive") return nullptr;
    auto r = std::make_shared<TextReading>();
    r->text = std::string(name) + " " + std::string(data);
    r->thread = std::this_thread::get_id();
    return r;
  };
  (void)net.stream(server.url("/s.json"), event_reader);
  const std::vector<Msg> m = wait_for(net, 4);
  ASSERT_EQ(m.size(), 4u);
  const std::string expected[] = {"put 1", "", "patch 2"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& ev = std::get<Ev>(stream_of(m[i]).kind);
    const auto* read = dynamic_cast<const TextReading*>(ev.reading.get());
    if (expected[i].empty()) {
      EXPECT_EQ(read, nullptr);
      EXPECT_EQ(ev.data, "null");
      continue;
    }
    ASSERT_NE(read, nullptr) << i;
    EXPECT_EQ(read->text, expected[i]);
    EXPECT_NE(read->thread, std::this_thread::get_id());
    EXPECT_EQ(ev.data, "");
  }
  EXPECT_EQ(stream_of(m[3]), (StreamEvent{StreamEvent::Ended{"stream ended"}}));
}

TEST(Net, CancelledStreamIsSilentAndTimedOutStreamIsLost) {
  const std::string head = CannedServer::stream_head();
  CannedServer server({
      {{head, "event: put\ndata: 1\n\n", "event: put\ndata: 2\n\n"}, 300, 2000},
      {{head, "event: put\ndata: 1\n\n"}, 0, 5000},
  });
  Net net(1.0);
  auto [id, cancel] = net.stream(server.url());
  std::vector<Msg> m = wait_for(net, 1);
  ASSERT_EQ(m.size(), 1u);
  cancel->store(true);
  m = wait_for(net, 1, 2.5);
  EXPECT_TRUE(m.empty());

  const auto [id2, cancel2] = net.stream(server.url());
  EXPECT_EQ(id2, id + 1);
  m = wait_for(net, 2, 5);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(stream_of(m[1]), (StreamEvent{StreamEvent::Ended{"connection lost"}}));
}

// A stream's time-out bounds its silence, not its life: one the server keeps talking on
// (keep-alives closer together than the time-out, for longer than it in all) stays open
// until the server ends it, and at rest it sleeps from one piece to the next, woken by
// nothing else (a wait per piece, with a little room for libcurl's own timers).
TEST(Net, AStreamTheServerKeepsTalkingOnOutlivesItsTimeOutAndSleepsBetweenPieces) {
  const std::string head = CannedServer::stream_head();
  const std::string keep_alive = "event: keep-alive\ndata: null\n\n";
  std::vector<std::string> pieces = {head + "event: put\ndata: 1\n\n"};
  for (int i = 0; i < 10; ++i) pieces.push_back(keep_alive);
  pieces.push_back("event: put\ndata: 2\n\n");
  CannedServer server({{pieces, 300}});
  Net net(2.0);  // the pieces span three seconds
  (void)net.stream(server.url("/s.json"));
  const std::vector<Msg> m = wait_for(net, 13);
  ASSERT_EQ(m.size(), 13u);
  EXPECT_EQ(stream_of(m[0]), (StreamEvent{Ev{"put", "1"}}));
  for (std::size_t i = 1; i <= 10; ++i) EXPECT_EQ(stream_of(m[i]), (StreamEvent{Ev{"keep-alive", "null"}})) << i;
  EXPECT_EQ(stream_of(m[11]), (StreamEvent{Ev{"put", "2"}}));
  EXPECT_EQ(stream_of(m[12]), (StreamEvent{StreamEvent::Ended{"stream ended"}}));
  EXPECT_LE(net.stream_waits(), 2u * pieces.size() + 4);
}

// A released stream handle wakes its stream, which ends at once without a message: its
// worker waits for the next task rather than for the server's next word (here none for
// far longer than the wait below), and the stream opened next takes that worker.
TEST(Net, AReleasedStreamHandleEndsItsStreamNowAndFreesItsWorker) {
  const std::string head = CannedServer::stream_head();
  // One server each: a canned server serves one connection at a time. The first event
  // comes a moment after the head, once libcurl's own connection timers have run out:
  // after it the stream has nothing left to wake it but the release.
  CannedServer server({{{head, "event: put\ndata: 1\n\n"}, 500, 60000}});
  CannedServer next({{{head, "event: put\ndata: 2\n\n"}, 0, 60000}});
  Net net(120.0);
  std::optional<StreamHandle> handle;
  {
    auto [id, cancel] = net.stream(server.url("/a.json"));
    handle.emplace(id, std::move(cancel), net.for_thread());
  }
  ASSERT_EQ(wait_for(net, 1).size(), 1u);
  const std::uint64_t started = net.threads_started();
  handle.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (net.idle_workers() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(net.idle_workers(), 1u);
  EXPECT_TRUE(net.take_inbox().empty());  // cancelled: not even its end

  auto [id2, cancel2] = net.stream(next.url("/b.json"));
  const std::vector<Msg> m = wait_for(net, 1);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(stream_of(m[0]), (StreamEvent{Ev{"put", "2"}}));
  EXPECT_EQ(net.threads_started(), started);
  StreamHandle second(id2, std::move(cancel2), net.for_thread());
}

// Three writes to one address while the server keeps the first one waiting: the second,
// withdrawn meanwhile, is never sent; a third with a short time-out runs out of it in the
// queue and is not sent either; the fourth goes out once the first has failed.
TEST(Net, QueuedWritesWithdrawnOrOutOfTimeAreNotSent) {
  CannedServer server({testing::CannedResponse{{}, 0, 1500},  // reads the request, never answers
                       CannedServer::simple(200, "OK", "fourth")});
  Net net;
  HttpRequest first = request(Method::Put, server.url("/w.json?auth=a"), "application/json", "1");
  first.timeout = 1.0;
  HttpRequest second = first;
  second.body = "2";
  second.timeout = 30;
  HttpRequest third = second;
  third.url = server.url("/w.json?auth=b");  // another token: still the same address
  third.body = "3";
  third.timeout = 0.2;
  HttpRequest fourth = second;
  fourth.body = "4";
  auto withdraw = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t id1 = net.send(first);
  const std::uint64_t id2 = net.send(second, withdraw);
  const std::uint64_t id3 = net.send(third);
  const std::uint64_t id4 = net.send(fourth);
  withdraw->store(true);
  const std::vector<Msg> m = wait_for(net, 4, 20);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(std::get<Msg::Reply>(m[0].kind).id, id1);
  EXPECT_TRUE(std::holds_alternative<std::string>(reply_of(m[0])));
  EXPECT_EQ(std::get<Msg::Reply>(m[1].kind).id, id2);
  EXPECT_EQ(reply_of(m[1]), HttpResult(std::string(kWithdrawn)));
  EXPECT_EQ(std::get<Msg::Reply>(m[2].kind).id, id3);
  EXPECT_EQ(reply_of(m[2]), HttpResult(std::string(kTimedOutInQueue)));
  EXPECT_EQ(std::get<Msg::Reply>(m[3].kind).id, id4);
  ASSERT_TRUE(std::holds_alternative<Reply>(reply_of(m[3])));
  EXPECT_EQ(std::get<Reply>(reply_of(m[3])).body, "fourth");
  const std::vector<std::string> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].ends_with("\r\n\r\n1"));
  EXPECT_TRUE(seen[1].ends_with("\r\n\r\n4"));
}

// A loopback port that takes connections (the system completes them) and never answers.
struct SilentPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  SilentPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) return;
    socklen_t size = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    port = ntohs(addr.sin_port);
  }
  ~SilentPort() { ::close(fd); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// The client's owner going (the app's exit) while a read, two writes to one address and a
// stream wait on a server that never answers: every transfer is aborted, every thread is
// joined before `close` returns, each request is answered kClosed, the stream says
// nothing, and nothing starts afterwards.
TEST(Net, CloseAbortsWhatIsUnderWayAndJoinsEveryThread) {
  SilentPort silent;
  ASSERT_GT(silent.port, 0);
  std::thread([] {}).join();  // a runtime that starts a helper with the first thread (a sanitizer's) has it now
  const std::size_t threads = vornalith::testing::process_threads();
  Net net;  // the full time-out: only the close ends these
  const std::uint64_t read = net.send(request(Method::Get, silent.url("/r.json"), "", ""));
  const std::uint64_t write1 = net.send(request(Method::Put, silent.url("/w.json"), "application/json", "1"));
  const std::uint64_t write2 = net.send(request(Method::Put, silent.url("/w.json"), "application/json", "2"));
  (void)net.stream(silent.url("/s.json"));
  EXPECT_EQ(vornalith::testing::process_threads(), threads + 3);  // the read, the address's lane, the stream
  net.close();
  EXPECT_TRUE(vornalith::testing::threads_come_to(threads));
  std::vector<Msg> m = net.take_inbox();
  ASSERT_EQ(m.size(), 3u);
  std::set<std::uint64_t> answered;
  for (const Msg& msg : m) {
    const auto* reply = std::get_if<Msg::Reply>(&msg.kind);
    ASSERT_NE(reply, nullptr);
    answered.insert(reply->id);
    EXPECT_EQ(reply->result, HttpResult(std::string(kClosed)));
  }
  EXPECT_EQ(answered, (std::set<std::uint64_t>{read, write1, write2}));
  // Closed for good: a request answers at once, on no thread.
  const std::uint64_t late = net.send(request(Method::Get, silent.url("/r.json"), "", ""));
  EXPECT_TRUE(vornalith::testing::threads_come_to(threads));
  m = net.take_inbox();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::get<Msg::Reply>(m[0].kind).id, late);
  EXPECT_EQ(reply_of(m[0]), HttpResult(std::string(kClosed)));
}

// No close called (a handle of a test, a client dropped): the threads still end with the
// handle. A copy going while another remains stops nothing; the last one going aborts and
// joins every thread before it returns, and a thread's own copy, which owns nothing, still
// reads what the handle left.
TEST(Net, TheLastOwningCopyGoingJoinsEveryThread) {
  SilentPort silent;
  ASSERT_GT(silent.port, 0);
  std::thread([] {}).join();  // see CloseAbortsWhatIsUnderWayAndJoinsEveryThread
  const std::size_t threads = vornalith::testing::process_threads();
  std::optional<Net> net(std::in_place);
  std::optional<Net> copy = net;
  const Net view = net->for_thread();
  const std::uint64_t read = net->send(request(Method::Get, silent.url("/r.json"), "", ""));
  (void)copy->stream(silent.url("/s.json"));
  ASSERT_EQ(vornalith::testing::process_threads(), threads + 2);
  net.reset();
  EXPECT_FALSE(view.closing());
  EXPECT_EQ(vornalith::testing::process_threads(), threads + 2);
  copy.reset();
  EXPECT_TRUE(view.closing());
  EXPECT_TRUE(vornalith::testing::threads_come_to(threads));
  const std::vector<Msg> m = view.take_inbox();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::get<Msg::Reply>(m[0].kind).id, read);
  EXPECT_EQ(reply_of(m[0]), HttpResult(std::string(kClosed)));
  EXPECT_FALSE(view.start_thread([] {}));
}

// Polls `done` until it holds, at most `seconds`.
bool eventually(const std::function<bool()>& done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What a map at rest does, one step after the other: a read, writes to one address each
// answered before the next, and a stream that ends and is opened again. Each step goes to
// the worker the one before left waiting, so one thread serves them all; while a stream
// holds that worker, a read is not made to wait for it but gets a thread of its own.
TEST(Net, AWaitingWorkerServesTheNextTaskWithoutANewThread) {
  const std::string head = CannedServer::stream_head();
  CannedServer server({
      CannedServer::simple(200, "OK", "read"),
      CannedServer::simple(200, "OK", "1"),
      CannedServer::simple(200, "OK", "2"),
      CannedServer::simple(200, "OK", "3"),
      {{head, "event: put\ndata: 1\n\n"}},
      {{head, "event: put\ndata: 2\n\n"}},
      CannedServer::simple(200, "OK", "beside"),
  });
  Net net;
  const auto answered = [&](std::size_t count) {
    const std::vector<Msg> m = wait_for(net, count);
    // The worker waits for its next task once its last message is out.
    return m.size() == count && eventually([&] { return net.idle_workers() == 1; });
  };
  net.send(get_request(server.url("/r.json")));
  ASSERT_TRUE(answered(1));
  for (int i = 1; i <= 3; ++i) {
    net.send(request(Method::Put, server.url("/presence.json"), "application/json", std::to_string(i)));
    ASSERT_TRUE(answered(1)) << i;
  }
  for (int i = 0; i < 2; ++i) {
    (void)net.stream(server.url("/doc.json"));
    ASSERT_TRUE(answered(2)) << i;  // its event, then its end
  }
  EXPECT_EQ(net.threads_started(), 1u);

  SilentPort silent;
  ASSERT_GT(silent.port, 0);
  (void)net.stream(silent.url("/held.json"));  // takes the waiting worker and keeps it
  ASSERT_TRUE(eventually([&] { return net.idle_workers() == 0; }));
  net.send(get_request(server.url("/r.json")));
  const std::vector<Msg> m = wait_for(net, 1);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::get<Reply>(reply_of(m[0])).body, "beside");
  EXPECT_EQ(net.threads_started(), 2u);
}

// A task of the handle's that drops its last owning copy closes the handle on the
// handle's own thread, which cannot join itself (that would throw and end the process):
// the others are joined there, and that thread by the next close of any handle.
TEST(Net, AThreadOfTheHandleThatClosesItIsJoinedByTheNextClose) {
  SilentPort silent;
  ASSERT_GT(silent.port, 0);
  std::thread([] {}).join();  // see CloseAbortsWhatIsUnderWayAndJoinsEveryThread
  const std::size_t threads = vornalith::testing::process_threads();
  std::optional<Net> net(std::in_place);
  const Net view = net->for_thread();
  const std::uint64_t read = net->send(request(Method::Get, silent.url("/r.json"), "", ""));
  std::atomic<bool> go{false};
  std::atomic<bool> dropped{false};
  ASSERT_TRUE(view.start_thread([owned = net, &go, &dropped]() mutable {
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    owned.reset();  // the last owning copy
    dropped = true;
  }));
  net.reset();
  EXPECT_FALSE(view.closing());
  go = true;
  ASSERT_TRUE(eventually([&] { return dropped.load(); }));
  EXPECT_TRUE(view.closing());
  const std::vector<Msg> m = view.take_inbox();
  ASSERT_EQ(m.size(), 1u);  // the read under way was aborted and answered
  EXPECT_EQ(std::get<Msg::Reply>(m[0].kind).id, read);
  EXPECT_EQ(reply_of(m[0]), HttpResult(std::string(kClosed)));
  Net().close();
  EXPECT_TRUE(vornalith::testing::threads_come_to(threads));
}

// ---------------------------------------------------------------------------------
// Ordered writes, against the emulators

// A hundred writes to one path, made back to back (every tenth a removal): the server
// applies them in the order they were made, which its event stream on the path shows,
// and the last one is what stays; the replies come back in that order too.
TEST(OrderedWrites, HundredWritesToOnePathArriveInOrder) {
  VORNALITH_NEED_EMULATORS();
  constexpr size_t kWrites = 100;
  const Endpoints e = testing::open_endpoints();
  const std::string token = testing::sign_up(testing::unique_email("Order")).id_token;
  const std::string path = "order/" + random_id(12) + "/value";
  testing::StreamReader watch(rtdb::url(e, path, token));
  ASSERT_EQ(watch.wait(1).size(), 1u);

  Net net;
  std::vector<std::uint64_t> ids;
  std::vector<StreamEvent> expected = {testing::put_event("/", "null")};
  for (size_t i = 0; i < kWrites; ++i) {
    const bool removal = i % 10 == 5;
    ids.push_back(net.send(removal ? rtdb::remove(e, path, token) : rtdb::put(e, path, token, json::Value(i))));
    expected.push_back(testing::put_event("/", removal ? "null" : std::to_string(i)));
  }
  const std::vector<Msg> answers = wait_for(net, kWrites, 60);
  ASSERT_EQ(answers.size(), kWrites);
  for (size_t i = 0; i < kWrites; ++i) {
    const auto& r = std::get<Msg::Reply>(answers[i].kind);
    EXPECT_EQ(r.id, ids[i]) << i;
    const Reply* reply = std::get_if<Reply>(&r.result);
    ASSERT_NE(reply, nullptr) << std::get<std::string>(r.result);
    EXPECT_EQ(reply->status, 200) << i;
  }
  EXPECT_EQ(watch.wait(expected.size(), 60), expected);
  EXPECT_EQ(testing::run_ok(rtdb::get(e, path, token)).json(), json::Value(kWrites - 1));
}

// While the emulator holds the first of eleven writes to one path, reads of other paths
// and of that path itself, and a write to another path, all complete; the eleven follow
// in order once the hold is released.
TEST(OrderedWrites, ReadsAndOtherAddressesDoNotWaitForThem) {
  VORNALITH_NEED_EMULATORS();
  const Endpoints e = testing::open_endpoints();
  const std::string token = testing::sign_up(testing::unique_email("Overlap")).id_token;
  const std::string root = "overlap/" + random_id(12);
  const std::string hold = random_id(12);
  ASSERT_EQ(testing::run_ok(rtdb::put(e, root + "/other", token, json::Value("there"))).status, 200);

  Net net;
  std::vector<std::uint64_t> writes;
  HttpRequest held = rtdb::put(e, root + "/busy", token, json::Value(0));
  held.url = testing::held_url(e, root + "/busy", token, hold);
  writes.push_back(net.send(held));
  for (int i = 1; i <= 10; ++i) writes.push_back(net.send(rtdb::put(e, root + "/busy", token, json::Value(i))));

  std::set<std::uint64_t> reads;
  for (int i = 0; i < 20; ++i) reads.insert(net.send(rtdb::get(e, root + "/other", token)));
  const std::uint64_t same_path = net.send(rtdb::get(e, root + "/busy", token));
  const std::uint64_t elsewhere = net.send(rtdb::put(e, root + "/elsewhere", token, json::Value(1)));
  // Well within the minute after which the emulator lets a held write go by itself.
  const std::vector<Msg> early = wait_for(net, reads.size() + 2, 30);
  ASSERT_EQ(early.size(), reads.size() + 2);
  for (const Msg& m : early) {
    const auto& r = std::get<Msg::Reply>(m.kind);
    ASSERT_TRUE(std::holds_alternative<Reply>(r.result)) << std::get<std::string>(r.result);
    const Reply& reply = std::get<Reply>(r.result);
    EXPECT_EQ(reply.status, 200);
    if (r.id == same_path) {
      EXPECT_TRUE(reply.json().is_null());  // no write to it has been applied yet
    } else if (r.id != elsewhere) {
      EXPECT_TRUE(reads.contains(r.id)) << "a write to the held path answered early";
      EXPECT_EQ(reply.json(), json::Value("there"));
    }
  }

  testing::release_hold(e, hold);
  const std::vector<Msg> late = wait_for(net, writes.size(), 60);
  ASSERT_EQ(late.size(), writes.size());
  for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(std::get<Msg::Reply>(late[i].kind).id, writes[i]);
  EXPECT_EQ(testing::run_ok(rtdb::get(e, root + "/busy", token)).json(), json::Value(10));
}

}  // namespace
}  // namespace vornalith::cloud
