/* The one function the export probe library offers: it answers from the engine linked into it. */

#include <sqlite3.h>

__attribute__((visibility("default"))) int NyExportProbe(void) {
  return sqlite3_libversion_number();
}
