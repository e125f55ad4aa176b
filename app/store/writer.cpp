// The map writer: see writer.hpp.
// Threading: the public calls on the UI thread; `run` on the worker, which touches only
// its own store handle, the job it took out of the queue and, under the mutex, the queue
// and the outcomes.
#include "app/store/writer.hpp"

#include <algorithm>

namespace vornalith::store {

RecordDone write_record(const Kv& store, RecordJob job, std::uint64_t ticket) {
  RecordDone done;
  done.map_id = job.map.id;
  done.ticket = ticket;
  bool blobs_ok = true;
  for (const auto& [hash, asset] : job.blobs) {
    if (store.put_asset(hash, *asset))
      done.blobs.push_back(hash);
    else
      blobs_ok = false;
  }
  if (!blobs_ok) {
    done.error = store.last_error();
    done.map = std::move(job.map);
    return done;
  }
  StoredMap record{std::move(job.map), std::move(job.refs)};
  const std::string text = record.to_json();
  done.map = std::move(record.map);
  if (text.size() > store.max_value()) {
    done.outcome = RecordDone::Outcome::TooLarge;
    return done;
  }
  if (store.put("map/" + std::to_string(done.map_id), text)) {
    done.outcome = RecordDone::Outcome::Written;
  } else {
    done.error = store.last_error();
  }
  return done;
}

std::unique_ptr<MapWriter> MapWriter::on_worker(Kv own, std::function<void()> landed) {
  return std::unique_ptr<MapWriter>(new MapWriter(std::move(own), true, std::move(landed)));
}

std::unique_ptr<MapWriter> MapWriter::in_place(Kv store) {
  return std::unique_ptr<MapWriter>(new MapWriter(std::move(store), false, {}));
}

MapWriter::MapWriter(Kv store, bool worker, std::function<void()> landed)
    : store_(std::move(store)), landed_(std::move(landed)), on_worker_(worker) {
  if (on_worker_) worker_ = std::thread([this] { run(); });
}

MapWriter::~MapWriter() {
  if (!on_worker_) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

std::uint64_t MapWriter::submit(std::uint64_t map_id, RecordJob job) {
  const std::uint64_t ticket = next_ticket_++;
  if (!on_worker_) {
    RecordDone done = write_record(store_, std::move(job), ticket);
    const std::lock_guard lock(mutex_);
    done_.push_back(std::move(done));
    return ticket;
  }
  {
    const std::lock_guard lock(mutex_);
    const auto waiting =
        std::find_if(queue_.begin(), queue_.end(), [map_id](const Queued& q) { return q.map_id == map_id; });
    if (waiting != queue_.end()) {
      // Latest wins: the waiting copy is older than this one, and writing it would only
      // be overwritten.
      done_.push_back(RecordDone{.map_id = map_id, .ticket = waiting->ticket, .outcome = RecordDone::Outcome::Superseded});
      waiting->ticket = ticket;
      waiting->job = std::move(job);
    } else {
      queue_.push_back(Queued{map_id, ticket, std::move(job)});
    }
  }
  changed_.notify_all();
  return ticket;
}

void MapWriter::drop(std::uint64_t map_id) {
  const std::lock_guard lock(mutex_);
  const auto waiting = std::find_if(queue_.begin(), queue_.end(), [map_id](const Queued& q) { return q.map_id == map_id; });
  if (waiting == queue_.end()) return;
  done_.push_back(RecordDone{.map_id = map_id, .ticket = waiting->ticket, .outcome = RecordDone::Outcome::Superseded});
  queue_.erase(waiting);
}

std::vector<RecordDone> MapWriter::take() {
  std::vector<RecordDone> out;
  const std::lock_guard lock(mutex_);
  out.swap(done_);
  return out;
}

void MapWriter::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool MapWriter::landed() const {
  const std::lock_guard lock(mutex_);
  return !done_.empty() && std::none_of(done_.begin(), done_.end(), [](const RecordDone& d) {
    return d.outcome == RecordDone::Outcome::Failed || d.outcome == RecordDone::Outcome::TooLarge;
  });
}

void MapWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Every waiting job is written before the worker stops: nothing handed over is lost.
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    RecordDone done = write_record(store_, std::move(next.job), next.ticket);
    lock.lock();
    done_.push_back(std::move(done));
    busy_ = false;
    changed_.notify_all();
    if (landed_) {
      // Never called under the lock: the callback may take locks of its own.
      lock.unlock();
      landed_();
      lock.lock();
    }
  }
}

}  // namespace vornalith::store
