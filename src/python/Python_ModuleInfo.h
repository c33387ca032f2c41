#pragma once
// What the module says about itself: its name, database, version and titles (the module
// information classes, never instantiated: every operation is a class operation), the module
// doc built from them, the parameter-style texts, and the format settings the Python value
// conversions use.

#include "rtl/FormatSettings.h"
#include "rtl/System.h"

class TPythonModuleInfoClass : public TClass {
 public:
  using TClass::TClass;

  // Abstract here (EAbstractError).
  virtual AnsiString GetModuleName() const;
  virtual AnsiString GetDatabaseName() const;
  virtual AnsiString GetVersion() const;
  // The database name without blanks, in lower case.
  virtual AnsiString GetProductKey() const;
  // "python/" and the product key.
  virtual AnsiString GetHomepagePath() const;

  // "Ombrelay for " and the database name.
  AnsiString GetProductTitle() const;
  // "Quorix " and the product title.
  AnsiString GetFullTitle() const;
  // The maker's web address and the home-page path.
  AnsiString GetHomepage() const;
  // The full title, the module help text, "Version: " with the version, and the home page, in
  // paragraphs separated by empty lines (CRLF line breaks).
  AnsiString GetModuleDoc() const;
};

class TPythonModuleInfo : public TObject {
  NY_CLASS_META(TPythonModuleInfo, TObject, TPythonModuleInfoClass)
};

class TPythonSQLiteModuleInfoClass : public TPythonModuleInfoClass {
 public:
  using TPythonModuleInfoClass::TPythonModuleInfoClass;
  AnsiString GetModuleName() const override;    // "sqlite"
  AnsiString GetDatabaseName() const override;  // "SQLite"
  AnsiString GetVersion() const override;       // "1.3.0"
};

class TPythonSQLiteModuleInfo : public TPythonModuleInfo {
  NY_CLASS_META(TPythonSQLiteModuleInfo, TPythonModuleInfo, TPythonSQLiteModuleInfoClass)
};

// The parameter styles and their texts ("named", "qmark").
enum TPythonParamStyle : Byte { psNamed, psQMark };
const char* PythonParamStyleText(TPythonParamStyle style);

// The settings of the Python value conversions: the process defaults with the thousands
// separator a blank, the decimal separator ".", the date separator "-", the short date format
// "yyyy-mm-dd", the time separator ":" and the long time format "hh:mm:ss". Fixed after start.
const TFormatSettings& PythonFormatSettings();
