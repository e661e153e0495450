/*
 * Wraps a pthread mutex behind one switch shared by all instances, which turns locking off. The
 * scoped lock remembers whether it really locked, so its destructor unlocks exactly what it took,
 * even if disable() runs in between.
 */
#include "InfUtil_TimMutexMt.h"

std::atomic<bool> InfUtil_TimMutexMt::enabled_(true);

// Default attributes give no recursive locking: a thread holding the mutex must not acquire it
// again.
InfUtil_TimMutexMt::InfUtil_TimMutexMt() { pthread_mutex_init(&mutex_, nullptr); }

InfUtil_TimMutexMt::~InfUtil_TimMutexMt() {
  // Destroying a locked mutex is undefined; one still held at exit is simply abandoned.
  if (pthread_mutex_trylock(&mutex_) == 0) {
    pthread_mutex_unlock(&mutex_);
    pthread_mutex_destroy(&mutex_);
  }
}

bool InfUtil_TimMutexMt::acquireIfEnabled() const {
  if (!enabled_) return false;
  pthread_mutex_lock(&mutex_);
  return true;
}

void InfUtil_TimMutexMt::acquire() const { acquireIfEnabled(); }

void InfUtil_TimMutexMt::release() const {
  if (enabled_) pthread_mutex_unlock(&mutex_);
}

void InfUtil_TimMutexMt::disable() { enabled_ = false; }

InfUtil_TimMutexMtLock::InfUtil_TimMutexMtLock(InfUtil_TimMutexMt& mutex)
    : lock_(mutex), acquired_(mutex.acquireIfEnabled()) {}

InfUtil_TimMutexMtLock::~InfUtil_TimMutexMtLock() {
  if (acquired_) pthread_mutex_unlock(&lock_.mutex_);
}
