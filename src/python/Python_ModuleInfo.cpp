/*
 * Builds the texts with which the module describes itself, and the fixed format settings of the
 * value conversions. The base information class derives product key, titles, home page and doc
 * from a few virtual operations, so a descendant that supplies the database name and version gets
 * the rest. The calls run from the doc down through titles and home page to the database name, and
 * nothing is cached along the way.
 */
#include "python/Python_ModuleInfo.h"

#include "python/Python_HelpTexts.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TPythonModuleInfo, TObject)
NY_CLASS_IMPL(TPythonSQLiteModuleInfo, TPythonModuleInfo)

namespace {

// Ends with the slash that joins it to the home-page path, which starts without one.
constexpr const char* MakerAddress = "https://www.quorix.example/";
constexpr const char* CRLF = "\r\n";

}  // namespace

AnsiString TPythonModuleInfoClass::GetModuleName() const {
  AbstractError();
}

AnsiString TPythonModuleInfoClass::GetDatabaseName() const {
  AbstractError();
}

AnsiString TPythonModuleInfoClass::GetVersion() const {
  AbstractError();
}

AnsiString TPythonModuleInfoClass::GetProductKey() const {
  AnsiString key;
  // Drops only the blank character, not tabs or other white space. "SQLite" gives "sqlite", and
  // the home-page path becomes "python/sqlite".
  for (char c : GetDatabaseName())
    if (c != ' ') key += c;
  return LowerCase(key);
}

AnsiString TPythonModuleInfoClass::GetHomepagePath() const {
  return "python/" + GetProductKey();
}

AnsiString TPythonModuleInfoClass::GetProductTitle() const {
  return "Ombrelay for " + GetDatabaseName();
}

AnsiString TPythonModuleInfoClass::GetFullTitle() const {
  return "Quorix " + GetProductTitle();
}

AnsiString TPythonModuleInfoClass::GetHomepage() const {
  return MakerAddress + GetHomepagePath();
}

// Needs a class that overrides GetDatabaseName and GetVersion; on the base class the first title
// already raises.
AnsiString TPythonModuleInfoClass::GetModuleDoc() const {
  AnsiString doc = GetFullTitle();
  doc += CRLF;
  doc += CRLF;
  doc += HelpText(HelpModule);
  doc += CRLF;
  doc += CRLF;
  doc += "Version: " + GetVersion();
  doc += CRLF;
  doc += CRLF;
  doc += "Homepage:";
  doc += CRLF;
  doc += "    " + GetHomepage();
  return doc;
}

AnsiString TPythonSQLiteModuleInfoClass::GetModuleName() const {
  return "sqlite";
}

AnsiString TPythonSQLiteModuleInfoClass::GetDatabaseName() const {
  return "SQLite";
}

AnsiString TPythonSQLiteModuleInfoClass::GetVersion() const {
  return "1.3.0";
}

const char* PythonParamStyleText(TPythonParamStyle style) {
  switch (style) {
    case psNamed:
      return "named";
    case psQMark:
      return "qmark";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

const TFormatSettings& PythonFormatSettings() {
  // Built once, at the first call, from a copy of the defaults; later changes to the process
  // defaults do not reach it.
  static const TFormatSettings settings = [] {
    TFormatSettings fs = DefaultFormatSettings();
    fs.ThousandSeparator = ' ';
    fs.DecimalSeparator = '.';
    fs.DateSeparator = '-';
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.TimeSeparator = ':';
    fs.LongTimeFormat = "hh:mm:ss";
    return fs;
  }();
  return settings;
}
