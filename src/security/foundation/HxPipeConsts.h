/*
 * Holds the texts that the pipe code puts into its exceptions, with no logic of its own. Being
 * inline constexpr, each constant has one definition shared by every source file that includes the
 * header. The longer texts describe a state the caller ran into, while the short ones at the end
 * mostly name a parameter.
 */
#pragma once
// hxpipe: the message table of the pipe unit (memory pool, buffer segments, read-only sequences
// and streams, pipes). Argument errors carry the name of the offending argument.

// ---------------------------------------------------------------------------------------------
// Sequences and streams

inline constexpr const char* spositionoutofrange = "Position out of range";
// TryGet and ToArray raise this when the Next links run out before the sequence's end segment, so
// it reports a broken chain and not a bad argument.
inline constexpr const char* sendpositionnotreached =
    "End position was not reached during enumeration";
inline constexpr const char* sstreamisreadonly = "The stream is read-only";
inline constexpr const char* sstreamiswriteonly = "The stream is write-only";

// ---------------------------------------------------------------------------------------------
// Pipes

inline constexpr const char* swritingaftercompleted =
    "Writing is not allowed after writer was completed";
inline constexpr const char* sreadingaftercompleted =
    "Reading is not allowed after reader was completed";
inline constexpr const char* sreadingisinprogress = "Reading is already in progress";
inline constexpr const char* snoreadingoperation = "No reading operation to complete";
inline constexpr const char* sexaminedlessthanconsumed =
    "The examined position must be greater than or equal to the consumed position";
inline constexpr const char* sexaminedlessthanprevious =
    "The examined position cannot be less than the previously examined position";
inline constexpr const char* salreadyadvancedpast =
    "The PipeReader has already advanced past the provided position";
inline constexpr const char* sgetresultnotcompleted =
    "Can not GetResult unless awaiter is completed";
inline constexpr const char* sresetnotcompleted =
    "Both reader and writer has to be completed to be able to reset the pipe";

// ---------------------------------------------------------------------------------------------
// Argument names and short texts of ArgumentException

inline constexpr const char* sargoffset = "Offset";
inline constexpr const char* sargcount = "Count";
inline constexpr const char* sargstart = "Start";
// Used where either value is negative and the error does not say which; values that are merely too
// large are reported as Start or Count.
inline constexpr const char* sargstartcount = "Start, Count";
inline constexpr const char* sargstartobject = "StartObject";
// Slice hands this to Seek as the text for a chain that ends before the start offset is reached.
inline constexpr const char* sargbeginobject = "BeginObject";
inline constexpr const char* sargendpos = "EndPos";
inline constexpr const char* sargmemory = "Memory";
// Copies are refused whole when the target is too small, so no partial copy precedes this error.
inline constexpr const char* sargdestinationtooshort = "Destination too short";
inline constexpr const char* sargsizehint = "SizeHint";
inline constexpr const char* sargevent = "Event";
inline constexpr const char* sargpipewriter = "PipeWriter";
inline constexpr const char* sargreadonlysequence = "ReadOnlySequence";
inline constexpr const char* sargconsumed = "Consumed";
