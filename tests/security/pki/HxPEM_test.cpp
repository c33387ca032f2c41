// PEM armour (RFC 7468): openssl's PEM form of the test certificate, several blocks with text
// around them, and the refused armour.

#include <gtest/gtest.h>

#include "PkiTestUtil.h"
#include "TestUtil.h"
#include "security/foundation/HxErrors.h"
#include "security/pki/HxPEM.h"
#include "security/pki/HxPkiConsts.h"

namespace {

TEST(HxPEM, EncodesAsOpensslDoes) {
  THxX509Certificate cert;
  LoadTestCert(cert);
  // Equal to the last byte, so label, line length and the final newline all have to match.
  EXPECT_EQ(THxPEM::Encode("CERTIFICATE", cert.GetRawData()), AnsiString(kTestCertPem));
  // Line breaks after every 64 characters (RFC 7468 2), none inside shorter data.
  EXPECT_EQ(THxPEM::Encode("X", Bytes("abc")), "-----BEGIN X-----\nYWJj\n-----END X-----\n");
  EXPECT_EQ(THxPEM::Encode("X", TBytes()), "-----BEGIN X-----\n-----END X-----\n");
  // A line of 64 characters holds 48 bytes. The 49th byte goes to a second line, where one byte
  // becomes two characters and two padding signs.
  const AnsiString two = THxPEM::Encode("X", TBytes(49, 0));
  EXPECT_EQ(two, "-----BEGIN X-----\n" + AnsiString(64, 'A') + "\nAA==\n-----END X-----\n");
}

TEST(HxPEM, DecodesEveryBlockBetweenOtherText) {
  // The first block has CRLF line ends and blanks inside its base64, which are skipped: "YW", "
  // Jj" and a tab come down to YWJj, or "abc". The second is empty but still counts. The indented
  // BEGIN line is ordinary text, and the last END line needs no newline.
  const std::string text =
      "Bag Attributes\n"
      "-----BEGIN FIRST ONE-----\r\n"
      "YW\r\n Jj\t\r\n"
      "-----END FIRST ONE-----\r\n"
      "between\n"
      "-----BEGIN X509 CRL-----\n"
      "-----END X509 CRL-----\n"
      "  -----BEGIN NOT AT LINE START-----\n"
      "-----BEGIN LAST-----\n"
      "ZGVm\n"
      "-----END LAST-----";
  const std::vector<THxPEMBlock> blocks = THxPEM::DecodeAll(text);
  // Has to stop the test on failure, since the blocks are indexed below.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].Label, "FIRST ONE");
  EXPECT_EQ(blocks[0].Data, Bytes("abc"));
  EXPECT_EQ(blocks[1].Label, "X509 CRL");
  EXPECT_TRUE(blocks[1].Data.empty());
  EXPECT_EQ(blocks[2].Label, "LAST");
  EXPECT_EQ(blocks[2].Data, Bytes("def"));

  TBytes data;
  EXPECT_TRUE(THxPEM::Decode(text, "LAST", data));
  EXPECT_EQ(data, Bytes("def"));
  EXPECT_FALSE(THxPEM::Decode(text, "last", data));  // labels are compared exactly
  EXPECT_TRUE(THxPEM::HasBlock(text));
  EXPECT_FALSE(THxPEM::HasBlock("text -----BEGIN X-----"));
  EXPECT_TRUE(THxPEM::DecodeAll("no armour at all").empty());
}

TEST(HxPEM, RefusesBrokenArmour) {
  // The END line must carry the same label and start its own line. Base64 must come in full groups
  // of four, with padding only at the end. Header lines such as Proc-Type are not skipped but
  // refused as bad base64. A label may not start with a hyphen or hold two spaces in a row.
  const struct {
    const char* Text;
    std::string Message;
  } cases[] = {
      {"-----BEGIN A-----\nYWJj\n", Format(SPEMNoEndLine, {"A"})},
      {"-----BEGIN A-----\nYWJj\n-----END B-----\n", Format(SPEMNoEndLine, {"A"})},
      {"-----BEGIN A-----\nYWJj-----END A-----\n", Format(SPEMNoEndLine, {"A"})},
      {"-----BEGIN A-----\nYW*j\n-----END A-----\n", Format(SPEMInvalidBase64, {"A"})},
      {"-----BEGIN A-----\nYWJ\n-----END A-----\n", Format(SPEMInvalidBase64, {"A"})},
      {"-----BEGIN A-----\nYQ==YWJj\n-----END A-----\n", Format(SPEMInvalidBase64, {"A"})},
      {"-----BEGIN A-----\nY===\n-----END A-----\n", Format(SPEMInvalidBase64, {"A"})},
      {"-----BEGIN A-----\nProc-Type: 4,ENCRYPTED\n\nYWJj\n-----END A-----\n",
       Format(SPEMInvalidBase64, {"A"})},
      {"-----BEGIN A\n-----\n", SPEMInvalidLabel},
      {"-----BEGIN A  B-----\n-----END A  B-----\n", SPEMInvalidLabel},
      {"-----BEGIN -A-----\n-----END -A-----\n", SPEMInvalidLabel},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf<EHxError>([&] { THxPEM::DecodeAll(c.Text); }), c.Message) << c.Text;
  // Encode checks the label as well, since a line break in it would give armour that DecodeAll
  // refuses.
  EXPECT_EQ(MessageOf<EHxError>([] { THxPEM::Encode("A\nB", TBytes()); }), SPEMInvalidLabel);
}

}  // namespace
