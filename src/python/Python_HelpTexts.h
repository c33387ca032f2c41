#pragma once
// The doc strings of every Python-visible element of the module, by key. Lines end in CRLF and
// stay under 80 columns; after a first paragraph come sections, each a line with its heading
// alone between empty lines, items indented by four blanks and their explanations by eight.

#include "rtl/System.h"

enum THelpKey : Byte {
  // the module and its functions
  HelpModule,
  HelpConnect,
  HelpDate,
  HelpTime,
  HelpTimestamp,
  HelpDateFromTicks,
  HelpTimeFromTicks,
  HelpTimestampFromTicks,
  HelpBinary,
  // connection
  HelpConnectionClass,
  HelpConnectionClose,
  HelpConnectionCursor,
  HelpConnectionCommit,
  HelpConnectionRollback,
  HelpConnectionId,
  HelpConnectionPooled,
  HelpConnectionPoolId,
  HelpConnectionConnectString,
  HelpConnectionAutocommit,
  HelpConnectionAddTypeCast,
  HelpConnectionClearTypeCast,
  // cursor
  HelpCursorClass,
  HelpCursorSetInputSizes,
  HelpCursorExecute,
  HelpCursorExecuteMany,
  HelpCursorClose,
  HelpCursorFetchOne,
  HelpCursorFetchMany,
  HelpCursorFetchAll,
  HelpCursorRowCount,
  HelpCursorLastRowId,
  HelpCursorArraySize,
  HelpCursorDescription,
  HelpCursorRowNumber,
  HelpCursorNext,
  HelpCursorScroll,
  HelpCursorSetOutputSize,
  HelpCursorConnection,
  HelpCursorCallProc,
  HelpCursorAddTypeCast,
  HelpCursorClearTypeCast,
  HelpCursorRowType,
  // exceptions
  HelpWarning,
  HelpError,
  HelpInterfaceError,
  HelpDatabaseError,
  HelpDataError,
  HelpOperationalError,
  HelpIntegrityError,
  HelpInternalError,
  HelpProgrammingError,
  HelpNotSupportedError,
  // values and types
  HelpBinaryClass,
  HelpBinaryValue,
  HelpDescriptionClass,
  HelpDescriptionName,
  HelpDescriptionTypeCode,
  HelpDescriptionDisplaySize,
  HelpDescriptionInternalSize,
  HelpDescriptionPrecision,
  HelpDescriptionScale,
  HelpDescriptionNullOk,
  HelpDbType,
  HelpSpecific,
  HelpNaN,
  HelpInfinity,
  HelpNegInfinity,
  HelpPoolClass,
  HelpPoolEnabled,
  HelpPoolId,
  HelpPoolMinSize,
  HelpPoolMaxSize,
  HelpPoolLifetime,
  HelpPoolValidate,
};
inline constexpr int HelpKeyCount = HelpPoolValidate + 1;

// The text of a key; it never changes and lives to the end of the process. Empty outside the
// keys.
const char* HelpText(THelpKey key);
