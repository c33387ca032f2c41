#pragma once
// The vocabulary of the TLS engine that the other TLS units share.

#include "rtl/System.h"

// The role of the local side of a connection.
enum THxSSLConnectionEnd : Byte { ceClient, ceServer };
