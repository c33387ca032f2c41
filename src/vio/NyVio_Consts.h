#pragma once
// Messages of the data-access library's message table that the virtual I/O base raises: the
// network options and the transports.

inline constexpr const char* SProxyOptionsArg = "ProxyOptions";
inline constexpr const char* SInputOutputError = "Input/Output error";
inline constexpr const char* SReadStringTooLarge = "Read string is too large to process";
inline constexpr const char* SReadNoWaitInternalError = "ReadNoWait internal error";
// The bytes written and the bytes that a buffered write had to send.
inline constexpr const char* SBufferedWriteIncomplete =
    "Error on data writing to the connection: %d of %d buffered bytes written";
