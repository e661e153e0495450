// Looks into an HDF5 file without reading any granule: whether the library takes it for an
// HDF5 file at all, whether an object or a dataset exists at a path, and which datasets the
// groups of a file hold. These answer the "why" of a granule that could not be read.
//
// Each call opens the file read-only and closes it before it returns, and keeps HDF5's
// automatic error printing off while it works (the caller's setting is restored), so a
// question about a damaged or foreign file prints nothing and simply answers no (or nothing).
// A group's links are read in one pass and an object's kind is read from its header without
// opening the object, so the cost grows with the number of links, not with its square, in
// either link storage format. No external link is followed: what one names counts as absent.
#ifndef H5QUERY_H
#define H5QUERY_H

#include <set>
#include <string>
#include <vector>

#include "Typedefs.h"

namespace h5query {

// True when the library finds the HDF5 signature in the file and can open it; false for a
// file of another kind, a truncated or damaged one, a directory or a file that cannot be read.
bool isHdf5File(const std::string& filename);

// True when path (absolute) leads to an object of any kind: a dataset, a group, ...
bool objectExists(const std::string& filename, const std::string& path);

// True when path (absolute) leads to a dataset.
bool datasetExists(const std::string& filename, const std::string& path);

// A group and the datasets it holds directly (not those of its subgroups).
struct DatasetGroup {
  std::string path;          // absolute path of the group
  Int32 datasets = 0;        // number of datasets directly in it, at least 1
  std::string firstDataset;  // absolute path of the first of them in name order
};

// The groups directly under parent that hold datasets, then parent itself if it holds any,
// each group in name order. Empty when parent does not exist or holds no datasets.
std::vector<DatasetGroup> datasetGroups(const std::string& filename, const std::string& parent);

// The granule numbers N for which location followed by N (decimal, no leading zeros, as the
// granule scan writes it) names a dataset. location is a granule path prefix such as
// /All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_; numbers above the Int32 range are
// left out.
std::set<Int32> granuleNumbers(const std::string& filename, const std::string& location);

}  // namespace h5query

#endif  // H5QUERY_H
