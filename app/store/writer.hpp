// Map records written off the UI thread. Serialising a map of a million topics and
// putting its record on stable storage takes seconds; a window that waits for that stops
// answering. The map saver (store.hpp) therefore hands each changed map to a writer as a
// job: a copy of the map (cheap: the copy shares the topic table's chunks and the asset
// bytes, which nothing ever changes in place), the content hashes its record names and
// the blobs to store first. The writer serialises and writes it and hands the outcome
// back.
//
// Invariants:
// - One job per map at a time, in the order given: a job handed over while an earlier
//   job of the same map is still waiting replaces it (the latest map wins; the replaced
//   one is reported as superseded), and a job that is under way is never cut short.
// - Every job handed over is reported exactly once (written, failed, too large or
//   superseded), so the saver knows when nothing of a map is under way any more.
// - A record is written only after every blob it needs was (see `write_map`).
// - The destructor writes every job still waiting before it returns: nothing handed
//   over is dropped.
// - On a worker, the record a job replaced is held open until its outcome was handed on
//   (Kv::hold_replaced): freeing a large record's blocks never delays "Saved". Each job
//   counts in the `RecordsFirst` given, from its hand-over until it is written or
//   dropped, so that versions give way to it.
// Threading: construct, call and destroy on the UI thread. A writer on a worker writes
// through a store handle of its own, given at construction and never used elsewhere; the
// queue and the outcomes are shared with the worker under one mutex. `landed` runs on the
// worker, after each outcome, and must be safe from any thread (a repaint request).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/store/job_worker.hpp"
#include "app/store/store.hpp"
#include "core/model.hpp"

namespace vornalith::store {

// One map record to write.
struct RecordJob {
  MindMap map;                                             // its asset table stays out of the record
  std::map<AssetId, std::string> refs;                     // asset id -> content hash, as the record names them
  std::vector<std::pair<std::string, AssetHandle>> blobs;  // (hash, asset): stored before the record
};

// What became of one job.
struct RecordDone {
  enum class Outcome : std::uint8_t {
    Written,     // the blobs and the record are on stable storage
    Failed,      // a blob or the record could not be written; `error` says why
    TooLarge,    // the record is larger than the store takes; nothing was written
    Superseded,  // replaced by a later job of the same map (or dropped) before it started
  };
  std::uint64_t map_id = 0;
  std::uint64_t ticket = 0;
  Outcome outcome = Outcome::Failed;
  MindMap map;                     // the job's map (none when superseded)
  std::string error;               // Failed: the store's words
  std::vector<std::string> blobs;  // the hashes of the blobs that are now stored
};

// Writes one job through `store`: every blob (each tried even after one failed, so a
// retry has less to do), then, only when all are stored, the record "map/{id}".
[[nodiscard]] RecordDone write_record(const Kv& store, RecordJob job, std::uint64_t ticket);

class MapWriter {
 public:
  // A writer whose jobs are written on a worker thread through `own`, a handle that
  // nothing else uses. `landed` is called on the worker after each outcome.
  // Each write is marked in `turns` (when given), so that versions give way to it.
  static std::unique_ptr<MapWriter> on_worker(Kv own, std::function<void()> landed,
                                              std::shared_ptr<RecordsFirst> turns = nullptr);
  // A writer that writes each job within `submit`, through `store`, on the calling
  // thread (a store in memory, whose handle can't cross threads; tests).
  static std::unique_ptr<MapWriter> in_place(Kv store);
  ~MapWriter();
  MapWriter(const MapWriter&) = delete;
  MapWriter& operator=(const MapWriter&) = delete;

  // Hands over a job for `map_id` and returns its ticket (ascending from 1).
  std::uint64_t submit(std::uint64_t map_id, RecordJob job);
  // Drops the waiting job of `map_id`, if any (reported as superseded); one under way
  // goes on.
  void drop(std::uint64_t map_id);
  // The outcomes since the last call, in the order they came.
  [[nodiscard]] std::vector<RecordDone> take();
  // Waits until no job waits or is under way.
  void wait();
  // Outcomes wait to be taken and none of them is a failure: a save now would find
  // those writes done.
  [[nodiscard]] bool landed() const;

 private:
  struct Queued {
    std::uint64_t map_id;
    std::uint64_t ticket;
    RecordJob job;
  };
  MapWriter(Kv store, bool worker, std::function<void()> landed, std::shared_ptr<RecordsFirst> turns);

  Kv store_;  // the worker's own handle, or the caller's for a writer in place
  std::uint64_t next_ticket_ = 1;  // UI thread only
  std::shared_ptr<RecordsFirst> turns_;  // counts the records waiting or under way; may be none
  // The worker; none for a writer in place, whose outcomes wait in `in_place_done_`.
  std::unique_ptr<JobWorker<Queued, RecordDone>> jobs_;
  std::vector<RecordDone> in_place_done_;  // UI thread only
};

}  // namespace vornalith::store
