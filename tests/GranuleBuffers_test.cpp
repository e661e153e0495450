// The granule buffers: the kept mapping of release builds serves granule after granule and
// grows in place, blocks alive at once never overlap, and in a sanitized build the tool's own
// source of buffers lets no read past a granule's end go unseen.
#include "GranuleBuffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "GranuleMemory.h"

namespace {

const std::size_t MiB = std::size_t(1) << 20;

// Fills a block with a pattern of its own and checks it, so that blocks that overlap show.
void fill(unsigned char* p, std::size_t size, unsigned char seed) {
  for (std::size_t i = 0; i < size; i += 4096) p[i] = static_cast<unsigned char>(seed + i / 4096);
  p[size - 1] = seed;
}
bool holds(const unsigned char* p, std::size_t size, unsigned char seed) {
  for (std::size_t i = 0; i < size; i += 4096) {
    if (p[i] != static_cast<unsigned char>(seed + i / 4096)) return false;
  }
  return p[size - 1] == seed;
}

TEST(KeptGranuleBuffers, AReleasedBufferServesTheNextGranule) {
  KeptGranuleBuffers buffers;
  unsigned char* first = buffers.acquire(40 * MiB);
  fill(first, 40 * MiB, 1);
  ASSERT_TRUE(holds(first, 40 * MiB, 1));
  const std::uintptr_t firstAddress = reinterpret_cast<std::uintptr_t>(first);
  buffers.release(first, 40 * MiB);
  // Not larger: the same mapping again, its pages already in place.
  unsigned char* second = buffers.acquire(30 * MiB);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second), firstAddress);
  fill(second, 30 * MiB, 2);
  // Larger: the kept mapping grows, keeping its bytes.
  buffers.release(second, 30 * MiB);
  unsigned char* third = buffers.acquire(50 * MiB);
  EXPECT_TRUE(holds(third, 30 * MiB, 2));
  fill(third, 50 * MiB, 3);
  EXPECT_TRUE(holds(third, 50 * MiB, 3));
  buffers.release(third, 50 * MiB);
}

TEST(KeptGranuleBuffers, BuffersAliveAtOnceAreApart) {
  KeptGranuleBuffers buffers;
  const std::size_t sizes[] = {8 * MiB, 100, 5 * MiB, 4 * MiB, 64, 9 * MiB + 3};
  std::vector<GranuleBuffer> held;
  for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    held.emplace_back(buffers, sizes[i]);
    fill(held.back().data(), sizes[i], static_cast<unsigned char>(10 * i));
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_TRUE(holds(held[i].data(), sizes[i], static_cast<unsigned char>(10 * i))) << i;
  }
  // Given back in another order than taken, then taken again: still apart.
  held.erase(held.begin() + 2);
  held.erase(held.begin());
  GranuleBuffer again(buffers, 8 * MiB);
  fill(again.data(), 8 * MiB, 99);
  EXPECT_TRUE(holds(held[1].data(), 4 * MiB, 30));
  EXPECT_TRUE(holds(again.data(), 8 * MiB, 99));
}

#if defined(__SANITIZE_ADDRESS__)
// The buffers the tool takes in this (sanitized) build: a read one hundred bytes past the end
// of a granule-sized buffer (5 MiB, the size of a VIIRS granule and more) is caught.
TEST(GranuleMemoryDeathTest, AReadPastAGranuleBufferIsCaught) {
  const std::unique_ptr<GranuleBuffers> buffers = makeGranuleBuffers();
  GranuleBuffer buffer(*buffers, 5 * MiB);
  fill(buffer.data(), buffer.size(), 7);
  volatile const unsigned char* past = buffer.data() + buffer.size() + 100;
  EXPECT_DEATH((void)*past, "heap-buffer-overflow");
}
#endif

}  // namespace
