/*
 * Checks that host name matching accepts a wildcard.
 */
#include <gtest/gtest.h>
#include "security/tls/HxLayers_CertificateChain.h"
TEST(X, Y) {
  // Here * stands for the single label a.
  EXPECT_TRUE(THxTLSCertificateChain::MatchHostName("a.b.c", "*.b.c"));
}
