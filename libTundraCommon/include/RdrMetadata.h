// What an RDR file says of itself: the attributes of its root group and of /Data_Products, and
// the checks of its granules' packets against them.
//
// A mission-standard file describes each product NAME in /Data_Products/NAME: the group's
// attributes, NAME_Aggr (object references to the product's data, with the aggregate's
// attributes) and one NAME_Gran_N per granule, a region reference to its raw dataset
// /All_Data/NAME_All/RawApplicationPackets_N with the granule's attributes. LAYOUT lists the
// attributes the readers expect and the writer writes, with where and how they are stored.
//
//   FileMetadata meta(file, name);            // an open HDF5 file; nothing read without
//   if (meta.present()) {                     // /Data_Products
//     ProductMetadata p = meta.product("SPACECRAFT-DIARY-RDR", checks);
//     GranuleMetadata g = meta.granule(rawPath, checks);
//     GranuleChecks::check(g, header, apids, count, tally, checks);
//   }
//
// Nothing read is trusted: an attribute of another type, shape or size than expected, one
// missing, a reference that leads nowhere or elsewhere is a Check (a warning for the person, a
// metadata_check record for a program), never an exception. Every read is bounded before it is
// made: at most MAX_ATTRIBUTES attributes per object, MAX_ELEMENTS elements and
// MAX_ATTRIBUTE_BYTES bytes per attribute, MAX_REFERENCES references per dataset.
#ifndef RDRMETADATA_H
#define RDRMETADATA_H

#include <hdf5.h>

#include <cstddef>
#include <string>
#include <vector>

#include "H5Open.h"
#include "IngSmdCommon_GenericRDRStructs.h"
#include "Typedefs.h"

namespace rdrmeta {

const std::size_t MAX_ATTRIBUTES = 256;
const std::size_t MAX_ELEMENTS = 65536;
const std::size_t MAX_ATTRIBUTE_BYTES = 1 << 20;
const std::size_t MAX_NAME_BYTES = 255;
const std::size_t MAX_REFERENCES = 4096;
const std::size_t MAX_PRODUCTS = 1024;

// Where granule IDs count from, for every satellite: IET 1698019234000000. A granule's ID is its
// platform's short name and the tenths of seconds from there to its start, truncated, in 12 digits:
// "J01001800181000" for a granule that starts at IET 1878037334000000.
const Int64 BASE_TIME_IET = 1698019234000000LL;
// The ID of a granule of satellite that starts at begin; "" before the base time.
std::string granuleId(const std::string& satellite, Int64 begin);

// An attribute's value as stored: text, signed or unsigned integers, or floating point, one
// element or more.
struct Value {
  enum Kind { TEXT, INT, UINT, FLOAT };
  Kind kind = TEXT;
  bool list = false;  // an array on the wire: more than one element, or one per packet type
  std::vector<std::string> texts;
  std::vector<Int64> ints;
  std::vector<UInt64> uints;
  std::vector<double> floats;

  std::size_t size() const;
  // One element as text: "nii-", "10956", "4.76190185546875" (a float as the shortest text
  // that reads back as its value, whatever its width in the file: what Python's float gives).
  std::string elementText(std::size_t i) const;
  // The value as text a person reads: its elements joined by ", ".
  std::string text() const;
  // The value as JSON: a string, a number or an array of them.
  std::string json() const;
};

struct Attribute {
  std::string name;
  Value value;
};
typedef std::vector<Attribute> Attributes;  // in name order

// The attribute of that name, or null.
const Attribute* find(const Attributes& attributes, const std::string& name);
// Its only text, or "" when it has none or is not text.
std::string textOf(const Attributes& attributes, const std::string& name);
// Its only unsigned (or non-negative signed) integer; false when it has none.
bool numberOf(const Attributes& attributes, const std::string& name, UInt64& value);

// Where an attribute of the layout belongs, and how it is stored.
enum class Place { ROOT, PRODUCT, AGGREGATE, GRANULE };
enum class Stored { TEXT, UINT64, FLOAT32 };
struct AttributeLayout {
  const char* name;
  Place place;
  Stored stored;
  bool perType;  // one element per packet type (N_Packet_Type's order), else one element
};
extern const AttributeLayout LAYOUT[];
extern const std::size_t LAYOUT_SIZE;
// "/", "/Data_Products/NAME", "/Data_Products/NAME/NAME_Aggr",
// "/Data_Products/NAME/NAME_Gran_N".
std::string productPath(const std::string& product);
std::string aggregatePath(const std::string& product);
std::string granuleObjectPath(const std::string& product, Int64 number);

// A claim of the file that does not hold, or metadata that cannot be read: what, where, and
// the one line that says so.
struct Check {
  std::string check;      // attribute, reference, packet_count, packet_time, boundary,
                          // granule_id, sequence, aggregate
  std::string object;     // the HDF5 object whose metadata it is
  std::string granule;    // the raw granule dataset concerned, if any
  std::string attribute;  // the attribute concerned, if any
  std::string message;
};

struct ProductMetadata {
  std::string name;
  bool present = false;  // its group exists
  Attributes attributes;
  bool aggregatePresent = false;
  Attributes aggregate;
  std::vector<std::string> references;  // what the aggregate's object references name
};

struct GranuleMetadata {
  std::string granule;  // the raw dataset
  std::string product;
  std::string object;  // NAME_Gran_N
  bool present = false;
  Attributes attributes;
  std::string target;  // what its region reference names; "" when it cannot be followed
};

// The product and granule number of a raw granule path /All_Data/NAME_All/
// RawApplicationPackets_N; false for any other path.
bool rawGranuleOf(const std::string& path, std::string& product, Int64& number);

class FileMetadata {
 public:
  // file: an open HDF5 file, the caller's, open as long as this object is used. name: the
  // file's name, for the messages. Reads the root group's attributes when /Data_Products
  // exists; problems with them go to checks().
  FileMetadata(hid_t file, const std::string& name);

  // Whether the file has /Data_Products: without it, nothing is read and nothing said.
  bool present() const { return present_; }
  const Attributes& root() const { return root_; }
  // The problems met reading the root group.
  const std::vector<Check>& rootChecks() const { return rootChecks_; }

  // The products under /Data_Products, in name order, at most MAX_PRODUCTS.
  std::vector<std::string> productNames() const;
  ProductMetadata product(const std::string& name, std::vector<Check>& checks) const;
  // The metadata of the raw granule at rawPath: NAME_Gran_N of its product and number, when
  // its region reference leads to that granule. A reference that leads elsewhere is a check,
  // and the attributes are not taken as the granule's.
  GranuleMetadata granule(const std::string& rawPath, std::vector<Check>& checks) const;

 private:
  hid_t file_;
  std::string name_;
  bool present_ = false;
  Attributes root_;
  std::vector<Check> rootChecks_;
  h5open::Lookups lookups_;
};

// The packets of one granule as the checks count them: per APID, and whether each lies in the
// granule's window. A packet's time is its time code, or for a packet without one (a
// continuation segment) that of the latest packet of its APID with one; without either, or
// without a leap-second table, its tracker's obsTime. The window's ends are made time codes
// once per granule, and the codes compared as they stand, in their order, which is the order
// of time, leap seconds included: no packet's time is converted. Benchmark: make bench
// (--json -packet_headers, --summary) guards add().
class PacketTally {
 public:
  // A new granule whose metadata claims [begin, end); window false when it claims none.
  void start(bool window, Int64 begin, Int64 end);
  // A packet: its APID, its time code when it carries one, its tracker's obsTime and index.
  void add(UInt32 apid, bool timed, UInt32 days, UInt32 millis, UInt32 micros, Int64 obsTime,
           Int32 trackerIndex) {
    apid &= 2047;
    ++counts_[apid];
    if (!window_) return;
    UInt64& latest = latest_[apid];
    if (timed && codes_) latest = key(days, millis, micros);
    const bool coded = latest != UNTIMED;
    const bool inside =
        coded ? latest >= beginCode_ && latest < endCode_ : obsTime >= begin_ && obsTime < end_;
    if (!inside) outside(apid, coded, obsTime, trackerIndex);
  }
  UInt64 count(UInt32 apid) const { return counts_[apid & 2047]; }
  UInt64 outsideCount() const { return outside_; }

 private:
  // A time code as one number in the codes' order: 16 bits of day, 27 of millisecond (an
  // inserted leap second's included), 10 of microsecond; a code that names no time, past
  // every other.
  static constexpr UInt64 NO_TIME = ~0ULL;
  static constexpr UInt64 UNTIMED = ~0ULL - 1;  // no packet of the APID had a time code yet
  static UInt64 key(UInt32 days, UInt32 millis, UInt32 micros) {
    if (days > 0xFFFF || millis > 86400999 || micros > 999) return NO_TIME;
    return (static_cast<UInt64>(days) << 37) | (static_cast<UInt64>(millis) << 10) | micros;
  }
  void outside(UInt32 apid, bool coded, Int64 obsTime, Int32 trackerIndex);
  friend class GranuleChecks;
  std::vector<UInt64> counts_ = std::vector<UInt64>(2048);
  std::vector<UInt64> latest_ = std::vector<UInt64>(2048, UNTIMED);  // the APID's last code
  bool window_ = false;
  bool codes_ = false;  // the window's ends are time codes too
  Int64 begin_ = 0, end_ = 0;
  UInt64 beginCode_ = 0, endCode_ = 0;
  UInt64 outside_ = 0;
  UInt32 firstApid_ = 0;
  Int32 firstTracker_ = 0;
  std::string firstTime_;  // the first packet outside: its time as text
};

// The claims of one product's granules checked against their packets, granule by granule,
// then the aggregate's against the granules: one object per product.
class GranuleChecks {
 public:
  // Starts a granule: the tally's window from its metadata.
  static void startTally(const GranuleMetadata& g, PacketTally& tally);
  // The granule's claims against its static header, APID list and packets: packet counts per
  // type, packet times, boundaries, granule ID; and against the granule before it of the same
  // product: no overlap.
  void granule(const GranuleMetadata& g, const IngSmdCommon_RdrStaticHeaderType& header,
               const IngSmdCommon_ApidDetailType* apids, Int32 count, const PacketTally& tally,
               std::vector<Check>& checks);
  // A granule present but not read (skipped as unusable): its metadata counts among the
  // product's granules for the aggregate, its packets are not checked.
  void unread(const GranuleMetadata& g);
  // The product's scan ended with granules left unread: what is present is not all known,
  // and its aggregate is not checked.
  void incomplete() { incomplete_ = true; }
  // The aggregate against the product's granules, unless its scan was incomplete.
  void aggregate(const ProductMetadata& p, std::vector<Check>& checks) const;

 private:
  struct Seen {
    std::string granule, object, id, beginDate, beginTime, endDate, endTime;
    UInt64 begin = 0, end = 0;
    bool timed = false;
  };
  static Seen seen(const GranuleMetadata& g, bool window, Int64 begin, Int64 end);
  std::vector<Seen> seen_;  // the product's granules with metadata, in order
  bool incomplete_ = false;
};

// The shortest decimal text that reads back as value: "99.9609375".
std::string shortestText(double value);

// The share of a granule's packet slots that hold no packet, in percent (0 for none).
double missingSlotsPercent(const IngSmdCommon_PktTrackerType* trackers, Int32 count);

}  // namespace rdrmeta

#endif  // RDRMETADATA_H
