// Out-of-line destructors anchor the vtables of the capability interfaces here.
#include <string>

#include "plugin_use_case/api_interface_list.hpp"
#include "plugin_use_case/api_interface_table.hpp"
#include "plugin_use_case/database_interface.hpp"
#include "plugin_use_case/exporter_interface.hpp"
#include "plugin_use_case/interface.hpp"
#include "plugin_use_case/tabular_source_interface.hpp"

namespace dbpg::plugin_use_case {

Interface::~Interface() = default;
TabularSourceInterface::~TabularSourceInterface() = default;
ApiInterfaceList::~ApiInterfaceList() = default;
ApiInterfaceTable::~ApiInterfaceTable() = default;
DatabaseInterface::~DatabaseInterface() = default;
ExporterInterface::~ExporterInterface() = default;
RowReceiver::~RowReceiver() = default;
ReadCloser::~ReadCloser() = default;

// A row of 3 values for 2 columns gives "got row with 3 columns, but expected 2".
std::string ColumnNumberMismatchError::Text() const {
  return "got row with " + std::to_string(NumOfColumnsActual) + " columns, but expected " +
         std::to_string(NumOfColumnsExpected);
}

// Built on the first call and shared from then on. Since the comparison is by identity, callers
// must use this object; a new error with the same text is not a substitute for it.
const core::Error& ErrArchiveNotExistOrInUse() {
  static const core::Error err = core::Error::New("archive not exist or in use");
  return err;
}

}  // namespace dbpg::plugin_use_case
