/*
 * Opens HDF5 files, groups, datasets and objects as handles that close themselves, and answers
 * questions about what a path leads to. Path lookups go through a link- or object-access list
 * whose callback refuses external links, so a path cannot lead into another file. Failure is
 * reported by an invalid handle, an unknown type or an empty string, which callers must check. The
 * lock classes share one process-wide mutex and a per-thread count: a thread holds the library
 * through nested scopes and can give it up for slow work in between.
 */
#include "H5Open.h"

#include <mutex>
#include <vector>

#include "Remote.h"

namespace h5open {

namespace {

// Refuses every traversal of an external link.
herr_t refuseExternalLink(const char*, const char*, const char*, const char*, unsigned*, hid_t,
                          void*) {
  // A negative result makes the library fail the traversal, and with it the open or query that met
  // the link.
  return -1;
}

// A link-access property list under which no external link is followed. Made per open: the
// cost is small beside the open itself, and no identifier outlives the call.
H5Handle noExternalLinks() {
  H5Handle lapl(H5Pcreate(H5P_LINK_ACCESS), H5Pclose);
  if (lapl.valid() && H5Pset_elink_cb(lapl.get(), refuseExternalLink, nullptr) < 0) {
    return H5Handle(-1, H5Pclose);
  }
  return lapl;
}

// The file and object an external link at path points to, as "file:object".
std::string externalTarget(hid_t loc, const std::string& path, hid_t lapl, std::size_t size) {
  // The extra zero byte ends the strings even if the stored value does not. The unpacked pointers
  // point into this buffer, so the result is copied out before it goes.
  std::vector<char> value(size + 1, '\0');
  if (H5Lget_val(loc, path.c_str(), value.data(), size, lapl) < 0) return "";
  unsigned flags = 0;
  const char* file = nullptr;
  const char* object = nullptr;
  if (H5Lunpack_elink_val(value.data(), size, &flags, &file, &object) < 0) return "";
  return std::string(file != nullptr ? file : "") + ":" + (object != nullptr ? object : "");
}

// LibraryCalls: the lock, and how many holds of it the thread has.
std::mutex libraryMutex;
thread_local int libraryHolds = 0;

}  // namespace

LibraryCalls::LibraryCalls() {
  // Only the outermost hold locks; the mutex is not recursive, so locking again in a nested scope
  // would deadlock.
  if (libraryHolds++ == 0) libraryMutex.lock();
}

LibraryCalls::~LibraryCalls() {
  if (--libraryHolds == 0) libraryMutex.unlock();
}

// Gives up all the thread's holds at once, however deeply nested. With 2 holds the count drops to
// 0, a LibraryCalls made meanwhile locks afresh and must end first, and the destructor locks once
// and restores 2. A thread with no hold is left alone.
WithoutLibrary::WithoutLibrary() : held_(libraryHolds) {
  if (held_ == 0) return;
  libraryHolds = 0;
  libraryMutex.unlock();
}

WithoutLibrary::~WithoutLibrary() {
  if (held_ == 0) return;
  libraryMutex.lock();
  libraryHolds = held_;
}

H5Handle file(const std::string& name, unsigned flags) {
  if (remote::isUrl(name)) {
    const H5Handle fapl(remote::fileAccess(), H5Pclose);
    if (!fapl.valid()) return H5Handle(-1, H5Fclose);
    return H5Handle(H5Fopen(name.c_str(), flags, fapl.get()), H5Fclose);
  }
  return H5Handle(H5Fopen(name.c_str(), flags, H5P_DEFAULT), H5Fclose);
}

H5Handle createFile(const std::string& name) {
  // H5F_ACC_TRUNC empties a file that already exists under this name.
  return H5Handle(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
}

H5Handle datasetAccess() {
  // A dataset's access list is also a link-access list.
  H5Handle dapl(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
  // Without the callback the list would let external links be followed, so no list is returned at
  // all.
  if (dapl.valid() && H5Pset_elink_cb(dapl.get(), refuseExternalLink, nullptr) < 0) {
    return H5Handle(-1, H5Pclose);
  }
  return dapl;
}

H5Handle dataset(hid_t loc, const std::string& path) {
  const H5Handle dapl = datasetAccess();
  if (!dapl.valid()) return H5Handle(-1, H5Dclose);
  return dataset(loc, path, dapl.get());
}

// External links are refused here only if the caller's list carries the callback, as one from
// datasetAccess() does.
H5Handle dataset(hid_t loc, const std::string& path, hid_t access) {
  return H5Handle(H5Dopen2(loc, path.c_str(), access), H5Dclose);
}

// Builds an access list for this one call; loops keep a Lookups and reuse its list, as
// datasetGroups does.
H5Handle group(hid_t loc, const std::string& path) { return Lookups().group(loc, path); }

H5Handle object(hid_t loc, const std::string& path) {
  const H5Handle lapl = noExternalLinks();
  if (!lapl.valid()) return H5Handle(-1, H5Oclose);
  return H5Handle(H5Oopen(loc, path.c_str(), lapl.get()), H5Oclose);
}

H5Handle dataspace(hid_t dataset) { return H5Handle(H5Dget_space(dataset), H5Sclose); }

H5O_type_t kindOf(hid_t loc, const std::string& path) { return Lookups().kindOf(loc, path); }

Lookups::Lookups() : gapl_(H5Pcreate(H5P_GROUP_ACCESS), H5Pclose) {
  // So is a group's access list a link-access list.
  if (gapl_.valid() && H5Pset_elink_cb(gapl_.get(), refuseExternalLink, nullptr) < 0) {
    gapl_ = H5Handle(-1, H5Pclose);
  }
}

H5Handle Lookups::group(hid_t loc, const std::string& path) const {
  if (!gapl_.valid()) return H5Handle(-1, H5Gclose);
  return H5Handle(H5Gopen2(loc, path.c_str(), gapl_.get()), H5Gclose);
}

H5O_type_t Lookups::kindOf(hid_t loc, const std::string& path) const {
  if (!gapl_.valid()) return H5O_TYPE_UNKNOWN;
    // The basic fields only: the others count attributes and measure the header's storage.
#if H5_VERSION_GE(1, 12, 0)
  H5O_info2_t info;
  if (H5Oget_info_by_name3(loc, path.c_str(), &info, H5O_INFO_BASIC, gapl_.get()) < 0) {
    return H5O_TYPE_UNKNOWN;
  }
#else
  H5O_info_t info;
  if (H5Oget_info_by_name2(loc, path.c_str(), &info, H5O_INFO_BASIC, gapl_.get()) < 0) {
    return H5O_TYPE_UNKNOWN;
  }
#endif
  return info.type;
}

// The key is the raw bytes of the object's token or address, so two hard links to one object give
// equal keys. It names no file: compare keys within one file only.
std::string Lookups::objectKey(hid_t loc, const std::string& path) const {
  if (!gapl_.valid()) return "";
#if H5_VERSION_GE(1, 12, 0)
  H5O_info2_t info;
  if (H5Oget_info_by_name3(loc, path.c_str(), &info, H5O_INFO_BASIC, gapl_.get()) < 0) return "";
  return std::string(reinterpret_cast<const char*>(&info.token), sizeof info.token);
#else
  H5O_info_t info;
  if (H5Oget_info_by_name2(loc, path.c_str(), &info, H5O_INFO_BASIC, gapl_.get()) < 0) return "";
  return std::string(reinterpret_cast<const char*>(&info.addr), sizeof info.addr);
#endif
}

std::string objectKey(hid_t object) {
#if H5_VERSION_GE(1, 12, 0)
  H5O_info2_t info;
  if (H5Oget_info3(object, &info, H5O_INFO_BASIC) < 0) return "";
  return std::string(reinterpret_cast<const char*>(&info.token), sizeof info.token);
#else
  H5O_info_t info;
  if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0) return "";
  return std::string(reinterpret_cast<const char*>(&info.addr), sizeof info.addr);
#endif
}

// Tells a refused path from a missing one after an open has failed. For "/a/b/c" it checks "/a",
// "/a/b" and "/a/b/c" in turn. An external link reached through a soft link's target is not
// reported.
std::string externalLinkOn(hid_t loc, const std::string& path) {
  const H5Handle lapl = noExternalLinks();
  if (!lapl.valid()) return "";
  // Each prefix ending before a '/' (the root itself excepted), then the whole path.
  for (std::string::size_type end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix != "/") {
      H5L_info_t info;
      // Reads the link itself, not what it leads to, so an external link can be recognised without
      // being followed.
      if (H5Lget_info(loc, prefix.c_str(), &info, lapl.get()) < 0) return "";
      if (info.type == H5L_TYPE_EXTERNAL) {
        const std::string target = externalTarget(loc, prefix, lapl.get(), info.u.val_size);
        return prefix + " (an external link" + (target.empty() ? "" : " to " + target) + ")";
      }
    }
    // Must return before the loop steps on: npos + 1 wraps to 0 and the search would start again.
    if (end == std::string::npos) return "";
  }
}

}  // namespace h5open
