// The one function the export probe library offers: it runs the provider's start-up, so that the
// library holds the provider's C++ code as the module does, and answers from the engine linked
// into it.

#include <sqlite3.h>

#include "sqlite/LiteStartUp.h"

extern "C" __attribute__((visibility("default"))) int NyExportProbe() {
  LiteStartUp();
  return sqlite3_libversion_number();
}
