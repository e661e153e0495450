// HDF5 files shaped to attack a reader, written with the library directly: granule datasets
// whose extent the stored data cannot supply, data kept in other files, links by the ten
// thousand, in either of the library's two link storage formats. Every failure throws
// std::runtime_error naming what could not be made.
#ifndef H5FIXTURE_H
#define H5FIXTURE_H

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "H5Handle.h"

namespace h5fixture {

// Where a group keeps its links.
enum class LinkStorage {
  SYMBOL_TABLE,    // the original format: a B-tree of names over a heap
  LATEST_FORMAT,   // the newer format, chosen by the file's format bounds (compact, then dense)
  CREATION_ORDER,  // the newer format, chosen by tracking the links' creation order
};
const char* describe(LinkStorage links);

// A new file (an existing one is replaced), closed when the object goes.
class File {
 public:
  explicit File(const std::string& path, LinkStorage links = LinkStorage::SYMBOL_TABLE);
  hid_t id() const { return file_.get(); }

  // The group at path, made first with the groups on the way when missing.
  H5Handle group(const std::string& path);

  // A dataset of unsigned bytes, 1-D, of `elements` elements, of which none is written:
  // chunked (chunks of `chunk` elements) or, with chunk 0, contiguous with its storage
  // allocated at the first write. Writes `first` at the start when it is not empty.
  void bytes(const std::string& path, hsize_t elements, hsize_t chunk,
             const std::vector<std::uint8_t>& first = {});
  // A dataset of `elements` zero bytes, deflated in chunks of `chunk` elements, each chunk
  // written as stored (the same few hundred bytes): gigabytes of data in a few MB of file.
  void deflatedZeros(const std::string& path, hsize_t elements, hsize_t chunk);
  // A dataset whose `elements` bytes are kept in the file (or FIFO, device...) named.
  void externalStorage(const std::string& path, const std::string& name, hsize_t elements);
  // A virtual dataset of `elements` bytes mapped from sourceDataset of sourceFile.
  void virtualBytes(const std::string& path, const std::string& sourceFile,
                    const std::string& sourceDataset, hsize_t elements);
  void externalLink(const std::string& path, const std::string& targetFile,
                    const std::string& targetObject);
  void softLink(const std::string& path, const std::string& target);
  // Another name for the object at target.
  void hardLink(const std::string& path, const std::string& target);

 private:
  // The group that will hold path's last name, made when missing; and that name. The group
  // stays open for the next call: fixtures make links by the hundred thousand.
  hid_t parentOf(const std::string& path, std::string& name);

  LinkStorage links_;
  H5Handle gcpl_;
  H5Handle file_;
  std::string parentPath_;
  H5Handle parent_;
};

// Rewrites, in a closed file, the stored size that the chunk index records for the one chunk
// whose recorded size is `from`, to `to` (the data stay as they are). Throws unless exactly one
// chunk records `from`. Only the original chunk index (a B-tree of version 1) is looked at.
void claimChunkSize(const std::string& path, std::uint32_t from, std::uint32_t to);

// How the group at path keeps its links.
H5G_storage_type_t linkStorageOf(const std::string& file, const std::string& path);

}  // namespace h5fixture

#endif  // H5FIXTURE_H
