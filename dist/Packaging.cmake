# The Debian package, made by CPack from the installation. Its dependencies are computed
# from the binaries by dpkg-shlibdeps (dpkg-dev), never listed by hand.
set(GRANEX_PACKAGE_MAINTAINER "granex developers <granex@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME granex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "granex developers")
set(CPACK_PACKAGE_CONTACT "${GRANEX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "dump packets and tables of weather satellite raw data records")
set(CPACK_PACKAGE_DESCRIPTION
    "granex reads the raw data records (RDRs) of polar-orbiting weather satellites,
either mission-standard HDF5 files or binary Common RDR structures. It prints
each granule's static header, APID list, packet trackers and CCSDS packet
headers, and dumps the raw CCSDS packets, all or those of chosen APIDs, into
one binary file.

The package also holds mkrdr, which writes synthetic RDR files and RDR files
of real CCSDS packet streams, mkpds, which writes Level-0 production data sets
with construction records from RDR files and packet streams, bash completions
for the programs, the
leap-second table, the Python module granex (granules, tables and packets as
numpy arrays, the time service, per-APID summaries) with an example that
summarises whole archives with Dask, and the RDR access and time service
libraries with their headers and a CMake package file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Building against the installed CMake package needs the HDF5 headers too; the archive
# example of the Python module needs Dask.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, libhdf5-dev, libcurl4-openssl-dev")
if(GRANEX_PYTHON)
  # The module is built for one version of Python 3 and imports numpy; dpkg-shlibdeps adds
  # the libraries. Byte-compiled on installation, and those files removed on removal, as
  # Debian's Python packages are.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${GRANEX_PYTHON_VERSION}~), python3 (<< ${GRANEX_PYTHON_NEXT_VERSION}), python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS
      "${CPACK_DEBIAN_PACKAGE_SUGGESTS}, python3-dask, python3-distributed")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
