#pragma once
// Property identifiers of the data-access core: the numbers through which SetProp and GetProp
// carry settings to connections and network options, and which the connection-string tables map
// parameter names to. Providers number their own identifiers from 1000 up.

#include "rtl/System.h"
#include "vio/NyVio_Props.h"  // IWYU pragma: export

// ---------------------------------------------------------------------------------------------
// Connection (TNyConnection.SetProp / GetProp)

inline constexpr Int32 prUsername = 1;
inline constexpr Int32 prPassword = 2;
inline constexpr Int32 prServer = 3;
// True while the error handler disconnects a connection that was lost, so that a provider can
// skip the goodbye to a peer that is gone.
inline constexpr Int32 prConnectionLost = 4;
inline constexpr Int32 prFlag5 = 5;  // stored and read back; nothing in this system uses it
// The answer of the connection's record sets to the record store's cursor-flag query.
inline constexpr Int32 prCursorFlag = 16;
inline constexpr Int32 prFlag19 = 19;          // stored; nothing in this system uses it
inline constexpr Int32 prIsolationLevel = 22;  // a TNyIsolationLevel ordinal
inline constexpr Int32 prDatabase = 24;        // the SQLite provider's database file
inline constexpr Int32 prReserved25 = 25;      // accepted and ignored by the base
inline constexpr Int32 prReserved26 = 26;      // always false in the base
inline constexpr Int32 prEnableBCD = 27;
inline constexpr Int32 prEnableFMTBCD = 28;
inline constexpr Int32 prDefaultSortType = 34;  // a TSortType ordinal
inline constexpr Int32 prLastInsertId = 35;     // always false in the base
inline constexpr Int32 prFlag47 = 47;           // stored, initially true; nothing uses it

// 50 to 82: the network options (vio/NyVio_Props.h).

// ---------------------------------------------------------------------------------------------
// Connection, continued

inline constexpr Int32 prTimeKind = 101;  // a TTimeKind ordinal

// ---------------------------------------------------------------------------------------------
// Command (TNyCommand.SetProp / GetProp); 5, 27 and 28 as for the connection

inline constexpr Int32 prParamCheck = 7;       // the scanner makes parameters from the markers
inline constexpr Int32 prRowsAffected = 9;     // rows the last execution changed (read only)
inline constexpr Int32 prNoParamScan = 20;     // SetSQL takes the text unchanged as the final SQL
inline constexpr Int32 prQuoteNames = 21;      // the SQL generator quotes every name it writes
inline constexpr Int32 prReserved29 = 29;      // accepted and ignored; reads true
inline constexpr Int32 prFlag31 = 31;          // stored and read back; nothing uses it
inline constexpr Int32 prReserved32 = 32;      // always false
inline constexpr Int32 prReserved40 = 40;      // always false
inline constexpr Int32 prReserved49 = 49;      // accepted and ignored; reads 2
inline constexpr Int32 prBatchItersDone = 91;  // rows a batch has run; setting it is ignored
inline constexpr Int32 prReserved92 = 92;      // accepted and ignored; reads false
inline constexpr Int32 prReserved95 = 95;      // accepted and ignored; reads false
inline constexpr Int32 prBatchIters = 96;
inline constexpr Int32 prBatchOffset = 97;

// ---------------------------------------------------------------------------------------------
// Transaction (TNyTransaction.SetProp / GetProp); 22 is prIsolationLevel

inline constexpr Int32 prTransactionReadOnly = 23;

// ---------------------------------------------------------------------------------------------
// Record set (TNyRecordSet.SetProp / GetProp)

inline constexpr Int32 prUniDirectional = 10;  // one block of records is kept and reused
inline constexpr Int32 prFetchRows = 11;       // records per fetch block
inline constexpr Int32 prFetchAll = 12;        // opening reads every row
inline constexpr Int32 prLongStrings = 14;     // false: long text columns become memos
inline constexpr Int32 prFlatBuffers = 15;     // false: long values live outside the record
inline constexpr Int32 prIndexFieldNames = 17;
// The SQL generator's refresh qualifies field names when this or prQualifyFieldNames is set.
inline constexpr Int32 prQualifyRefreshNames = 30;
inline constexpr Int32 prFetchAllLocked = 33;  // while set, prFetchAll is ignored
// Column origins: 37 (or a non-zero 39) lets a complex select list reach the provider's
// FillExtFieldsInfo, which 38 asks for on every analysis.
inline constexpr Int32 prExtendedFieldsInfo = 37;
inline constexpr Int32 prDefaultValues = 38;
inline constexpr Int32 prFieldsOrigin = 39;     // an integer
inline constexpr Int32 prReserved41 = 41;       // accepted and ignored
inline constexpr Int32 prEncryptedFields = 42;  // names separated by "," or ";"
inline constexpr Int32 prQualifyFieldNames = 84;
inline constexpr Int32 prReadOnlyOthers = 85;  // fields of other tables than the updating one
inline constexpr Int32 prKeyFields = 86;       // names separated by ";"
inline constexpr Int32 prUpdatingTable = 87;
inline constexpr Int32 prPrefetchedFields = 89;
inline constexpr Int32 prLiveBlock = 90;
inline constexpr Int32 prTrackChanges = 94;  // every record keeps a changed-field bitmap

// ---------------------------------------------------------------------------------------------
// Loader (TNyLoader.SetProp / GetProp); 21 quotes the column names as for the command

inline constexpr Int32 prClearValues = 98;  // every parameter set null after each written row

// ---------------------------------------------------------------------------------------------
// Connection-string tables

// A row with this identifier is accepted in a connection string and never set, reset or
// written (TNyConnectionStringBuilder ignores it).
inline constexpr Int32 prIgnoredParam = -8;
