// Linked into every test program. The outside programs a test starts (the openssl command line,
// Python's ssl module, and whatever they start in turn) read the tests' own OpenSSL
// configuration, set here before main and so before any child: no policy of the machine or the
// caller reaches them.

#include <stdlib.h>

namespace {

struct TTestEnvironment {
  TTestEnvironment() { setenv("OPENSSL_CONF", NY_TEST_OPENSSL_CONF, 1); }
};

const TTestEnvironment environment;

}  // namespace
