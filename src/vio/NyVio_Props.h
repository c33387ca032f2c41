#pragma once
// Property identifiers of the network options (NyVio_Options.h): the numbers through which
// SetProp and GetProp carry their settings. They share one numbering with the data-access
// core's identifiers (access/NyProps.h), which brings these along.

#include "rtl/System.h"

// THttpOptions: the HTTP tunnel.
inline constexpr Int32 prHttpEnabled = 50;
inline constexpr Int32 prHttpUrl = 51;
inline constexpr Int32 prHttpUsername = 52;
inline constexpr Int32 prHttpPassword = 53;
inline constexpr Int32 prHttpToken = 54;
inline constexpr Int32 prHttpAuthenticationType = 55;  // a THttpAuthenticationType ordinal
inline constexpr Int32 prHttpTrustServerCertificate = 56;

// TProxyOptions.
inline constexpr Int32 prProxyHostname = 57;
inline constexpr Int32 prProxyPort = 58;
inline constexpr Int32 prProxyUsername = 59;
inline constexpr Int32 prProxyPassword = 60;
inline constexpr Int32 prProxySocksVersion = 61;  // a TNySocksVersion ordinal
inline constexpr Int32 prProxyResolveDNS = 62;
inline constexpr Int32 prProxyUseSystemSettings = 63;

// TSSLOptions (the key password comes last).
inline constexpr Int32 prSSLEnabled = 64;
inline constexpr Int32 prSSLCA = 65;
inline constexpr Int32 prSSLCert = 66;
inline constexpr Int32 prSSLKey = 67;
inline constexpr Int32 prSSLCipher = 68;
inline constexpr Int32 prSSLIgnoreServerCertificateValidity = 69;
inline constexpr Int32 prSSLIgnoreServerCertificateConstraints = 70;
inline constexpr Int32 prSSLTrustServerCertificate = 71;
inline constexpr Int32 prSSLIgnoreServerCertificateInsecurity = 72;
inline constexpr Int32 prSSLKeyPassword = 73;

// TSSHOptions (the client key password comes last).
inline constexpr Int32 prSSHEnabled = 74;
inline constexpr Int32 prSSHHostname = 75;
inline constexpr Int32 prSSHPort = 76;
inline constexpr Int32 prSSHUsername = 77;
inline constexpr Int32 prSSHPassword = 78;
inline constexpr Int32 prSSHClientKey = 79;
inline constexpr Int32 prSSHServerKey = 80;
inline constexpr Int32 prSSHPath = 81;
inline constexpr Int32 prSSHClientKeyPassword = 82;

inline constexpr Int32 prFirstNetworkOption = prHttpEnabled;
inline constexpr Int32 prLastNetworkOption = prSSHClientKeyPassword;
