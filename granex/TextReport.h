// The reports as text, exactly as the usage text's options print them: "File : ", the
// "Granule : " lines of an HDF5 input, the record blocks, the per-granule counts and the
// totals; and, with --summary, the per-product and APID table after the totals.
#ifndef GRANEX_TEXTREPORT_H
#define GRANEX_TEXTREPORT_H

#include "Report.h"

class TextReport : public Report {
 public:
  TextReport(std::ostream& out, std::ostream& err, bool dumping) : Report(out, err, dumping) {}

  using Report::file;
  using Report::granule;
  void file(const std::string& name, bool hdf5, const rdrmeta::Attributes* attributes) override;
  void granule(const std::string& path, bool hdf5, const GranuleMetadataReport* metadata) override;
  void product(const rdrmeta::ProductMetadata& product) override;
  void staticHeader(const IngSmdCommon_RdrStaticHeaderType& h) override;
  void apidList(const IngSmdCommon_ApidDetailType* apids, Int32 count) override;
  void packetTrackers(const IngSmdCommon_PktTrackerType* trackers, Int32 count) override;
  void packetStream(const std::string& name) override;
  void packetHeadersBegin() override;
  void packetContentsBegin() override;
  void packetHeader(const RdrPacketReader::PacketHeader& h, const PacketPlace& place) override;
  void contents(const PacketContents& c) override;
  void definition(const xtce::Definition& d) override;
  void granuleEnd(const GranuleCounts& counts) override;
  void skipped(const ScanProblem&) override {}  // told by its warning only
  void totals(const RunTotals& totals, const std::vector<ProductSummary>* summary) override;
  void nothingRead(const RunTotals&) override {}
  void granuleMetadata(const GranuleMetadataReport& m) override;
  void metadataChecks(const std::vector<rdrmeta::Check>& checks) override;

 private:
  std::vector<char> text_;  // a packet's contents on their way
};

// The per-product and APID table of --summary, as the text report prints it.
void writeApidSummaryTable(std::ostream& os, const std::vector<ProductSummary>& products);

#endif  // GRANEX_TEXTREPORT_H
