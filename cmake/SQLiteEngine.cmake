# The SQLite 3.45.2 engine, compiled from its amalgamation as the static library sqlite3_engine.
# The source is never part of this repository: scripts/fetch-sqlite obtains and verifies it.

execute_process(
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-sqlite
  OUTPUT_VARIABLE NY_SQLITE_DIR
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "scripts/fetch-sqlite failed; see its message above")
endif()

# Our translation unit includes the unmodified amalgamation and adds the page rewrite of
# re-keying, which needs the engine's internal pager calls.
add_library(sqlite3_engine STATIC ${PROJECT_SOURCE_DIR}/src/sqlite/LiteEngine.c)
target_include_directories(sqlite3_engine SYSTEM PUBLIC ${NY_SQLITE_DIR})
target_include_directories(sqlite3_engine PRIVATE ${PROJECT_SOURCE_DIR}/src)
# Third-party code: its own flags, no warnings of ours.
target_compile_options(sqlite3_engine PRIVATE -w -O2)
target_compile_definitions(sqlite3_engine
  PUBLIC
    SQLITE_THREADSAFE=2
  PRIVATE
    SQLITE_DEFAULT_CACHE_SIZE=-2000
    SQLITE_DEFAULT_FILE_FORMAT=4
    # No allocation statistics: their one process-wide lock is taken on every allocation and
    # serialises threads that share nothing else.
    SQLITE_DEFAULT_MEMSTATUS=0
    SQLITE_DEFAULT_JOURNAL_SIZE_LIMIT=-1
    SQLITE_DEFAULT_MMAP_SIZE=0
    SQLITE_DEFAULT_PAGE_SIZE=4096
    SQLITE_DEFAULT_PCACHE_INITSZ=20
    SQLITE_DEFAULT_SECTOR_SIZE=4096
    SQLITE_DEFAULT_SYNCHRONOUS=2
    SQLITE_DEFAULT_WAL_AUTOCHECKPOINT=1000
    SQLITE_DEFAULT_WAL_SYNCHRONOUS=2
    SQLITE_DEFAULT_WORKER_THREADS=0
    SQLITE_DIRECT_OVERFLOW_READ
    SQLITE_ENABLE_COLUMN_METADATA
    SQLITE_ENABLE_FTS3
    SQLITE_ENABLE_FTS3_PARENTHESIS
    SQLITE_ENABLE_LOAD_EXTENSION
    SQLITE_ENABLE_RTREE
    SQLITE_MALLOC_SOFT_LIMIT=1024
    SQLITE_MAX_ATTACHED=10
    SQLITE_MAX_COLUMN=2000
    SQLITE_MAX_COMPOUND_SELECT=500
    SQLITE_MAX_DEFAULT_PAGE_SIZE=8192
    SQLITE_MAX_EXPR_DEPTH=2147483647
    SQLITE_MAX_FUNCTION_ARG=127
    SQLITE_MAX_LENGTH=2147483647
    SQLITE_MAX_LIKE_PATTERN_LENGTH=50000
    SQLITE_MAX_MMAP_SIZE=0x7fff0000
    SQLITE_MAX_PAGE_COUNT=0xfffffffe
    SQLITE_MAX_PAGE_SIZE=65536
    SQLITE_MAX_SQL_LENGTH=1000000000
    SQLITE_MAX_TRIGGER_DEPTH=1000
    SQLITE_MAX_VARIABLE_NUMBER=32766
    SQLITE_MAX_VDBE_OP=250000000
    SQLITE_MAX_WORKER_THREADS=0
    SQLITE_SOUNDEX
    SQLITE_SYSTEM_MALLOC
    SQLITE_TEMP_STORE=1)
find_package(Threads REQUIRED)
target_link_libraries(sqlite3_engine PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
