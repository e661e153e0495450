#include "H5RdrWriter.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "H5Handle.h"
#include "H5Open.h"

namespace rdrh5 {

namespace {

// Takes hid_t: wide enough for identifiers and statuses alike.
void check(hid_t status, const std::string& what) {
  if (status < 0) throw std::runtime_error(what);
}

// The file driver's record of a failed system call carries the system's text as
// "..., error message = 'File too large', ...".
herr_t findSystemError(unsigned, const H5E_error2_t* e, void* data) {
  std::string& reason = *static_cast<std::string*>(data);
  const char* marker = "error message = '";
  const char* text = e->desc != nullptr ? std::strstr(e->desc, marker) : nullptr;
  if (reason.empty() && text != nullptr) {
    text += std::strlen(marker);
    const char* end = std::strchr(text, '\'');
    reason.assign(text, end != nullptr ? end : text + std::strlen(text));
  }
  return 0;
}

// Throws WriteError for a failed status: what failed, and the system's reason when the error
// stack of the failed call holds one.
void checkWrite(hid_t status, const std::string& what) {
  if (status >= 0) return;
  std::string reason;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, findSystemError, &reason);
  throw WriteError(what, reason);
}

// Real granules use fill value 249 (0xF9); writing it too keeps the property lists alike.
const unsigned char FILL_VALUE = 249;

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
      status = H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, d.bytes.data());
      break;
  }
  checkWrite(status, "cannot write dataset " + d.path);
}

void writeOne(hid_t file, const Dataset& d) {
  const std::string where = "dataset " + d.path;
  std::vector<hsize_t> dims = d.dims;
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
    for (hsize_t& n : chunk) n = n == 0 ? 1 : n;
    check(H5Pset_chunk(dcpl.get(), static_cast<int>(chunk.size()), chunk.data()),
          where + ": cannot set the chunk size");
    if (d.compression == Compression::DEFLATE) {
      check(H5Pset_deflate(dcpl.get(), 6), where + ": deflate filter unavailable");
    } else if (d.compression == Compression::SZIP) {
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
  if (!d.bytes.empty()) writeElements(dataset.get(), type.get(), d);
  // Closing writes what the library still holds of the dataset, a chunk not written yet among
  // it: its failure is the dataset's.
  checkWrite(H5Dclose(dataset.release()), "cannot write " + where);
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

Writer::Writer(const std::string& path) : path_(path), file_(h5open::createFile(path).release()) {
  checkWrite(file_, "cannot create HDF5 file " + path);
}

Writer::~Writer() {
  if (file_ >= 0) H5Fclose(file_);
}

void Writer::write(const Dataset& d) {
  if (file_ < 0) throw std::logic_error("write() after close()");
  writeOne(file_, d);
}

void Writer::close() {
  const hid_t file = file_;
  file_ = -1;
  checkWrite(H5Fclose(file), "cannot close " + path_);
}

void writeH5(const std::string& path, const std::vector<Dataset>& datasets) {
  Writer writer(path);
  for (const Dataset& d : datasets) writer.write(d);
  writer.close();
}

void appendH5(const std::string& path, const std::vector<Dataset>& datasets) {
  H5Handle file = h5open::file(path, H5F_ACC_RDWR);
  checkWrite(file.get(), "cannot open HDF5 file " + path);
  for (const Dataset& d : datasets) writeOne(file.get(), d);
  checkWrite(H5Fclose(file.release()), "cannot close " + path);
}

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
    filters.push_back(H5Pget_filter2(dcpl.get(), static_cast<unsigned>(i), &flags, &nValues,
                                     nullptr, 0, nullptr, &config));
  }
  return filters;
}

bool szipEncoderAvailable() {
  if (H5Zfilter_avail(H5Z_FILTER_SZIP) <= 0) return false;
  unsigned config = 0;
  if (H5Zget_filter_info(H5Z_FILTER_SZIP, &config) < 0) return false;
  return (config & H5Z_FILTER_CONFIG_ENCODE_ENABLED) != 0;
}

}  // namespace rdrh5
