#include "InfUtil_TimMutexMt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

// Looks at the platform mutex without waiting for it.
struct TimMutexProbe {
  static bool isLocked(const InfUtil_TimMutexMt& m) {
    if (pthread_mutex_trylock(&m.mutex_) != 0) return true;
    pthread_mutex_unlock(&m.mutex_);
    return false;
  }
};

namespace {

TEST(TimMutex, GuardHoldsForItsBlockAndReleasesOnException) {
  InfUtil_TimMutexMt mutex;
  {
    InfUtil_TimMutexMtLock guard(mutex);
    EXPECT_TRUE(TimMutexProbe::isLocked(mutex));
  }
  EXPECT_FALSE(TimMutexProbe::isLocked(mutex));

  try {
    InfUtil_TimMutexMtLock guard(mutex);
    throw std::runtime_error("leaves the block");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(TimMutexProbe::isLocked(mutex));

  mutex.acquire();
  EXPECT_TRUE(TimMutexProbe::isLocked(mutex));
  mutex.release();
  EXPECT_FALSE(TimMutexProbe::isLocked(mutex));
}

TEST(TimMutex, TwoThreadsRunGuardedSectionsOneAfterTheOther) {
  InfUtil_TimMutexMt mutex;
  std::atomic<int> inside(0);
  std::atomic<bool> overlapped(false);
  std::atomic<bool> go(false);
  long counter = 0;  // unsynchronised on purpose: only the mutex protects it
  const int rounds = 20000;
  auto work = [&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < rounds; ++i) {
      InfUtil_TimMutexMtLock guard(mutex);
      if (inside.fetch_add(1) != 0) overlapped = true;
      const long seen = counter;
      std::this_thread::yield();
      counter = seen + 1;
      inside.fetch_sub(1);
    }
  };
  std::thread a(work);
  std::thread b(work);
  go = true;
  a.join();
  b.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, 2L * rounds);
}

// Run in a child process: disabling is process-wide and cannot be undone. Returns a bit per
// failed check.
int disabledScenario() {
  int failures = 0;
  InfUtil_TimMutexMt mutex;
  {
    InfUtil_TimMutexMtLock before(mutex);  // taken while locking is still on
    InfUtil_TimMutexMt::disable();
    {
      // Neither blocks (the mutex is held) nor touches the platform mutex.
      InfUtil_TimMutexMtLock second(mutex);
      InfUtil_TimMutexMtLock third(mutex);
      mutex.acquire();
      mutex.release();
    }
    if (!TimMutexProbe::isLocked(mutex)) failures |= 1;
  }
  // The guard that took the mutex gave it back although locking is now off.
  if (TimMutexProbe::isLocked(mutex)) failures |= 2;
  {
    InfUtil_TimMutexMtLock after(mutex);
    if (TimMutexProbe::isLocked(mutex)) failures |= 4;
  }
  return failures;
}

TEST(TimMutexDeathTest, DisabledGuardsNeitherBlockNorLeakTheLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(disabledScenario()), testing::ExitedWithCode(0), "");
}

}  // namespace
