#include "H5Query.h"

#include <hdf5.h>

#include <cctype>
#include <cstdlib>
#include <limits>
#include <map>

#include "H5Handle.h"
#include "H5Open.h"
#include "Remote.h"

namespace h5query {

namespace {

H5Handle openFile(const std::string& filename) { return h5open::file(filename); }

struct Link {
  std::string name;
  H5L_type_t type;  // hard, soft, external, ...
};

#if H5_VERSION_GE(1, 12, 0)
using LinkInfo = H5L_info2_t;
#else
using LinkInfo = H5L_info_t;
#endif

herr_t collectLink(hid_t, const char* name, const LinkInfo* info, void* links) {
  try {
    static_cast<std::vector<Link>*>(links)->push_back({name, info->type});
    return H5_ITER_CONT;
  } catch (...) {
    return H5_ITER_ERROR;  // nothing may be thrown through the library
  }
}

// The links of a group in name order, read in one pass whatever the group's link storage.
// Asking for the names one index at a time costs a walk over the links before each one, and in
// the newer ("dense") storage a sort of all of them: quadratic in the number of links. On a
// damaged group the links read before the damage are kept.
std::vector<Link> linksOf(hid_t group) {
  std::vector<Link> links;
  hsize_t next = 0;
  H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &next, collectLink, &links);
  return links;
}

// Whether the object a link leads to may be probed: an external link leads out of the file
// and is never followed, and a link of a user-defined kind leads who knows where.
bool staysInFile(const Link& link) {
  return link.type == H5L_TYPE_HARD || link.type == H5L_TYPE_SOFT;
}

std::string join(const std::string& group, const std::string& name) {
  return group == "/" ? "/" + name : group + "/" + name;
}

// The datasets directly in a group: how many, and the name of the first.
struct Datasets {
  Int32 count = 0;
  std::string first;
};

Datasets datasetsIn(const h5open::Lookups& lookups, hid_t group) {
  Datasets found;
  for (const Link& link : linksOf(group)) {
    if (!staysInFile(link) || lookups.kindOf(group, link.name) != H5O_TYPE_DATASET) continue;
    if (found.count++ == 0) found.first = link.name;
  }
  return found;
}

DatasetGroup datasetGroup(const std::string& path, const Datasets& datasets) {
  DatasetGroup group;
  group.path = path;
  group.datasets = datasets.count;
  if (datasets.count > 0) group.firstDataset = join(path, datasets.first);
  return group;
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
  // The signature checks below open a local file only.
  if (remote::isUrl(filename)) return openFile(filename).valid();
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
  return file.valid() && h5open::kindOf(file.get(), path) != H5O_TYPE_UNKNOWN;
}

bool datasetExists(const std::string& filename, const std::string& path) {
  h5open::QuietErrors quiet;
  const H5Handle file = openFile(filename);
  return file.valid() && h5open::kindOf(file.get(), path) == H5O_TYPE_DATASET;
}

std::vector<DatasetGroup> datasetGroups(const std::string& filename, const std::string& parent) {
  h5open::QuietErrors quiet;
  std::vector<DatasetGroup> groups;
  const H5Handle file = openFile(filename);
  if (!file.valid()) return groups;
  const h5open::Lookups lookups;
  const H5Handle top = lookups.group(file.get(), parent);
  if (!top.valid()) return groups;
  // Hard links can give one group any number of names: its datasets are counted once, so that
  // the work grows with the number of links rather than with the product of two such numbers.
  std::map<std::string, Datasets> counted;
  for (const Link& link : linksOf(top.get())) {
    if (!staysInFile(link)) continue;
    // What does not open as a group is none.
    const H5Handle child = lookups.group(top.get(), link.name);
    if (!child.valid()) continue;
    const std::string key = h5open::objectKey(child.get());
    const auto known = key.empty() ? counted.end() : counted.find(key);
    Datasets datasets;
    if (known != counted.end()) {
      datasets = known->second;
    } else {
      datasets = datasetsIn(lookups, child.get());
      if (!key.empty()) counted.emplace(key, datasets);
    }
    if (datasets.count > 0) groups.push_back(datasetGroup(join(parent, link.name), datasets));
  }
  const Datasets own = datasetsIn(lookups, top.get());
  if (own.count > 0) groups.push_back(datasetGroup(parent, own));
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
  const h5open::Lookups lookups;
  const H5Handle group = lookups.group(file.get(), groupPath);
  if (!group.valid()) return numbers;
  for (const Link& link : linksOf(group.get())) {
    if (!staysInFile(link) || link.name.compare(0, prefix.size(), prefix) != 0) continue;
    const Int64 n = granuleNumber(link.name.substr(prefix.size()));
    if (n >= 0 && lookups.kindOf(group.get(), link.name) == H5O_TYPE_DATASET) {
      numbers.insert(static_cast<Int32>(n));
    }
  }
  return numbers;
}

}  // namespace h5query
