// The metaclass objects of the fake provider.

#include "access/ZaDorode_Fake.h"

namespace fake {

NY_CLASS_IMPL(TFakeCommand, TNyCommand)
NY_CLASS_IMPL(TFakeTransaction, TNyTransaction)
NY_CLASS_IMPL(TFakeRecordSet, TNyRecordSet)
NY_CLASS_IMPL(TFakeConnection, TNyConnection)

}  // namespace fake
