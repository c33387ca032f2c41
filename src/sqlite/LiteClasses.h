#pragma once
// The SQLite provider's classes: the dialect with its table information, and the date, time and
// type-name texts.

#include "sqlite/LiteClasses_Dialect.h"
#include "sqlite/LiteClasses_Texts.h"
