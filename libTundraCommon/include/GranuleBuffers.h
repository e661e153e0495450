// Where a reader's granule buffer comes from. A reader holds its whole granule, up to about
// 90 MB, in one block that it takes when the granule is opened and gives back when it is
// done. The block's source is an object the reader's user holds and passes in, so that a
// program chooses its memory policy without replacing any allocation function of the
// process, and the memory checkers see every block as the program allocates it:
//
//   KeptGranuleBuffers buffers;                       // lives as long as the scan
//   H5RdrPacketReader reader(file, path, true, RdrPacketReader::READ_ONLY, &buffers);
//
// A reader given no source takes its block with new[] (PlainGranuleBuffers).
#ifndef GRANULEBUFFERS_H
#define GRANULEBUFFERS_H

#include <cstddef>
#include <vector>

class GranuleBuffers {
 public:
  GranuleBuffers() = default;
  GranuleBuffers(const GranuleBuffers&) = delete;
  GranuleBuffers& operator=(const GranuleBuffers&) = delete;
  virtual ~GranuleBuffers() = default;

  // A block of size bytes (size > 0), its content undefined. Throws std::bad_alloc when none
  // can be had.
  virtual unsigned char* acquire(std::size_t size) = 0;
  // Gives back a block that acquire returned, with the size it was asked for.
  virtual void release(unsigned char* block, std::size_t size) noexcept = 0;
};

// Every block a new[] of its own and every release a delete[]: AddressSanitizer and valgrind
// see each granule's exact bounds. The readers' default, and the tool's in sanitizer and fuzz
// builds.
class PlainGranuleBuffers : public GranuleBuffers {
 public:
  unsigned char* acquire(std::size_t size) override;
  void release(unsigned char* block, std::size_t size) noexcept override;

  // One stateless instance for every reader that is given no source.
  static PlainGranuleBuffers& shared();
};

// The tool's source in release builds. From the C library each granule's block would be a new
// mapping: every page faulted in and zeroed again for each granule, in 4 KiB pages whose TLB
// misses slow both the read and the packet loop. So blocks of LARGE_BLOCK_BYTES and more are
// anonymous mappings that ask for transparent huge pages, and a released mapping is kept for
// the next granule (grown in place when that one is larger), so that a run maps its largest
// granule once. Smaller blocks are new[] as usual. Under valgrind each block is announced as
// a heap block of exactly its size, so memcheck checks its bounds and its use after release.
// Not synchronised: one object per thread of readers. Benchmark: make bench (the dump and
// report figures of bench/RESULTS.md).
class KeptGranuleBuffers : public GranuleBuffers {
 public:
  static const std::size_t LARGE_BLOCK_BYTES = std::size_t(4) << 20;

  KeptGranuleBuffers() = default;
  ~KeptGranuleBuffers() override;

  unsigned char* acquire(std::size_t size) override;
  void release(unsigned char* block, std::size_t size) noexcept override;

 private:
  struct Mapping {
    unsigned char* base = nullptr;
    std::size_t size = 0;
  };
  // Makes the kept mapping, or a new one, at least bytes long; null when none can be mapped.
  Mapping map(std::size_t bytes);

  std::vector<Mapping> live_;  // handed out, not yet released
  Mapping spare_;              // released, kept for the next large block
};

// One reader's block: taken from a source on construction and given back on destruction.
class GranuleBuffer {
 public:
  GranuleBuffer() = default;
  GranuleBuffer(GranuleBuffers& source, std::size_t size)
      : source_(&source), data_(source.acquire(size)), size_(size) {}
  ~GranuleBuffer() { reset(); }
  GranuleBuffer(GranuleBuffer&& other) noexcept
      : source_(other.source_), data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
  }
  GranuleBuffer& operator=(GranuleBuffer&& other) noexcept {
    if (this != &other) {
      reset();
      source_ = other.source_;
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
    }
    return *this;
  }
  GranuleBuffer(const GranuleBuffer&) = delete;
  GranuleBuffer& operator=(const GranuleBuffer&) = delete;

  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  void reset() noexcept {
    if (data_ != nullptr) source_->release(data_, size_);
    data_ = nullptr;
  }

 private:
  GranuleBuffers* source_ = nullptr;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

#endif  // GRANULEBUFFERS_H
