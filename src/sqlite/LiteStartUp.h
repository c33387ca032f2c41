#pragma once
// The start-up of the module's libraries: every registration of one unit with another that the
// module needs (the engine's default VFS, the registry of database types, the Variant types), made
// by one call from the module's entry point, in the order written down in LiteStartUp.cpp.
// Nothing of ours registers itself from a load-time object: a unit that no call reaches is not
// linked, and would not register. A program of these libraries calls it before anything else,
// as the module's entry point does (a type-cast rule of a record set, for one, may name a type
// code before anything else has registered it).

// Runs the steps once in the process; a later call repeats only a step that failed. Never
// raises: a step that fails is met again, and raised, where its result is first used (opening a
// database through the codec, mapping a type).
void LiteStartUp() noexcept;
