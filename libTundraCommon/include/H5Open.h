// The project's one way of opening HDF5 objects: a function per kind of object, each returning
// an H5Handle that closes what it opened (invalid when the open failed; nothing is thrown and,
// with the library's error printing off, nothing printed). The readers, the file inspection
// and the generator all open through here.
//
// None of these follows an external link. A link into another file could make a read of one
// granule open any file the process may reach (a FIFO that blocks forever, a device, a huge
// file), which is never what reading an RDR file means; such a link is refused like a missing
// object, and externalLinkOn() tells the caller why the open failed.
#ifndef H5OPEN_H
#define H5OPEN_H

#include <hdf5.h>

#include <string>

#include "H5Handle.h"

namespace h5open {

// An existing file, read-only (H5F_ACC_RDONLY) or for writing (H5F_ACC_RDWR). A URL
// (remote::isUrl) opens read-only through the URL file driver of Remote.h.
H5Handle file(const std::string& name, unsigned flags = H5F_ACC_RDONLY);
// A new file, replacing any file of that name.
H5Handle createFile(const std::string& name);
// An object at path, absolute or relative to loc (a file or group handle).
H5Handle dataset(hid_t loc, const std::string& path);
// The same with an access list of datasetAccess(), for many opens: making the list costs
// about as much as the open.
H5Handle dataset(hid_t loc, const std::string& path, hid_t access);
H5Handle datasetAccess();
H5Handle group(hid_t loc, const std::string& path);
// An object of any kind.
H5Handle object(hid_t loc, const std::string& path);
// The dataspace of an open dataset.
H5Handle dataspace(hid_t dataset);

// The kind of object at path (H5O_TYPE_GROUP, H5O_TYPE_DATASET, ...), relative to loc, read
// from the object's header without opening the object: no dataset storage, filter or source
// file is looked at. H5O_TYPE_UNKNOWN when there is no object there, or none that can be
// reached without following an external link.
H5O_type_t kindOf(hid_t loc, const std::string& path);

// group() and kindOf() for a walk over many links: each call of those makes the access list
// that refuses external links anew, which costs as much as the lookup itself; these share one.
class Lookups {
 public:
  Lookups();
  H5Handle group(hid_t loc, const std::string& path) const;
  H5O_type_t kindOf(hid_t loc, const std::string& path) const;
  // What tells the object at path from every other object of its file, whatever name it is
  // reached by (its address, or token): empty when there is no object there that can be
  // reached without following an external link.
  std::string objectKey(hid_t loc, const std::string& path) const;

 private:
  H5Handle gapl_;  // a group-access list, which is also a link-access list
};

// What tells an open object from every other object of its file (Lookups::objectKey of any
// name it has): empty when it cannot be read.
std::string objectKey(hid_t object);

// The first link along path (relative to loc), the last one included, that is an external
// link: the path up to and including it, with the file and object it points to, as
//   "/All_Data/X_All/RawApplicationPackets_0 (an external link to other.h5:/data)".
// Empty when there is none, or when path cannot be followed that far for another reason.
std::string externalLinkOn(hid_t loc, const std::string& path);

// The HDF5 library of a thread-safe build runs every call under one process-wide lock that
// wakes its waiters one call at a time, through the kernel: threads that each make the dozens
// of small calls of a granule's open handed that lock over at every call, and four threads
// read slower than one. The project's own calls are made in runs instead, each run under
// this lock of the project's, taken once, so that the library's lock is found free; what
// needs no library call (a granule's bytes read from the file, its tables checked) is done
// with it released (WithoutLibrary). A thread that holds it may take it again. Benchmark:
// make bench (python_bench.py, threads).
class LibraryCalls {
 public:
  LibraryCalls();
  ~LibraryCalls();
  LibraryCalls(const LibraryCalls&) = delete;
  LibraryCalls& operator=(const LibraryCalls&) = delete;
};

// Gives up the calling thread's hold of LibraryCalls, if it has one, for the life of the
// object, and takes it back then: no HDF5 call may be made meanwhile.
class WithoutLibrary {
 public:
  WithoutLibrary();
  ~WithoutLibrary();
  WithoutLibrary(const WithoutLibrary&) = delete;
  WithoutLibrary& operator=(const WithoutLibrary&) = delete;

 private:
  int held_;
};

// Turns HDF5's automatic error printing off for the life of the object, then gives the caller
// back whatever handler it had: a library call that expects failures (probing a granule that
// may not exist) prints nothing of HDF5's own, whatever its caller's setting. The calls made
// meanwhile are one run of LibraryCalls.
class QuietErrors {
 public:
  QuietErrors() {
    H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  LibraryCalls calls_;  // first made, last gone
  H5E_auto2_t func_ = nullptr;
  void* data_ = nullptr;
};

}  // namespace h5open

#endif  // H5OPEN_H
