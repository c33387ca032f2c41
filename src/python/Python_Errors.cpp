/*
 * Keeps the DB-API exception classes in a sorted registry and turns native failures into pending
 * Python errors. InitType fills the registry, and the raise functions look a class up by name
 * through the current module types and set it with a message or an instance.
 * HandleBoundaryException is the last stop for an exception leaving a GuardedCall body: it sorts
 * by native type and passes on to those raise functions. The registry owns one reference to each
 * class, and lookups hand it out borrowed. All of this works on interpreter objects, so the caller
 * must hold the GIL.
 */
#include "python/Python_Errors.h"

#include <new>

#include "core/NyTypes.h"
#include "python/Python_HelpTexts.h"
#include "python/Python_ModuleState.h"
#include "python/Python_Utils.h"
#include "rtl/SysUtils.h"

NY_PYTHON_TYPE_CLASS_IMPL(TPythonErrorType, TPythonObjectType, TPythonObject)

namespace {

// One reference to an exception class, as the registry's string list holds it.
class TPythonExceptionClass : public TObject {
 public:
  // Takes over the caller's reference without adding one.
  explicit TPythonExceptionClass(PyObject* cls) : Class(cls) {}
  // Runs when the string list deletes its objects, so clearing the registry is what releases the
  // classes.
  ~TPythonExceptionClass() override { Py_XDECREF(Class); }
  // A copy would release the same single reference a second time.
  TPythonExceptionClass(const TPythonExceptionClass&) = delete;
  TPythonExceptionClass& operator=(const TPythonExceptionClass&) = delete;

  PyObject* Class;
};

// Null while there are no module types; callers then treat every class name as unknown.
TPythonErrorType* ErrorRegistry() {
  const TPythonModuleTypes* moduleType = PythonModuleTypes();
  return moduleType ? moduleType->ErrorType : nullptr;
}

// The registered class of the name (with the registry's prefix first), or nil.
PyObject* FindDbErrorClass(std::string_view name) {
  const TPythonErrorType* registry = ErrorRegistry();
  if (!registry) return nullptr;
  // With a prefix "X" the name "Error" is tried as "XError" first and then as "Error". An empty
  // prefix leaves just the plain lookup.
  const AnsiString prefix = registry->Meta()->GetNamePrefix();
  if (!prefix.empty())
    if (PyObject* cls = registry->FindException(prefix + AnsiString(name))) return cls;
  return registry->FindException(name);
}

AnsiString NotExistsMessage(std::string_view name) {
  return "exception class \"" + AnsiString(name) + "\" does not exist";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPythonErrorType

AnsiString TPythonErrorTypeClass::GetNamePrefix() const {
  return {};
}

// The list is created as owner of its objects, so removing an entry also deletes the holder and
// its class reference.
TPythonErrorType::TPythonErrorType(TPythonModuleType* Owner)
    : TPythonObjectType(Owner), Exceptions(true) {
  // Duplicates are refused by a sorted list, and Find searches by that order, so both settings
  // must be in place before the first AddException.
  Exceptions.Duplicates = dupError;
  Exceptions.SetSorted(true);
}

TPythonErrorType::~TPythonErrorType() {
  ReleaseExceptions();
}

// The order is part of the logic: AddDerivedException looks its base up in the registry, so Error
// must exist before DatabaseError, and DatabaseError before the six classes below it. Warning and
// Error both hang directly on Python's Exception, so catching Error does not catch Warning.
bool TPythonErrorType::InitType() {
  AddException(SWarning, PyExc_Exception, HelpText(HelpWarning));
  AddException(SError, PyExc_Exception, HelpText(HelpError));
  AddDerivedException(SInterfaceError, SError, HelpText(HelpInterfaceError));
  AddDerivedException(SDatabaseError, SError, HelpText(HelpDatabaseError));
  AddDerivedException(SDataError, SDatabaseError, HelpText(HelpDataError));
  AddDerivedException(SOperationalError, SDatabaseError, HelpText(HelpOperationalError));
  AddDerivedException(SIntegrityError, SDatabaseError, HelpText(HelpIntegrityError));
  AddDerivedException(SInternalError, SDatabaseError, HelpText(HelpInternalError));
  AddDerivedException(SProgrammingError, SDatabaseError, HelpText(HelpProgrammingError));
  AddDerivedException(SNotSupportedError, SDatabaseError, HelpText(HelpNotSupportedError));
  return true;
}

void TPythonErrorType::AddException(const char* Name, PyObject* Base, const char* Doc) {
  int index = 0;
  // Checked before the class is created, so a duplicate name fails without leaving a new class to
  // clean up.
  if (Exceptions.Find(Name, index)) throw EStringListError("String list does not allow duplicates");
  // PyErr_NewExceptionWithDoc needs a dotted name and splits it into module and class, so "Error"
  // is passed as the module name, a dot and "Error".
  const AnsiString qualified = PythonModuleName(Owner) + "." + AnsiString(Name);
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), Doc, Base, nullptr);
  if (!cls) RaisePythonError();
  // The holder owns the class while AddObject runs, so a throw there releases it. After a
  // successful add the list is the owner and the local pointer has to let go.
  auto holder = std::make_unique<TPythonExceptionClass>(cls);
  Exceptions.AddObject(Name, holder.get());
  holder.release();
}

void TPythonErrorType::AddDerivedException(const char* Name, const char* BaseName,
                                           const char* Doc) {
  // A borrowed reference is enough, since the registry keeps the base alive while the derived
  // class is created.
  PyObject* base = FindException(BaseName);
  if (!base) throw Exception(NotExistsMessage(BaseName));
  AddException(Name, base, Doc);
}

PyObject* TPythonErrorType::FindException(std::string_view Name) const {
  int index = 0;
  if (!Exceptions.Find(Name, index)) return nullptr;
  return GetException(index);
}

PyObject* TPythonErrorType::GetException(int Index) const {
  // Positions follow name order and not the order of creation: DatabaseError is 0 and DataError is
  // 1, although Warning was added first. Adding a class can therefore shift the indexes of others.
  if (Index < 0 || Index >= Exceptions.Count()) return nullptr;
  // The unchecked cast relies on AddException storing nothing but TPythonExceptionClass holders in
  // the list.
  return static_cast<TPythonExceptionClass*>(Exceptions.Objects(Index))->Class;
}

AnsiString TPythonErrorType::GetExceptionName(int Index) const {
  if (Index < 0 || Index >= Exceptions.Count()) return {};
  return Exceptions.Strings(Index);
}

void TPythonErrorType::ReleaseExceptions() {
  // Pointers obtained earlier from FindException or GetException are no longer backed by a
  // registry reference after this. A second call finds an empty list and does nothing.
  Exceptions.Clear();
}

PyObject* TPythonErrorType::CreateExceptionInstance(PyObject* Class, const Exception& E) {
  TPyRef message(Utf8ToStr(E.Message));
  if (!message) {
    // The error is cleared so that RaiseDbErrorFrom can fall back to raising the class with the
    // plain message.
    PyErr_Clear();
    return nullptr;
  }
  TPyRef instance(PyObject_CallFunctionObjArgs(Class, message.Get(), nullptr));
  if (!instance) {
    PyErr_Clear();
    return nullptr;
  }
  if (const auto* nyError = dynamic_cast<const ENyError*>(&E)) {
    // The code is stored as text: 19 becomes the str "19". If the attribute cannot be set, the
    // exception is still returned, just without it, and the secondary error must not stay pending.
    if (!SetStrAttr(instance.Get(), "error_code", IntToStr(nyError->ErrorCode))) PyErr_Clear();
  }
  // Hands the new reference to the caller, who has to release it.
  return instance.Release();
}

// ---------------------------------------------------------------------------------------------
// Raising

void RaiseError(TPythonErrorHandler*, PyObject* Class, std::string_view Message) {
  PyObject* text = Utf8ToStr(Message);
  if (!text) return;  // MemoryError stands
  PyErr_SetObject(Class, text);
  // PyErr_SetObject takes its own references, so the one created here is dropped.
  Py_DECREF(text);
}

void RaiseErrorObject(TPythonErrorHandler*, PyObject* Class, PyObject* Instance) {
  PyErr_SetObject(Class, Instance);
}

void RaiseDbError(TPythonErrorHandler* Handler, std::string_view ClassName,
                  std::string_view Message) {
  // Looking up and composing names allocates strings and can throw. The callers include a noexcept
  // function, so any exception here is reduced to MemoryError.
  try {
    // Comes before the registry lookup because ImportError is the interpreter's own class and
    // InitType never registers it.
    if (SameText(ClassName, SImportError)) return RaiseError(Handler, PyExc_ImportError, Message);
    if (PyObject* cls = FindDbErrorClass(ClassName)) return RaiseError(Handler, cls, Message);
    RaiseError(Handler, PyExc_ImportError, NotExistsMessage(ClassName));
  } catch (...) {
    PyErr_NoMemory();
  }
}

void RaiseDbErrorFrom(TPythonErrorHandler* Handler, std::string_view ClassName,
                      const Exception& E) {
  try {
    if (SameText(ClassName, SImportError)) return RaiseError(Handler, PyExc_ImportError, E.Message);
    PyObject* cls = FindDbErrorClass(ClassName);
    if (!cls) return RaiseError(Handler, PyExc_ImportError, NotExistsMessage(ClassName));
    // ErrorRegistry cannot be null here, since FindDbErrorClass returned a class that came from
    // it.
    if (PyObject* instance = ErrorRegistry()->CreateExceptionInstance(cls, E)) {
      RaiseErrorObject(Handler, cls, instance);
      Py_DECREF(instance);
      return;
    }
    // Reached when no instance could be built: the class is then raised with the same message but
    // without error_code.
    RaiseError(Handler, cls, E.Message);
  } catch (...) {
    PyErr_NoMemory();
  }
}

TPythonErrorHandler* ModuleErrorHandler() {
  const TPythonModuleState* module = CurrentModuleState();
  return module ? module->ErrorHandler : nullptr;
}

void HandleBoundaryException(TPythonErrorHandler* Handler, const char* ClassName) noexcept {
  try {
    // Rethrows the exception being handled to find out its type. This must therefore be called
    // from inside a catch block; with no active exception a bare throw ends the process.
    throw;
  } catch (const EPythonError&) {
    // The interpreter requires an error to be set when a function returns its failure value, so
    // one is supplied if nothing is pending. An error already pending is kept as the more exact
    // one.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a call of the interpreter failed");
  } catch (const Exception& e) {
    RaiseDbErrorFrom(Handler, ClassName, e);
  } catch (const std::bad_alloc&) {
    // Memory exhaustion has its own branch so that Python sees MemoryError instead of the database
    // class the caller named.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    // There is no Exception object to take a code from, so just the text is carried over.
    RaiseDbError(Handler, ClassName, e.what());
  } catch (...) {
    RaiseDbError(Handler, ClassName, "unknown native exception");
  }
}
