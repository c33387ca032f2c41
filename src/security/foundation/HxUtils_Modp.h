#pragma once
// The published Diffie-Hellman MODP group primes: RFC 2409's second Oakley group and RFC 3526's
// groups 5 and 14 to 18, the generator of each being 2. They are built when the library is loaded
// and only read afterwards; callers take copies.

#include <memory>

#include "security/foundation/HxBigInteger.h"

extern std::unique_ptr<TBigInteger> ModpPrime1024;
extern std::unique_ptr<TBigInteger> ModpPrime1536;
extern std::unique_ptr<TBigInteger> ModpPrime2048;
extern std::unique_ptr<TBigInteger> ModpPrime3072;
extern std::unique_ptr<TBigInteger> ModpPrime4096;
extern std::unique_ptr<TBigInteger> ModpPrime6144;
extern std::unique_ptr<TBigInteger> ModpPrime8192;

// Builds the seven primes, smallest first; those already built are kept.
void CreateModpPrimes();
// Frees them.
void FreeModpPrimes();
