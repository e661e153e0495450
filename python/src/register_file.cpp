// granex.File, granex.open and granex.summary: one file's granule scan as the tool runs it.
//
// Granules are read, their packet streams walked and their packet tables filled with the
// interpreter lock released; only the objects handed to Python are made with it.
#include <hdf5.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Binding.h"
#include "Records.h"

namespace py = pybind11;

namespace pygranex {

namespace {

const std::size_t APIDS = 2048;

// The tool's "failed to read any granules" with its reason: ValueError when a granule was
// there but invalid, OSError otherwise.
// The advice for what the input looks like, or where its granules are, follows on a line of
// its own, as the tool's does.
PythonError nothingRead(bool sawInvalid, const std::string& file, const std::string& why) {
  std::string message =
      remote::shownIn("failed to read any granules of " + file + ": " + why, file);
  std::string hint;
  {
    py::gil_scoped_release nogil;
    hint = inputHint(file);
  }
  if (!hint.empty()) message += "\n   " + hint;
  return PythonError(sawInvalid ? PyExc_ValueError : PyExc_OSError, message);
}

// The scan of the file request names, planned; an input that cannot be read is an
// InputFailure naming it.
std::unique_ptr<FileScan> openScan(const ScanRequest& request,
                                   const std::optional<remote::Settings>& url,
                                   bool checkMetadata = false) {
  try {
    return std::unique_ptr<FileScan>(new FileScan(request, url, checkMetadata));
  } catch (const InputError& e) {
    throw InputFailure(e, request.file);
  }
}

ScanRequest request(const py::handle& path, const py::object& sds, const py::object& products,
                    const std::string& endian) {
  ScanRequest r;
  r.file = inputPath(path);
  if (endian == "little") {
    r.littleEndian = true;
  } else if (endian != "big") {
    throw py::value_error("endian must be \"big\" or \"little\", not \"" + endian + "\"");
  }
  if (!sds.is_none()) {
    if (!py::isinstance<py::str>(sds)) throw py::type_error("sds must be a str");
    r.sdsGiven = true;
    r.sds = sds.cast<std::string>();
  }
  if (!products.is_none()) {
    if (py::isinstance<py::str>(products) && products.cast<std::string>() == "all") {
      r.allProducts = true;
    } else if (py::isinstance<py::str>(products)) {
      r.products.push_back(products.cast<std::string>());
    } else {
      for (py::handle p : products) {
        if (!py::isinstance<py::str>(p)) throw py::type_error("product names must be str");
        r.products.push_back(p.cast<std::string>());
      }
      if (r.products.empty()) throw py::value_error("products names no product");
    }
    for (const std::string& p : r.products) {
      if (p.empty()) throw py::value_error("a product name is empty");
    }
    if (r.sdsGiven) {
      throw py::value_error(
          "sds reads one granule and cannot be given with products; give one of them");
    }
  }
  return r;
}

class File {
 public:
  File(ScanRequest request, bool strict, const std::optional<remote::Settings>& url)
      : request_(std::move(request)), strict_(strict), url_(url) {
    // The packets' times of the metadata's checks, as the tool's --json takes them.
    leapTable(false);
    {
      py::gil_scoped_release nogil;
      scan_ = openScan(request_, url);
    }
    hdf5_ = scan_->hdf5();
    metadata_ = scan_->metadata();
  }

  py::object next() {
    if (closed_)
      throw PythonError(PyExc_ValueError,
                        "I/O operation on closed file: " + remote::shown(request_.file));
    LetGo unused = letGoOfLast();
    if (pending_ || ended_) {
      unused.free();
      if (pending_) return takePending();
      throw py::stop_iteration();
    }
    std::vector<Problem> fresh;
    std::shared_ptr<GranuleData> granule;
    bool closedMeanwhile = false;
    std::string whyNothingRead;
    bool sawInvalid = false;
    {
      py::gil_scoped_release nogil;
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!scan_) {
        closedMeanwhile = true;
        unused.reader.reset();
      } else {
        scan_->retire(std::move(unused.reader));
        granule = scan_->next(fresh);
        granulesRead_ = scan_->granulesRead();
        packets_ = scan_->packets();
        losses_ = scan_->losses();
        if (!granule && granulesRead_ == 0) {
          whyNothingRead = scan_->whyNothingRead();
          sawInvalid = scan_->sawInvalid();
        }
      }
    }
    if (closedMeanwhile)
      throw PythonError(PyExc_ValueError,
                        "I/O operation on closed file: " + remote::shown(request_.file));
    problems_.insert(problems_.end(), fresh.begin(), fresh.end());
    if (strict_ && !fresh.empty()) throw DataLost(fresh.front());
    // The caller's frame is the loop's: the warnings point at it. One that a filter makes an
    // error leaves the granule read to the next call, not lost.
    if (granule) {
      pending_ = granule;
    } else {
      ended_ = true;
    }
    for (const Problem& p : fresh) warnDataLost(p, 1);
    if (granule) return takePending();
    if (granulesRead_ == 0) throw nothingRead(sawInvalid, request_.file, whyNothingRead);
    throw py::stop_iteration();
  }

  // Another thread may be reading the next granule: the scan goes once it has it.
  void close() {
    closed_ = true;
    last_ = py::object();
    pending_.reset();
    py::gil_scoped_release nogil;
    const std::lock_guard<std::mutex> lock(mutex_);
    scan_.reset();
  }

  const std::string& path() const { return request_.file; }
  const char* format() const { return hdf5_ ? "hdf5" : "binary"; }
  bool closed() const { return closed_; }
  bool ended() const { return ended_; }
  bool strict() const { return strict_; }
  const std::vector<Problem>& problems() const { return problems_; }
  Int64 granulesRead() const { return granulesRead_; }
  Int64 packets() const { return packets_; }
  py::dict lost() const { return lossRecord(losses_); }
  // Read when first asked for, with the interpreter lock released.
  const py::dict& attributes() {
    readMetadata();
    return attributes_;
  }
  const py::dict& products() {
    readMetadata();
    return products_;
  }
  // Made when first asked for, by a scan of the file's own that reads each granule's metadata
  // and checks its packets against it, as the tool's does; the file's iteration reads none.
  py::list metadataChecks() {
    if (!checked_ && readMetadata()) {
      std::vector<rdrmeta::Check> found;
      {
        py::gil_scoped_release nogil;
        const std::unique_ptr<FileScan> checking = openScan(request_, url_, true);
        found = checking->takeChecks();
        std::vector<Problem> ignored;  // the file's own iteration tells them
        while (const std::shared_ptr<GranuleData> granule = checking->next(ignored)) {
          checking->retire(std::move(granule->reader));
          const std::vector<rdrmeta::Check> more = checking->takeChecks();
          found.insert(found.end(), more.begin(), more.end());
        }
        const std::vector<rdrmeta::Check> more = checking->takeChecks();
        found.insert(found.end(), more.begin(), more.end());
      }
      checks_ = std::move(found);
    }
    checked_ = true;
    py::list checks;
    for (const rdrmeta::Check& c : checks_) checks.append(checkRecord(c));
    return checks;
  }

 private:
  // The root's and the products' attributes into attributes_ and products_, once; whether the
  // file has /Data_Products.
  bool readMetadata() {
    if (!metadata_) return false;
    if (!metadataRead_) {
      rdrmeta::Attributes root;
      std::vector<rdrmeta::ProductMetadata> products;
      {
        py::gil_scoped_release nogil;
        root = metadata_->root();
        products = metadata_->products();
      }
      attributes_ = attributesRecord(root);
      for (const rdrmeta::ProductMetadata& p : products) products_[utf8(p.name)] = productRecord(p);
      metadataRead_ = true;
    }
    py::gil_scoped_release nogil;
    return metadata_->present();
  }

  ScanRequest request_;
  bool strict_;
  bool hdf5_ = false;
  std::shared_ptr<MetadataSource> metadata_;  // null for a binary file
  bool metadataRead_ = false;
  std::unique_ptr<FileScan> scan_;
  std::mutex mutex_;  // scan_, between threads that iterate one file
  // The rest is read and written with the interpreter lock held.
  bool closed_ = false;
  std::vector<Problem> problems_;
  py::dict attributes_, products_;
  const std::optional<remote::Settings> url_;
  std::vector<rdrmeta::Check> checks_;
  bool checked_ = false;
  Int64 granulesRead_ = 0;
  Int64 packets_ = 0;
  Losses losses_;
  bool ended_ = false;
  py::object last_;                       // the granule returned last, while the iteration goes on
  std::shared_ptr<GranuleData> pending_;  // read, not yet returned (a warning raised)

  py::object takePending() {
    last_ = granuleObject(std::move(pending_), request_.file);
    pending_.reset();
    return last_;
  }

  // In a loop over the file, the loop variable still holds the granule returned before while
  // the next one is read. Held there alone (no view of its data or tables, no other name, no
  // thread using it), it is let go of before the read, to be read again only if it is used
  // after all: a loop holds one granule. Benchmark: python_bench.py, peak memory.
  //
  // The reader is taken from the granule here, with the interpreter lock, and freed without
  // it: closing its HDF5 objects may wait for another thread's library calls, and held so it
  // kept every other thread from Python (python_bench.py, threads).
  struct LetGo {
    std::shared_ptr<GranuleData> data;  // keeps the reader's buffers
    std::unique_ptr<RdrPacketReader> reader;
    void free() {
      if (!reader) return;
      py::gil_scoped_release nogil;
      reader.reset();
    }
  };

  LetGo letGoOfLast() {
    LetGo unused;
    if (!last_) return unused;
    const py::object granule = std::move(last_);
    last_ = py::object();
    // This function's reference and the holder's.
    if (granule.ref_count() <= 2) {
      const std::shared_ptr<GranuleData>& data = granuleData(granule);
      if (data.use_count() == 1) {
        unused.reader = data->letGo();
        unused.data = data;
      }
    }
    return unused;
  }
};

py::dict summary(const py::handle& path, const py::object& sds, const py::object& products,
                 const std::string& endian, const py::object& apids, bool strict,
                 const py::object& s3Endpoint, const py::object& urlTimeout,
                 const py::object& urlMinRate, const py::object& urlRetries) {
  const ScanRequest r = request(path, sds, products, endian);
  const std::optional<remote::Settings> url =
      urlSettings(s3Endpoint, urlTimeout, urlMinRate, urlRetries);
  std::vector<bool> wanted;
  if (!apids.is_none()) {
    wanted.assign(APIDS, false);
    for (py::handle a : apids) {
      const long apid = a.cast<long>();
      if (apid < 0 || apid >= static_cast<long>(APIDS)) {
        throw py::value_error("APID " + std::to_string(apid) + " is not one of 0 to 2047");
      }
      wanted[static_cast<std::size_t>(apid)] = true;
    }
  }
  const bool times = leapTable(false);
  std::unique_ptr<FileScan> scan;
  std::unique_ptr<PacketSummary> account(new PacketSummary);
  std::vector<Problem> problems;
  {
    py::gil_scoped_release nogil;
    scan = openScan(r, url);
    while (const std::shared_ptr<GranuleData> granule =
               scan->next(problems, account.get(), &wanted)) {
      scan->retire(std::move(granule->reader));
      if (strict && !problems.empty()) break;
    }
  }
  if (strict && !problems.empty()) throw DataLost(problems.front());
  // Above this, granex.summary() in Python: the warning points at its caller.
  for (const Problem& p : problems) warnDataLost(p, 2);
  if (scan->granulesRead() == 0)
    throw nothingRead(scan->sawInvalid(), r.file, scan->whyNothingRead());

  py::dict result;
  result["file"] = fsName(remote::shown(r.file));
  result["format"] = scan->hdf5() ? "hdf5" : "binary";
  py::dict perApid;
  for (const PacketSummary::Apid& a : account->apids()) {
    perApid[py::int_(a.apid)] = apidRecord(a, times);
  }
  result["apids"] = perApid;
  result["granulesRead"] = scan->granulesRead();
  result["packets"] = scan->packets();
  result["lost"] = lossRecord(scan->losses());
  py::list records;
  for (const Problem& p : problems) records.append(problemRecord(p));
  result["problems"] = records;
  return result;
}

// A keyword's count, an int from least on.
long urlCount(const py::object& value, const char* keyword, long least, const char* what) {
  const auto fail = [&]() {
    return PythonError(PyExc_ValueError, std::string(keyword) + " must be " + what + ", not " +
                                             py::repr(value).cast<std::string>());
  };
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) throw fail();
  const long long n = value.cast<long long>();
  if (n < least || n > 999999999) throw fail();
  return static_cast<long>(n);
}

}  // namespace

std::string inputPath(const py::handle& path) {
  const std::string name = py::module_::import("os").attr("fsencode")(path).cast<py::bytes>();
  if (name.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return name;
}

std::optional<remote::Settings> urlSettings(const py::object& s3Endpoint, const py::object& timeout,
                                            const py::object& minRate, const py::object& retries) {
  if (s3Endpoint.is_none() && timeout.is_none() && minRate.is_none() && retries.is_none()) {
    return std::nullopt;
  }
  std::string ignored;  // a variable of no use keeps its default, as without keywords
  remote::Settings s = remote::environmentSettings(ignored);
  if (!s3Endpoint.is_none()) {
    if (!py::isinstance<py::str>(s3Endpoint) || s3Endpoint.cast<std::string>().empty()) {
      throw PythonError(PyExc_ValueError,
                        "s3_endpoint must be a URL, such as \"http://127.0.0.1:9000\"");
    }
    s.s3Endpoint = s3Endpoint.cast<std::string>();
  }
  if (!timeout.is_none()) {
    s.timeoutSeconds = urlCount(timeout, "url_timeout", 1, "a number of seconds above 0");
  }
  if (!minRate.is_none()) {
    s.minRate = urlCount(minRate, "url_min_rate", 0, "a number of bytes a second (0 or more)");
  }
  if (!retries.is_none()) {
    s.retries = urlCount(retries, "url_retries", 0, "a count of retries (0 or more)");
  }
  return s;
}

void registerFile(py::module_& m) {
  py::class_<File> file(m, "File", R"(A scan of one RDR file's granules: see granex.open().

Iterating it reads the granules one at a time, in the tool's order, once; it is a context
manager that closes it. Granules read stay usable after it is closed.)");
  file.def_property_readonly(
          "path", [](const File& f) { return fsName(f.path()); },
          "The file's name, as os.fsdecode gives it.")
      .def_property_readonly("format", &File::format, "\"hdf5\" or \"binary\".")
      .def_property_readonly("closed", &File::closed, "Whether close() was called.")
      .def_property_readonly("strict", &File::strict, "Whether a loss raises DataLostError.")
      .def_property_readonly("problems", &File::problems,
                             "What the scan could not read so far, in order: a list of "
                             "Problem.")
      .def_property_readonly("granules_read", &File::granulesRead, "Granules read so far.")
      .def_property_readonly("packet_count", &File::packets,
                             "Packets in the streams of the granules read so far.")
      .def_property_readonly("lost", &File::lost,
                             "What was lost so far, as the tool's summary record counts it: "
                             "granulesSkipped, streamsCut, granulesPastLimit, "
                             "granulesAfterGaps.")
      .def_property_readonly(
          "attributes", &File::attributes,
          "The attributes of the file's root group as a dict of Python values (str, int, "
          "float; a list for an attribute of more than one element), when the file has "
          "/Data_Products; else empty. As the tool's --json file record gives them.")
      .def_property_readonly(
          "products", &File::products,
          "Each product under /Data_Products by name, a dict as the tool's product record "
          "gives it: attributes (of /Data_Products/NAME), aggregate (of NAME_Aggr) and "
          "references (the objects the aggregate's references name).")
      .def_property_readonly(
          "metadata_checks", &File::metadataChecks,
          "The checks of the file's metadata that failed, as the tool's metadata_check "
          "records give them: dicts of check, object, granule, attribute and message, in the "
          "tool's order. Made when first asked for, by a scan of the file's own (the "
          "iteration reads no granule's metadata, so that threads that read files do not "
          "wait on it): each granule's packets checked against its metadata, the aggregates "
          "against the granules of their products.")
      .def("close", &File::close, "Ends the scan and closes the file.")
      .def("__iter__",
           [](py::object self) {
             // Read once, as a file object is; a second loop over a File whose granules have
             // all been read would otherwise pass for a file without granules.
             const File& f = self.cast<const File&>();
             if (f.ended()) {
               throw PythonError(PyExc_ValueError, "the granules of " + remote::shown(f.path()) +
                                                       " have been read: a File is iterated once; "
                                                       "granex.open() it again to read them again");
             }
             return self;
           })
      .def("__next__", &File::next)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](File& f, const py::args&) { f.close(); })
      .def("__repr__", [](const File& f) {
        return py::str("<granex.File {} ({}){}>")
            .format(fsName(f.path()), f.format(), f.closed() ? ", closed" : "");
      });
  file.attr("__module__") = "granex";

  m.def(
      "open",
      [](const py::handle& path, const py::object& sds, const py::object& products,
         const std::string& endian, bool strict, const py::object& s3Endpoint,
         const py::object& urlTimeout, const py::object& urlMinRate, const py::object& urlRetries) {
        ScanRequest r = request(path, sds, products, endian);
        const std::optional<remote::Settings> url =
            urlSettings(s3Endpoint, urlTimeout, urlMinRate, urlRetries);
        return std::unique_ptr<File>(new File(std::move(r), strict, url));
      },
      py::arg("path"), py::kw_only(), py::arg("sds") = py::none(), py::arg("products") = py::none(),
      py::arg("endian") = "big", py::arg("strict") = false, py::arg("s3_endpoint") = py::none(),
      py::arg("url_timeout") = py::none(), py::arg("url_min_rate") = py::none(),
      py::arg("url_retries") = py::none());
  m.def("summary", &summary, py::arg("path"), py::kw_only(), py::arg("sds") = py::none(),
        py::arg("products") = py::none(), py::arg("endian") = "big", py::arg("apids") = py::none(),
        py::arg("strict") = false, py::arg("s3_endpoint") = py::none(),
        py::arg("url_timeout") = py::none(), py::arg("url_min_rate") = py::none(),
        py::arg("url_retries") = py::none());
  // What the tests count, as the C++ tests do, to find identifiers left open.
  m.def("_hdf5_open_objects", []() { return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL); });
}

}  // namespace pygranex
