#include "security/tls/HxSSLExtensions.h"

NY_CLASS_IMPL(THxSecurityOptions, TPersistent)
