/*
 * Pins the numeric error codes, their text templates and the ways an EHxError is built. A sample
 * of codes is looked up through HxErrorText and through the constructor, which must agree, and the
 * factory and clone functions are then checked for the code and message they carry.
 */
#include "security/foundation/HxErrors.h"

#include <gtest/gtest.h>

TEST(HxErrors, CodesAndTexts) {
  struct Case {
    THxErrorCode code;
    int ordinal;
    const char* text;
  };
  const Case cases[] = {
      {seSuccess, 0, ""},
      {seInternalError, 1, "Internal Error"},
      {seInvalidInputArg, 3, "Invalid input argument: %s"},
      {seAssignError, 6, "Cannot assign a %s to a %s"},
      {seAuthenticationFailed, 37, "Authentication failed "},
      {seClientE_OutOfRange, 58, "Client kex \"e\" is out of range"},
      {seConnectionClosedWithMessage, 95,
       "Connection was closed by the other side with message: \r\n%s"},
      {seFailureAlert, 114, "The other side has sent a failure alert: [%d]"},
      {seCryptoAPIStorageNotSupportUsers, 140,
       "THxCryptoAPIStorage does not support the Users list"},
      {seUnknownAlgorithm, 216, "Unknown algorithm %s"},
      {sewNAFError, 220, "Error on Non-Adjacent Form comptuting"},
      {sePositionMoreSize, 283, "Position can not be more than Size"},
      {seTimeoutWithoutReceivingMessage, 300,
       "Timeout elapsed without receiving an access token from OAUTH2 server"},
      {sePropertyNotDefined, 301, "The %s property is not defined"},
  };
  for (const Case& c : cases) {
    // The numbers are fixed: inserting or removing a code in the middle would shift the later ones
    // and fail here.
    EXPECT_EQ(c.code, c.ordinal);
    EXPECT_EQ(HxErrorText(c.code), c.text);
    EHxError e(c.code);
    // The constructor stores the template as it is, with placeholders such as %s unfilled.
    EXPECT_EQ(e.Message, c.text) << c.ordinal;
    EXPECT_EQ(e.ErrorCode, c.code);
  }
  EXPECT_EQ(HxErrorCodeCount, 302);
  // Codes run from 0 to 301, so 302 is the first one past the end and must give empty text.
  EXPECT_EQ(HxErrorText(static_cast<THxErrorCode>(302)), "");
  EXPECT_STREQ(sunknownalgorithms, HxErrorText(seUnknownAlgorithm).data());
}

TEST(HxErrors, ConstructorsAndClone) {
  EHxError bare = EHxError::CreateMsg("boom");
  // Without an explicit code, CreateMsg falls back to seInternalError.
  EXPECT_EQ(bare.ErrorCode, seInternalError);
  EXPECT_EQ(bare.Message, "boom");
  // The arguments fill the placeholders from left to right.
  EHxError fmt = EHxError::CreateFmt(sassignerror, {"TFoo", "TBar"}, seAssignError);
  EXPECT_EQ(fmt.Message, "Cannot assign a TFoo to a TBar");
  // The original is a temporary that is gone after this statement, so the clone must hold its own
  // code and message.
  EHxError copy = EHxError(sePropertyNotDefined).Clone();
  EXPECT_EQ(copy.ErrorCode, 301);
  EXPECT_EQ(copy.Message, "The %s property is not defined");
  EXPECT_STREQ(copy.ClassName(), "EHxError");
}
