// A thin wrapper around one POSIX mutex, with a process-wide switch that turns all locking off,
// and the scoped guard that holds it. The mutex is a normal one: neither recursive nor
// error-checking, so a thread that holds it must not take it again.
#ifndef INFUTIL_TIMMUTEXMT_H
#define INFUTIL_TIMMUTEXMT_H

#include <pthread.h>

#include <atomic>

class InfUtil_TimMutexMt {
 public:
  InfUtil_TimMutexMt();
  // Destroys the platform mutex unless some thread still holds it; a held mutex is left as
  // it is rather than destroyed under its owner.
  virtual ~InfUtil_TimMutexMt();

  InfUtil_TimMutexMt(const InfUtil_TimMutexMt&) = delete;
  InfUtil_TimMutexMt& operator=(const InfUtil_TimMutexMt&) = delete;

  // Waits for and takes the mutex; does nothing once locking is disabled.
  void acquire() const;
  // Gives the mutex back; does nothing once locking is disabled, so a caller that took the
  // mutex before disable() should release it through a guard.
  void release() const;
  // Turns locking off for every instance, for good. Call it while no thread holds or waits
  // for any mutex of this class.
  static void disable();

 private:
  friend class InfUtil_TimMutexMtLock;
  friend struct TimMutexProbe;  // lets the tests look at the platform mutex

  // Takes the mutex if locking is enabled; true when it did.
  bool acquireIfEnabled() const;

  mutable pthread_mutex_t mutex_;
  static std::atomic<bool> enabled_;
};

// Holds the mutex for the rest of the enclosing block and releases it on every exit,
// exceptions included:
//
//   InfUtil_TimMutexMtLock guard(mutex_);
//
// A guard gives back exactly what it took: if it acquired the mutex, it releases it even when
// locking was disabled in the meantime; if it did not, it releases nothing.
class InfUtil_TimMutexMtLock {
 public:
  explicit InfUtil_TimMutexMtLock(InfUtil_TimMutexMt& mutex);
  virtual ~InfUtil_TimMutexMtLock();

 private:
  InfUtil_TimMutexMtLock(const InfUtil_TimMutexMtLock&) = delete;
  InfUtil_TimMutexMtLock& operator=(const InfUtil_TimMutexMtLock&) = delete;

  const InfUtil_TimMutexMt& lock_;
  bool acquired_;
};

#endif  // INFUTIL_TIMMUTEXMT_H
