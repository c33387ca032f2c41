/*
 * Copies one database into another through SQLite's backup calls, holding one engine handle from
 * Init to Finish. Backup drives the whole sequence; a caller may instead call Init, repeat Step
 * until it returns false, then call Finish. Remaining and PageCount need the handle too, so they
 * belong between Init and Finish.
 */
#include "sqlite/LiteClasses_Backup.h"

#include "rtl/SyncObjs.h"
#include "sqlite/LiteCall.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteConsts.h"

NY_CLASS_IMPL(TSQLiteBackup, TObject)

TSQLiteBackup::TSQLiteBackup(TSQLiteConnection* Source, TSQLiteConnection* Destination)
    : SourceConnection(Source), DestinationConnection(Destination) {
  if (!Source) throw Exception(SBackupSourceNotConnected);
  if (!Destination) throw Exception(SBackupDestinationNotConnected);
  if (Source == Destination) throw Exception(SBackupConnectionsEqual);
}

TSQLiteBackup::~TSQLiteBackup() {
  // An unfinished backup keeps the destination locked.
  if (BackupHandle) SourceConnection->GetAPI()->sqlite3_backup_finish(BackupHandle);
}

void TSQLiteBackup::Init() {
  // The engine would follow a missing handle.
  if (!SourceConnection->GetConnected() || !SourceConnection->Handle())
    throw Exception(SBackupSourceNotConnected);
  if (!DestinationConnection->GetConnected() || !DestinationConnection->Handle())
    throw Exception(SBackupDestinationNotConnected);
  TSQLite3API* api = SourceConnection->GetAPI();
  // The engine takes the destination before the source; swapping the pairs would overwrite the
  // source.
  BackupHandle =
      api->sqlite3_backup_init(DestinationConnection->Handle(), DestinationDatabaseName.c_str(),
                               SourceConnection->Handle(), SourceDatabaseName.c_str());
  // A failed init returns null and leaves its error code on the destination handle.
  if (!BackupHandle)
    DestinationConnection->Check(api->sqlite3_errcode(DestinationConnection->Handle()));
}

bool TSQLiteBackup::Step() {
  NY_ASSERT(BackupHandle, "LiteClasses_Backup");
  TSQLite3API* api = SourceConnection->GetAPI();
  const UInt64 start = GetTickCount64();
  Int32 rc;
  for (;;) {
    rc = api->sqlite3_backup_step(BackupHandle, PagesPerStep);
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // SQLITE_BUSY.
    const Int32 primary = rc & 0xFF;
    if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || !WaitWhenLocked) break;
    // Checked after an attempt, so even a zero timeout gets one try.
    if (GetTickCount64() - start > static_cast<UInt64>(WaitTimeout)) break;
    TThread::Sleep(static_cast<UInt32>(WaitDelay > 0 ? WaitDelay : 0));
  }
  if (rc == SQLITE_DONE) return false;
  if (rc == SQLITE_OK) return true;
  if (api->GetErrorMessage(DestinationConnection->Handle()) == SEngineNotAnError) return false;
  DestinationConnection->Check(rc);
  return false;
}

void TSQLiteBackup::Finish() {
  if (!BackupHandle) return;
  sqlite3_backup* handle = BackupHandle;
  // Cleared before the check can raise, so the destructor cannot finish the same handle twice.
  BackupHandle = nullptr;
  SourceConnection->Check(SourceConnection->GetAPI()->sqlite3_backup_finish(handle));
}

// The engine updates this count only during a step.
Int32 TSQLiteBackup::Remaining() const {
  NY_ASSERT(BackupHandle, "LiteClasses_Backup");
  return SourceConnection->GetAPI()->sqlite3_backup_remaining(BackupHandle);
}

Int32 TSQLiteBackup::PageCount() const {
  NY_ASSERT(BackupHandle, "LiteClasses_Backup");
  return SourceConnection->GetAPI()->sqlite3_backup_pagecount(BackupHandle);
}

void TSQLiteBackup::Backup() {
  Init();
  try {
    // With 100 pages and PagesPerStep 40, progress reports 60 and then 20 remaining; the third
    // step ends the loop. An exception from OnProgress abandons the copy.
    while (Step())
      if (OnProgress) OnProgress(Remaining(), PageCount());
  } catch (...) {
    try {
      Finish();
    } catch (...) {
      // The step's failure is the one to report.
    }
    throw;
  }
  Finish();
}
