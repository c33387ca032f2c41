/*
 * Gives Python the pool settings as a connection_pool object and per-pool views, and supplies the
 * pool manager with its validation period and its index slot. The main object owns one native that
 * keeps the settings, keyed by PoolId; indexing it makes a view holding only an id, a borrowed
 * pointer to that native and a reference to the main object. Attribute calls look the settings up
 * again through PoolOf, so views of one id see the same values. Setters first check the Python
 * type, then the native setter checks the range, and failures leave through GuardedCall as Python
 * errors.
 */
#include "python/Python_ConnectionPool.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "python/Python_ConnectionString.h"
#include "python/Python_Errors.h"
#include "python/Python_HelpTexts.h"
#include "python/Python_ModuleState.h"
#include "python/Python_Utils.h"
#include "rtl/SysUtils.h"

NY_CLASS_IMPL(TPythonConnectionPool, TCollectionItem)
NY_CLASS_IMPL(TPythonConnectionPools, TCollection)
NY_CLASS_IMPL(TPythonConnectionPooling, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonConnectionPoolType, TPythonSequenceType, TPythonObject)
NY_PYTHON_TYPE_CLASS_IMPL(TPythonConnectionPoolingType, TPythonConnectionPoolType,
                          TPythonConnectionPooling)

const TPythonConnectionPoolManager::MetaClass* TPythonConnectionPoolManager::StaticClass() {
  // Built on the first call rather than at program start, so the parent's class object is obtained
  // only when it is needed and static initialization order does not matter.
  static const TClassOf<TPythonConnectionPoolManager, TPythonConnectionPoolManagerClass> cls(
      "TPythonConnectionPoolManager", TNyOverflowConnectionPoolManager::StaticClass());
  return &cls;
}

namespace {

inline constexpr const char* SInvalidPoolSize = "Invalid pool size";
inline constexpr const char* SInvalidValue = "Invalid value";
inline constexpr const char* SInvalidConnectionLifetime = "Invalid connection lifetime";
inline constexpr const char* SPoolAlreadyExists = "A pool with PoolId = %d already exists";
inline constexpr const char* SMinAboveMax = "min_size %d cannot be above max_size %d";
inline constexpr const char* SPoolIndexOutOfRange = "pool index out of range";

// Where the instance stands in the library's manager list, which owns it until the module's
// exit hook frees the list (the index goes back to -1 then). Read and written under the list's
// lock.
Int32 poolManagerIndex = -1;

// An unset, non-numeric, zero or negative variable gives the default period: "250" gives 250,
// while "abc" becomes 0 and so falls back.
UInt32 ValidatePeriod() {
  const char* text = std::getenv("SQLITE_POOL_VALIDATE_PERIOD_MS");
  const Int32 value = text ? StrToIntDef(text, 0) : 0;
  return value > 0 ? static_cast<UInt32>(value) : TValidateThread::DefaultPeriod;
}

// An unchecked cast. It holds for views and for the main object alike because both types set
// tp_basicsize to this record.
TPyConnectionPoolRec* AsPool(PyObject* self) {
  return reinterpret_cast<TPyConnectionPoolRec*>(self);
}

// The settings the object stands for; InterfaceError for a view made without connection_pool.
TPythonConnectionPool* PoolOf(PyObject* self) {
  TPyConnectionPoolRec* rec = AsPool(self);
  if (!rec->pooling) {
    RaiseDbError(ModuleErrorHandler(), SInterfaceError,
                 "the pool object is not attached to connection_pool");
    // Thrown so that callers can use the result without a null check; the guard around the
    // callback turns it into the failure return.
    throw EPythonError();
  }
  // GetPool adds default settings for an id it has not met, so merely reading an attribute or the
  // repr of connection_pool[7] makes pool 7 appear in later iterations. The cast loses nothing,
  // since PoolItem limits the ids it stores to the Int32 range.
  return rec->pooling->GetPool(static_cast<Int32>(rec->id));
}

// The int value of a setter, or ProgrammingError "invalid param type".
bool TakeInt(PyObject* value, Int32& out) {
  // Python calls a setter with a null value for "del pool.min_size", so deletion is refused here
  // together with wrong types.
  if (!value || GetObjectKind(value) != ptLong) {
    RaiseDbError(ModuleErrorHandler(), SProgrammingError, SInvalidParamType);
    return false;
  }
  const long v = PyLong_AsLong(value);
  // -1 is both a legal result and the error mark of PyLong_AsLong, so only a pending Python error
  // tells them apart. A genuine -1 passes on and is refused by the native setter's range check.
  if (v == -1 && PyErr_Occurred()) return false;
  // Matters where long has 64 bits: 3000000000 converts without an error there but would not
  // survive the cast to Int32.
  if (v < INT32_MIN || v > INT32_MAX) {
    RaiseDbError(ModuleErrorHandler(), SOperationalError, "value out of range");
    return false;
  }
  out = static_cast<Int32>(v);
  return true;
}

bool TakeBool(PyObject* value, bool& out) {
  if (!value || GetObjectKind(value) != ptBool) {
    RaiseDbError(ModuleErrorHandler(), SProgrammingError, SInvalidParamType);
    return false;
  }
  // Python has a single True object, so comparing pointers is enough once the kind is known to be
  // bool.
  out = value == Py_True;
  return true;
}

// Runs the body inside GuardedCall, so that a C++ exception does not travel through the
// interpreter's C frames; null is the failure result a getter slot must return.
template <class F>
PyObject* Getter(F&& body) {
  return GuardedCall<PyObject*>(ModuleErrorHandler(), SOperationalError, nullptr,
                                std::forward<F>(body));
}

// The same guard for setter slots, where Python expects 0 for success and -1 for failure.
template <class F>
int Setter(F&& body) {
  return GuardedCall<int>(ModuleErrorHandler(), SOperationalError, -1, std::forward<F>(body));
}

PyObject* GetMinSize(PyObject* self, void*) {
  return Getter([&] { return PyLong_FromLong(PoolOf(self)->MinSize); });
}
PyObject* GetMaxSize(PyObject* self, void*) {
  return Getter([&] { return PyLong_FromLong(PoolOf(self)->MaxSize); });
}
PyObject* GetLifetime(PyObject* self, void*) {
  return Getter([&] { return PyLong_FromLong(PoolOf(self)->Lifetime); });
}
PyObject* GetValidate(PyObject* self, void*) {
  return Getter([&] { return PyBool_FromLong(PoolOf(self)->Validate); });
}

int SetMinSize(PyObject* self, PyObject* value, void*) {
  return Setter([&] {
    Int32 v;
    // Converted before PoolOf is called, so a value of the wrong type does not add settings for an
    // unused pool.
    if (!TakeInt(value, v)) return -1;
    PoolOf(self)->SetMinSize(v);
    return 0;
  });
}
int SetMaxSize(PyObject* self, PyObject* value, void*) {
  return Setter([&] {
    Int32 v;
    if (!TakeInt(value, v)) return -1;
    PoolOf(self)->SetMaxSize(v);
    return 0;
  });
}
int SetLifetime(PyObject* self, PyObject* value, void*) {
  return Setter([&] {
    Int32 v;
    if (!TakeInt(value, v)) return -1;
    PoolOf(self)->SetLifetime(v);
    return 0;
  });
}
int SetValidate(PyObject* self, PyObject* value, void*) {
  return Setter([&] {
    bool v;
    if (!TakeBool(value, v)) return -1;
    PoolOf(self)->SetValidate(v);
    return 0;
  });
}

// Reads the shared native directly instead of through PoolOf: the switch belongs to the whole
// object, not to one PoolId.
PyObject* GetEnabled(PyObject* self, void*) {
  return Getter([&] {
    TPythonConnectionPooling* pooling = AsPool(self)->pooling;
    return PyBool_FromLong(pooling && pooling->Enabled);
  });
}

int SetEnabled(PyObject* self, PyObject* value, void*) {
  return Setter([&] {
    bool v;
    if (!TakeBool(value, v)) return -1;
    if (TPythonConnectionPooling* pooling = AsPool(self)->pooling) pooling->Enabled = v;
    return 0;
  });
}

// tp_alloc returns zeroed memory, so a view starts with no pooling and no owner; PoolItem fills
// them in. A view made by calling the type directly stays detached, and PoolOf refuses it.
PyObject* PoolNew(PyTypeObject* type, PyObject*, PyObject*) {
  return type->tp_alloc(type, 0);
}

void PoolDealloc(PyObject* self) {
  TPyConnectionPoolRec* rec = AsPool(self);
  // A view only borrows the native, so the pointer is dropped, not deleted. It goes before the
  // owner reference, whose release may destroy the main object and the native with it.
  rec->pooling = nullptr;
  Py_CLEAR(rec->owner);
  Py_TYPE(self)->tp_free(self);
}

PyObject* PoolRepr(PyObject* self) {
  return Getter([&] {
    const TPythonConnectionPool* pool = PoolOf(self);
    return PyUnicode_FromFormat(
        "<connection_pool object at %p; size = %d, max_connections = %d, lifetime = %d>", self,
        pool->MinSize, pool->MaxSize, pool->Lifetime);
  });
}

PyObject* PoolingNew(PyTypeObject* type, PyObject*, PyObject*) {
  return Getter([&]() -> PyObject* {
    const TPythonModuleTypes* moduleType = PythonModuleTypes();
    if (!moduleType || !moduleType->ConnectionPoolingType) {
      PyErr_SetString(PyExc_TypeError, "the module is not ready");
      return nullptr;
    }
    // The record owns its native from here on.
    return moduleType->ConnectionPoolingType->NewInstance(type).release()->PyObject;
  });
}

void PoolingDealloc(PyObject* self) {
  TPyConnectionPoolRec* rec = AsPool(self);
  // Takes the native over and empties the field before destroying it, so the record never points
  // at a half-destroyed object. No view can still be using it: each view made by PoolItem holds a
  // reference to this object, which keeps this function from running.
  std::unique_ptr<TPythonConnectionPooling> native(rec->pooling);
  rec->pooling = nullptr;
  native.reset();
  Py_CLEAR(rec->owner);
  Py_TYPE(self)->tp_free(self);
}

PyObject* PoolingRepr(PyObject* self) {
  return Getter([&] {
    TPythonConnectionPooling* pooling = AsPool(self)->pooling;
    // PoolOf throws when pooling is null, so it must come before pooling->Enabled is read below.
    const TPythonConnectionPool* pool = PoolOf(self);
    return PyUnicode_FromFormat(
        "<connection_pool object at %p; enabled=%s, size = %d, max_connections = %d, lifetime = "
        "%d, validate = %s>",
        self, pooling->Enabled ? "True" : "False", pool->MinSize, pool->MaxSize, pool->Lifetime,
        pool->Validate ? "True" : "False");
  });
}

// connection_pool[n]: a new view of pool n, for every PoolId from 0 on. Any other index raises
// IndexError.
PyObject* PoolItem(PyObject* self, Py_ssize_t index) {
  return Getter([&]() -> PyObject* {
    const TPythonModuleTypes* moduleType = PythonModuleTypes();
    // PoolId is an Int32; without the upper bound, index 2147483648 would be cut to a different id
    // in PoolOf.
    if (index < 0 || index > INT32_MAX) {
      PyErr_SetString(PyExc_IndexError, SPoolIndexOutOfRange);
      return nullptr;
    }
    TPyRef view = TPyRef::Check(
        PyObject_CallObject(moduleType->ConnectionPoolType->GetTypeObjectAsObject(), nullptr));
    TPyConnectionPoolRec* rec = AsPool(view.Get());
    rec->id = static_cast<long>(index);
    rec->pooling = AsPool(self)->pooling;
    // The reference keeps the main object, and so the borrowed native, alive for as long as the
    // view exists, even if the caller keeps nothing but the view.
    rec->owner = IncRef(self);
    return view.Release();
  });
}

// iter(connection_pool): a view of each pool that has settings, by PoolId. Indexing alone
// would never end: every PoolId has a pool.
PyObject* PoolingIter(PyObject* self) {
  return Getter([&]() -> PyObject* {
    TPythonConnectionPooling* pooling = AsPool(self)->pooling;
    if (!pooling) throw Exception("the pool object is not attached to connection_pool");
    // The ids are copied before any view is made, because creating Python objects can run other
    // code that adds pools. Such pools are left out of this iteration.
    std::vector<Int32> ids;
    for (int i = 0; i < pooling->Pools.Count(); ++i)
      ids.push_back(static_cast<TPythonConnectionPool*>(pooling->Pools.Items(i))->PoolId);
    // The collection is in order of creation, so pools first used as 5, 2, 9 are handed out as 2,
    // 5, 9.
    std::sort(ids.begin(), ids.end());
    TPyRef views = TPyRef::Check(PyList_New(0));
    for (Int32 id : ids) {
      TPyRef view = TPyRef::Check(PoolItem(self, id));
      if (PyList_Append(views.Get(), view.Get()) != 0) return nullptr;
    }
    // The iterator holds its own reference to the list, so the list outlives the local views.
    return PyObject_GetIter(views.Get());
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void TPythonConnectionPool::SetMinSize(Int32 Value) {
  if (Value == MinSize) return;
  if (Value < 0) throw Exception(SInvalidPoolSize);
  // Keeps 0 <= MinSize <= MaxSize after every change, which makes the order of changes matter:
  // going from 5 and 10 to 20 and 30 needs the maximum raised first, while going back needs the
  // minimum lowered first.
  if (Value > MaxSize) throw Exception(Format(SMinAboveMax, {Value, MaxSize}));
  MinSize = Value;
}

void TPythonConnectionPool::SetMaxSize(Int32 Value) {
  if (Value == MaxSize) return;
  if (Value < 0) throw Exception(SInvalidValue);
  // Equal sizes are allowed, so a maximum of 0 is accepted only when the minimum is 0 as well.
  if (Value < MinSize) throw Exception(Format(SMinAboveMax, {MinSize, Value}));
  MaxSize = Value;
}

void TPythonConnectionPool::SetLifetime(Int32 Value) {
  if (Value == Lifetime) return;
  if (Value < 0) throw Exception(SInvalidConnectionLifetime);
  Lifetime = Value;
}

// Searches by PoolId, not by position: pool 7 may well be the second item. Answers null when the
// id has no settings yet.
TPythonConnectionPool* TPythonConnectionPools::FindPool(Int32 Id) const {
  for (int i = 0; i < Count(); ++i) {
    auto* pool = static_cast<TPythonConnectionPool*>(Items(i));
    if (pool->PoolId == Id) return pool;
  }
  return nullptr;
}

TPythonConnectionPool* TPythonConnectionPools::AddPool(Int32 Id, Int32 MinSize, Int32 MaxSize,
                                                       Int32 Lifetime, bool Validate) {
  // Keeps each PoolId unique, which FindPool relies on when it returns the first match.
  if (FindPool(Id)) throw Exception(Format(SPoolAlreadyExists, {Id}));
  // Checked on a loose item first, so that a refused setting adds nothing.
  auto pool = std::make_unique<TPythonConnectionPool>();
  pool->PoolId = Id;
  // The maximum first: the minimum is checked against it.
  pool->SetMaxSize(MaxSize);
  pool->SetMinSize(MinSize);
  pool->SetLifetime(Lifetime);
  pool->SetValidate(Validate);
  pool->SetCollection(this);
  return pool.release();  // the collection owns it
}

// Never answers null: an unknown id gets default settings on the spot, which is why any valid
// index works without declaring a pool first.
TPythonConnectionPool* TPythonConnectionPools::GetPool(Int32 Id) {
  if (TPythonConnectionPool* pool = FindPool(Id)) return pool;
  return AddPool(Id, DefaultPoolMinSize, DefaultPoolMaxSize, DefaultPoolLifetime,
                 DefaultPoolValidate);
}

// The default pool exists from the start, so iteration yields at least one view.
TPythonConnectionPooling::TPythonConnectionPooling() {
  Pools.AddPool(DefaultPoolId, DefaultPoolMinSize, DefaultPoolMaxSize, DefaultPoolLifetime,
                DefaultPoolValidate);
}

// ---------------------------------------------------------------------------------------------
// The manager

Int32 TPythonConnectionPoolManagerClass::GetPoolManagerIndex() const {
  return poolManagerIndex;
}

void TPythonConnectionPoolManagerClass::SetPoolManagerIndex(Int32 Value) const {
  poolManagerIndex = Value;
}

// The environment variable is read as the manager is constructed, so it has to be set before that.
TPythonConnectionPoolManager::TPythonConnectionPoolManager()
    : TNyOverflowConnectionPoolManager(ValidatePeriod(), TValidateThread::DefaultStep, nullptr) {}

// ---------------------------------------------------------------------------------------------
// Types

void TPythonConnectionPoolType::FillTables() {
  // T_LONG makes Python read a C long at this offset, so the record's id must keep that type. It
  // is read-only because a changed id would point the view at another pool's settings.
  AddMember("id", T_LONG, offsetof(TPyConnectionPoolRec, id), READONLY, HelpText(HelpPoolId));
  AddGetSet("min_size", GetMinSize, SetMinSize, HelpText(HelpPoolMinSize), nullptr);
  AddGetSet("max_size", GetMaxSize, SetMaxSize, HelpText(HelpPoolMaxSize), nullptr);
  AddGetSet("lifetime", GetLifetime, SetLifetime, HelpText(HelpPoolLifetime), nullptr);
  AddGetSet("validate", GetValidate, SetValidate, HelpText(HelpPoolValidate), nullptr);
}

bool TPythonConnectionPoolType::InitType() {
  FillTables();
  SetTypeName("connection_pool");
  SetTypeDoc(HelpText(HelpPoolClass));
  TypeObject->tp_basicsize = sizeof(TPyConnectionPoolRec);
  TypeObject->tp_new = PoolNew;
  TypeObject->tp_dealloc = PoolDealloc;
  TypeObject->tp_repr = PoolRepr;
  return TPythonSequenceType::InitType();
}

// The main object also carries the per-pool attributes; they act on the default pool, whose id
// NewInstance stores in the record.
void TPythonConnectionPoolingType::FillTables() {
  TPythonConnectionPoolType::FillTables();
  AddGetSet("enabled", GetEnabled, SetEnabled, HelpText(HelpPoolEnabled), nullptr);
}

bool TPythonConnectionPoolingType::InitType() {
  FillTables();
  SetTypeName("connection_pool");
  SetTypeDoc(HelpText(HelpPoolClass));
  TypeObject->tp_basicsize = sizeof(TPyConnectionPoolRec);
  TypeObject->tp_new = PoolingNew;
  TypeObject->tp_dealloc = PoolingDealloc;
  TypeObject->tp_repr = PoolingRepr;
  // Only the main object gets the index and iteration slots here; the view type's InitType sets
  // neither.
  SequenceMethods.sq_item = PoolItem;
  TypeObject->tp_as_sequence = &SequenceMethods;
  TypeObject->tp_iter = PoolingIter;
  // Skips TPythonConnectionPoolType::InitType on purpose of order: that one would fill the tables
  // a second time and put the view's new, dealloc and repr functions over those set above, and the
  // native would then never be freed.
  return TPythonSequenceType::InitType();
}

std::unique_ptr<TPythonObject> TPythonConnectionPoolingType::NewInstance(PyTypeObject* Type) {
  std::unique_ptr<TPythonObject> native = TPythonConnectionPoolType::NewInstance(Type);
  TPyConnectionPoolRec* rec = AsPool(native->PyObject);
  // The record points at its own native, so PoolOf works the same for the main object and for
  // views. The owner field is not set, as a reference to itself would keep the object from ever
  // being freed.
  rec->pooling = static_cast<TPythonConnectionPooling*>(native.get());
  rec->id = DefaultPoolId;
  return native;
}

// Answers null until the module state and its connection_pool object exist. The pointer is
// borrowed: the module's object owns the native, so callers must not free it.
TPythonConnectionPooling* CurrentPooling() {
  const TPythonModuleState* module = CurrentModuleState();
  if (!module || !module->ConnectionPool) return nullptr;
  return AsPool(module->ConnectionPool)->pooling;
}
