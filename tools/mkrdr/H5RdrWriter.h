// Writes RDR files in the mission-standard HDF5 form: each granule is a dataset of bytes at a
// full path such as /All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_0, 1-D, unsigned
// 8-bit, chunked with an unlimited maximum dimension, optionally compressed:
//
//   rdrh5::writeH5(path, {{"/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_0", bytes},
//                         {"/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_1", more,
//                          rdrh5::Compression::SZIP}});
//
// The other shapes a granule path can hold in a damaged or foreign file (a dataset of another
// element type, another rank, no elements at all) are written through the same Dataset record,
// so a test states its fixture in one place. Failures throw std::runtime_error naming the file
// or dataset (a WriteError when writing failed); nothing is printed.
#ifndef H5RDRWRITER_H
#define H5RDRWRITER_H

#include <hdf5.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rdrh5 {

enum class Compression { NONE, DEFLATE, SZIP };

// How the dataset's elements are stored. Numeric types hold one element per byte of `bytes`,
// widened, so that reading them back as unsigned bytes gives `bytes` again.
enum class ElementType {
  U8,     // the real files' type
  I32,    // 32-bit big-endian signed integers
  F64,    // 64-bit floating point
  STRING  // fixed-length one-character strings: no conversion to integers exists
};

struct Dataset {
  std::string path;  // full path; missing groups on the way are created
  std::vector<std::uint8_t> bytes;
  Compression compression = Compression::NONE;
  ElementType type = ElementType::U8;
  // Extent of the dataset; empty means 1-D with bytes.size() elements. Its product must equal
  // bytes.size(). {} with scalar = true gives a scalar (rank 0) dataset of one element.
  std::vector<hsize_t> dims;
  bool scalar = false;

  Dataset() = default;
  Dataset(std::string p, std::vector<std::uint8_t> b, Compression c = Compression::NONE)
      : path(std::move(p)), bytes(std::move(b)), compression(c) {}
};

// An attribute as the real files store one: fixed-length ASCII text padded with NULs (as
// long as the longest text and its NUL), unsigned 64-bit integers or 32-bit floating point,
// little-endian, in an (n, 1) array of its n elements.
struct Attribute {
  enum Kind { TEXT, UINT64, FLOAT32 };
  std::string name;
  Kind kind = TEXT;
  std::vector<std::string> texts;
  std::vector<std::uint64_t> numbers;
  std::vector<float> floats;

  static Attribute text(std::string name, std::vector<std::string> values);
  static Attribute uint64(std::string name, std::vector<std::uint64_t> values);
  static Attribute float32(std::string name, float value);
};

// A failure to write: what could not be done, and the operating system's reason when the
// file driver recorded one ("No space left on device", "File too large").
class WriteError : public std::runtime_error {
 public:
  WriteError(const std::string& what, const std::string& systemReason)
      : std::runtime_error(systemReason.empty() ? what : what + ": " + systemReason),
        reason_(systemReason.empty() ? what : systemReason) {}
  // The system's reason, or else what could not be done.
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// An HDF5 file written dataset by dataset, open from the constructor to close(). close()
// reports what could not be written when the library last writes the file; a file dropped
// without it is closed unchecked, as after a failure.
//
// After a WriteError the library keeps the file, half closed, among its open files, and ends
// the process with a crash if it closes them at exit: a program that writes files should call
// H5dont_atexit() before its first use of HDF5, and close the library itself (H5close) only
// when no file is open (H5Fget_obj_count).
class Writer {
 public:
  // Creates the file, or truncates it. Throws WriteError.
  explicit Writer(const std::string& path);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Throws WriteError, std::invalid_argument for a dataset whose fields do not agree, and
  // std::runtime_error when the compression asked for is not available.
  void write(const Dataset& d);
  // Writes attributes on the object at path, a group (created when missing, with the groups
  // on its way) or a dataset written before. Throws WriteError.
  void attributes(const std::string& path, const std::vector<Attribute>& attributes);
  // A dataset at path of one reference to the object at target, written before, as the real
  // files hold them: 1-D, unlimited, one chunk. A region reference selects every element of
  // the dataset target; an object reference names the object. Throws WriteError.
  void reference(const std::string& path, const std::string& target, bool region);
  // Throws WriteError.
  void close();

 private:
  std::string path_;
  hid_t file_;
};

// Creates (or truncates) the HDF5 file at path and writes the datasets in the order given.
void writeH5(const std::string& path, const std::vector<Dataset>& datasets);

// Adds datasets to an existing HDF5 file.
void appendH5(const std::string& path, const std::vector<Dataset>& datasets);

// The whole dataset read as unsigned bytes, one per element.
std::vector<std::uint8_t> readDataset(const std::string& path, const std::string& datasetPath);

// The filter identifiers applied to a dataset, in pipeline order (H5Z_FILTER_DEFLATE, ...).
std::vector<H5Z_filter_t> datasetFilters(const std::string& path, const std::string& datasetPath);

// Whether this HDF5 library can write szip-compressed data (reading needs only the decoder).
bool szipEncoderAvailable();

}  // namespace rdrh5

#endif  // H5RDRWRITER_H
