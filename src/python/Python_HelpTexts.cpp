/*
 * Holds the help texts of the module, its classes and their members, and hands them out by key as
 * C strings with CRLF line breaks. The literals in Sources are converted once into the strings of
 * a THelpTable, and HelpText then returns pointers into that table. The position of a literal in
 * Sources is its link to a key, so both must keep the same order. After construction the table is
 * just read, so a returned pointer stays valid and keeps its content for the rest of the process.
 */
#include "python/Python_HelpTexts.h"

#include <array>
#include <string>

namespace {

// Written with LF line breaks; HelpText hands them out with CRLF.
constexpr std::array<const char*, HelpKeyCount> Sources = {
    // HelpModule
    R"(Ombrelay for SQLite is a connectivity solution for accessing SQLite
databases from Python applications. The connector fully implements the
Python DB API 2.0 specification and is distributed as a wheel package for
Windows, macOS and Linux.

Direct connection

    The connector supports two SQLite library linking modes. Static
    linking gives a direct connection to SQLite: the database engine is
    built into the connector, so no SQLite libraries need to be deployed.
    Dynamic linking loads an SQLite client library at run time instead.

    In Direct mode the connector also encrypts databases with its built-in
    encryption: TripleDES, Blowfish, AES-128, AES-192, AES-256, CAST-128
    and RC4.)",

    // HelpConnect
    R"(Creates a new connection to the database.

SYNTAX

    connect(connection string | connection parameters)

ARGUMENTS

    connection string
        A string literal of the form "parameter=value;parameter=value".

    connection parameters
        A sequence of named parameters, for example
        connect(Database="test.db", ForceCreateDatabase=True). A value
        is a str, or a bool for a parameter that is True or False, an int
        for PoolId, a path for Database or ClientLibrary; None leaves the
        parameter unset.

CONNECTION PARAMETERS

    Database
        The name of the database file.
    Direct
        Connects through the SQLite engine built into the connector.
        The default value is `True`.
    EncryptionAlgorithm
        The encryption algorithm of the database: `TripleDES`, `Blowfish`,
        `AES128`, `AES192`, `AES256`, `Cast128` or `RC4`.
    EncryptionKey
        The encryption key of the database.
    ClientLibrary
        The SQLite client library to load. Used only when `Direct` is False.
    ForceCreateDatabase
        Creates the database file when it does not exist.
        The default value is `False`.
    ConnectMode
        How the database is opened: `Default`, `ReadWrite` or `ReadOnly`.
    LockingMode
        The locking mode of the database: `Normal` (the default) or
        `Exclusive`.
    JournalMode
        The journal mode of the database: `Default`, `Delete`, `Truncate`,
        `Persist`, `Memory`, `WAL` or `Off`.
    Synchronous
        The synchronization mode of the database: `Normal` (the default),
        `Full`, `Extra` or `Off`.
    PoolId
        The identifier of the connection pool the connection is taken from.
    DisablePooling
        Opens the connection without connection pooling.
        The default value is `False`.

RETURN VALUE

    Returns a `connection` object.)",

    // HelpDate
    R"(Creates an object that holds a date value.

SYNTAX

    Date(year, month, day)

ARGUMENTS

    year
        The year, an int.
    month
        The month, an int from 1 to 12.
    day
        The day of the month, an int.

RETURN VALUE

    Returns a `datetime.date` object.)",

    // HelpTime
    R"(Creates an object that holds a time value.

SYNTAX

    Time(hour, minute, second[, timezone])

ARGUMENTS

    hour
        The hour, an int from 0 to 23.
    minute
        The minute, an int from 0 to 59.
    second
        The second, an int or a float whose fraction gives the
        microseconds.
    timezone
        Optional. A `datetime.tzinfo` object or `None`.

RETURN VALUE

    Returns a `datetime.time` object.)",

    // HelpTimestamp
    R"(Creates an object that holds a timestamp value.

SYNTAX

    Timestamp(year, month, day[, hour[, minute[, second[, timezone]]]])

ARGUMENTS

    year
        The year, an int.
    month
        The month, an int from 1 to 12.
    day
        The day of the month, an int.
    hour
        Optional. The hour, an int from 0 to 23. The default value is 0.
    minute
        Optional. The minute, an int from 0 to 59. The default value is 0.
    second
        Optional. The second, an int or a float whose fraction gives the
        microseconds. The default value is 0.
    timezone
        Optional. A `datetime.tzinfo` object or `None`.

RETURN VALUE

    Returns a `datetime.datetime` object.)",

    // HelpDateFromTicks
    R"(Creates an object that holds a date value from the given ticks value
(number of seconds since the epoch).

SYNTAX

    DateFromTicks(ticks)

ARGUMENTS

    ticks
        A float: the number of seconds since the Unix epoch,
        1970-01-01 00:00:00 UTC. The date is the local date at that time.

RETURN VALUE

    Returns a `datetime.date` object.)",

    // HelpTimeFromTicks
    R"(Creates an object that holds a time value from the given ticks value (number
of seconds since the epoch).

SYNTAX

    TimeFromTicks(ticks)

ARGUMENTS

    ticks
        A float: the number of seconds since the Unix epoch,
        1970-01-01 00:00:00 UTC. The time is the local time of day at that
        time.

RETURN VALUE

    Returns a `datetime.time` object.)",

    // HelpTimestampFromTicks
    R"(Creates an object that holds a timestamp value from the given ticks value
(number of seconds since the epoch).

SYNTAX

    TimestampFromTicks(ticks)

ARGUMENTS

    ticks
        A float: the number of seconds since the Unix epoch,
        1970-01-01 00:00:00 UTC. The timestamp is the local date and time
        at that time.

RETURN VALUE

    Returns a `datetime.datetime` object.)",

    // HelpBinary
    R"(Creates an object that holds binary data.

SYNTAX

    Binary(value)

ARGUMENTS

    value
        The data: a str (held as UTF-8), bytes, bytearray, `array.array`
        or `binary` object.

RETURN VALUE

    Returns a `binary` object.)",

    // HelpConnectionClass
    R"(The `connection` class encapsulates a database session. It provides methods
for creating cursors and for committing and rolling back transactions. Objects
of this class are created using the `connect()` module method.)",

    // HelpConnectionClose
    R"(Closes the connection.

SYNTAX

    close()

ARGUMENTS

    None.

REMARKS

    The connection becomes unusable from this point: any later operation
    on it raises `InterfaceError`, and so does any operation on its
    cursors. Closing a connection without committing the changes first
    rolls back the pending transaction.)",

    // HelpConnectionCursor
    R"(Creates a new cursor object, which is used to manage the context of fetch
operations.

SYNTAX

    cursor()

ARGUMENTS

    None.

RETURN VALUE

    Returns a `cursor` object.)",

    // HelpConnectionCommit
    R"(Commits any pending transaction to the database.

SYNTAX

    commit()

ARGUMENTS

    None.)",

    // HelpConnectionRollback
    R"(Causes the database to roll back any pending transaction.

SYNTAX

    rollback()

ARGUMENTS

    None.

REMARKS

    Closing a connection without committing the changes first rolls back
    the pending transaction.)",

    // HelpConnectionId
    R"(Description of the `id` connection attribute is not available yet.)",

    // HelpConnectionPooled
    R"(Description of the `pooled` connection attribute is not available yet.)",

    // HelpConnectionPoolId
    R"(Description of the `pool_id` connection attribute is not available yet.)",

    // HelpConnectionConnectString
    R"(A read-only attribute that returns a string literal of the form
"parameter=value;parameter=value": the connection parameters as they were
given to the `connect()` module method, with the value of every encryption
key shown as ***.)",

    // HelpConnectionAutocommit
    R"(Description of the `autocommit` connection member is not available yet.)",

    // HelpConnectionAddTypeCast
    R"(Defines a data type cast rule to use when fetching data from the cursor.

SYNTAX

    addtypecast(database type | type object | column name | description |
                dictionary[, python type])

ARGUMENTS

    database type
        A database type code, as `type_code` of `description` gives it.
        The rule applies to the columns of that type.
    type object
        A module type object, for example `STRING` or `NUMBER`. The rule
        applies to the columns of every type the object contains.
    column name
        The name of a column. The rule applies to the columns of that name.
    description
        A `description` object. The rule applies to its column.
    dictionary
        A dictionary whose keys are database types, type objects, column
        names or descriptions and whose values are Python types.
    python type
        The Python type the values are fetched as: `int`, `float`, `str`,
        `bytes`, `bool`, `datetime.date`, `datetime.time`,
        `datetime.datetime` or `binary`.

REMARKS

    The rule affects all cursors of the connection. To set a rule for one
    cursor only, use the `addtypecast()` method of the cursor. The type
    code of a column is given by the `type_code` of its `description`.)",

    // HelpConnectionClearTypeCast
    R"(Removes all data type cast rules defined for the connection.

SYNTAX

    cleartypecast()

ARGUMENTS

    None.

REMARKS

    The rules defined for cursors with their `addtypecast()` method stay.)",

    // HelpCursorClass
    R"(The `cursor` class represents a database cursor, which is used to manage
the context of fetch operations. It executes statements, fetches their rows
and describes their columns. Objects of this class are created using the
`cursor()` connection method.)",

    // HelpCursorSetInputSizes
    R"(Predefines the types of parameters for the further call to the `execute*()`
methods.

SYNTAX

    setinputsizes([sizes])

ARGUMENTS

    sizes
        A sequence with one item per parameter: a Python type, a module
        type object, or `None` for a parameter whose type comes from its
        value.

REMARKS

    The types stay set until the cursor is closed with `close()`. A call
    without arguments clears them.)",

    // HelpCursorExecute
    R"(Prepares and executes a database operation.

SYNTAX

    execute(operation[, parameters])

ARGUMENTS

    operation
        The SQL statement to execute.
    parameters
        Optional. The values of the parameters of the statement: a
        sequence in the order of the parameters, or a dictionary by
        parameter name.

REMARKS

    Parameters are given in the statement by name, as in :name. A
    statement that returns rows makes them available to the `fetch*()`
    methods; `description` describes their columns.

    A `datetime.datetime` or `datetime.time` with a time zone is stored
    as its UTC time and keeps its instant: a TIMESTAMPTZ column reads it
    back as an equal value in UTC (to the millisecond), a DATETIME,
    TIMESTAMP or TIME column as that UTC time without a time zone. A
    value without a time zone is stored as it is.)",

    // HelpCursorExecuteMany
    R"(Prepares and executes a batch database operation.

SYNTAX

    executemany(operation[, sequence of parameters])

ARGUMENTS

    operation
        The SQL statement to execute.
    sequence of parameters
        A sequence of parameter rows, each a sequence or a dictionary as
        `execute()` takes it.

REMARKS

    A data-modifying statement runs once for all rows, as one batch.)",

    // HelpCursorClose
    R"(Closes the cursor.

SYNTAX

    close()

ARGUMENTS

    None.

REMARKS

    The cursor becomes unusable from this point: any later operation on
    it raises `InterfaceError`.)",

    // HelpCursorFetchOne
    R"(Fetches the next row of a query result set.

SYNTAX

    fetchone()

ARGUMENTS

    None.

RETURN VALUE

    Returns the row, or `None` when no more rows are available.

REMARKS

    The `ProgrammingError` exception is raised if the previous call
    to `execute*()` did not produce any result set or no call was
    issued yet.)",

    // HelpCursorFetchMany
    R"(Fetches the next set of rows of a query result.

SYNTAX

    fetchmany([size=cursor.arraysize])

ARGUMENTS

    size
        Optional. The number of rows to fetch. The default value is
        the `arraysize` attribute of the cursor.

RETURN VALUE

    Returns a list of rows; an empty list when no more rows are
    available.

REMARKS

    The `ProgrammingError` exception is raised if the previous call
    to `execute*()` did not produce any result set or no call was
    issued yet.)",

    // HelpCursorFetchAll
    R"(Fetches all remaning rows of a query result.

SYNTAX

    fetchall()

ARGUMENTS

    None.

RETURN VALUE

    Returns a list of rows.

REMARKS

    The method returns all remaining rows regardless of the `arraysize`
    attribute of the cursor. The `ProgrammingError` exception is raised
    if the previous call to `execute*()` did not produce any result set
    or no call was issued yet.)",

    // HelpCursorRowCount
    R"(A read-only attribute that specifies the number of rows that the last
`execute*()` call produced or affected.

REMARKS

    The attribute is `-1` when no `execute*()` call was made on the cursor
    or the number of rows cannot be determined, as after statements that
    change no rows by nature (CREATE, DROP, ALTER, PRAGMA, BEGIN, COMMIT,
    ATTACH, VACUUM and the like).)",

    // HelpCursorLastRowId
    R"(This read-only attribute is provided for compatibility with the DB API 2.0
specification. It currently returns `None`.)",

    // HelpCursorArraySize
    R"(A read/write attribute that specifies the number of rows to fetch at a time
with the `fetchmany()` method.

REMARKS

    The default value is `1`. A value outside the range of a signed
    32-bit integer raises `OverflowError`.)",

    // HelpCursorDescription
    R"(A read-only attribute that describes the columns in a rowset returned
by the cursor.

RETURN VALUE

    Returns a sequence of `description` objects, one per column, each
    with these items:

    name
        The name of the column.
    type_code
        The database type code of the column.
    display_size
        The length of the column in characters.
    internal size
        The size in bytes used to store the column data.
    precision
        The total number of significant digits of a numeric column.
    scale
        The number of digits in the fractional part of a numeric column.
    null_ok
        Whether the column accepts `NULL` values.

REMARKS

    The attribute is `None` when the last operation returned no rows.
    The `type_code` can be used in the `addtypecast()` method.)",

    // HelpCursorRowNumber
    R"(A read-only attribute that specifies the current 0-based index of the cursor
in the result set.

REMARKS

    The initial value is `0`.)",

    // HelpCursorNext
    R"(Returns the next row from the currently executed SQL statement.

SYNTAX

    next()

ARGUMENTS

    None.

REMARKS

    The method works as `fetchone()`, but raises `StopIteration` when no
    rows are left.)",

    // HelpCursorScroll
    R"(Scrolls the cursor in the result set to a new position.

SYNTAX

    scroll(value[, mode='relative'])

ARGUMENTS

    value
        The number of rows to move (relative mode) or the target position
        (absolute mode).
    mode
        Optional. `relative` (the default) moves from the current
        position; `absolute` moves to the given position.

REMARKS

    The `IndexError` exception is raised when the move would leave the
    result set; the position then stays unchanged.)",

    // HelpCursorSetOutputSize
    R"(This method is provided for compatibility with the DB API 2.0 specification.
It currently does nothing but is safe to call.)",

    // HelpCursorConnection
    R"(A read-only attribute that specifies the `connection` object
on which the cursor was created.)",

    // HelpCursorCallProc
    R"(Calls a stored database procedure with the given name.

SYNTAX

.callproc(procname[ ,parameters])

ARGUMENTS

    procname
        The name of the procedure.
    parameters
        Optional. A sequence with one value per parameter of the
        procedure.

RETURN VALUE

    Returns a tuple containig a modified copy of the input sequence.
    Input parameters are left untouched; output and input/output
    parameters are replaced with the values the procedure returned.
    The result set of the procedure, if any, is fetched with the
    `fetch*()` methods.)",

    // HelpCursorAddTypeCast
    R"(Defines a data type cast rule to use when fetching data from the cursor.

SYNTAX

    addtypecast(database type | type object | column name | description |
                dictionary[, python type])

ARGUMENTS

    database type
        A database type code, as `type_code` of `description` gives it.
        The rule applies to the columns of that type.
    type object
        A module type object, for example `STRING` or `NUMBER`. The rule
        applies to the columns of every type the object contains.
    column name
        The name of a column. The rule applies to the columns of that name.
    description
        A `description` object. The rule applies to its column.
    dictionary
        A dictionary whose keys are database types, type objects, column
        names or descriptions and whose values are Python types.
    python type
        The Python type the values are fetched as: `int`, `float`, `str`,
        `bytes`, `bool`, `datetime.date`, `datetime.time`,
        `datetime.datetime` or `binary`.

REMARKS

    The rule affects only the current cursor. To set a rule for all
    cursors of a connection, use the `addtypecast()` method of the
    connection.)",

    // HelpCursorClearTypeCast
    R"(Removes all data type cast rules defined for the cursor.

SYNTAX

    cleartypecast()

ARGUMENTS

    None.

REMARKS

    The rules defined for the connection stay.)",

    // HelpCursorRowType
    R"(A read/write attribute that specifies the type of rows fetched with
the `fetch*()` methods.

REMARKS

    The possible values are `tuple`, `list` and `dict`. The default value
    is `tuple`.)",

    // HelpWarning
    R"(This exception is raised for important warnings like data truncations while
inserting. It is a subclass of the Python `Exception` class.)",

    // HelpError
    R"(This exception is the base class of all error exceptions. You can use
it to catch all errors with one single except statement. Warnings are not
considered errors. It is a subclass of the Python `Exception` class.)",

    // HelpInterfaceError
    R"(This exception is raised for errors that are related to the database interface
rather than the database itself, for example the use of a closed connection
or cursor. It is a subclass of `Error`.)",

    // HelpDatabaseError
    R"(This exception is raised for errors that are related to the database.
It is a subclass of `Error`.)",

    // HelpDataError
    R"(This exception is raised for errors caused by issues with the processed data
like division by zero or a numeric value out of range.
It is a subclass of `DatabaseError`.)",

    // HelpOperationalError
    R"(This exception is raised for errors that are related to the database operation
and not necessarily under the control of the programmer, for example an
unexpected disconnect, a database file that cannot be opened or a failed
statement. It is a subclass of `DatabaseError`.)",

    // HelpIntegrityError
    R"(This exception raised when the relational integrity of the database
is affected, for example when a foreign key check fails.
It is a subclass of `DatabaseError`.)",

    // HelpInternalError
    R"(This exception is raised when the database encounters an internal error,
for example when the cursor is not valid anymore or the transaction is out
of sync. It is a subclass of `DatabaseError`.)",

    // HelpProgrammingError
    R"(This exception is raised for programming errors, for example, table not found
or already exists, syntax error in the SQL statement, wrong number of
parameters specified. It is a subclass of `DatabaseError`.)",

    // HelpNotSupportedError
    R"(This exception is raised when a method or database API isn't supported
by the database. It is a subclass of `DatabaseError`.)",

    // HelpBinaryClass
    R"(This type object describes an object that holds binary data. By default, this
type is used to fetch BLOB values.

ATTRIBUTES

    value
        The data as bytes. The attribute can be read and written; it
        accepts a str, bytes, bytearray, `array.array` or `binary` object.)",

    // HelpBinaryValue
    R"(Description of the `binary.value` member is not available yet.)",

    // HelpDescriptionClass
    R"(Describes a column in a rowset returned by the cursor.)",

    // HelpDescriptionName
    R"(The name of the column in the rowset.)",

    // HelpDescriptionTypeCode
    R"(The database type code.)",

    // HelpDescriptionDisplaySize
    R"(The actual length of the column in characters for a character column,
`None` otherwise.)",

    // HelpDescriptionInternalSize
    R"(The size in bytes used by the connector to store the column data.)",

    // HelpDescriptionPrecision
    R"(The total number of significant digits for a numeric column,
`None` otherwise.)",

    // HelpDescriptionScale
    R"(The number of digits in the fractional part for a numeric column,
`None` otherwise.)",

    // HelpDescriptionNullOk
    R"(`Py_True` if the corresponding database column accepts `NULL` values,
`Py_False` otherwise.)",

    // HelpDbType
    R"(Type objects are used to establish type correspondence
between the database types of the columns and the groups of types that
the Python DB API 2.0 specification names. Each object holds the database
type codes of one group with their type names: `values` is the dictionary
of them, and the `in` operator tells whether a type code or a type name
belongs to the group. An object also compares equal to each type code it
holds, so that `description.type_code == STRING` works.

STRING

    This type object describes columns in a database that are string-based.

BINARY

    This type object describes columns in a database that are binary.

NUMBER

    This type object describes columns in a database that are numeric.

DATETIME

    This type object describes columns in a database that are date/time.

ROWID

    This type object describes the row ID columns in a database.)",

    // HelpSpecific
    R"(Description of the `specific` class is not available yet.)",

    // HelpNaN
    R"(Description of the `NaN` type is not available yet.)",

    // HelpInfinity
    R"(Description of the `Infinity` type is not available yet.)",

    // HelpNegInfinity
    R"(Description of the `NegInfinity` type is not available yet.)",

    // HelpPoolClass
    R"(Description of the `connection_pool` class is not available yet.)",

    // HelpPoolEnabled
    R"(Description of the `connection_pool.enabled` attribute is not available yet.)",

    // HelpPoolId
    R"(Description of the `connection_pool.id` attribute is not available yet.)",

    // HelpPoolMinSize
    R"(Description of the `connection_pool.min_size` attribute is not available yet.)",

    // HelpPoolMaxSize
    R"(Description of the `connection_pool.max_size` attribute is not available yet.)",

    // HelpPoolLifetime
    R"(Description of the `connection_pool.lifetime` attribute is not available yet.)",

    // HelpPoolValidate
    R"(Description of the `connection_pool.validate` attribute is not available yet.)",
};

// Owns the converted copies of all the texts. It exists as a type so that the whole conversion
// happens in one constructor, and the static in HelpText can build it in a single step. A caller
// never sees a half-converted table, because the pointer is taken after the constructor has
// finished.
struct THelpTable {
  // Allocates while it appends, so it can throw when memory runs out. The static in HelpText then
  // counts as not initialized, and the next call runs the conversion from the start.
  THelpTable() {
    // Relies on Sources having a literal for each key. A surplus literal is rejected by the
    // compiler, but a lacking one leaves a null pointer at the end of the array, which the inner
    // loop would read through. A literal placed at the wrong position compiles as well and gives
    // every key after it the wrong text, so a new key and its literal must be inserted at the same
    // place.
    for (int i = 0; i < HelpKeyCount; ++i) {
      // Stops at the terminating null, so a text cannot contain a null character. An empty literal
      // ends the loop at once and leaves an empty string, which HelpText returns like its answer
      // for an unknown key.
      for (const char* p = Sources[i]; *p; ++p) {
        // The carriage return goes in before the line feed is copied by the next statement: "a\nb"
        // with 3 characters becomes "a\r\nb" with 4, and the blank line in "a\n\nb" becomes two
        // full CRLF pairs. The previous character is not looked at, so the literals must use bare
        // line feeds; one that already had "\r\n" would come out as "\r\r\n".
        if (*p == '\n') Texts[i] += '\r';
        // Copies byte by byte, so indentation, backquotes and any multi-byte UTF-8 sequence pass
        // through unchanged.
        Texts[i] += *p;
      }
    }
  }
  // Indexed by the key value, in step with Sources. The strings must not be changed once the
  // constructor is done, because appending to one could move its buffer and leave earlier results
  // of HelpText pointing to freed memory.
  std::array<AnsiString, HelpKeyCount> Texts;
};

}  // namespace

// The result is borrowed: callers must neither free nor change it. InitType of the description
// type passes such pointers straight to AddMember, and the error registry passes them as class
// docs, without making copies first. The first call pays for converting all the texts, later ones
// just index the table. C++ makes the initialization of a local static run once even if several
// threads arrive together, so no lock is needed here.
const char* HelpText(THelpKey key) {
  // Built on first use and never freed: doc pointers into it live in type records.
  static const TImmortal<THelpTable> table;
  // HelpKeyCount is the number of texts and not a key of its own, so it and anything above it give
  // an empty string. The last valid key is HelpKeyCount - 1. The result is never null, so callers
  // can pass it on without a test, and the empty literal has static lifetime just like the table.
  return key < HelpKeyCount ? table.value.Texts[key].c_str() : "";
}
