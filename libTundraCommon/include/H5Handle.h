// Owns one HDF5 identifier and closes it when the owner goes, so that every early exit (a
// throw included) closes what was opened. release() hands the identifier over to a longer-lived
// owner.
#ifndef H5HANDLE_H
#define H5HANDLE_H

#include <hdf5.h>

class H5Handle {
 public:
  H5Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~H5Handle() {
    if (id_ >= 0) close_(id_);
  }
  H5Handle(const H5Handle&) = delete;
  H5Handle& operator=(const H5Handle&) = delete;
  H5Handle(H5Handle&& other) noexcept : id_(other.release()), close_(other.close_) {}
  H5Handle& operator=(H5Handle&& other) noexcept {
    if (this != &other) {
      if (id_ >= 0) close_(id_);
      close_ = other.close_;
      id_ = other.release();
    }
    return *this;
  }
  bool valid() const { return id_ >= 0; }
  hid_t get() const { return id_; }
  hid_t release() {
    hid_t id = id_;
    id_ = -1;
    return id;
  }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

#endif  // H5HANDLE_H
