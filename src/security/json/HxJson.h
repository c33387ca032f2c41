#pragma once
// The JSON library: the value tree, the text and binary writers and readers, the serializer
// and the deserializer.

#include "security/json/HxJson_Binary.h"
#include "security/json/HxJson_Decimal128.h"
#include "security/json/HxJson_Deserializer.h"
#include "security/json/HxJson_Readers.h"
#include "security/json/HxJson_Serializer.h"
#include "security/json/HxJson_Values.h"
#include "security/json/HxJson_Writers.h"
