/*
 * Supplies the message texts for the WebSocket client's failures: an operation in the wrong client
 * state, a server reply that is not WebSocket, forbidden frames, bad text and timeouts. The
 * constants hold no logic; a text with a placeholder has to be formatted before it is shown, the
 * others can be used as they are.
 */
#pragma once
// Texts of the WebSocket client (the table hxwebsocketclient). "%s" is a field or argument name.

namespace hxwebsocketclient {

// The text named by IHxWSIntervalClient::CheckClosed, which raises in every state but closed and
// aborted, so it covers more than an open client.
inline constexpr const char* schangingoptionclientopened =
    "Changing an option is not allowed when the client is open";
inline constexpr const char* sclientopened = "The operation is not allowed when the client is open";
inline constexpr const char* sclientopening =
    "The operation is not allowed when the client is opening";
inline constexpr const char* sclientclosed =
    "The operation is not allowed when the client is closed";
inline constexpr const char* sservernotusewebsocket =
    "WebSocket protocol is not used by the server";
// The quotes belong to the text: with the name Upgrade it reads "Upgrade" header field is not
// found.
inline constexpr const char* sheaderfieldnotfound = "\"%s\" header field is not found";
inline constexpr const char* sheaderfieldincorrect = "\"%s\" header field is incorrect";
inline constexpr const char* smaskedframefromserver =
    "The client detects a masked frame from the server";
inline constexpr const char* sinvalidframetype = "Protocol error: frame type is invalid";
inline constexpr const char* scallingreceiveprohibited =
    "Calling the Receive method is prohibited when the OnMessage event handler is set";
inline constexpr const char* snotenoughdata = "There is no enough data to read";
inline constexpr const char* stimeoutexpired = "Timeout expired, server has not responded";
inline constexpr const char* semptyrequesturi = "The RequestUri cannot be empty";
inline constexpr const char* suseclosemethod = "Use the Close method to send the close message";
inline constexpr const char* smessagetypenotequalprev =
    "The MessageType argument is not equal to the previous value";

// A read that gave nothing on a connection that reported no error of its own.
inline constexpr const char* sconnectionclosed =
    "Error on data reading from the connection: \r\nAn existing connection was forcibly closed";

// Frames that RFC 6455 requires the client to refuse.
inline constexpr const char* sreservedbitsset = "Protocol error: reserved bits are set";
inline constexpr const char* sinvalidframelength = "Protocol error: frame length is invalid";
// 125 is the largest payload length that fits the 7-bit length field directly, as 126 and 127
// announce a longer field.
inline constexpr const char* scontrolframetoolong =
    "Protocol error: control frame is longer than 125 bytes";
inline constexpr const char* scontrolframefragmented =
    "Protocol error: control frame is fragmented";
// A continuation is legal only after a first text or binary frame without the FIN bit; the next
// text is for the reverse mistake.
inline constexpr const char* sunexpectedcontinuation =
    "Protocol error: continuation frame without a message";
inline constexpr const char* sunfinishedmessage =
    "Protocol error: a new message starts before the previous one ends";
inline constexpr const char* sinvalidclosepayload = "Protocol error: close frame is invalid";
inline constexpr const char* sinvalidutf8 = "Text is not valid UTF-8";
// Takes a number, unlike the header field texts, so the limit must be passed as an integer.
inline constexpr const char* smessagetoobig =
    "The message is longer than the maximum message size (%d bytes)";

}  // namespace hxwebsocketclient
