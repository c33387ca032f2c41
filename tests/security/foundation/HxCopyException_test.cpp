/*
 * Checks that CopyException produces an independent exception object that keeps its class where
 * that class is known. The copy is chosen by the exact class name, not by inheritance: built-in
 * classes and registered ones come back as themselves, and others are reduced to Exception with
 * just the message. The test classes cover a derived class under its own name, one with extra
 * fields, and one that is copied both before and after its registration.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "security/foundation/HxUtils.h"

namespace {

// Derives from EHxError under a name of its own, as the TLS alert error does.
class ETestAlert : public EHxError {
  NY_CLASS(ETestAlert, EHxError)
 public:
  ETestAlert() : EHxError(AnsiString("alert 40"), seFailureAlert) {}
  // A throw of *this copies by the static type, so each class needs its own override for the
  // thrown object to keep its class and fields.
  [[noreturn]] void Raise() const override { throw *this; }
  int Alert = 40;
};

// Stands for a web exception that registers itself: extra fields that a copy must keep.
class ETestHttpError : public Exception {
  NY_CLASS(ETestHttpError, Exception)
 public:
  ETestHttpError(int status, AnsiString msg, AnsiString serverText)
      : Exception(std::move(msg)), StatusCode(status), ServerText(std::move(serverText)) {}
  [[noreturn]] void Raise() const override { throw *this; }
  int StatusCode;
  AnsiString ServerText;
};

NY_EXCEPTION(ETestHubError, Exception)

NY_CLASS_IMPL(ETestAlert, EHxError)
NY_CLASS_IMPL(ETestHttpError, Exception)
NY_CLASS_IMPL(ETestHubError, Exception)

}  // namespace

TEST(HxCopyException, NullAndEHxError) {
  EXPECT_EQ(CopyException(nullptr), nullptr);

  EHxError original(sePropertyNotDefined);
  std::unique_ptr<Exception> copy = CopyException(&original);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), &original);
  auto* hx = dynamic_cast<EHxError*>(copy.get());
  ASSERT_NE(hx, nullptr);
  // The code travels with the copy. The message still holds its %s because this constructor takes
  // no arguments to fill it.
  EXPECT_EQ(hx->ErrorCode, 301);
  EXPECT_EQ(hx->Message, "The %s property is not defined");
}

TEST(HxCopyException, DerivedUnderOwnNameBecomesBaseException) {
  ETestAlert alert;
  std::unique_ptr<Exception> copy = CopyException(&alert);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->ClassName(), "Exception");
  // Although ETestAlert derives from EHxError, its name is not a known one, so the copy loses the
  // error code and the Alert field. Code that receives such a copy can rely just on the message.
  EXPECT_EQ(dynamic_cast<EHxError*>(copy.get()), nullptr);
  EXPECT_EQ(copy->Message, "alert 40");
}

TEST(HxCopyException, RuntimeExceptionsKeepClassAndMessage) {
  const ArgumentException argument("Offset");
  const InvalidDataException data("bad data");
  const InvalidOperationException operation("not now");
  const JSONException json("unexpected token");
  const OperationCanceledException canceled("Operation canceled");
  // Stands for a runtime exception whose class is not kept: its copy is expected to be a plain
  // Exception with the same message.
  const EConvertError other("not a number");
  struct Case {
    const Exception* e;
    const char* className;
  };
  const Case cases[] = {
      {&argument, "ArgumentException"},          {&data, "InvalidDataException"},
      {&operation, "InvalidOperationException"}, {&json, "JSONException"},
      {&canceled, "OperationCanceledException"}, {&other, "Exception"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Exception> copy = CopyException(c.e);
    ASSERT_NE(copy, nullptr) << c.className;
    EXPECT_STREQ(copy->ClassName(), c.className);
    EXPECT_EQ(copy->Message, c.e->Message);
    // Raising the copy keeps its class, so a receiver can catch it by type.
    if (std::strcmp(c.className, "OperationCanceledException") == 0) {
      // Raise is virtual, so calling it through the base pointer still throws the derived type.
      EXPECT_THROW(copy->Raise(), OperationCanceledException);
    }
  }
}

TEST(HxCopyException, RegisteredClassesKeepTheirFields) {
  // From here on, copies of this class keep StatusCode and ServerText, which a fallback to
  // Exception would drop.
  RegisterExceptionClass<ETestHttpError>();
  auto original = std::make_unique<ETestHttpError>(404, "Not Found", "<html>gone</html>");
  std::unique_ptr<Exception> copy = CopyException(original.get());
  original.reset();  // the copy must not depend on the caught object
  auto* http = dynamic_cast<ETestHttpError*>(copy.get());
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->StatusCode, 404);
  EXPECT_EQ(http->Message, "Not Found");
  EXPECT_EQ(http->ServerText, "<html>gone</html>");

  // Before registration a class falls back to Exception; a later registration replaces the
  // copier.
  ETestHubError hub("hub closed");
  // This must run before the registrations below, as it checks the fallback for a name that has no
  // copier yet.
  EXPECT_STREQ(CopyException(&hub)->ClassName(), "Exception");
  // The "first: " prefix marks copies made by this copier, so the message check at the end shows
  // that the second registration took over.
  RegisterExceptionCopier("ETestHubError", [](const Exception& e) -> std::unique_ptr<Exception> {
    return std::make_unique<ETestHubError>("first: " + e.Message);
  });
  RegisterExceptionCopier("ETestHubError", [](const Exception& e) -> std::unique_ptr<Exception> {
    return std::make_unique<ETestHubError>(e.Message);
  });
  std::unique_ptr<Exception> hubCopy = CopyException(&hub);
  EXPECT_STREQ(hubCopy->ClassName(), "ETestHubError");
  EXPECT_EQ(hubCopy->Message, "hub closed");

  // A null class name and copier are refused with an error at registration, not later when an
  // exception is being copied.
  EXPECT_THROW(RegisterExceptionCopier(nullptr, nullptr), EHxError);
}
