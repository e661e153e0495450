// granex.Granule: one granule read, its tables as numpy arrays over its own buffer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Binding.h"
#include "LeapTable.h"
#include "Records.h"

namespace py = pybind11;

namespace pygranex {

namespace {

// The strings are the ones the Python property stream documents. The return after the switch is
// reached only by a value outside the three cases.
const char* streamName(GranuleStream::End end) {
  switch (end) {
    case GranuleStream::WHOLE:
      return "whole";
    case GranuleStream::ENDED_EARLY:
      return "ended_early";
    case GranuleStream::CLOSED:
      return "closed";
  }
  return "whole";
}

// A read-only array over count records at data, kept alive by owner.
py::array view(PyObject* dtype, const void* data, Int32 count, std::size_t size,
               const py::handle& owner) {
  // Passing owner as the array's base makes numpy point at data instead of copying it. The stride
  // is the C++ record's size, so the dtype must describe exactly that layout: with 24-byte
  // records, rows 0, 1 and 2 start at bytes 0, 24 and 48. reinterpret_borrow takes a new
  // reference, so the shared dtype outlives the array.
  py::array a(py::reinterpret_borrow<py::dtype>(dtype), std::vector<py::ssize_t>{count},
              std::vector<py::ssize_t>{static_cast<py::ssize_t>(size)}, data, owner);
  // pybind11 leaves an array over a non-array owner writable, and a write would change the buffer
  // that the granule's other views read.
  a.attr("flags").attr("writeable") = false;
  return a;
}

// The Python object around one shared GranuleData. What needs the granule's bytes goes through
// data_->loaded(), because File may have taken the reader back once the loop moved on; path,
// number, packet count and stream end are plain fields that need no such call. Methods that hand
// out memory also tie it to the Python object, which File::letGoOfLast notices by its reference
// count.
class Granule {
 public:
  Granule(std::shared_ptr<GranuleData> data, std::string file)
      : data_(std::move(data)), file_(std::move(file)) {}

  const std::string& file() const { return file_; }
  py::str path() const { return utf8(data_->path); }
  Int32 number() const { return data_->number; }
  Int32 packetCount() const { return data_->packets; }
  const char* stream() const { return streamName(data_->stream.end); }
  py::str streamReason() const { return utf8(data_->stream.reason); }
  // Read on first use, with the interpreter lock released.
  const rdrmeta::GranuleMetadata& metadataOf() const {
    // The lock is taken again when unlocked is destroyed, after the return expression is
    // evaluated, so the callers build their Python objects with it held.
    py::gil_scoped_release unlocked;
    return data_->metadataOf();
  }
  py::dict metadata() const {
    const rdrmeta::GranuleMetadata& m = metadataOf();
    return m.present ? attributesRecord(m.attributes) : py::dict();
  }
  py::object metadataObject() const {
    const rdrmeta::GranuleMetadata& m = metadataOf();
    return m.present ? py::object(utf8(m.object)) : py::none();
  }

  py::dict staticHeader() const {
    const IngSmdCommon_RdrStaticHeaderType& h = *data_->loaded().getRdrStaticHeader();
    // The UTC of the times as the JSON record and summary() give it: ISO text.
    return staticHeaderRecord(h, leapTable(false));
  }

  // A copy, not a view: the names become text as the tool writes them, up to the first NUL
  // within the field, what is not UTF-8 replaced by U+FFFD. A field's bytes give at most as
  // many characters, so the text fits the row.
  py::array apids() const {
    Int32 count = 0;
    // count is set by this call, so it has to come before the array is allocated with that many
    // rows.
    const IngSmdCommon_ApidDetailType* a = data_->loaded().getApidDetails(count);
    py::array table(py::reinterpret_borrow<py::dtype>(apidDtype), std::vector<py::ssize_t>{count});
    fillApidRows(table, a, count);
    table.attr("flags").attr("writeable") = false;
    return table;
  }

  // self is this Granule's own Python object, needed as the view's owner. While the array lives,
  // that reference keeps the count above the two that letGoOfLast allows, so the reader is not
  // taken from under the view.
  py::array trackers(const py::object& self) const {
    Int32 count = 0;
    const IngSmdCommon_PktTrackerType* t = data_->loaded().getPacketTrackers(count);
    return view(trackerDtype, t, count, sizeof *t, self);
  }

  py::array packetTable() const {
    // The array is made and its pointer taken while the interpreter lock is held, as both touch
    // Python objects. No other thread has the array yet, so its rows can then be filled without
    // the lock.
    py::array table(py::reinterpret_borrow<py::dtype>(packetDtype),
                    std::vector<py::ssize_t>{data_->packets});
    PacketRecord* out = static_cast<PacketRecord*>(table.mutable_data());
    const bool times = leapTable(false);
    // This second shared_ptr raises the use count to at least 2 during the fill. letGoOfLast takes
    // the reader only at a count of 1, so a File iterated by another thread meanwhile leaves this
    // granule alone.
    const std::shared_ptr<GranuleData> data = data_;
    {
      py::gil_scoped_release nogil;
      if (times) {
        // Kept in a variable so that it lasts until fillPackets returns; loaded() is asked only
        // after it is obtained, not inferred from times.
        const auto reading = TimeText::instance().reading();
        data->fillPackets(out, TimeText::instance().loaded());
      } else {
        data->fillPackets(out, false);
      }
    }
    return table;
  }

  // The whole granule as loaded, static header first.
  py::buffer_info buffer() const {
    // One dimension of single bytes, read-only: for 1000 bytes the shape is {1000} and the stride
    // {1}. A memoryview holds a reference to the granule, so the pointer stays good as long as the
    // view does.
    return py::buffer_info(data_->loaded().getRdrData(), 1,
                           py::format_descriptor<unsigned char>::format(), 1, {size()}, {1}, true);
  }

  py::ssize_t size() const { return data_->loaded().getRdrDataSize(); }

  // By reference, since a returned copy would itself count as a holder and letGoOfLast would never
  // see a use count of 1.
  const std::shared_ptr<GranuleData>& data() const { return data_; }

 private:
  std::shared_ptr<GranuleData> data_;
  std::string file_;
};

}  // namespace

// data is moved at each step, into the Granule and then into the Python object, so no extra holder
// is left behind.
py::object granuleObject(std::shared_ptr<GranuleData> data, const std::string& file) {
  return py::cast(Granule(std::move(data), file));
}

// The reference points into the Python object, so the caller must keep granule alive while using
// it. A handle to another type makes the cast throw.
const std::shared_ptr<GranuleData>& granuleData(const py::handle& granule) {
  return granule.cast<const Granule&>().data();
}

void registerGranule(py::module_& m) {
  // Must run first: the attributes below, and later each table, use the dtypes made here.
  makeDtypes();
  m.attr("PACKET_DTYPE") = py::handle(packetDtype);
  m.attr("APID_DTYPE") = py::handle(apidDtype);
  m.attr("TRACKER_DTYPE") = py::handle(trackerDtype);

  // buffer_protocol() is required for def_buffer below, which fails at import without it. No
  // constructor is registered, so Python code cannot make a Granule itself.
  py::class_<Granule> granule(m, "Granule", py::buffer_protocol(), R"(One granule read.

Its tables are numpy views of the granule's own buffer, read-only, and so are its packets
(apids, whose names are text, is a copy);
each view keeps the granule, and what it holds (the buffer, an HDF5 dataset), alive. The
granule is also a buffer itself: memoryview(granule) is its data, static header first.)");
  granule
      .def_property_readonly(
          "file", [](const Granule& g) { return fsName(g.file()); }, "The file it was read from.")
      .def_property_readonly("path", &Granule::path,
                             "Its HDF5 dataset path; \"0\" for a binary file (or the sds "
                             "given).")
      .def_property_readonly("number", &Granule::number, "Its number at its location.")
      .def_property_readonly("static_header", &Granule::staticHeader,
                             "The static header as a dict with the record's field names: "
                             "satellite, sensor, typeID, numAPIDs, apidListOffset, "
                             "pktTrackerOffset, apStorageOffset, nextPktPos, startBoundary and "
                             "endBoundary (IETs), and with a leap-second table startBoundaryUTC "
                             "and endBoundaryUTC, their UTC as the ISO text of the tool's "
                             "records and of summary() (\"2023-01-01T00:00:00.000000Z\"); "
                             "granex.time.iet_to_datetime64 gives numpy.datetime64.")
      .def_property_readonly(
          "apids", &Granule::apids,
          "The APID list, a read-only numpy array of APID_DTYPE (a copy, not a view): name (a "
          "str: the field up to its first NUL, bytes that are not UTF-8 as U+FFFD, as the "
          "tool's records write it), value, pktTrackerStartIndex, pktsReserved, "
          "pktsReceived.")
      .def_property_readonly(
          "trackers", [](py::object self) { return self.cast<Granule&>().trackers(self); },
          "Every packet tracker slot, a numpy array of TRACKER_DTYPE: obsTime (IET), "
          "sequenceNumber, size, offset (-1 for a slot without a packet), fillPercent.")
      .def_property_readonly("packet_count", &Granule::packetCount,
                             "The packets of its stream, up to where the stream ended.")
      .def_property_readonly("stream", &Granule::stream,
                             "How its packet stream ended: \"whole\", \"ended_early\" (a "
                             "tracker or packet outside the data) or \"closed\" (an invalid "
                             "header in a binary file).")
      .def_property_readonly(
          "metadata", &Granule::metadata,
          "The attributes of its /Data_Products/NAME/NAME_Gran_N as a dict of Python values, "
          "as the tool's granule record gives them under metadata; empty when the file has "
          "none for it, or when that object's region reference leads elsewhere.")
      .def_property_readonly("metadata_object", &Granule::metadataObject,
                             "The path of its NAME_Gran_N, or None when metadata is empty.")
      .def_property_readonly("stream_reason", &Granule::streamReason,
                             "Why the stream ended early or was closed; \"\" when whole.")
      .def_property_readonly(
          "data", [](py::object self) { return py::memoryview(self); },
          "The granule's data, a read-only memoryview: the Common RDR structure as loaded.")
      .def("packet_table", &Granule::packetTable,
           R"(Every packet of the granule, in the tool's order, as one numpy array of PACKET_DTYPE.

Fields: trackerIndex, offset (in data), bytes (the whole packet), versionNumber, apidType,
shFlag, apid, seqFlags, seqCount, length, and the secondary header's time code timeDays,
timeMillisec, timeMicrosec with its IET, time. A packet that carries no time code (no
secondary header, or a segment after the first) has 0 there and time NO_TIME; so does every
time without a leap-second table. Built in C++ with the interpreter lock released; a new
array at each call.)")
      .def_buffer(&Granule::buffer)
      .def("__repr__", [](const Granule& g) {
        // Uses only fields that need no loaded(), so printing a granule does not read its data
        // again.
        return py::str("<granex.Granule {} of {}: {} packets>")
            .format(g.path(), fsName(g.file()), g.packetCount());
      });
  granule.attr("__module__") = "granex";
}

}  // namespace pygranex
