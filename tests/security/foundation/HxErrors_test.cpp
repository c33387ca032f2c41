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
      {sePropertyNotDefined, 301, "The %s property is not defined"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, c.ordinal);
    EXPECT_EQ(HxErrorText(c.code), c.text);
    EHxError e(c.code);
    EXPECT_EQ(e.Message, c.text) << c.ordinal;
    EXPECT_EQ(e.ErrorCode, c.code);
  }
  EXPECT_EQ(HxErrorCodeCount, 302);
  EXPECT_EQ(HxErrorText(static_cast<THxErrorCode>(302)), "");
  EXPECT_STREQ(sunknownalgorithms, HxErrorText(seUnknownAlgorithm).data());
}

TEST(HxErrors, ConstructorsAndClone) {
  EHxError bare = EHxError::CreateMsg("boom");
  EXPECT_EQ(bare.ErrorCode, seInternalError);
  EXPECT_EQ(bare.Message, "boom");
  EHxError fmt = EHxError::CreateFmt(sassignerror, {"TFoo", "TBar"}, seAssignError);
  EXPECT_EQ(fmt.Message, "Cannot assign a TFoo to a TBar");
  EHxError copy = EHxError(sePropertyNotDefined).Clone();
  EXPECT_EQ(copy.ErrorCode, 301);
  EXPECT_EQ(copy.Message, "The %s property is not defined");
  EXPECT_STREQ(copy.ClassName(), "EHxError");
}
