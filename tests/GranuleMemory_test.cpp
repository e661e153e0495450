// The granule buffers of granex: large blocks are mapped and their mapping kept for the next
// one, small blocks come from malloc, and every block holds what is written to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

TEST(GranuleMemory, AFreedGranuleBufferServesTheNextGranule) {
  unsigned char* first = new unsigned char[40 * MiB];
  fill(first, 40 * MiB, 1);
  ASSERT_TRUE(holds(first, 40 * MiB, 1));
  const std::uintptr_t firstAddress = reinterpret_cast<std::uintptr_t>(first);
  delete[] first;
  // Not larger: the same mapping again, its pages already in place.
  unsigned char* second = new unsigned char[30 * MiB];
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second), firstAddress);
  fill(second, 30 * MiB, 2);
  // Larger: the kept mapping grows, keeping its bytes.
  delete[] second;
  unsigned char* third = new unsigned char[50 * MiB];
  EXPECT_TRUE(holds(third, 30 * MiB, 2));
  fill(third, 50 * MiB, 3);
  EXPECT_TRUE(holds(third, 50 * MiB, 3));
  delete[] third;
}

TEST(GranuleMemory, BlocksLiveAtOnceAreApart) {
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  const std::size_t sizes[] = {8 * MiB, 100, 5 * MiB, 4 * MiB, 64, 9 * MiB + 3};
  for (std::size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    blocks.emplace_back(new unsigned char[sizes[i]]);
    fill(blocks.back().get(), sizes[i], static_cast<unsigned char>(10 * i));
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(holds(blocks[i].get(), sizes[i], static_cast<unsigned char>(10 * i))) << i;
  }
  // More large blocks than are mapped apart: the rest come from malloc, as usual.
  std::vector<std::vector<unsigned char>> many;
  for (int i = 0; i < 12; ++i) many.emplace_back(4 * MiB, static_cast<unsigned char>(i));
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(many[static_cast<std::size_t>(i)].front(), i);
    EXPECT_EQ(many[static_cast<std::size_t>(i)].back(), i);
  }
}

}  // namespace
