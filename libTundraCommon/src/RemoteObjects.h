// The objects of Remote.h while they are held: what their first request fetched, the metadata
// blocks read since, the bytes lent to the file driver, and failures. Private to the library.
#ifndef REMOTEOBJECTS_H
#define REMOTEOBJECTS_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Remote.h"

namespace remote {

struct Object {
  // Reads that are not a granule's bytes are rounded out to whole blocks of this size, which are
  // kept: the library reads its metadata in many small pieces, mostly close together. The
  // first block also holds the superblock, with or without a user block before it.
  static const std::uint64_t BLOCK = 64 * 1024;
  // Blocks kept at most (4 MiB); beyond, those not needed by the read at hand are dropped.
  static const std::size_t MAX_BLOCKS = 64;

  std::string name;
  std::uint64_t size = 0;
  std::mutex mutex;
  std::map<std::uint64_t, std::vector<unsigned char>> blocks;  // by block number
  bool haveWhole = false;
  Bytes whole;
  struct Lent {
    std::uint64_t offset;
    const unsigned char* data;
    std::size_t size;
  };
  std::vector<Lent> lent;
  int holds = 0;

  // Copies n bytes from addr into out (zeros past the end of the object). raw: the bytes of a
  // dataset, which are fetched as asked when they make a block or more, and not kept. Throws
  // Failure.
  void read(bool raw, std::uint64_t addr, std::size_t n, unsigned char* out);
};

// The first request of an object: its first block, or all of it. Throws Failure.
std::shared_ptr<Object> fetchFirst(const std::string& name, bool whole);

namespace objects {
std::shared_ptr<Object> find(const std::string& name);
// Holds object as name's (one more hold when name is held already), and forgets any failure.
void hold(const std::string& name, std::shared_ptr<Object> object);
// name's object, held once more; fetched first when nobody holds it. Throws Failure.
std::shared_ptr<Object> acquire(const std::string& name);
// One hold less; the object goes with the last.
void release(const std::string& name);
// The reason of the failure that ended name's reading, and "" when there was none.
void fail(const std::string& name, const std::string& reason);
std::string failure(const std::string& name);
}  // namespace objects

}  // namespace remote

#endif  // REMOTEOBJECTS_H
