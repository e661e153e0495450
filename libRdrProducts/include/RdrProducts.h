// The RDR products known by name, as they appear in the dataset paths
// (/All_Data/<name>_All/RawApplicationPackets_N): the sensor and type texts of their static
// headers, their granule length, the short names of their APIDs and the virtual channel their
// packets travel on. mkrdr's generator draws its instruments from here, packets read from a
// file are filed under one of these names, and mkpds files packets into data sets by them.
#ifndef RDRPRODUCTS_H
#define RDRPRODUCTS_H

#include <string>
#include <vector>

#include "Typedefs.h"

namespace rdrprod {

struct ApidName {
  UInt32 value;
  std::string name;
};

struct Product {
  std::string name;             // "CRIS-SCIENCE-RDR"
  std::string sensor;           // static header text: "CrIS"
  std::string type;             // static header text: "SCIENCE"
  Int64 granuleLength = 0;      // microseconds; 0 when not known
  std::vector<ApidName> apids;  // the APIDs whose short names are known, ascending
  Int32 vcid = -1;              // the virtual channel of its packets; -1 when not known
  // As the real files show these products: the grid counted from the satellites' base time
  // (else from IET 0), every APID of the list in every granule whether or not it has packets,
  // the tracker slots reserved per APID (0: the packets received), the document reference
  // of the granules' metadata ("" when not known) and the product's ID in file names.
  bool gridFromBaseTime = false;
  bool listsEveryApid = false;
  UInt32 slotsPerApid = 0;
  std::string documentRef;
  std::string fileId;

  // The APID's short name; "" when not known.
  std::string apidName(UInt32 apid) const;
  // "/All_Data/<name>_All/RawApplicationPackets_"
  std::string datasetPathPrefix() const;
};

// A known product, or for any other name of the form SENSOR-TYPE-RDR one with those texts,
// no granule length and no APID names. Throws std::invalid_argument for a name of another
// form, or with a sensor or type too long for the static header.
Product productNamed(const std::string& name);

// The known product of that name, or the one whose static headers carry sensor and type: false
// when no product of the tables is so (productNamed makes one of any SENSOR-TYPE-RDR name).
bool knownProduct(const std::string& name, Product& product);
bool knownProduct(const std::string& sensor, const std::string& type, Product& product);

// The virtual channel that packets of apid travel on, when no RDR tells their product (a packet
// file): that of the known product whose APIDs name it, or for OMPS (544, 560, 561, 593, 609,
// 616, 617) 11; -1 when none is known.
Int32 vcidOfApid(UInt32 apid);

// The names of the known products, for messages.
std::string knownProductNames();

}  // namespace rdrprod

#endif  // RDRPRODUCTS_H
