/* The floor of a packet dump: what any dumper of an HDF5 RDR file cannot avoid. For each
 * granule dataset of the six standard locations, granule 0 upward until one is missing: open
 * it, read it whole with one H5Dread, write its packet storage with one write. One granule is
 * in memory at a time, in one buffer kept from granule to granule and mapped with transparent
 * huge pages where the system allows them, and the C library keeps the pages of the HDF5
 * library's own blocks (a compressed granule's chunk) from granule to granule: the memory
 * policy of granex. With -fresh each granule gets a new buffer from malloc instead, and the
 * C library's defaults stay.
 *
 * With -reorder it writes what a dump writes: the packets in tracker order, each packet's
 * length read from its header, gathered up to IOV_MAX per writev, adjacent packets joined.
 * That is the least any dump in tracker order does, the work the plain floor leaves out.
 *
 * Plain C in style, as the least such a program does; built as C++ for the project's one
 * CCSDS header codec.
 *
 *   floor [-fresh | -reorder] OUTPUT INPUT.h5 */
#include <hdf5.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/uio.h>

#include "CcsdsPacketHeader.h"

static int fresh = 0;
static int reorder = 0;
static void* kept = NULL;
static size_t keptSize = 0;

/* A buffer of at least size bytes for one granule. */
static unsigned char* granuleBuffer(size_t size) {
  if (fresh) return (unsigned char*)malloc(size);
  size_t bytes = (size + (2u << 20) - 1) & ~(size_t)((2u << 20) - 1);
  if (bytes <= keptSize) return (unsigned char*)kept;
  void* p = kept == NULL
                ? mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : mremap(kept, keptSize, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return NULL;
  madvise(p, bytes, MADV_HUGEPAGE);
  kept = p;
  keptSize = bytes;
  return (unsigned char*)p;
}

static size_t be32(const unsigned char* p) {
  return (size_t)p[0] << 24 | (size_t)p[1] << 16 | (size_t)p[2] << 8 | p[3];
}

static void writeAll(FILE* out, struct iovec* iov, int count) {
  while (count > 0) {
    ssize_t n = writev(fileno(out), iov, count);
    if (n <= 0) {
      fprintf(stderr, "floor: cannot write\n");
      exit(1);
    }
    for (; count > 0 && (size_t)n >= iov->iov_len; ++iov, --count) n -= (ssize_t)iov->iov_len;
    if (count > 0) {
      iov->iov_base = (unsigned char*)iov->iov_base + n;
      iov->iov_len -= (size_t)n;
    }
  }
}

/* Writes the packets of one granule in tracker order. The tables are those of a sound
 * big-endian granule: this program measures, it does not check. */
static void writeInTrackerOrder(const unsigned char* data, size_t size, FILE* out) {
  static struct iovec iov[IOV_MAX];
  int count = 0;
  size_t apids = be32(data + 36), apidList = be32(data + 40), trackerList = be32(data + 44);
  const unsigned char* storage = data + be32(data + 48);
  size_t trackers = 0;
  for (size_t a = 0; a < apids; ++a) trackers += be32(data + apidList + 32 * a + 24);
  const unsigned char* tracker = data + trackerList;
  for (size_t t = 0; t < trackers; ++t, tracker += 24) {
    size_t offset = be32(tracker + 16);
    if (offset == 0xFFFFFFFFu) continue;
    /* the header sixteen trackers ahead, as granex asks for it */
    size_t ahead = t + 16 < trackers ? be32(tracker + 16 * 24 + 16) : 0xFFFFFFFFu;
    if (ahead < size) __builtin_prefetch(storage + ahead);
    const unsigned char* packet = storage + offset;
    size_t position = (size_t)(storage - data) + offset;
    size_t length = position + 6 <= size ? ccsds::packetBytes(ccsds::decodePrimary(packet)) : 0;
    if (length == 0 || position + length > size) {
      fprintf(stderr, "floor: packet outside its granule\n");
      exit(1);
    }
    if (count > 0 && (unsigned char*)iov[count - 1].iov_base + iov[count - 1].iov_len == packet) {
      iov[count - 1].iov_len += length;
      continue;
    }
    if (count == IOV_MAX) {
      writeAll(out, iov, count);
      count = 0;
    }
    iov[count].iov_base = (void*)packet;
    iov[count++].iov_len = length;
  }
  writeAll(out, iov, count);
}

static const char* const LOCATIONS[] = {
    "/All_Data/CRIS-SCIENCE-RDR_All/RawApplicationPackets_",
    "/All_Data/CRIS-DIAGNOSTIC-RDR_All/RawApplicationPackets_",
    "/All_Data/ATMS-SCIENCE-RDR_All/RawApplicationPackets_",
    "/All_Data/ATMS-DIAGNOSTIC-RDR_All/RawApplicationPackets_",
    "/All_Data/VIIRS-SCIENCE-RDR_All/RawApplicationPackets_",
    "/All_Data/VIIRS-DIAGNOSTIC-RDR_All/RawApplicationPackets_"};

/* Writes the packet storage of one granule; returns 0 when the dataset does not exist. */
static int dumpGranule(hid_t file, const char* path, FILE* out) {
  hid_t dataset = H5Dopen2(file, path, H5P_DEFAULT);
  if (dataset < 0) return 0;
  hid_t space = H5Dget_space(dataset);
  size_t size = (size_t)H5Sget_simple_extent_npoints(space);
  unsigned char* data = granuleBuffer(size);
  if (data == NULL || size < 72 ||
      H5Dread(dataset, H5T_NATIVE_UCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) {
    fprintf(stderr, "floor: cannot read %s\n", path);
    exit(1);
  }
  /* apStorageOffset: big-endian, 48 bytes into the static header */
  size_t storage =
      (size_t)data[48] << 24 | (size_t)data[49] << 16 | (size_t)data[50] << 8 | data[51];
  if (reorder) {
    writeInTrackerOrder(data, size, out);
  } else if (storage > size || fwrite(data + storage, 1, size - storage, out) != size - storage) {
    fprintf(stderr, "floor: cannot write %s\n", path);
    exit(1);
  }
  if (fresh) free(data);
  H5Sclose(space);
  H5Dclose(dataset);
  return 1;
}

int main(int argc, char** argv) {
  fresh = argc == 4 && strcmp(argv[1], "-fresh") == 0;
  reorder = argc == 4 && strcmp(argv[1], "-reorder") == 0;
  argv += fresh + reorder;
  argc -= fresh + reorder;
  if (argc != 3) {
    fprintf(stderr, "usage: floor [-fresh | -reorder] OUTPUT INPUT.h5\n");
    return 2;
  }
  if (!fresh) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
  }
  FILE* out = fopen(argv[1], "wb");
  /* No stream buffer: each granule's storage goes out in one write system call. */
  if (out == NULL || setvbuf(out, NULL, _IONBF, 0) != 0) return 1;
  H5Eset_auto2(H5E_DEFAULT, NULL, NULL);
  hid_t file = H5Fopen(argv[2], H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return 1;
  long granules = 0;
  for (size_t l = 0; l < sizeof LOCATIONS / sizeof LOCATIONS[0]; ++l) {
    char path[128];
    for (int g = 0; g < 128; ++g) {
      snprintf(path, sizeof path, "%s%d", LOCATIONS[l], g);
      if (!dumpGranule(file, path, out)) break;
      ++granules;
    }
  }
  H5Fclose(file);
  if (fclose(out) != 0) return 1;
  printf("%ld granules\n", granules);
  return granules > 0 ? 0 : 1;
}
