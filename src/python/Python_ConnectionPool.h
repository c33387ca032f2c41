#pragma once
// Connection pooling as Python sees it: the module attribute `connection_pool` (the module-wide
// switch `enabled` and the settings of the default pool), the views that indexing it with n
// returns for pool n, the natives that hold every pool's settings by PoolId, and the pool-manager
// class that connections ask for pooled connections. The pools themselves are run by the
// data-access library's manager.

#include "python/Python_Objects.h"  // first: Python.h

#include "access/NyConnectionPool.h"
#include "rtl/Classes.h"
#include "rtl/System.h"

// The process-wide defaults of a pool.
inline constexpr bool DefaultPoolingEnabled = false;
inline constexpr Int32 DefaultPoolMinSize = 0;
inline constexpr Int32 DefaultPoolMaxSize = 100;
inline constexpr Int32 DefaultPoolLifetime = 0;
inline constexpr bool DefaultPoolValidate = false;

// The settings of one pool. The setters do nothing for an unchanged value and refuse negative
// sizes and lifetimes, and a min size above the max size (naming both).
class TPythonConnectionPool : public TCollectionItem {
  NY_CLASS(TPythonConnectionPool, TCollectionItem)
 public:
  TPythonConnectionPool() = default;

  void SetMinSize(Int32 Value);   // "Invalid pool size" below 0; not above MaxSize
  void SetMaxSize(Int32 Value);   // "Invalid value" below 0; not below MinSize
  void SetLifetime(Int32 Value);  // "Invalid connection lifetime" below 0
  void SetValidate(bool Value) { Validate = Value; }

  Int32 PoolId = 0;
  Int32 MinSize = DefaultPoolMinSize;
  Int32 MaxSize = DefaultPoolMaxSize;
  Int32 Lifetime = DefaultPoolLifetime;
  bool Validate = DefaultPoolValidate;
};

class TPythonConnectionPools : public TCollection {
  NY_CLASS(TPythonConnectionPools, TCollection)
 public:
  TPythonConnectionPools() : TCollection(TPythonConnectionPool::StaticClass()) {}

  TPythonConnectionPool* FindPool(Int32 Id) const;
  // Raises "A pool with PoolId = %d already exists"; the settings go through the setters, so a
  // negative one raises and no pool is added.
  TPythonConnectionPool* AddPool(Int32 Id, Int32 MinSize, Int32 MaxSize, Int32 Lifetime,
                                 bool Validate);
  // FindPool, else a new pool with the defaults.
  TPythonConnectionPool* GetPool(Int32 Id);
};

// The native of `connection_pool`: the module-wide switch and every pool's settings, the
// default pool (PoolId 0) among them from the start.
class TPythonConnectionPooling : public TPythonObject {
  NY_CLASS(TPythonConnectionPooling, TPythonObject)
 public:
  TPythonConnectionPooling();

  TPythonConnectionPool* GetPool(Int32 Id) { return Pools.GetPool(Id); }

  bool Enabled = DefaultPoolingEnabled;
  TPythonConnectionPools Pools;
};

// The manager class the Python connections ask. Its one instance is found by a process-wide
// index. The validation period is the library's; the environment variable
// SQLITE_POOL_VALIDATE_PERIOD_MS, read when the instance is made, shortens it for tests.
class TPythonConnectionPoolManagerClass : public TNyConnectionPoolManagerClass {
 public:
  using TNyConnectionPoolManagerClass::TNyConnectionPoolManagerClass;
  Int32 GetPoolManagerIndex() const override;
  void SetPoolManagerIndex(Int32 Value) const override;
};

class TPythonConnectionPoolManager : public TNyOverflowConnectionPoolManager {
  NY_CLASS_META(TPythonConnectionPoolManager, TNyOverflowConnectionPoolManager,
                TPythonConnectionPoolManagerClass)
 public:
  TPythonConnectionPoolManager();
};

// The type of the pool views and, below it, of `connection_pool` itself.
class TPythonConnectionPoolType : public TPythonSequenceType {
  NY_CLASS_META(TPythonConnectionPoolType, TPythonSequenceType, TPythonObjectTypeClass)
 public:
  using TPythonSequenceType::TPythonSequenceType;
  bool InitType() override;

 protected:
  // The member and attribute rows; the pooling type adds `enabled`.
  virtual void FillTables();
};

class TPythonConnectionPoolingType : public TPythonConnectionPoolType {
  NY_CLASS_META(TPythonConnectionPoolingType, TPythonConnectionPoolType, TPythonObjectTypeClass)
 public:
  using TPythonConnectionPoolType::TPythonConnectionPoolType;
  bool InitType() override;
  // Also stores the native in the record, with the default PoolId.
  std::unique_ptr<TPythonObject> NewInstance(PyTypeObject* Type) override;

 protected:
  void FillTables() override;
};

// The pooling settings of the current module; nil before the first import.
TPythonConnectionPooling* CurrentPooling();
