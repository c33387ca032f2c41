#pragma once
// Module ZaDorode: the generic connection, command with parameters and batches, transaction,
// record set, metadata reader, loader and alerter, and the SQL dialect of the data-access
// library.

#include "access/ZaDorode_Command.h"
#include "access/ZaDorode_Connection.h"
#include "access/ZaDorode_Loader.h"
#include "access/ZaDorode_MetaData.h"
#include "access/ZaDorode_RecordSet.h"
#include "access/ZaDorode_SQLInfo.h"
#include "access/ZaDorode_Transaction.h"
