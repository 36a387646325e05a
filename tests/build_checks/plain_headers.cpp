// Compiled with only src/ on the include path, neither the XML library's nor
// libpci's: the headers most of the program includes must not bring in either
// library, whose handles only the sources that use them know.

#include "console/console.h"
#include "inventory/adapter_query.h"
#include "inventory/pci_scan.h"
#include "inventory/repository.h"
#include "jobs/run.h"

// libpci's header is found without an include path of its own, so leaving the
// path out proves nothing for it: its version macro says whether it came in.
#ifdef PCI_LIB_VERSION
#error "a plain header includes libpci's header"
#endif
#ifdef LIBXML_VERSION
#error "a plain header includes the XML library's headers"
#endif
