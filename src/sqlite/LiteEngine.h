#pragma once
/* The engine's translation unit (LiteEngine.c) compiles the unmodified amalgamation and adds the
   one use of its internals that the page codec needs: rewriting every page of a schema inside
   one write transaction, so that the codec encrypts each of them under a new key. */

#include <sqlite3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The index of the schema Name of Db ("main" for none or an empty name); -1 when none is open
   under that name. */
int NyEngineSchemaIndex(sqlite3* Db, const char* Name);

/* The connection and schema index whose pager opened the main database file File (the handle
   the engine calls the VFS with), for a file control that names neither; -1 when File is not
   a main database file of the codec VFS (a journal, a log, a temporary file, a file of another
   VFS). */
int NyEngineFileSchema(sqlite3_file* File, sqlite3** Db);

/* Names the io methods of the codec VFS's main database files, the only handles that
   NyEngineFileSchema looks at. The codec sets them when it registers its VFS, before any file
   is opened through it. */
void NyEngineSetMainFileMethods(const sqlite3_io_methods* Methods);

/* Begins a write transaction on schema Index (reading page 1 first) with the cache kept from
   spilling, so that no page written under the new key is read back before the commit.
   SQLITE_MISUSE, with nothing begun (the open transaction stays as it is), while a statement
   runs or a transaction is open. A schema in WAL mode first
   has its log checkpointed and removed (SQLITE_BUSY while another connection has the file
   open), and the transaction then goes through a rollback journal: LeftWal is set, and
   NyEngineEndRewrite puts WAL mode back. Whatever else it answers, NyEngineEndRewrite ends what
   it began. */
int NyEngineBeginRewrite(sqlite3* Db, int Index, unsigned char* SavedSpill, int* LeftWal);

/* Marks every page of schema Index written, the locking page aside; the first failure code. */
int NyEngineRewritePages(sqlite3* Db, int Index);

/* Commits (Commit not 0) or rolls back the transaction of NyEngineBeginRewrite and restores the
   cache setting and the journal mode; the result of the commit, or of Committed. Committed (when
   not null) runs once the commit succeeded, before the engine's lock of the schema's b-tree is
   released: a connection that shares the cache reads no page between the two. */
int NyEngineEndRewrite(sqlite3* Db, int Index, int Commit, unsigned char SavedSpill, int LeftWal,
                       int (*Committed)(void*), void* Arg);

/* Whether a write transaction is open on schema Index (by any connection of a shared cache). */
int NyEngineSchemaWriting(sqlite3* Db, int Index);

/* Sets the error of Db, as its next sqlite3_errcode and sqlite3_errmsg give it, to Code with
   Message (the engine's text of Code for none); answers Code. */
int NyEngineSetError(sqlite3* Db, int Code, const char* Message);

/* The index of the schema a prepared VACUUM ... INTO statement copies; -1 for any other
   statement. */
int NyEngineVacuumInto(sqlite3_stmt* Statement);

/* The source's page size and the destination's main file of a backup; the backup's error
   when it has failed for good. */
int NyEngineBackupFiles(sqlite3_backup* Backup, int* SourcePageSize, sqlite3_file** Destination);

/* Fails the backup for good with Code (every later step answers it, finishing reports it), set
   as the destination connection's error too. Answers Code. */
int NyEngineBackupFail(sqlite3_backup* Backup, int Code);

#ifdef __cplusplus
}
#endif
