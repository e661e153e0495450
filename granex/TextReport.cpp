/*
 * Writes a run's records as labelled text lines, most of them indented by a tab. Packet headers
 * and packet contents are laid out in memory first and handed over whole, through room() and
 * taken() or through write(), so they follow a string set with capture(). The other records go
 * piece by piece to out(), which bypasses that string and writes straight to the stream. The
 * caller sets the order: nothing here checks that a heading such as "Packet headers" precedes its
 * records. The one field, text_, is scratch space kept from packet to packet.
 */
#include "TextReport.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "RdrRecordText.h"
#include "TimeText.h"
#include "XtceText.h"

namespace {

// One attribute per line, as the record blocks align their fields.
void writeAttributes(std::ostream& os, const rdrmeta::Attributes& attributes) {
  for (const rdrmeta::Attribute& a : attributes) {
    // setw() holds for the next item only, but left and right stay set on the stream, so right is
    // restored before anything else is written. A name longer than 30 characters is not cut; it
    // pushes its "= " to the right.
    os << '\t' << std::left << std::setw(30) << a.name << std::right << "= " << a.value.text()
       << '\n';
  }
}

}  // namespace

void TextReport::file(const std::string& name, bool, const rdrmeta::Attributes* attributes) {
  out() << "File : " << name << '\n';
  if (attributes == nullptr) return;
  out() << "File metadata (" << attributes->size() << ")\n";
  writeAttributes(out(), *attributes);
}

// An input that is not HDF5 gets no line here. The metadata is left to granuleMetadata().
void TextReport::granule(const std::string& path, bool hdf5, const GranuleMetadataReport*) {
  if (hdf5) out() << "Granule : " << path << '\n';
}

void TextReport::product(const rdrmeta::ProductMetadata& p) {
  out() << "Product metadata : " << p.name << " (" << p.attributes.size() << ")\n";
  writeAttributes(out(), p.attributes);
  if (!p.aggregatePresent) return;
  out() << "Aggregate metadata : " << rdrmeta::aggregatePath(p.name) << " (" << p.aggregate.size()
        << ")\n";
  // The references come before the attributes and are not part of the count in the heading, which
  // is that of the attributes alone.
  for (const std::string& r : p.references) {
    out() << '\t' << std::left << std::setw(30) << "(object reference)" << std::right << "= " << r
          << '\n';
  }
  writeAttributes(out(), p.aggregate);
}

void TextReport::granuleMetadata(const GranuleMetadataReport& m) {
  if (!m.metadata->present) return;
  out() << "Granule metadata : " << m.metadata->object << " (" << m.metadata->attributes.size()
        << ")\n";
  // The labels in parentheses mark values that are not attributes of the file; the count in the
  // heading leaves them out.
  out() << '\t' << std::left << std::setw(30) << "(region reference)" << std::right << "= "
        << m.metadata->target << '\n';
  writeAttributes(out(), m.metadata->attributes);
  out() << '\t' << std::left << std::setw(30) << "(slots not received, %)" << std::right << "= "
        << rdrmeta::shortestText(m.slotsNotReceivedPercent) << '\n';
}

// The heading is written even for an empty list, as "Metadata checks failed (0)".
void TextReport::metadataChecks(const std::vector<rdrmeta::Check>& checks) {
  out() << "Metadata checks failed (" << checks.size() << ")\n";
  for (const rdrmeta::Check& c : checks) out() << '\t' << c.check << ": " << c.message << '\n';
}

void TextReport::staticHeader(const IngSmdCommon_RdrStaticHeaderType& h) {
  out() << "RDR static header\n";
  out() << h;
}

void TextReport::apidList(const IngSmdCommon_ApidDetailType* apids, Int32 count) {
  out() << "APID list (" << count << ")\n";
  for (Int32 i = 0; i < count; ++i) out() << apids[i];
}

void TextReport::packetTrackers(const IngSmdCommon_PktTrackerType* trackers, Int32 count) {
  out() << "Packet trackers (" << count << ")\n";
  writeTrackers(out(), trackers, count);
}

void TextReport::packetStream(const std::string& name) { out() << "File : " << name << '\n'; }

void TextReport::packetHeadersBegin() { out() << "Packet headers\n"; }

void TextReport::packetContentsBegin() { out() << "Packet contents\n"; }

void TextReport::packetHeader(const RdrPacketReader::PacketHeader& h, const PacketPlace&) {
  // packetHeaderText() fills the room in place and returns the end of what it wrote, which taken()
  // needs to know the record's length. Nothing else may be written to the report between the two
  // calls, as the room can be standard output's own buffer.
  taken(packetHeaderText(h, room(PACKET_HEADER_TEXT_BYTES)));
}

namespace {

const char CONTENTS_SEPARATOR[] = "\t--------------------------------------------------------\n";

// A labelled line of a record block: the label padded to the values' column.
void label(std::string& text, const std::string& name) {
  text += '\t';
  text += name;
  // "Offset" has 6 characters and gets 17 blanks, which puts the "=" after 23 columns. A name of
  // 23 or more still gets one blank, so that it never touches the "=".
  text.append(name.size() < 23 ? 23 - name.size() : 1, ' ');
  text += "= ";
}

}  // namespace

// After the packet's header block, or alone with the packet's APID and sequence count: its
// offset, its leaf container (or why it is not decoded) and each value, the engineering one
// with the raw one beside it where their texts differ.
void TextReport::contents(const PacketContents& c) {
  std::string text;
  if (!c.afterHeader) {
    text += CONTENTS_SEPARATOR;
    label(text, "APID");
    text += std::to_string(c.apid) + '\n';
    label(text, "Seq count");
    text += std::to_string(c.seqCount) + '\n';
  }
  label(text, "Offset");
  text += std::to_string(c.offset) + '\n';
  const xtce::Result& r = c.result;
  if (!r.decoded()) {
    label(text, "Undecoded");
    text += c.decoder.reasonText(r) + '\n';
  } else {
    const xtce::Definition& d = c.decoder.definition();
    label(text, "Container");
    text += d.containers()[static_cast<std::size_t>(r.leaf)].name + '\n';
    const std::vector<xtce::Column>& columns = c.decoder.columns(r.leaf);
    // The row and the leaf's columns run in parallel: value k belongs to the parameter that
    // columns[k] points to.
    for (std::size_t k = 0; k < r.columns; ++k) {
      const xtce::Value& v = r.row[k];
      if (!v.present) continue;
      const xtce::Parameter& p = d.parameters()[columns[k].parameter];
      const std::size_t most = xtce::maxTextSize(p, v);
      // Room for both texts, the raw one directly behind the engineering one: with a most of 40,
      // 80 bytes. The resize comes before the pointers are taken, since it can move the buffer;
      // the buffer only grows, so later packets seldom allocate.
      if (text_.size() < 2 * most) text_.resize(2 * most);
      char* const eng = text_.data();
      char* const engEnd = xtce::writeEng(eng, p, v);
      char* const raw = engEnd;
      char* const rawEnd = xtce::writeRaw(raw, p, v);
      label(text, p.name);
      text.append(eng, engEnd);
      // The lengths count too, so "12" and "123" differ. An engineering text 21.5 with a raw text
      // 2150 reads "21.5 (raw 2150)"; equal texts are written once.
      if (!std::equal(eng, engEnd, raw, rawEnd)) {
        text += " (raw ";
        text.append(raw, rawEnd);
        text += ')';
      }
      text += '\n';
    }
  }
  text += CONTENTS_SEPARATOR;
  write(text.data(), text.size());
}

void TextReport::definition(const xtce::Definition& d) { out() << d.describeText(); }

void TextReport::granuleEnd(const GranuleCounts& counts) {
  out() << "Number of packets in this granule: " << counts.packets << '\n';
  // Asks whether the run dumps, not whether the count is above zero, so a dumping run also reports
  // a granule with 0 packets dumped.
  if (dumping()) {
    out() << "Number of packets from this granule dumped to file: " << counts.dumped << '\n';
  }
}

void TextReport::totals(const RunTotals& totals, const std::vector<ProductSummary>* summary) {
  out() << "Total number of packets: " << totals.packets << '\n';
  if (dumping()) out() << "Total number of packets dumped to file: " << totals.dumped << '\n';
  if (totals.decoding) {
    out() << "Total number of packets decoded: " << totals.decoded << '\n';
    out() << "Total number of packets not decoded: " << totals.undecoded << '\n';
  }
  if (summary != nullptr) writeApidSummaryTable(out(), *summary);
}

namespace {

// A time code as UTC text with the leap-second table, else as its three segments.
std::string timeCodeText(const PacketSummary::TimeCode& t) {
  return TimeText::instance().timeCodeText(t.days, t.millis, t.micros, /*iso=*/false);
}

}  // namespace

void writeApidSummaryTable(std::ostream& os, const std::vector<ProductSummary>& products) {
  std::vector<std::string> heads = {
      "APID", "Packets", "Bytes",  "First packet time", "Last packet time",
      "Gaps", "Missing", "Repeats"};
  // A last column names the product when the input has products (HDF5 locations).
  bool named = false;
  // One named product is enough to add the column for every row; a product without a name then has
  // an empty cell there.
  for (const ProductSummary& p : products) named = named || !p.product.empty();
  if (named) heads.push_back("Product");
  std::vector<std::vector<std::string>> rows;
  for (const ProductSummary& p : products) {
    for (const PacketSummary::Apid& a : p.apids) {
      // The cells must keep the order and number of the headings, because the widths and the
      // alignment below go by column index. A dash stands for the times of an APID that has none.
      rows.push_back({std::to_string(a.apid), std::to_string(a.packets), std::to_string(a.bytes),
                      a.timed ? timeCodeText(a.first) : "-", a.timed ? timeCodeText(a.last) : "-",
                      std::to_string(a.gaps), std::to_string(a.missing),
                      std::to_string(a.repeats)});
      if (named) rows.back().push_back(p.product);
    }
  }
  std::vector<std::size_t> widths;
  for (std::size_t c = 0; c < heads.size(); ++c) {
    std::size_t w = heads[c].size();
    // The width covers the heading and every cell, so the padding computed in line() cannot go
    // below zero.
    for (const auto& row : rows) w = std::max(w, row[c].size());
    widths.push_back(w);
  }
  // Numbers right-aligned, times left-aligned, columns two blanks apart.
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // In a column 7 wide, the count 42 gets 5 blanks in front. Blanks at the end of a line, left
      // by a short or empty product name, are removed afterwards.
      const std::string pad(widths[c] - cells[c].size(), ' ');
      const bool time = c == 3 || c == 4 || c == 8;  // and the product: left-aligned
      text += (c > 0 ? "  " : "") + (time ? cells[c] + pad : pad + cells[c]);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    os << text << '\n';
  };
  // Counts table rows: an APID found in two products counts twice.
  os << "APID summary (" << rows.size() << ")\n";
  line(heads);
  for (const auto& row : rows) line(row);
}
