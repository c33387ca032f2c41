#pragma once
// The online backup (TSQLiteBackup): copies one database of a connection into a database of
// another connection with the engine's backup calls, step by step, optionally waiting while a
// database is busy or locked, with a progress event between the steps.
//
// The connections are not owned; both must stay connected and must not be used by other threads
// while the backup runs. The engine's backup handle lives from Init to Finish (the destructor
// finishes a backup still running). The backup sleeps only between retries of a busy step.

#include <sqlite3.h>
#include <functional>

#include "rtl/System.h"

class TSQLiteConnection;

class TSQLiteBackup : public TObject {
  NY_CLASS(TSQLiteBackup, TObject)
 public:
  // Called after each step that leaves pages to copy.
  using TProgressEvent = std::function<void(Int32 Remaining, Int32 PageCount)>;

  // Raises when a connection is nil or both are the same object.
  TSQLiteBackup(TSQLiteConnection* Source, TSQLiteConnection* Destination);
  // Finishes a backup still running (a failure is dropped).
  ~TSQLiteBackup() override;
  TSQLiteBackup(const TSQLiteBackup&) = delete;
  TSQLiteBackup& operator=(const TSQLiteBackup&) = delete;

  // Starts the backup; a connection that is not connected raises its "not connected" message,
  // an engine refusal is raised by the destination's error check.
  void Init();
  // One step of PagesPerStep pages: true while pages remain. A busy or locked database is tried
  // again every WaitDelay ms while WaitWhenLocked is set, until WaitTimeout ms have passed. A
  // failure is raised by the destination's error check, unless the destination has no error
  // message then: the step ends as if done and Finish reports the failure.
  bool Step();
  // Releases the engine's backup; its failure is raised by the source's error check. Nothing
  // without a backup running.
  void Finish();
  Int32 Remaining() const;
  Int32 PageCount() const;
  // Init, the steps with OnProgress between them, and Finish in every case.
  void Backup();

  TSQLiteConnection* SourceConnection;       // not owned
  TSQLiteConnection* DestinationConnection;  // not owned
  sqlite3_backup* BackupHandle = nullptr;
  AnsiString SourceDatabaseName = "main";
  AnsiString DestinationDatabaseName = "main";
  Int32 PagesPerStep = -1;  // negative: everything in one step
  bool WaitWhenLocked = false;
  Int32 WaitDelay = 250;    // ms
  Int32 WaitTimeout = 250;  // ms
  TProgressEvent OnProgress;
};
