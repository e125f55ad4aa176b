// Asset transfer through object storage: one object per (shared map, content hash), its
// content the asset's JSON form; uploads retried until they succeed, downloads up to
// eleven attempts, both with a back-off of 1, 2, 4 … 32, then 60 s. See cloud.hpp.
//
// Invariants:
// - An asset op is in exactly one place: in flight (`ops`) or waiting (`retries`), until
//   it succeeds or a download is given up.
// - Objects are named by map and hash: the same bytes in two shared maps are two
//   objects, each readable by that map's people only.
// - A downloaded asset is handed on only when its bytes hash to the hash it was asked
//   for; anything else (a web page, other or damaged bytes) is a failed attempt.
// - The UI thread never reads or hashes a downloaded body: the download's worker thread
//   does (`asset_reader`), and the reply arrives with the asset built or refused.
//
// Threading: UI thread only, but for `asset_reader`'s reader, which runs on the
// download's worker thread and touches nothing but its body.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "app/cloud/cloud.hpp"
#include "core/versions.hpp"

namespace vornalith::cloud {
namespace {

// "assets/{map}/{hash}" percent-encoded as a whole, so its "/" travel as %2F.
std::string object_name(const std::string& map, const std::string& hash) {
  return encode("assets/" + map + "/" + hash);
}

// The delay before attempt n + 1 after n failures: 1, 2, 4, 8, 16, 32, then 60 s.
double retry_delay(std::uint32_t n) {
  return std::min(std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(n, 7)) - 1), 60.0);
}

}  // namespace

BodyReader asset_reader(std::string hash) {
  return [hash = std::move(hash)](std::string_view body) -> ReadingPtr {
    auto out = std::make_shared<AssetReading>();
    json::Result<Asset> read = Asset::from_json(body);
    if (read.ok() && versions::asset_hash(read->data) == hash)
      out->asset = std::make_shared<const Asset>(std::move(read).value());
    return out;
  };
}

void Cloud::upload_asset(const std::string& map, const std::string& hash, AssetHandle asset) {
  if (!asset) return;
  send_asset(Op::Upload{map, hash, std::move(asset), 0});
}

void Cloud::send_asset(Op op) {
  const std::string authorization = "Firebase " + token();
  const std::string base = endpoints.storage + "/v0/b/" + std::string(config::STORAGE_BUCKET) + "/o";
  if (const auto* d = std::get_if<Op::Download>(&op.kind)) {
    HttpRequest r = get_request(base + "/" + object_name(d->map, d->hash) + "?alt=media");
    r.headers.emplace_back("Authorization", authorization);
    r.max_body = kMaxAssetObjectBytes;
    send(std::move(r), std::move(op));
  } else if (const auto* u = std::get_if<Op::Upload>(&op.kind)) {
    if (!u->asset) return;
    std::string body;
    u->asset->to_json(body);
    HttpRequest r = request(Method::Post, base + "?uploadType=media&name=" + object_name(u->map, u->hash),
                            "application/json", std::move(body));
    r.headers.emplace_back("Authorization", authorization);
    send(std::move(r), std::move(op));
  }
  // Other kinds are no storage requests: dropped.
}

bool Cloud::retry_asset(Op op, double t) {
  std::uint32_t n = 0;
  if (auto* d = std::get_if<Op::Download>(&op.kind)) {
    n = ++d->attempts;
    if (n > kMaxDownloadRetries) return false;
  } else if (auto* u = std::get_if<Op::Upload>(&op.kind)) {
    n = ++u->attempts;
  } else {
    return false;
  }
  retries.emplace_back(t + retry_delay(n), std::move(op));
  return true;
}

void Cloud::send_due_retries(double t) {
  if (!auth || auth->id_token.empty()) return;  // due entries wait for the token
  if (std::none_of(retries.begin(), retries.end(), [t](const auto& r) { return r.first <= t; })) return;
  std::vector<std::pair<double, Op>> all;
  all.swap(retries);
  std::vector<Op> due;
  for (auto& [at, op] : all) {
    if (at <= t) {
      due.push_back(std::move(op));
    } else {
      retries.emplace_back(at, std::move(op));
    }
  }
  for (Op& op : due) send_asset(std::move(op));
}

bool Cloud::downloading(std::string_view map, std::string_view hash) const {
  const auto same = [&](const Op& op) {
    const auto* d = std::get_if<Op::Download>(&op.kind);
    return d && d->map == map && d->hash == hash;
  };
  return std::any_of(ops.begin(), ops.end(), [&](const auto& e) { return same(e.second); }) ||
         std::any_of(retries.begin(), retries.end(), [&](const auto& e) { return same(e.second); });
}

void Cloud::on_download(Op::Download k, const Reply& reply) {
  // A reply without a reading is one whose worker had no memory to read it: a failed
  // attempt like any other, never read here.
  if (const auto* read = dynamic_cast<const AssetReading*>(reply.reading.get()); reply.ok() && read && read->asset) {
    events.emplace_back(CloudEvent::AssetLoaded{k.hash, read->asset, k.map});
    return;
  }
  if (!retry_asset(Op(std::move(k)), now())) failure_notice("download an image or file", reply);
}

void Cloud::on_upload(Op::Upload k, const Reply& reply) {
  if (reply.ok()) return;  // done: the op and its asset reference are released
  // Shown once per asset, when its third attempt is refused; it is still retried.
  if (k.attempts == 2) failure_notice("upload an image or file (still trying)", reply);
  retry_asset(Op(std::move(k)), now());
}

}  // namespace vornalith::cloud
