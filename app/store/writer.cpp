// The map writer: see writer.hpp.
// Threading: the public calls on the UI thread; `write_record` on the worker (job_worker.hpp),
// which touches only its own store handle and the job it took out of the queue.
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
  // Written to the store as its text is made: the text of a large map (about 500 MB at a
  // million topics) is never whole in memory.
  bool too_large = false;
  const bool put = store.put_pieces(
      "map/" + std::to_string(done.map_id), [&](const auto& piece) { record.to_json(piece); }, &too_large);
  done.map = std::move(record.map);
  if (too_large) {
    done.outcome = RecordDone::Outcome::TooLarge;
    return done;
  }
  if (put) {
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

MapWriter::MapWriter(Kv store, bool worker, std::function<void()> landed) : store_(std::move(store)) {
  if (!worker) return;
  jobs_ = std::make_unique<JobWorker<Queued, RecordDone>>(
      [own = store_](Queued next) { return write_record(own, std::move(next.job), next.ticket); },
      std::move(landed));
}

// The worker writes every job still waiting before it stops.
MapWriter::~MapWriter() = default;

std::uint64_t MapWriter::submit(std::uint64_t map_id, RecordJob job) {
  const std::uint64_t ticket = next_ticket_++;
  if (!jobs_) {
    in_place_done_.push_back(write_record(store_, std::move(job), ticket));
    return ticket;
  }
  jobs_->change([&](auto& queue, auto& done) {
    const auto waiting =
        std::find_if(queue.begin(), queue.end(), [map_id](const Queued& q) { return q.map_id == map_id; });
    if (waiting != queue.end()) {
      // Latest wins: the waiting copy is older than this one, and writing it would only
      // be overwritten.
      done.push_back(RecordDone{.map_id = map_id, .ticket = waiting->ticket, .outcome = RecordDone::Outcome::Superseded});
      waiting->ticket = ticket;
      waiting->job = std::move(job);
    } else {
      queue.push_back(Queued{map_id, ticket, std::move(job)});
    }
  });
  return ticket;
}

void MapWriter::drop(std::uint64_t map_id) {
  if (!jobs_) return;  // a writer in place has nothing waiting
  jobs_->change([&](auto& queue, auto& done) {
    const auto waiting =
        std::find_if(queue.begin(), queue.end(), [map_id](const Queued& q) { return q.map_id == map_id; });
    if (waiting == queue.end()) return;
    done.push_back(RecordDone{.map_id = map_id, .ticket = waiting->ticket, .outcome = RecordDone::Outcome::Superseded});
    queue.erase(waiting);
  });
}

std::vector<RecordDone> MapWriter::take() {
  if (jobs_) return jobs_->take();
  std::vector<RecordDone> out;
  out.swap(in_place_done_);
  return out;
}

void MapWriter::wait() {
  if (jobs_) jobs_->wait();
}

bool MapWriter::landed() const {
  const auto none_failed = [](const std::vector<RecordDone>& done) {
    return !done.empty() && std::none_of(done.begin(), done.end(), [](const RecordDone& d) {
      return d.outcome == RecordDone::Outcome::Failed || d.outcome == RecordDone::Outcome::TooLarge;
    });
  };
  return jobs_ ? jobs_->read(none_failed) : none_failed(in_place_done_);
}

}  // namespace vornalith::store
