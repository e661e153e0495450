/*
 * Runs a tool between opening any closed standard descriptors and closing HDF5, which is skipped
 * while files remain open.
 */
#include "ToolMain.h"

#include <hdf5.h>

#include "StandardDescriptors.h"

int runTool(int (*run)(int, char**), int argc, char** argv) {
  if (!openClosedStandardDescriptors()) return 1;
  H5dont_atexit();
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const int status = run(argc, argv);
  if (H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE) == 0) H5close();
  return status;
}
