/*
 * Writes HDF5 files dataset by dataset, with attributes and references, and reads single datasets
 * and their filters back. Dataset contents arrive as bytes, one per element, and are widened to
 * the stored type on writing; Writer and appendH5() share the same path for this, which creates
 * missing groups first. Object times are switched off for the groups, datasets and references
 * created here, so that equal content can give equal files. Failed writes become WriteError with
 * the system's reason where HDF5 recorded one. A Writer must be closed explicitly for a failure of
 * the last flush to be seen, and a reference's target must be written before the reference.
 */
#include "H5RdrWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "H5Handle.h"
#include "H5Open.h"

namespace rdrh5 {

namespace {

// Takes hid_t: wide enough for identifiers and statuses alike.
void check(hid_t status, const std::string& what) {
  // HDF5 signals failure by a negative value, for a status as for an identifier; zero and above
  // are success.
  if (status < 0) throw std::runtime_error(what);
}

// The file driver's record of a failed system call carries the system's text as
// "..., error message = 'File too large', ...".
herr_t findSystemError(unsigned, const H5E_error2_t* e, void* data) {
  std::string& reason = *static_cast<std::string*>(data);
  const char* marker = "error message = '";
  const char* text = e->desc != nullptr ? std::strstr(e->desc, marker) : nullptr;
  // Keeps the first reason found and ignores later entries of the stack. The test for null text
  // covers entries without a description or without the marker.
  if (reason.empty() && text != nullptr) {
    text += std::strlen(marker);
    // Cuts at the closing quote, so the example above yields "File too large"; if the quote is
    // missing, the rest of the description is taken.
    const char* end = std::strchr(text, '\'');
    reason.assign(text, end != nullptr ? end : text + std::strlen(text));
  }
  // Zero tells H5Ewalk2 to go on to the next entry.
  return 0;
}

// Throws WriteError for a failed status: what failed, and the system's reason when the error
// stack of the failed call holds one.
void checkWrite(hid_t status, const std::string& what) {
  if (status >= 0) return;
  std::string reason;
  // Must follow the failed call directly: the next HDF5 call may clear the error stack and with it
  // the reason. Walking upward starts at the innermost error, where the driver's system text is.
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, findSystemError, &reason);
  throw WriteError(what, reason);
}

// Real granules use fill value 249 (0xF9); writing it too keeps the property lists alike.
const unsigned char FILL_VALUE = 249;

// Returns a new type that the caller has to close, or a negative value, which writeOne() checks.
// The byte orders are fixed by name, so the file's layout doesn't depend on the machine; HDF5
// converts from the native types given in writeElements().
hid_t fileType(ElementType type) {
  switch (type) {
    case ElementType::U8:
      return H5Tcopy(H5T_STD_U8LE);
    case ElementType::I32:
      return H5Tcopy(H5T_STD_I32BE);
    case ElementType::F64:
      return H5Tcopy(H5T_IEEE_F64LE);
    case ElementType::STRING: {
      hid_t t = H5Tcopy(H5T_C_S1);
      // One character per element: a text of 20 bytes is stored as 20 strings of length 1, which
      // keeps the rule of one element per byte.
      if (t >= 0) H5Tset_size(t, 1);
      return t;
    }
  }
  return -1;
}

// Creates the groups on the way to path that do not exist yet. Without object times, so
// that the same content gives the same file bytes on every run.
void createGroups(hid_t file, const std::string& path) {
  H5Handle gcpl(H5Pcreate(H5P_GROUP_CREATE), H5Pclose);
  check(gcpl.get(), "no group property list");
  check(H5Pset_obj_track_times(gcpl.get(), 0), "cannot drop the object times");
  // Starts at 1 to pass over the leading slash and stops at the last one, so the final component
  // isn't created: "/A/B/C" makes "/A" and then "/A/B". Parents come first because H5Gcreate2 with
  // default link properties doesn't make them.
  for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string group = path.substr(0, slash);
    if (H5Lexists(file, group.c_str(), H5P_DEFAULT) > 0) continue;
    H5Handle g(H5Gcreate2(file, group.c_str(), H5P_DEFAULT, gcpl.get(), H5P_DEFAULT), H5Gclose);
    checkWrite(g.get(), "cannot create group " + group);
  }
}

void writeElements(hid_t dataset, hid_t type, const Dataset& d) {
  herr_t status = -1;
  switch (d.type) {
    case ElementType::U8:
      status = H5Dwrite(dataset, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, d.bytes.data());
      break;
    case ElementType::I32: {
      // Each byte becomes one element by value and isn't reinterpreted: byte 200 is written as the
      // integer 200, and below as 200.0. Four bytes make four integers, not one.
      std::vector<std::int32_t> wide(d.bytes.begin(), d.bytes.end());
      status = H5Dwrite(dataset, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, wide.data());
      break;
    }
    case ElementType::F64: {
      std::vector<double> wide(d.bytes.begin(), d.bytes.end());
      status = H5Dwrite(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, wide.data());
      break;
    }
    case ElementType::STRING:
      // The file type serves as the memory type too, so the characters go out as they are, without
      // conversion.
      status = H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, d.bytes.data());
      break;
  }
  checkWrite(status, "cannot write dataset " + d.path);
}

// Checks the description before touching the file, then gathers the creation properties, makes the
// groups and the dataset, writes the elements and closes. A mismatch in the arguments is
// std::invalid_argument and leaves the file unchanged.
void writeOne(hid_t file, const Dataset& d) {
  const std::string where = "dataset " + d.path;
  std::vector<hsize_t> dims = d.dims;
  // Without an extent the bytes form one dimension: 500 bytes give {500}. A scalar keeps its empty
  // extent, for which the product below stays 1, so it needs exactly one byte.
  if (dims.empty() && !d.scalar) dims.push_back(d.bytes.size());
  hsize_t elements = 1;
  for (hsize_t n : dims) elements *= n;
  if (elements != d.bytes.size()) {
    throw std::invalid_argument(where + ": extent does not match the number of bytes");
  }

  if (d.scalar && d.compression != Compression::NONE) {
    throw std::invalid_argument(where + ": a scalar dataset cannot be compressed");
  }
  // Unlimited along the first dimension, as in the real files.
  std::vector<hsize_t> maxDims = dims;
  // HDF5 allows an unlimited dimension only with chunked layout, which is why a chunk size is set
  // below even without compression.
  if (!maxDims.empty()) maxDims[0] = H5S_UNLIMITED;
  H5Handle space(d.scalar
                     ? H5Screate(H5S_SCALAR)
                     : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), maxDims.data()),
                 H5Sclose);
  H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  check(dcpl.get(), where + ": no creation property list");
  if (!d.scalar) {
    // One chunk holds the whole granule, as in the real files.
    std::vector<hsize_t> chunk = dims;
    // A chunk dimension must be positive, so an empty dataset of extent {0} gets a chunk of {1}.
    for (hsize_t& n : chunk) n = n == 0 ? 1 : n;
    check(H5Pset_chunk(dcpl.get(), static_cast<int>(chunk.size()), chunk.data()),
          where + ": cannot set the chunk size");
    if (d.compression == Compression::DEFLATE) {
      check(H5Pset_deflate(dcpl.get(), 6), where + ": deflate filter unavailable");
    } else if (d.compression == Compression::SZIP) {
      // Asked beforehand because a library may hold szip for reading only; the message then names
      // the real cause.
      if (!szipEncoderAvailable()) throw std::runtime_error(where + ": szip encoder unavailable");
      check(H5Pset_szip(dcpl.get(), H5_SZIP_NN_OPTION_MASK, 8), where + ": szip filter refused");
    }
  }
  check(space.get(), where + ": cannot create the dataspace");
  if (d.type == ElementType::U8) {
    check(H5Pset_fill_value(dcpl.get(), H5T_NATIVE_UCHAR, &FILL_VALUE),
          where + ": cannot set the fill value");
  }

  H5Handle type(fileType(d.type), H5Tclose);
  check(type.get(), where + ": cannot create the element type");
  check(H5Pset_obj_track_times(dcpl.get(), 0), where + ": cannot drop the object times");
  createGroups(file, d.path);
  H5Handle dataset(H5Dcreate2(file, d.path.c_str(), type.get(), space.get(), H5P_DEFAULT,
                              dcpl.get(), H5P_DEFAULT),
                   H5Dclose);
  checkWrite(dataset.get(), "cannot create " + where);
  // An empty dataset is created but has no elements to write.
  if (!d.bytes.empty()) writeElements(dataset.get(), type.get(), d);
  // Closing writes what the library still holds of the dataset, a chunk not written yet among
  // it: its failure is the dataset's.
  checkWrite(H5Dclose(dataset.release()), "cannot write " + where);
}

// The elements of an attribute as the file stores them, in the memory type mem.
H5Handle attributeType(const Attribute& a, std::size_t& textSize) {
  switch (a.kind) {
    case Attribute::TEXT: {
      textSize = 1;
      // Room for the longest text and its terminating null, as all elements share one length: "AB"
      // and "ABCD" give 5. With no texts the size stays 1, since a string type can't have size 0.
      for (const std::string& t : a.texts) textSize = std::max(textSize, t.size() + 1);
      H5Handle t(H5Tcopy(H5T_C_S1), H5Tclose);
      if (t.valid()) {
        H5Tset_size(t.get(), textSize);
        H5Tset_strpad(t.get(), H5T_STR_NULLTERM);
        H5Tset_cset(t.get(), H5T_CSET_ASCII);
      }
      return t;
    }
    case Attribute::UINT64:
      return H5Handle(H5Tcopy(H5T_STD_U64LE), H5Tclose);
    case Attribute::FLOAT32:
      return H5Handle(H5Tcopy(H5T_IEEE_F32LE), H5Tclose);
  }
  return H5Handle(-1, H5Tclose);
}

void writeAttribute(hid_t object, const std::string& where, const Attribute& a) {
  const std::string what = "cannot write attribute " + a.name + " of " + where;
  std::size_t textSize = 0;
  const H5Handle type = attributeType(a, textSize);
  // The kind decides which of the three vectors holds the values; the other two aren't looked at.
  const hsize_t n = a.kind == Attribute::TEXT     ? a.texts.size()
                    : a.kind == Attribute::UINT64 ? a.numbers.size()
                                                  : a.floats.size();
  // Attributes are stored as n rows of one column, not as a plain list. The same array serves as
  // the maximum, so their extent is fixed.
  const hsize_t dims[2] = {n, 1};
  const H5Handle space(H5Screate_simple(2, dims, dims), H5Sclose);
  check(type.get(), what);
  check(space.get(), what);
  const H5Handle attribute(
      H5Acreate2(object, a.name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
      H5Aclose);
  checkWrite(attribute.get(), what);
  herr_t status = -1;
  if (a.kind == Attribute::TEXT) {
    // Filled with nulls first, so shorter texts are padded and terminated. With a size of 5, "AB"
    // takes bytes 0 and 1, and "ABCD" starts at byte 5.
    std::vector<char> bytes(a.texts.size() * textSize, '\0');
    for (std::size_t i = 0; i < a.texts.size(); ++i) {
      std::memcpy(bytes.data() + i * textSize, a.texts[i].data(), a.texts[i].size());
    }
    status = H5Awrite(attribute.get(), type.get(), bytes.data());
  } else if (a.kind == Attribute::UINT64) {
    status = H5Awrite(attribute.get(), H5T_NATIVE_UINT64, a.numbers.data());
  } else {
    status = H5Awrite(attribute.get(), H5T_NATIVE_FLOAT, a.floats.data());
  }
  checkWrite(status, what);
}

// The dataset at datasetPath of the file at path, opened read-only; throws when either cannot
// be opened. The file handle is the caller's, so that it outlives the dataset.
H5Handle openDataset(const H5Handle& file, const std::string& path,
                     const std::string& datasetPath) {
  if (!file.valid()) throw std::runtime_error("cannot open HDF5 file " + path);
  H5Handle dataset = h5open::dataset(file.get(), datasetPath);
  if (!dataset.valid()) throw std::runtime_error("cannot open dataset " + datasetPath);
  return dataset;
}

}  // namespace

// Takes the identifier over from the handle. When creation fails, file_ is negative and the
// exception leaves nothing to close, as the destructor doesn't run for an object whose constructor
// threw.
Writer::Writer(const std::string& path) : path_(path), file_(h5open::createFile(path).release()) {
  checkWrite(file_, "cannot create HDF5 file " + path);
}

// Closes the file when an exception kept close() from being reached. A failure here goes
// unreported, since a destructor shouldn't throw.
Writer::~Writer() {
  if (file_ >= 0) H5Fclose(file_);
}

void Writer::write(const Dataset& d) {
  if (file_ < 0) throw std::logic_error("write() after close()");
  writeOne(file_, d);
}

void Writer::attributes(const std::string& path, const std::vector<Attribute>& attributes) {
  if (file_ < 0) throw std::logic_error("attributes() after close()");
  // A path that doesn't exist becomes a group. The added slash makes createGroups() create the
  // last component too, which it otherwise leaves to the caller. An existing dataset or group just
  // receives the attributes.
  if (path != "/" && H5Lexists(file_, path.c_str(), H5P_DEFAULT) <= 0)
    createGroups(file_, path + "/");
  const H5Handle object = h5open::object(file_, path);
  checkWrite(object.get(), "cannot open " + path);
  for (const Attribute& a : attributes) writeAttribute(object.get(), path, a);
}

// Stores a reference to target as a dataset of one element at path. The target must already be in
// the file, because H5Rcreate looks it up by name.
void Writer::reference(const std::string& path, const std::string& target, bool region) {
  if (file_ < 0) throw std::logic_error("reference() after close()");
  const std::string what = "cannot write the reference " + path;
  hdset_reg_ref_t regionRef;
  hobj_ref_t objectRef;
  if (region) {
    const H5Handle dataset = h5open::dataset(file_, target);
    checkWrite(dataset.get(), what);
    const H5Handle space = h5open::dataspace(dataset.get());
    checkWrite(space.get(), what);
    const hssize_t n = H5Sget_simple_extent_npoints(space.get());
    if (n > 0) {
      // Selects the whole target, from element 0 to n. Start and count are single values, so the
      // target of a region reference has to be one-dimensional.
      const hsize_t start = 0, count = static_cast<hsize_t>(n);
      check(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, &start, nullptr, &count, nullptr),
            what);
    } else {
      // An empty target has no element to select, so the reference records an empty selection.
      check(H5Sselect_none(space.get()), what);
    }
    checkWrite(H5Rcreate(&regionRef, file_, target.c_str(), H5R_DATASET_REGION, space.get()), what);
  } else {
    // An object reference has no selection; -1 is what H5Rcreate expects in place of a dataspace.
    checkWrite(H5Rcreate(&objectRef, file_, target.c_str(), H5R_OBJECT, -1), what);
  }
  const hsize_t one = 1, unlimited = H5S_UNLIMITED;
  const H5Handle space(H5Screate_simple(1, &one, &unlimited), H5Sclose);
  const H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  check(space.get(), what);
  check(dcpl.get(), what);
  check(H5Pset_chunk(dcpl.get(), 1, &one), what);
  check(H5Pset_obj_track_times(dcpl.get(), 0), what);
  createGroups(file_, path);
  const hid_t type = region ? H5T_STD_REF_DSETREG : H5T_STD_REF_OBJ;
  H5Handle dataset(
      H5Dcreate2(file_, path.c_str(), type, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT),
      H5Dclose);
  checkWrite(dataset.get(), what);
  checkWrite(H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                      region ? static_cast<const void*>(&regionRef) : &objectRef),
             what);
  checkWrite(H5Dclose(dataset.release()), what);
}

// Doesn't set kind, so it relies on a new Attribute being of kind TEXT; the two functions below
// set theirs.
Attribute Attribute::text(std::string name, std::vector<std::string> values) {
  Attribute a;
  a.name = std::move(name);
  a.texts = std::move(values);
  return a;
}

Attribute Attribute::uint64(std::string name, std::vector<std::uint64_t> values) {
  Attribute a;
  a.name = std::move(name);
  a.kind = UINT64;
  a.numbers = std::move(values);
  return a;
}

Attribute Attribute::float32(std::string name, float value) {
  Attribute a;
  a.name = std::move(name);
  a.kind = FLOAT32;
  a.floats = {value};
  return a;
}

void Writer::close() {
  const hid_t file = file_;
  // Set before the result is checked, so that after a failed close the destructor doesn't close
  // the same identifier again, and later calls of write() are refused.
  file_ = -1;
  checkWrite(H5Fclose(file), "cannot close " + path_);
}

void writeH5(const std::string& path, const std::vector<Dataset>& datasets) {
  Writer writer(path);
  for (const Dataset& d : datasets) writer.write(d);
  // Called explicitly so that a failure on closing is thrown; the destructor alone would drop it.
  writer.close();
}

void appendH5(const std::string& path, const std::vector<Dataset>& datasets) {
  H5Handle file = h5open::file(path, H5F_ACC_RDWR);
  checkWrite(file.get(), "cannot open HDF5 file " + path);
  for (const Dataset& d : datasets) writeOne(file.get(), d);
  // release() gives up ownership first, so the handle doesn't close the file a second time when
  // the check throws.
  checkWrite(H5Fclose(file.release()), "cannot close " + path);
}

// Returns one byte per element in storage order, without the extent. HDF5 converts numbers to
// unsigned char, which undoes the widening of writeElements(): the integer 200 comes back as byte
// 200.
std::vector<std::uint8_t> readDataset(const std::string& path, const std::string& datasetPath) {
  const H5Handle file = h5open::file(path);
  const H5Handle dataset = openDataset(file, path, datasetPath);
  const H5Handle space = h5open::dataspace(dataset.get());
  const hssize_t n = space.valid() ? H5Sget_simple_extent_npoints(space.get()) : -1;
  if (n < 0) throw std::runtime_error("cannot size dataset " + datasetPath);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  if (n > 0) {
    check(H5Dread(dataset.get(), H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()),
          "cannot read dataset " + datasetPath);
  }
  return bytes;
}

std::vector<H5Z_filter_t> datasetFilters(const std::string& path, const std::string& datasetPath) {
  const H5Handle file = h5open::file(path);
  const H5Handle dataset = openDataset(file, path, datasetPath);
  H5Handle dcpl(H5Dget_create_plist(dataset.get()), H5Pclose);
  if (!dcpl.valid()) throw std::runtime_error("no creation property list for " + datasetPath);
  std::vector<H5Z_filter_t> filters;
  const int n = H5Pget_nfilters(dcpl.get());
  for (int i = 0; i < n; ++i) {
    unsigned flags = 0;
    std::size_t nValues = 0;
    unsigned config = 0;
    // Only the filter's identifier is wanted, so no room is given for its parameters or name. The
    // list keeps the order in which the filters are applied.
    filters.push_back(H5Pget_filter2(dcpl.get(), static_cast<unsigned>(i), &flags, &nValues,
                                     nullptr, 0, nullptr, &config));
  }
  return filters;
}

bool szipEncoderAvailable() {
  if (H5Zfilter_avail(H5Z_FILTER_SZIP) <= 0) return false;
  unsigned config = 0;
  // Being available isn't enough: szip may be built to decode only, and the configuration flags
  // tell whether it can encode.
  if (H5Zget_filter_info(H5Z_FILTER_SZIP, &config) < 0) return false;
  return (config & H5Z_FILTER_CONFIG_ENCODE_ENABLED) != 0;
}

}  // namespace rdrh5
