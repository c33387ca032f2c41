#pragma once
// The interpreter's C API as the Python layer uses it, the value kinds that the layer tells
// apart, the database type groups of the dbtype objects, and the records of the layer's own
// Python objects. Every source of the layer includes this header first: Python.h must come before
// the C library's headers.

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include "rtl/System.h"

// The value kinds, in this order; PythonTypeName gives the name that messages show.
enum TPythonType : Byte {
  ptUnknown,
  ptNone,
  ptType,
  ptLong,
  ptFloat,
  ptUnicode,
  ptBytes,
  ptBinary,
  ptDate,
  ptTime,
  ptDateTime,
  ptBool,
  ptTuple,
  ptList,
  ptDict,
  ptArray,
  ptDbType,
  ptDescription,
  ptCallable,
  ptIterator,
  ptSpecific,
  ptNaN,
  ptInfinity,
  ptNegInfinity,
  ptObject  // never produced by the classification
};
inline constexpr int PythonTypeCount = ptObject + 1;

// "Unknown", "None", "type", "int", ... "Object"; "Unknown" for a value outside the kinds.
const char* PythonTypeName(TPythonType kind);

// The database type groups behind STRING, BINARY, NUMBER, DATETIME, ROWID and SPECIFIC.
enum TPythonDbType : Byte { pdString, pdBinary, pdNumber, pdDateTime, pdRowId, pdSpecific };

class TPythonBinary;

// A binary object. value is owned by the record: a view record over the bytes object that holds
// the value (one reference to it in value->obj), or nil while the object holds no value. The
// view record is the record's own valueRecord, so that a binary object costs no allocation of
// its own beside the bytes.
// A fetched object's native lives in nativeRoom too.
struct TPyBinaryRec {
  PyObject_HEAD Py_buffer* value;
  TPythonBinary* native;  // owned; freed with the record
  Py_buffer valueRecord;  // what value points at while the object holds a value
  alignas(8) unsigned char nativeRoom[16];
};

// A dbtype object: its name (a heap copy it owns) and the dict from type code to type name.
struct TPyDbTypesRec {
  PyObject_HEAD char* name;
  PyObject* values;
};

class TPythonConnection;
class TPythonCursor;
class TPythonConnectionPooling;

// A connection object: the text given to connect() (a NUL-terminated copy it owns) and its
// native, nil once the connection is closed.
struct TPyConnectionRec {
  PyObject_HEAD char* connectstring;
  TPythonConnection* native;  // owned
};

// A cursor object. It holds one reference to its description and to its connection object.
struct TPyCursorRec {
  PyObject_HEAD PyObject* description;
  TPythonCursor* native;  // owned
  PyObject* connection;
  int arraysize;
  char closed;
};

// A description object: one column of a result. name is a heap copy it owns (nil until set); the
// five objects are owned references.
struct TPyDescriptionRec {
  PyObject_HEAD char* name;
  long type_code;
  PyObject* display_size;
  PyObject* internal_size;
  PyObject* precision;
  PyObject* scale;
  PyObject* null_ok;
};

// A pool view or connection_pool itself: the PoolId it stands for and the pooling settings it
// works on (owned by connection_pool's record only).
struct TPyConnectionPoolRec {
  PyObject_HEAD long id;
  TPythonConnectionPooling* pooling;  // owned by connection_pool's record, borrowed by a view
  PyObject* owner;                    // a view: one reference to the connection_pool it reads
};
