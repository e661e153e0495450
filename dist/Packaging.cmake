# The Debian packages, made by CPack from the installation. The libraries they need are found
# in the binaries by dpkg-shlibdeps (dpkg-dev), never listed by hand.
set(GRANEX_PACKAGE_MAINTAINER "granex developers <granex@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME granex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "granex developers")
set(CPACK_PACKAGE_CONTACT "${GRANEX_PACKAGE_MAINTAINER}")
# Three packages, one per install component (the top-level CMakeLists.txt names the default):
# granex holds the programs and what they read or offer (man pages, completions, the schema,
# the leap-second table), so that an operator gets neither Python nor numpy; python3-granex
# the Python module and its example; granex-dev what other projects build against.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE granex)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(granexDepends "granex (= ${CPACK_PACKAGE_VERSION})")
# Each description is its summary line, then paragraphs parted by empty lines; CPack indents
# them as the control file wants.
set(granexAbout
    "granex reads the raw data records (RDRs) of polar-orbiting weather satellites,
either mission-standard HDF5 files or binary Common RDR structures.")

set(CPACK_DEBIAN_GRANEX_PACKAGE_NAME granex)
set(CPACK_DEBIAN_GRANEX_PACKAGE_SECTION science)
set(CPACK_DEBIAN_GRANEX_DESCRIPTION
    "dump packets and tables of weather satellite raw data records
${granexAbout} It prints
each granule's static header, APID list, packet trackers and CCSDS packet
headers, and dumps the raw CCSDS packets, all or those of chosen APIDs, into
one binary file, or reports them as JSON records.

The package also holds mkrdr, which writes synthetic RDR files and RDR files
of real CCSDS packet streams, mkpds, which writes Level-0 production data sets
with construction records from RDR files and packet streams, bash completions
for the programs, the JSON Schemas of the records and the leap-second table.")
# The completions are read only once bash-completion is installed.
set(CPACK_DEBIAN_GRANEX_PACKAGE_SUGGESTS "bash-completion")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME granex-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The headers include HDF5's, and the CMake package file finds HDF5 and libcurl (URL inputs).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${granexDepends}, libhdf5-dev, libcurl4-openssl-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "cmake")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "RDR access and time service libraries of granex (development files)
${granexAbout}

This package holds the RDR access library (packet readers, record text, HDF5
inspection) and the time service library as static libraries, their headers,
and a CMake package file: find_package(granex) gives granex::TundraCommon and
granex::OrcaSdrCris.")

if(GRANEX_PYTHON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-granex)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The module is built for one version of Python 3 and imports numpy; dpkg-shlibdeps adds
  # the libraries; granex brings the leap-second table it reads.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "${granexDepends}, python3 (>= ${GRANEX_PYTHON_VERSION}~), python3 (<< ${GRANEX_PYTHON_NEXT_VERSION}), python3-numpy")
  # The archive example needs Dask, granex.plot matplotlib.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-matplotlib")
  # Byte-compiled on installation, and those files removed on removal, as Debian's Python
  # packages are.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "Python 3 module of granex for raw data records
${granexAbout}

This package holds the Python module granex: granules, tables and packets as
numpy arrays, the time service, per-APID summaries, and an example that
summarises whole archives with Dask.")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
