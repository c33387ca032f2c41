#pragma once
// The SQLite provider's classes: the connection with its transactions, the command with its
// parameters, the column types, the dialect with its table information, the date, time and
// type-name texts, the metadata reader, the bulk loader and the online backup.

#include "sqlite/LiteClasses_Backup.h"
#include "sqlite/LiteClasses_Command.h"
#include "sqlite/LiteClasses_Connection.h"
#include "sqlite/LiteClasses_Dialect.h"
#include "sqlite/LiteClasses_Loader.h"
#include "sqlite/LiteClasses_MetaData.h"
#include "sqlite/LiteClasses_RecordSet.h"
#include "sqlite/LiteClasses_Texts.h"
#include "sqlite/LiteClasses_Types.h"
