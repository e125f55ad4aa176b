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

std::unique_ptr<MapWriter> MapWriter::on_worker(Kv own, std::function<void()> landed,
                                                std::shared_ptr<RecordsFirst> turns) {
  return std::unique_ptr<MapWriter>(new MapWriter(std::move(own), true, std::move(landed), std::move(turns)));
}

std::unique_ptr<MapWriter> MapWriter::in_place(Kv store) {
  return std::unique_ptr<MapWriter>(new MapWriter(std::move(store), false, {}, nullptr));
}

MapWriter::MapWriter(Kv store, bool worker, std::function<void()> landed, std::shared_ptr<RecordsFirst> turns)
    : store_(std::move(store)), turns_(std::move(turns)) {
  if (!worker) return;
  // The record a job replaces is freed only after its outcome was handed on: the kernel
  // freeing a large file's blocks is no part of the write the badge waits for.
  store_.hold_replaced();
  jobs_ = std::make_unique<JobWorker<Queued, RecordDone>>(
      [own = store_, turns = turns_](Queued next) {
        RecordDone done = write_record(own, std::move(next.job), next.ticket);
        if (turns) turns->end();
        return done;
      },
      [own = store_, landed = std::move(landed)] {
        if (landed) landed();
        own.let_go_replaced();
      });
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
      if (turns_) turns_->begin();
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
    if (turns_) turns_->end();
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
