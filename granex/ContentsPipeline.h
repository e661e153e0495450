// Packets decoded (--xtce) and their JSON records written by threads of their own, beside the
// thread that reads the input and writes standard output: the shortest texts of a packet's
// doubles cost several times what reading it and writing its record do (bench/RESULTS.md), so
// the records of --xtce --json are made in parallel and written in input order.
//
// The reading thread adds each packet (copied: a stream's block is reused), and batches of
// packets go to the threads; the batches done are written in order as the reading goes on, a
// few in flight at a time, so that memory does not grow with the input. Rather than wait for a
// batch, the reading thread decodes one itself. While the pipeline
// runs, the records the report writes (sequence-count gaps) are captured and placed among the
// packets' records where they were written.
#ifndef GRANEX_CONTENTSPIPELINE_H
#define GRANEX_CONTENTSPIPELINE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Report.h"
#include "XtceDecoder.h"

class ContentsPipeline {
 public:
  // threads (at least 1) decode with definition from container root, each with a decoder of
  // its own; the records go to report.
  ContentsPipeline(const xtce::Definition& definition, const std::string& root, unsigned threads,
                   Report& report);
  ~ContentsPipeline();
  ContentsPipeline(const ContentsPipeline&) = delete;
  ContentsPipeline& operator=(const ContentsPipeline&) = delete;

  // From here on the report's records are captured, until finish().
  void begin();
  // One packet, whole: bytes [packet, packet + size). Benchmark: make bench (the XTCE tool
  // figure).
  void add(const unsigned char* packet, std::size_t size, UInt32 apid, UInt32 seqCount,
           Int64 offset);
  // Every packet added decoded and its record written, with the records captured among them;
  // the report writes to its stream again. The packets decoded and not decoded since begin().
  struct Counts {
    UInt64 decoded = 0, undecoded = 0;
  };
  Counts finish();

 private:
  struct Entry {
    std::size_t at, size;  // in the batch's bytes
    UInt32 apid, seqCount;
    Int64 offset;
    std::size_t textEnd;  // the captured records before it: text[previous textEnd, textEnd)
  };
  struct Batch {
    std::vector<unsigned char> bytes;
    std::vector<Entry> entries;
    std::string text;  // the records captured while the batch was filled
    std::vector<char> out;
    std::size_t outSize = 0;
    UInt64 decoded = 0, undecoded = 0;
    bool done = false;
  };
  struct Worker;

  void submit();
  // Writes the batches at the head that are done; with wait, the head first, done or not.
  void writeDone(bool wait);
  void work(Worker& worker);
  static void run(Worker& worker, Batch& batch);

  Report& report_;
  std::unique_ptr<Worker> own_;  // this thread's, while it waits
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  std::unique_ptr<Batch> filling_;
  std::deque<std::unique_ptr<Batch>> inFlight_;  // in input order
  std::vector<std::unique_ptr<Batch>> spare_;
  std::deque<Batch*> queue_;  // batches no thread has taken yet
  std::mutex mutex_;
  std::condition_variable work_;  // a batch queued, or the end
  std::condition_variable done_;  // a batch done
  bool stopping_ = false;
  std::size_t limit_;  // batches in flight at most
  Counts counts_;
};

#endif  // GRANEX_CONTENTSPIPELINE_H
