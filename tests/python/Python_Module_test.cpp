/*
 * Checks the parts of the module that scripts and other native code rely on: help texts, names and
 * titles, type mappings, module objects and the buffer interface of binary values. Most tests walk
 * a table of cases and compare the answers of the class objects got from StaticClass, often the
 * generic module class beside the SQLite one, to show which answers are overridden. The later
 * tests work on live Python objects and so have to balance references and clear pending errors.
 * The module object test also leaves a different native module as the current one, which tests run
 * after it in the same program will see.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <vector>

#include "PythonTestEnv.h"
#include "memdata/MemData_Types.h"
#include "python/Python_Binary.h"
#include "python/Python_HelpTexts.h"
#include "python/Python_ModuleInfo.h"
#include "python/Python_SQLiteModule.h"

namespace {

// Splits only at the pair CR LF, so a lone CR or LF stays inside its line for the caller to
// notice. The result has at least one element: an empty text gives one empty line, and "a\r\n"
// gives "a" and "".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find("\r\n", start);
    // When no further break is found, the count passed is npos, which makes substr take the rest
    // of the text.
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return lines;
    start = end + 2;
  }
}

TEST(HelpTexts, FirstLinesAndLayout) {
  const struct {
    THelpKey Key;
    const char* First;
    // True demands that the text is exactly one line. False demands nothing, so a long text that
    // shrinks to one line would still pass this check.
    bool OneLine;
  } cases[] = {
      {HelpModule, "Ombrelay for SQLite is a connectivity solution for accessing SQLite", false},
      {HelpConnect, "Creates a new connection to the database.", false},
      {HelpDate, "Creates an object that holds a date value.", false},
      {HelpTime, "Creates an object that holds a time value.", false},
      {HelpTimestamp, "Creates an object that holds a timestamp value.", false},
      {HelpDateFromTicks, "Creates an object that holds a date value from the given ticks value",
       false},
      {HelpTimeFromTicks,
       "Creates an object that holds a time value from the given ticks value (number", false},
      {HelpTimestampFromTicks,
       "Creates an object that holds a timestamp value from the given ticks value", false},
      {HelpBinary, "Creates an object that holds binary data.", false},
      {HelpConnectionClass,
       "The `connection` class encapsulates a database session. It provides methods", false},
      {HelpConnectionClose, "Closes the connection.", false},
      {HelpConnectionCursor,
       "Creates a new cursor object, which is used to manage the context of fetch", false},
      {HelpConnectionCommit, "Commits any pending transaction to the database.", false},
      {HelpConnectionRollback, "Causes the database to roll back any pending transaction.", false},
      {HelpConnectionId, "Description of the `id` connection attribute is not available yet.",
       true},
      {HelpConnectionPooled,
       "Description of the `pooled` connection attribute is not available yet.", true},
      {HelpConnectionPoolId,
       "Description of the `pool_id` connection attribute is not available yet.", true},
      {HelpConnectionConnectString,
       "A read-only attribute that returns a string literal of the form", false},
      {HelpConnectionAutocommit,
       "Description of the `autocommit` connection member is not available yet.", true},
      {HelpConnectionAddTypeCast,
       "Defines a data type cast rule to use when fetching data from the cursor.", false},
      {HelpConnectionClearTypeCast, "Removes all data type cast rules defined for the connection.",
       false},
      {HelpCursorClass, "The `cursor` class represents a database cursor, which is used to manage",
       false},
      {HelpCursorSetInputSizes,
       "Predefines the types of parameters for the further call to the `execute*()`", false},
      {HelpCursorExecute, "Prepares and executes a database operation.", false},
      {HelpCursorExecuteMany, "Prepares and executes a batch database operation.", false},
      {HelpCursorClose, "Closes the cursor.", false},
      {HelpCursorFetchOne, "Fetches the next row of a query result set.", false},
      {HelpCursorFetchMany, "Fetches the next set of rows of a query result.", false},
      {HelpCursorFetchAll, "Fetches all remaning rows of a query result.", false},
      {HelpCursorRowCount, "A read-only attribute that specifies the number of rows that the last",
       false},
      {HelpCursorLastRowId,
       "This read-only attribute is provided for compatibility with the DB API 2.0", false},
      {HelpCursorArraySize,
       "A read/write attribute that specifies the number of rows to fetch at a time", false},
      {HelpCursorDescription,
       "A read-only attribute that describes the columns in a rowset returned", false},
      {HelpCursorRowNumber,
       "A read-only attribute that specifies the current 0-based index of the cursor", false},
      {HelpCursorNext, "Returns the next row from the currently executed SQL statement.", false},
      {HelpCursorScroll, "Scrolls the cursor in the result set to a new position.", false},
      {HelpCursorSetOutputSize,
       "This method is provided for compatibility with the DB API 2.0 specification.", false},
      {HelpCursorConnection, "A read-only attribute that specifies the `connection` object", false},
      {HelpCursorCallProc, "Calls a stored database procedure with the given name.", false},
      {HelpCursorAddTypeCast,
       "Defines a data type cast rule to use when fetching data from the cursor.", false},
      {HelpCursorClearTypeCast, "Removes all data type cast rules defined for the cursor.", false},
      {HelpCursorRowType, "A read/write attribute that specifies the type of rows fetched with",
       false},
      {HelpWarning, "This exception is raised for important warnings like data truncations while",
       false},
      {HelpError, "This exception is the base class of all error exceptions. You can use", false},
      {HelpInterfaceError,
       "This exception is raised for errors that are related to the database interface", false},
      {HelpDatabaseError, "This exception is raised for errors that are related to the database.",
       false},
      {HelpDataError,
       "This exception is raised for errors caused by issues with the processed data", false},
      {HelpOperationalError,
       "This exception is raised for errors that are related to the database operation", false},
      {HelpIntegrityError, "This exception raised when the relational integrity of the database",
       false},
      {HelpInternalError,
       "This exception is raised when the database encounters an internal error,", false},
      {HelpProgrammingError,
       "This exception is raised for programming errors, for example, table not found", false},
      {HelpNotSupportedError,
       "This exception is raised when a method or database API isn't supported", false},
      {HelpBinaryClass,
       "This type object describes an object that holds binary data. By default, this", false},
      {HelpBinaryValue, "Description of the `binary.value` member is not available yet.", true},
      {HelpDescriptionClass, "Describes a column in a rowset returned by the cursor.", true},
      {HelpDescriptionName, "The name of the column in the rowset.", true},
      {HelpDescriptionTypeCode, "The database type code.", true},
      {HelpDescriptionDisplaySize,
       "The actual length of the column in characters for a character column,", false},
      {HelpDescriptionInternalSize,
       "The size in bytes used by the connector to store the column data.", true},
      {HelpDescriptionPrecision, "The total number of significant digits for a numeric column,",
       false},
      {HelpDescriptionScale, "The number of digits in the fractional part for a numeric column,",
       false},
      {HelpDescriptionNullOk,
       "`Py_True` if the corresponding database column accepts `NULL` values,", false},
      {HelpDbType, "Type objects are used to establish type correspondence", false},
      {HelpSpecific, "Description of the `specific` class is not available yet.", true},
      {HelpNaN, "Description of the `NaN` type is not available yet.", true},
      {HelpInfinity, "Description of the `Infinity` type is not available yet.", true},
      {HelpNegInfinity, "Description of the `NegInfinity` type is not available yet.", true},
      {HelpPoolClass, "Description of the `connection_pool` class is not available yet.", true},
      {HelpPoolEnabled,
       "Description of the `connection_pool.enabled` attribute is not available yet.", true},
      {HelpPoolId, "Description of the `connection_pool.id` attribute is not available yet.", true},
      {HelpPoolMinSize,
       "Description of the `connection_pool.min_size` attribute is not available yet.", true},
      {HelpPoolMaxSize,
       "Description of the `connection_pool.max_size` attribute is not available yet.", true},
      {HelpPoolLifetime,
       "Description of the `connection_pool.lifetime` attribute is not available yet.", true},
      {HelpPoolValidate,
       "Description of the `connection_pool.validate` attribute is not available yet.", true},
  };
  // The number of rows and the number of distinct keys collected in seen must both equal
  // HelpKeyCount. Together they catch a new key without a row as well as a key listed twice in
  // place of another. Adding a help key therefore means adding a row here.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(HelpKeyCount));
  std::set<int> seen;
  for (const auto& c : cases) {
    seen.insert(c.Key);
    const std::string text = HelpText(c.Key);
    const std::vector<std::string> lines = Lines(text);
    // The index 0 is valid even for an empty text, because Lines returns at least one element.
    EXPECT_EQ(lines[0], c.First) << c.Key;
    if (c.OneLine) {
      EXPECT_EQ(lines.size(), 1u) << c.Key;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // The limit is 79 characters, measured in bytes and with the indentation included.
      EXPECT_LT(line.size(), 80u) << c.Key << ": " << line;
      // Lines has removed each CR LF pair, so a CR or LF still found here is a line break of the
      // wrong kind.
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << c.Key << ": " << line;
      EXPECT_FALSE(!line.empty() && line.back() == ' ') << c.Key << ": " << line;
      // A section heading stands alone between empty lines.
      const bool heading =
          i > 0 && !line.empty() &&
          line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ ") == std::string::npos;
      // A line counts as a heading when it holds nothing but capital letters and blanks. The first
      // line is exempt, which also keeps the index i - 1 below from going under zero.
      if (heading) {
        EXPECT_EQ(lines[i - 1], "") << c.Key << ": " << line;
        // This stops the test before lines[i + 1] is read past the end, and it also means that a
        // heading can't be the last line of a text.
        ASSERT_LT(i + 1, lines.size()) << c.Key << ": " << line;
        EXPECT_EQ(lines[i + 1], "") << c.Key << ": " << line;
      }
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(HelpKeyCount));
  // The value one past the last key must give an empty C string rather than null, since callers
  // use the result as text directly.
  EXPECT_STREQ(HelpText(static_cast<THelpKey>(HelpKeyCount)), "");
}

// The headings are compared as a whole list, so a missing, extra or reordered section fails. The
// rule for a heading is that of the previous test, except that the first line is not exempt here.
TEST(HelpTexts, Sections) {
  const struct {
    THelpKey Key;
    std::vector<const char*> Headings;
  } cases[] = {
      {HelpConnect, {"SYNTAX", "ARGUMENTS", "CONNECTION PARAMETERS", "RETURN VALUE"}},
      {HelpTime, {"SYNTAX", "ARGUMENTS", "RETURN VALUE"}},
      {HelpCursorFetchOne, {"SYNTAX", "ARGUMENTS", "RETURN VALUE", "REMARKS"}},
      {HelpBinaryClass, {"ATTRIBUTES"}},
      {HelpDbType, {"STRING", "BINARY", "NUMBER", "DATETIME", "ROWID"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headings;
    // Empty lines have to be skipped explicitly: find_first_not_of returns npos for them too, and
    // they would be counted as headings.
    for (const std::string& line : Lines(HelpText(c.Key)))
      if (!line.empty() &&
          line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ ") == std::string::npos)
        headings.push_back(line);
    EXPECT_EQ(headings, std::vector<std::string>(c.Headings.begin(), c.Headings.end())) << c.Key;
  }
  const std::vector<std::string> connect = Lines(HelpText(HelpConnect));
  // The search compares whole lines, so the indentation of four blanks is part of what is checked,
  // and the item must stand alone on its line.
  for (const char* item : {"    Database", "    EncryptionAlgorithm", "    DisablePooling"})
    EXPECT_NE(std::find(connect.begin(), connect.end(), item), connect.end()) << item;
  EXPECT_EQ(connect.back(), "    Returns a `connection` object.");
  const std::vector<std::string> callproc = Lines(HelpText(HelpCursorCallProc));
  EXPECT_NE(std::find(callproc.begin(), callproc.end(), ".callproc(procname[ ,parameters])"),
            callproc.end());
}

// A module information class of a database whose name has blanks.
class TMyDBModuleInfoClass : public TPythonModuleInfoClass {
 public:
  using TPythonModuleInfoClass::TPythonModuleInfoClass;
  AnsiString GetModuleName() const override { return "mydb"; }
  AnsiString GetDatabaseName() const override { return "My DB"; }
  AnsiString GetVersion() const override { return "0.1"; }
};
// The macro names TMyDBModuleInfoClass as the class object's type, so StaticClass() below answers
// with the overrides above. Whatever is not overridden, such as the product key and the titles, is
// worked out by the base class from those answers.
class TMyDBModuleInfo : public TPythonModuleInfo {
  NY_CLASS_META(TMyDBModuleInfo, TPythonModuleInfo, TMyDBModuleInfoClass)
};
NY_CLASS_IMPL(TMyDBModuleInfo, TPythonModuleInfo)

TEST(ModuleInfo, NamesAndTitles) {
  const TPythonModuleInfoClass* sqlite = TPythonSQLiteModuleInfo::StaticClass();
  EXPECT_EQ(sqlite->GetModuleName(), "sqlite");
  EXPECT_EQ(sqlite->GetProductKey(), "sqlite");
  EXPECT_EQ(sqlite->GetHomepagePath(), "python/sqlite");
  EXPECT_EQ(sqlite->GetProductTitle(), "Ombrelay for SQLite");
  EXPECT_EQ(sqlite->GetFullTitle(), "Quorix Ombrelay for SQLite");
  const TPythonModuleInfoClass* mydb = TMyDBModuleInfo::StaticClass();
  EXPECT_EQ(mydb->GetProductKey(), "mydb");
  EXPECT_EQ(mydb->GetHomepagePath(), "python/mydb");
  EXPECT_EQ(mydb->GetFullTitle(), "Quorix Ombrelay for My DB");
  // The base class has no module name of its own, so asking for it throws instead of returning an
  // empty text. A new module information class has to override it.
  EXPECT_THROW(TPythonModuleInfo::StaticClass()->GetModuleName(), EAbstractError);

  const std::vector<std::string> doc = Lines(sqlite->GetModuleDoc());
  const std::vector<std::string> help = Lines(HelpText(HelpModule));
  // The seven extra lines are the title and an empty line before the help text, then an empty
  // line, the version, an empty line, "Homepage:" and the address after it: 2 + 5 = 7. The
  // assertion also keeps the comparison and the indexes below inside doc.
  ASSERT_EQ(doc.size(), help.size() + 7);
  EXPECT_EQ(doc[0], "Quorix Ombrelay for SQLite");
  EXPECT_EQ(doc[1], "");
  EXPECT_TRUE(std::equal(help.begin(), help.end(), doc.begin() + 2));
  EXPECT_EQ(doc[help.size() + 2], "");
  EXPECT_EQ(doc[help.size() + 3], "Version: 1.3.0");
  EXPECT_EQ(doc[help.size() + 4], "");
  EXPECT_EQ(doc[help.size() + 5], "Homepage:");
  EXPECT_EQ(doc.back(), "    " + sqlite->GetHomepage());
}

// These settings are fixed by the module, so the text form of numbers and dates does not follow
// the locale of the machine.
TEST(ModuleInfo, ParamStylesAndFormatSettings) {
  EXPECT_STREQ(PythonParamStyleText(psNamed), "named");
  EXPECT_STREQ(PythonParamStyleText(psQMark), "qmark");
  const TFormatSettings& fs = PythonFormatSettings();
  EXPECT_EQ(fs.DecimalSeparator, '.');
  EXPECT_EQ(fs.ThousandSeparator, ' ');
  EXPECT_EQ(fs.DateSeparator, '-');
  EXPECT_EQ(fs.TimeSeparator, ':');
  EXPECT_EQ(fs.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(fs.LongTimeFormat, "hh:mm:ss");
}

// Length decides only for text in these cases: 65535 is still dtString and 65536 becomes dtMemo,
// while 70000 bytes stay dtBytes. The two classes differ in one row, ptTime, which the SQLite
// module maps to dtTimeStampTime. Kinds without a counterpart, None and NaN among them, give
// dtUnknown rather than an error.
TEST(ModuleMapping, PythonKindsToDataTypes) {
  const TPythonModuleClass* generic = TPythonModule::StaticClass();
  const TPythonModuleClass* lite = TPythonSQLiteModule::StaticClass();
  const struct {
    TPythonType Kind;
    Int64 Length;
    Word Generic;
    Word Lite;
  } cases[] = {
      {ptLong, 0, dtInt64, dtInt64},
      {ptFloat, 0, dtFloat, dtFloat},
      {ptUnicode, 65535, dtString, dtString},
      {ptUnicode, 65536, dtMemo, dtMemo},
      {ptBytes, 70000, dtBytes, dtBytes},
      {ptBinary, 0, dtBlob, dtBlob},
      {ptDate, 0, dtDate, dtDate},
      {ptTime, 0, dtTime, dtTimeStampTime},
      {ptDateTime, 0, dtSQLTimeStamp, dtSQLTimeStamp},
      {ptBool, 0, dtBool, dtBool},
      {ptNone, 0, dtUnknown, dtUnknown},
      {ptNaN, 0, dtUnknown, dtUnknown},
      {ptDict, 0, dtUnknown, dtUnknown},
  };
  for (const auto& c : cases) {
    // The 99 is a marker: finding 0 afterwards proves that the call wrote the output argument
    // instead of leaving it as it was. It is set again before the second call for the same reason.
    Word subType = 99;
    EXPECT_EQ(generic->PythonTypeToDataType(c.Kind, c.Length, subType), c.Generic) << c.Kind;
    EXPECT_EQ(subType, 0);
    subType = 99;
    EXPECT_EQ(lite->PythonTypeToDataType(c.Kind, c.Length, subType), c.Lite) << c.Kind;
    EXPECT_EQ(subType, 0);
  }
  Word subType = 99;
  // A null object is accepted and answered with dtUnknown, and the subtype is still written.
  EXPECT_EQ(lite->SpecificTypeToDataType(nullptr, subType), dtUnknown);
  EXPECT_EQ(subType, 0);
}

// The subtype matters in one row only: for dtSQLTimeStamp with subtype dtTime the SQLite class
// answers ptTime, while the generic class answers ptDateTime. The same subtype on
// dtSQLTimeStampOffset changes nothing. The dtTimeStampTime that the SQLite class chooses for a
// Python time leads back to ptTime, so such a value keeps its kind both ways.
TEST(ModuleMapping, DataTypesToPythonKinds) {
  const TPythonModuleClass* generic = TPythonModule::StaticClass();
  const TPythonModuleClass* lite = TPythonSQLiteModule::StaticClass();
  const struct {
    Word DataType;
    Word SubType;
    TPythonType Generic;
    TPythonType Lite;
  } cases[] = {
      {dtString, 0, ptUnicode, ptUnicode},
      {dtFixedWideChar, 0, ptUnicode, ptUnicode},
      {dtMemo, 0, ptUnicode, ptUnicode},
      {dtWideMemo, 0, ptUnicode, ptUnicode},
      {dtGuid, 0, ptUnicode, ptUnicode},
      {dtInt8, 0, ptLong, ptLong},
      {dtUInt64, 0, ptLong, ptLong},
      {dtSingle, 0, ptFloat, ptFloat},
      {dtFMTBCD, 0, ptFloat, ptFloat},
      {dtDate, 0, ptDate, ptDate},
      {dtTime, 0, ptTime, ptTime},
      {dtTimeRecord, 0, ptTime, ptTime},
      {dtTimeStampTime, 0, ptTime, ptTime},
      {dtDateTime, 0, ptDateTime, ptDateTime},
      {dtSQLTimeStamp, 0, ptDateTime, ptDateTime},
      {dtSQLTimeStamp, dtTime, ptDateTime, ptTime},
      {dtSQLTimeStamp, dtDateTime, ptDateTime, ptDateTime},
      {dtSQLTimeStampOffset, dtTime, ptDateTime, ptDateTime},
      {dtBool, 0, ptBool, ptBool},
      {dtBytes, 0, ptBytes, ptBytes},
      {dtExtVarBytes, 0, ptBytes, ptBytes},
      {dtBlob, 0, ptBinary, ptBinary},
      {35, 0, ptSpecific, ptSpecific},
      {38, 0, ptSpecific, ptSpecific},
      {40, 0, ptSpecific, ptSpecific},
      {41, 0, ptSpecific, ptSpecific},
      {dtVariant, 0, ptUnknown, ptUnknown},
      {dtUnknown, 0, ptUnknown, ptUnknown},
      {dtVariantVector, 0, ptUnknown, ptUnknown},
      {dtSingleVector, 0, ptUnknown, ptUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(generic->DataTypeToPythonType(c.DataType, c.SubType), c.Generic) << c.DataType;
    EXPECT_EQ(lite->DataTypeToPythonType(c.DataType, c.SubType), c.Lite) << c.DataType;
  }
}

TEST(ModuleMapping, TypeGroups) {
  const TPythonModuleClass* lite = TPythonSQLiteModule::StaticClass();
  // The vectors are compared element by element, so the order of the codes counts too: 603 comes
  // last although it is the smallest.
  EXPECT_EQ(lite->GetDbTypeCodes(pdString), (std::vector<Word>{615, 616, 603}));
  EXPECT_EQ(lite->GetDbTypeCodes(pdRowId), (std::vector<Word>{633}));
  EXPECT_EQ(lite->GetDbTypeCodes(pdNumber).size(), 17u);
  EXPECT_TRUE(lite->GetDbTypeCodes(pdSpecific).empty());
  // The generic class has no codes for this group; the lists come from the class of the database.
  EXPECT_TRUE(TPythonModule::StaticClass()->GetDbTypeCodes(pdString).empty());
  EXPECT_EQ(lite->GetParamStyle(), psNamed);
  const TDBTypeInfos& infos = lite->GetDBTypeInfos();
  const struct {
    Word Code;
    const char* Name;
    bool Length;
    bool Scale;
  } cases[] = {{601, "Integer", false, false},
               {612, "Unsigned BigInt", false, false},
               {615, "Char", true, false},
               {620, "Numeric", true, true},
               {632, "Timestamp with time zone", false, false},
               {633, "GUID", false, false},
               {635, "Vector", true, false}};
  for (const auto& c : cases) {
    // The assertion has to come first, because a code that is not registered gives a null pointer
    // and the lines below read through it.
    const TDBTypeInfo* info = infos.FindTypeInfo(c.Code);
    ASSERT_TRUE(info) << c.Code;
    EXPECT_EQ(info->Name, c.Name);
    EXPECT_EQ(info->LengthAllowed, c.Length) << c.Code;
    EXPECT_EQ(info->ScaleAllowed, c.Scale) << c.Code;
  }
  // Counts the registered types with codes from 601 to 699; both ends of the comparison are
  // exclusive. Other types may share the list, so infos.Count() alone would not do.
  int sqliteCodes = 0;
  for (int i = 0; i < infos.Count(); ++i)
    if (infos[i]->DBType > 600 && infos[i]->DBType < 700) ++sqliteCodes;
  EXPECT_EQ(sqliteCodes, 35);
}

TEST(ModuleObjects, EveryModuleObjectStaysUsable) {
  PyObject* first = SqliteModule();
  ASSERT_TRUE(first);
  TPythonModule* firstNative = CurrentModule();
  ASSERT_TRUE(firstNative);
  EXPECT_EQ(firstNative->PyObject, first);

  // Calling the init function directly bypasses sys.modules, so this makes a second module object
  // while the import system keeps the first. The result is a new reference, which this test
  // releases further down; first is not released, as it is only borrowed.
  PyObject* second = PyInit_sqlite();
  ASSERT_TRUE(second) << TakeError();
  EXPECT_NE(second, first);
  TPythonModule* secondNative = CurrentModule();
  EXPECT_NE(secondNative, firstNative);
  EXPECT_EQ(secondNative->PyObject, second);
  // The classes and types are the same; the special numbers are the new module's.
  TPyRef error1(PyObject_GetAttrString(first, "Error"));
  TPyRef error2(PyObject_GetAttrString(second, "Error"));
  EXPECT_EQ(error1.Get(), error2.Get());
  TPyRef nan2(PyObject_GetAttrString(second, "NaN"));
  // The native module keeps pointers to its own special numbers, and the attribute of the module
  // object is that very object, not a copy.
  EXPECT_EQ(nan2.Get(), secondNative->NaN);
  TPyRef nan1(PyObject_GetAttrString(first, "NaN"));
  EXPECT_NE(nan1.Get(), nan2.Get());
  // The first module's NaN is recognised although the second module is current by now, so the kind
  // can't rest on identity with the current module's object.
  EXPECT_EQ(GetObjectKind(nan1.Get()), ptNaN);
  EXPECT_EQ(GetObjectKind(nan2.Get()), ptNaN);

  // Releasing the newest module object frees nothing that the first one reaches.
  // (Its functions refer back to it, so the collector frees it.)
  Py_DECREF(second);
  PyGC_Collect();
  // The native module outlives its Python object: the pointer back is reset to null, and the
  // native module stays the current one. Code that uses CurrentModule() therefore can't assume
  // that its PyObject is set.
  EXPECT_EQ(secondNative->PyObject, nullptr);
  EXPECT_EQ(CurrentModule(), secondNative);
  // The names resolve through the first module, which is still in sys.modules, while the current
  // native module is the one whose object is gone. NaN equals itself here, unlike a float NaN, and
  // negating Infinity gives an object of the type named "-Infinity".
  TPyRef check = Eval(
      "(615 in sqlite.STRING, sqlite.Binary('x') == b'x', type(-sqlite.Infinity).__name__, "
      "sqlite.NaN == sqlite.NaN)");
  ASSERT_TRUE(check) << TakeError();
  TPyRef text(PyObject_Repr(check.Get()));
  EXPECT_EQ(ObjectToText(text.Get()), "(True, True, '-Infinity', True)");
}

// Covers both refusals and then a granted read-only view. A refused request returns -1 and leaves
// an error pending, which has to be taken before the next call into Python.
TEST(BinaryBuffer, WritableAndViewlessRequestsAreRefused) {
  TPyRef obj = Eval("sqlite.Binary(b'data')");
  ASSERT_TRUE(obj);
  Py_buffer view{};
  EXPECT_EQ(PyObject_GetBuffer(obj.Get(), &view, PyBUF_WRITABLE), -1);
  EXPECT_EQ(TakeError(), "BufferError");
  // The slot is called directly in order to hand it a null view.
  EXPECT_EQ(Py_TYPE(obj.Get())->tp_as_buffer->bf_getbuffer(obj.Get(), nullptr, PyBUF_SIMPLE), -1);
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // The error is fetched without PyErr_NormalizeException, which would replace the value with a
  // BufferError instance. The raw value is the binary object itself rather than a message. The
  // fetch also hands its references to the test, hence the three releases below.
  PyErr_Fetch(&type, &value, &traceback);
  EXPECT_EQ(type, PyExc_BufferError);
  EXPECT_EQ(value, obj.Get());
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);

  ASSERT_EQ(PyObject_GetBuffer(obj.Get(), &view, PyBUF_FULL_RO), 0);
  EXPECT_EQ(view.len, 4);
  EXPECT_EQ(view.readonly, 1);
  // The length is given explicitly, since a buffer is defined by its len and need not end with a
  // zero byte.
  EXPECT_EQ(std::string(static_cast<const char*>(view.buf), 4), "data");
  // The view belongs to a plain bytes object, not to the sqlite.Binary that was asked. The
  // reference held by the view therefore keeps those bytes alive until PyBuffer_Release gives it
  // back.
  EXPECT_TRUE(PyBytes_CheckExact(view.obj));
  PyBuffer_Release(&view);
}

}  // namespace
