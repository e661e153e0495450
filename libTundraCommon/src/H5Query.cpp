#include "H5Query.h"

#include <hdf5.h>

#include <cctype>
#include <cstdlib>
#include <limits>

#include "H5Handle.h"
#include "H5Open.h"

namespace h5query {

namespace {

H5Handle openFile(const std::string& filename) { return h5open::file(filename); }

// The kind of object at path, relative to loc; H5I_BADID when there is none.
H5I_type_t objectType(hid_t loc, const std::string& path) {
  const H5Handle object = h5open::object(loc, path);
  return object.valid() ? H5Iget_type(object.get()) : H5I_BADID;
}

// The names of the links in a group, in name order.
std::vector<std::string> linkNames(hid_t group) {
  std::vector<std::string> names;
  H5G_info_t info;
  if (H5Gget_info(group, &info) < 0) return names;
  for (hsize_t i = 0; i < info.nlinks; ++i) {
    const ssize_t length =
        H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, i, nullptr, 0, H5P_DEFAULT);
    if (length < 0) continue;
    std::vector<char> name(static_cast<std::size_t>(length) + 1, '\0');
    if (H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, i, name.data(), name.size(),
                           H5P_DEFAULT) < 0) {
      continue;
    }
    names.emplace_back(name.data());
  }
  return names;
}

std::string join(const std::string& group, const std::string& name) {
  return group == "/" ? "/" + name : group + "/" + name;
}

// The datasets directly in group: how many, and the path of the first one.
DatasetGroup datasetsIn(hid_t file, const std::string& path) {
  DatasetGroup found;
  found.path = path;
  const H5Handle group = h5open::group(file, path);
  if (!group.valid()) return found;
  for (const std::string& name : linkNames(group.get())) {
    if (objectType(group.get(), name) != H5I_DATASET) continue;
    if (found.datasets++ == 0) found.firstDataset = join(path, name);
  }
  return found;
}

// The number that text writes in decimal without leading zeros, or -1 for any other text.
Int64 granuleNumber(const std::string& text) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return -1;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  }
  const Int64 n = std::strtoll(text.c_str(), nullptr, 10);
  return n <= std::numeric_limits<Int32>::max() ? n : -1;
}

}  // namespace

bool isHdf5File(const std::string& filename) {
  h5open::QuietErrors quiet;
#if H5_VERSION_GE(1, 12, 0)
  if (H5Fis_accessible(filename.c_str(), H5P_DEFAULT) <= 0) return false;
#else
  if (H5Fis_hdf5(filename.c_str()) <= 0) return false;
#endif
  // The signature alone passes a file cut short after it; opening reads the superblock and
  // checks the file's end against the size it records.
  return openFile(filename).valid();
}

bool objectExists(const std::string& filename, const std::string& path) {
  h5open::QuietErrors quiet;
  const H5Handle file = openFile(filename);
  return file.valid() && objectType(file.get(), path) != H5I_BADID;
}

bool datasetExists(const std::string& filename, const std::string& path) {
  h5open::QuietErrors quiet;
  const H5Handle file = openFile(filename);
  return file.valid() && objectType(file.get(), path) == H5I_DATASET;
}

std::vector<DatasetGroup> datasetGroups(const std::string& filename, const std::string& parent) {
  h5open::QuietErrors quiet;
  std::vector<DatasetGroup> groups;
  const H5Handle file = openFile(filename);
  if (!file.valid()) return groups;
  const H5Handle top = h5open::group(file.get(), parent);
  if (!top.valid()) return groups;
  for (const std::string& name : linkNames(top.get())) {
    if (objectType(top.get(), name) != H5I_GROUP) continue;
    const DatasetGroup group = datasetsIn(file.get(), join(parent, name));
    if (group.datasets > 0) groups.push_back(group);
  }
  const DatasetGroup own = datasetsIn(file.get(), parent);
  if (own.datasets > 0) groups.push_back(own);
  return groups;
}

std::set<Int32> granuleNumbers(const std::string& filename, const std::string& location) {
  h5open::QuietErrors quiet;
  std::set<Int32> numbers;
  const std::string::size_type slash = location.rfind('/');
  if (slash == std::string::npos) return numbers;
  const std::string groupPath = slash == 0 ? "/" : location.substr(0, slash);
  const std::string prefix = location.substr(slash + 1);
  const H5Handle file = openFile(filename);
  if (!file.valid()) return numbers;
  const H5Handle group = h5open::group(file.get(), groupPath);
  if (!group.valid()) return numbers;
  for (const std::string& name : linkNames(group.get())) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const Int64 n = granuleNumber(name.substr(prefix.size()));
    if (n >= 0 && objectType(group.get(), name) == H5I_DATASET) {
      numbers.insert(static_cast<Int32>(n));
    }
  }
  return numbers;
}

}  // namespace h5query
