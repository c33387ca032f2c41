/* The linked engine: the unmodified amalgamation, and the page rewrite of re-keying (see
   LiteEngine.h), which needs the pager's calls. */

#include "sqlite3.c"

#include "sqlite/LiteEngine.h"

/* The code below reads the engine's private structures (the pager's fields and the layout of
   its allocation, the b-tree's, the backup's, the prepared statement's program), which change
   between releases without notice: it was written against this one release, and another
   amalgamation must not build. */
#define NY_ENGINE_VERSION "3.45.2"
#define NY_ENGINE_SOURCE_ID \
  "2024-03-12 11:06:23 d8cd6d49b46a395b13955387d05e9e1a2a47e54fb99f3c9b59835bbefad6af77"
#if SQLITE_VERSION_NUMBER != 3045002
#error "LiteEngine.c reads the engine's internals and was written for SQLite 3.45.2 alone"
#endif
_Static_assert(__builtin_strcmp(SQLITE_SOURCE_ID, NY_ENGINE_SOURCE_ID) == 0,
               "LiteEngine.c was written for the SQLite " NY_ENGINE_VERSION " release with "
               "the source id " NY_ENGINE_SOURCE_ID);

/* The io methods of the codec's main database files; none until the codec VFS is registered. */
static const sqlite3_io_methods* mainFileMethods;

void NyEngineSetMainFileMethods(const sqlite3_io_methods* Methods) {
  mainFileMethods = Methods;
}

int NyEngineSchemaIndex(sqlite3* Db, const char* Name) {
  if (!Db) return -1;
  return sqlite3FindDbName(Db, Name && *Name ? Name : "main");
}

static Btree* SchemaTree(sqlite3* Db, int Index) {
  if (!Db || Index < 0 || Index >= Db->nDb) return 0;
  return Db->aDb[Index].pBt;
}

int NyEngineBeginRewrite(sqlite3* Db, int Index, unsigned char* SavedSpill, int* LeftWal) {
  Btree* tree = SchemaTree(Db, Index);
  Pager* pager;
  int rc;
  *SavedSpill = 0;
  *LeftWal = 0;
  if (!tree) return SQLITE_ERROR;
  /* The transaction is ours alone: no statement may be reading through it. */
  if (!Db->autoCommit || Db->nVdbeActive > 0) return SQLITE_MISUSE;
  sqlite3BtreeEnter(tree);
  pager = sqlite3BtreePager(tree);
  *SavedSpill = pager->doNotSpill;
  /* A read transaction first: it checks the key and settles the journal mode. */
  rc = sqlite3BtreeBeginTrans(tree, 0, 0);
  if (rc == SQLITE_OK && sqlite3PagerGetJournalMode(pager) == PAGER_JOURNALMODE_WAL) {
    /* Pages written to the log under the new key would commit there while the file still holds
       the old key, and a reader with the old key could not tell that log from a torn one: the
       log is checkpointed and removed, and the pages are rewritten through a rollback journal
       (which holds them under the old key). The file's header keeps naming WAL mode. */
    int kept = 0;
    rc = sqlite3BtreeCommit(tree);
    if (rc == SQLITE_OK) rc = sqlite3PagerCloseWal(pager, Db);
    /* A log kept for reuse (SQLITE_FCNTL_PERSIST_WAL) would still hold pages under the old
       key: it goes too (all of it is in the file by now). */
    if (rc == SQLITE_OK)
      rc = sqlite3OsAccess(pager->pVfs, pager->zWal, SQLITE_ACCESS_EXISTS, &kept);
    if (rc == SQLITE_OK && kept) rc = sqlite3OsDelete(pager->pVfs, pager->zWal, 0);
    if (rc == SQLITE_OK) {
      sqlite3PagerSetJournalMode(pager, PAGER_JOURNALMODE_DELETE);
      tree->pBt->btsFlags |= BTS_NO_WAL;
      *LeftWal = 1;
    } else {
      sqlite3PagerSetJournalMode(pager, PAGER_JOURNALMODE_WAL);
    }
  }
  if (rc == SQLITE_OK) {
    pager->doNotSpill |= SPILLFLAG_OFF;
    rc = sqlite3BtreeBeginTrans(tree, 1, 0);
  }
  sqlite3BtreeLeave(tree);
  return rc;
}

int NyEngineRewritePages(sqlite3* Db, int Index) {
  Btree* tree = SchemaTree(Db, Index);
  Pager* pager;
  int count = 0, rc = SQLITE_OK;
  Pgno page, locking;
  if (!tree) return SQLITE_ERROR;
  sqlite3BtreeEnter(tree);
  pager = sqlite3BtreePager(tree);
  sqlite3PagerPagecount(pager, &count);
  locking = PENDING_BYTE_PAGE(tree->pBt);
  for (page = 1; rc == SQLITE_OK && page <= (Pgno)count; ++page) {
    DbPage* p = 0;
    if (page == locking) continue;
    rc = sqlite3PagerGet(pager, page, &p, 0);
    if (rc != SQLITE_OK) break;
    rc = sqlite3PagerWrite(p);
    sqlite3PagerUnref(p);
  }
  sqlite3BtreeLeave(tree);
  return rc;
}

int NyEngineEndRewrite(sqlite3* Db, int Index, int Commit, unsigned char SavedSpill, int LeftWal,
                       int (*Committed)(void*), void* Arg) {
  Btree* tree = SchemaTree(Db, Index);
  Pager* pager;
  int rc;
  if (!tree) return SQLITE_ERROR;
  sqlite3BtreeEnter(tree);
  pager = sqlite3BtreePager(tree);
  rc = Commit ? sqlite3BtreeCommit(tree) : sqlite3BtreeRollback(tree, SQLITE_OK, 0);
  if (Commit && rc == SQLITE_OK && Committed) rc = Committed(Arg);
  pager->doNotSpill = SavedSpill;
  if (LeftWal && sqlite3BtreeTxnState(tree) == SQLITE_TXN_NONE) {
    /* The next read transaction opens a new log (the header still names WAL mode). */
    tree->pBt->btsFlags &= ~BTS_NO_WAL;
    sqlite3PagerSetJournalMode(pager, PAGER_JOURNALMODE_WAL);
  }
  sqlite3BtreeLeave(tree);
  return rc;
}

int NyEngineSchemaWriting(sqlite3* Db, int Index) {
  Btree* tree = SchemaTree(Db, Index);
  return tree && tree->pBt->inTransaction == TRANS_WRITE;
}

int NyEngineSetError(sqlite3* Db, int Code, const char* Message) {
  if (!Db) return Code;
  if (Message)
    sqlite3ErrorWithMsg(Db, Code, "%s", Message);
  else
    sqlite3Error(Db, Code);
  return Code;
}

int NyEngineVacuumInto(sqlite3_stmt* Statement) {
  Vdbe* v = (Vdbe*)Statement;
  int i;
  if (!v) return -1;
  for (i = 0; i < v->nOp; ++i)
    if (v->aOp[i].opcode == OP_Vacuum && v->aOp[i].p2 != 0) return v->aOp[i].p1;
  return -1;
}

int NyEngineFileSchema(sqlite3_file* File, sqlite3** Db) {
  /* The pager allocates its main file handle right after itself and its page cache. */
  Pager* pager;
  BtShared* shared;
  sqlite3* db;
  int i;
  *Db = 0;
  /* Only the codec's main-file handles lie in a pager's allocation: from any other handle (a
     journal's, a log's, a temporary file's) the arithmetic below would read memory that holds
     no pager, before the start of a log's allocation for one. */
  if (!File || !mainFileMethods || File->pMethods != mainFileMethods) return -1;
  pager = (Pager*)((u8*)File - ROUND8(sqlite3PcacheSize()) - ROUND8(sizeof(Pager)));
  if (pager->fd != File || pager->xBusyHandler != btreeInvokeBusyHandler) return -1;
  shared = (BtShared*)pager->pBusyHandlerArg;
  db = shared ? shared->db : 0;
  if (!db) return -1;
  for (i = 0; i < db->nDb; ++i) {
    Btree* tree = db->aDb[i].pBt;
    if (tree && tree->pBt == shared) {
      *Db = db;
      return i;
    }
  }
  return -1;
}

int NyEngineBackupFiles(sqlite3_backup* Backup, int* SourcePageSize, sqlite3_file** Destination) {
  *SourcePageSize = 0;
  *Destination = 0;
  if (!Backup || !Backup->pSrc || !Backup->pDest) return SQLITE_MISUSE;
  if (Backup->rc != SQLITE_OK && Backup->rc != SQLITE_BUSY && Backup->rc != SQLITE_LOCKED)
    return Backup->rc;
  *SourcePageSize = sqlite3BtreeGetPageSize(Backup->pSrc);
  *Destination = sqlite3PagerFile(sqlite3BtreePager(Backup->pDest));
  return SQLITE_OK;
}

int NyEngineBackupFail(sqlite3_backup* Backup, int Code) {
  Backup->rc = Code;
  if (Backup->pDestDb) sqlite3Error(Backup->pDestDb, Code);
  return Code;
}
