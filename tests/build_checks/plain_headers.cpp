// Compiled with only src/ on the include path, neither the XML library's nor
// libpci's: the program's headers must not bring in either library, whose
// handles only the sources that use them know. The headers left out are the
// XML library's owners and setup (support/xml_handles.h,
// support/xml_library.h) and the report parser's, whose reader takes the
// library's reader.

#include "console/console.h"
#include "front_end/boot_probe.h"
#include "front_end/command_line.h"
#include "front_end/front_end_texts.h"
#include "front_end/readiness_check.h"
#include "front_end/run_dispatch.h"
#include "front_end/run_lock.h"
#include "inventory/adapter.h"
#include "inventory/adapter_query.h"
#include "inventory/firmware_tool.h"
#include "inventory/inventory_events.h"
#include "inventory/inventory_builder.h"
#include "inventory/inventory_texts.h"
#include "inventory/pci_bus.h"
#include "inventory/pci_scan.h"
#include "inventory/repository.h"
#include "inventory/repository_file.h"
#include "inventory/repository_index.h"
#include "inventory/version.h"
#include "jobs/burn.h"
#include "jobs/burn_history.h"
#include "jobs/burn_texts.h"
#include "jobs/discovery/discovery_texts.h"
#include "jobs/discovery/image_name_lookup.h"
#include "jobs/discovery/report_format.h"
#include "jobs/discovery/report_reader.h"
#include "jobs/discovery/report_writer.h"
#include "jobs/exit_request.h"
#include "jobs/exit_status.h"
#include "jobs/installed_report.h"
#include "jobs/inventory_printer.h"
#include "jobs/inventory_printer_texts.h"
#include "jobs/run.h"
#include "jobs/run_document.h"
#include "jobs/run_summary.h"
#include "jobs/upgrade/image_choice.h"
#include "jobs/upgrade/upgrade_run.h"
#include "jobs/upgrade/upgrade_texts.h"
#include "support/deferred_signals.h"
#include "support/fd_io.h"
#include "support/file_safety.h"
#include "support/file_text.h"
#include "support/host_name.h"
#include "support/json_value.h"
#include "support/process.h"
#include "support/sha256.h"
#include "support/system_bus.h"
#include "support/temp_file.h"
#include "support/text_format.h"
#include "support/unique_fd.h"
#include "support/unique_file.h"

// libpci's header is found without an include path of its own, so leaving the
// path out proves nothing for it: its version macro says whether it came in.
#ifdef PCI_LIB_VERSION
#error "a plain header includes libpci's header"
#endif
#ifdef LIBXML_VERSION
#error "a plain header includes the XML library's headers"
#endif
