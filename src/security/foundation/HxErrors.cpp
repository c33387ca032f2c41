/*
 * Supplies the out-of-line part of EHxError's class macro; its methods are inline.
 */
#include "security/foundation/HxErrors.h"

NY_CLASS_IMPL(EHxError, Exception)
