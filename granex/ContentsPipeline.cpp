/*
 * Decodes packets on several threads and passes their records to the report in input order. The
 * calling thread gathers packets into a batch, then lists it twice under the lock: in inFlight_,
 * which owns it and keeps the order, and in queue_, from which a worker or the waiting caller
 * takes it. Whoever takes a batch fills its output unlocked and marks it done; the calling thread
 * alone writes batches out, head first, and reuses them.
 */
#include "ContentsPipeline.h"

#include <algorithm>
#include <cstring>

#include "ContentsRecords.h"

namespace {

// A batch closes at this many packets or bytes of packets, whichever comes first: its records
// (about 1.2 KB a packet for the APID 11 stream) are then written in a few large writes.
const std::size_t BATCH_PACKETS = 256;
const std::size_t BATCH_BYTES = std::size_t(1) << 16;

}  // namespace

// The state that decoding changes: each thread, the calling one included, has its own, so run()
// needs no lock.
struct ContentsPipeline::Worker {
  Worker(const xtce::Definition& d, const std::string& root) : decoder(d, root) {}
  xtce::Decoder decoder;
  ContentsRecords records;
};

ContentsPipeline::ContentsPipeline(const xtce::Definition& definition, const std::string& root,
                                   unsigned threads, Report& report)
    : report_(report),
      own_(new Worker(definition, root)),
      filling_(new Batch),
      limit_(2 * threads + 2) {
  // Built in full before a thread starts, because the threads index workers_ and growing it could
  // move its elements.
  for (unsigned k = 0; k < threads; ++k) workers_.emplace_back(new Worker(definition, root));
  for (unsigned k = 0; k < threads; ++k) threads_.emplace_back([this, k] { work(*workers_[k]); });
}

ContentsPipeline::~ContentsPipeline() {
  {
    // Set under the lock, or a worker between its test and its sleep could miss the wake-up and
    // join() would never return.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  report_.capture(nullptr);
}

void ContentsPipeline::begin() {
  counts_ = Counts();
  report_.capture(&filling_->text);
}

void ContentsPipeline::add(const unsigned char* packet, std::size_t size, UInt32 apid,
                           UInt32 seqCount, Int64 offset) {
  Batch& b = *filling_;
  const std::size_t at = b.bytes.size();
  b.bytes.insert(b.bytes.end(), packet, packet + size);
  // The text size places captured records: those captured before this call go ahead of this
  // packet. The packet is kept as an offset, since bytes may move as it grows.
  b.entries.push_back(Entry{at, size, apid, seqCount, offset, b.text.size()});
  if (b.entries.size() >= BATCH_PACKETS || b.bytes.size() >= BATCH_BYTES) submit();
}

void ContentsPipeline::submit() {
  Batch* const b = filling_.get();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_.push_back(std::move(filling_));
    queue_.push_back(b);
  }
  work_.notify_one();
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    filling_.reset(new Batch);
  }
  report_.capture(&filling_->text);
  // With 4 threads the limit is 10: the tenth batch in flight makes this call wait until the head
  // is written.
  writeDone(inFlight_.size() >= limit_);
}

// Waiting for the head batch, this thread decodes the oldest batch that no other has taken
// yet, if there is one, rather than sleep: with one thread beside it, two decode (make bench,
// the XTCE tool figure with --threads 1).
void ContentsPipeline::writeDone(bool wait) {
  for (;;) {
    std::unique_ptr<Batch> head;
    Batch* help = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (inFlight_.empty()) return;
      if (wait && !inFlight_.front()->done && !queue_.empty()) {
        help = queue_.front();
        queue_.pop_front();
      } else {
        if (wait) done_.wait(lock, [this] { return inFlight_.front()->done; });
        if (!inFlight_.front()->done) return;
        head = std::move(inFlight_.front());
        inFlight_.pop_front();
      }
    }
    if (help != nullptr) {
      run(*own_, *help);
      const std::lock_guard<std::mutex> lock(mutex_);
      help->done = true;
      continue;
    }
    // One head written ends the wait; further batches go out only if already done.
    wait = false;
    report_.records(head->out.data(), head->outSize);
    counts_.decoded += head->decoded;
    counts_.undecoded += head->undecoded;
    head->bytes.clear();
    head->entries.clear();
    head->text.clear();
    head->outSize = 0;
    head->decoded = head->undecoded = 0;
    head->done = false;
    spare_.push_back(std::move(head));
  }
}

ContentsPipeline::Counts ContentsPipeline::finish() {
  // Captured text with no packet after it still needs a batch to carry it out.
  if (!filling_->entries.empty() || !filling_->text.empty()) submit();
  report_.capture(nullptr);
  while (!inFlight_.empty()) writeDone(true);
  return counts_;
}

void ContentsPipeline::work(Worker& worker) {
  for (;;) {
    Batch* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      b = queue_.front();
      queue_.pop_front();
    }
    run(worker, *b);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      b->done = true;
    }
    done_.notify_one();
  }
}

// Benchmark: make bench (the XTCE tool figure).
void ContentsPipeline::run(Worker& worker, Batch& b) {
  std::size_t textAt = 0;
  // May move the buffer, so a pointer from it holds only until the next call. With 1,000 bytes,
  // 900 used and 300 wanted, it grows to 2,000.
  const auto room = [&b](std::size_t n) {
    if (b.out.size() < b.outSize + n) b.out.resize(std::max(2 * b.out.size(), b.outSize + n));
    return b.out.data() + b.outSize;
  };
  const auto text = [&](std::size_t end) {
    std::memcpy(room(end - textAt), b.text.data() + textAt, end - textAt);
    b.outSize += end - textAt;
    textAt = end;
  };
  for (const Entry& e : b.entries) {
    // With textEnd 0, 80, 80, the 80 captured bytes go between the first packet's record and the
    // second's, and nothing goes before the third.
    if (e.textEnd > textAt) text(e.textEnd);
    const xtce::Result& r = worker.decoder.decode(b.bytes.data() + e.at, e.size);
    if (r.decoded()) {
      ++b.decoded;
    } else {
      ++b.undecoded;
    }
    const PacketContents c{e.apid, e.seqCount, e.offset, worker.decoder, r, false};
    char* const at = room(worker.records.room(c));
    b.outSize = static_cast<std::size_t>(worker.records.write(at, c) - b.out.data());
  }
  if (b.text.size() > textAt) text(b.text.size());
}
