/*
 * Holds the error texts that the hub messages and the protocol code pass to Format, join or raise
 * as they stand; the number, order and kind of the placeholders in a text must match the values
 * its callers give.
 */
#pragma once
// Texts of the hub protocol and its messages.

inline constexpr const char* SUnexpectedJsonObjectTokenType =
    "Unexpected JSON token type '%s'. Expected a JSON Object";
inline constexpr const char* SExpectedHandshakeResponse =
    "Expected a handshake response from the server";
inline constexpr const char* SUnexpectedHandshakeResponseToken =
    "Unexpected token '%s' when reading handshake response JSON";
inline constexpr const char* SUnexpectedRequestToken =
    "Unexpected token '%s' when reading handshake request JSON. Message content: %s";
// Ends in a space because the handshake request parser appends SMessageContent to it: "Missing
// required property 'version'. Message content: {...}".
inline constexpr const char* SMissingRequiredProperty = "Missing required property '%s'. ";
inline constexpr const char* SMessageContent = "Message content: %s";
inline constexpr const char* SExpectedErrorOrResult =
    "Expected either \"Error\" or \"Result\" to be provided, but not both";
inline constexpr const char* SUnexpectedJsonEnd = "Unexpected end when reading JSON";
inline constexpr const char* SExpectedPropertyOfType = "Expected '%s' to be of type %s";
inline constexpr const char* SErrorReadingJson = "Error reading JSON: ";
inline constexpr const char* SExpectedHeaderOfType = "Expected header '%s' to be of type %s";
inline constexpr const char* SUnexpectedHeadersEnd = "Unexpected end when reading message headers";
inline constexpr const char* SUnsupportedMessageType = "Unsupported message type: %s";
// The given count comes first: two arguments for a target with three parameters read "provides 2
// argument(s) but target expects 3".
inline constexpr const char* SInvocationProvidesUnexpectedArgument =
    "Invocation provides %d argument(s) but target expects %d";
inline constexpr const char* SErrorBindingArguments =
    "Error binding arguments. Make sure that the types of the provided values match the types "
    "of the hub method being invoked";
inline constexpr const char* SInvalidValueSeparator = "Invalid value separator";
