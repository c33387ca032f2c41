#!/usr/bin/python3
"""Known answers for TBigInteger, computed with Python's own integers.

Writes bigint_vectors.txt next to this script; HxBigInteger_test.cpp reads it through
NY_TEST_DATA. Needs only the standard library; the seed is fixed, so a rerun gives the same file.

Format: one case per line, "op operands... expected...", numbers in signed upper-case
hexadecimal ("-1F"), shift counts and radices in decimal; "#" starts a comment line.

  add/sub/mul a b r         a + b, a - b, a * b
  div a b q                 quotient truncated toward zero
  mod a b r                 a mod |b|, always in 0 .. |b| - 1
  and/or/xor a b r          two's complement bitwise, infinite sign extension
  shl/shr a n r             a * 2^n, floor(a / 2^n)
  neg a r, cmp a b c        -a; c = -1, 0 or 1
  text a radix t            the text of a in radix 2..36
  bytes a h                 minimal big-endian bytes of a >= 0, as hex pairs
  bits a n                  bit length of a >= 0 (decimal)
  modpow b e m r            b^e mod |m|
  gcd a b r
  modinv a m r|none         a^-1 mod m, or none when gcd(a, m) > 1
  gf2mul a b p r, gf2sqr a p r, gf2red a p r, gf2inv a p r|none
                            GF(2)[x] arithmetic modulo the polynomial p
  modp bits p               the MODP prime of that size from its published formula
"""

import math
import os
import random

R = random.Random(20240917)


def h(x):
    return format(x, "X")


# --- operands -------------------------------------------------------------------------------

SPECIAL_LIMBS = [0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE]


def rand_bits(nbits):
    """A random value of exactly nbits bits (nbits >= 1)."""
    return R.getrandbits(nbits) | (1 << (nbits - 1))


def log_bits(lo=1, hi=4096):
    """Bit sizes spread evenly on a log scale, so small and large both come up."""
    return int(round(math.exp(R.uniform(math.log(lo), math.log(hi)))))


def structured(limbs):
    """Limbs drawn from the carry-prone patterns."""
    v = 0
    for _ in range(limbs):
        v = (v << 32) | R.choice(SPECIAL_LIMBS)
    return v


BOUNDARY = [0, 1, 2, 0xFFFFFFFF, 1 << 32, (1 << 32) + 1, (1 << 31), (1 << 64) - 1, 1 << 64,
            (1 << 64) + 1, (1 << 96) - (1 << 64), 0xFFFFFFFF00000000, (1 << 128) - 1]


def operand(signed=True):
    kind = R.random()
    if kind < 0.15:
        v = R.choice(BOUNDARY)
    elif kind < 0.35:
        v = structured(R.randint(1, 8))
    else:
        v = rand_bits(log_bits())
    if signed and R.random() < 0.4:
        v = -v
    return v


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return -q if (a < 0) != (b < 0) else q


# Knuth's estimate, to find divisions where the digit estimate is still one too large after
# the two-limb test and must be corrected by adding the divisor back.
def needs_add_back(a, b):
    a, b = abs(a), abs(b)
    if b < (1 << 32) or a < b:
        return False
    n = (b.bit_length() + 31) // 32
    s = 32 * n - b.bit_length()
    v = b << s
    u = a << s
    ul = []
    while u:
        ul.append(u & 0xFFFFFFFF)
        u >>= 32
    ul.append(0)
    vl = [(v >> (32 * i)) & 0xFFFFFFFF for i in range(n)]
    m = len(ul) - 1 - n
    for j in range(m, -1, -1):
        num = (ul[j + n] << 32) | ul[j + n - 1]
        qhat, rhat = divmod(num, vl[n - 1])
        while qhat >= 1 << 32 or qhat * vl[n - 2] > ((rhat << 32) | ul[j + n - 2]):
            qhat -= 1
            rhat += vl[n - 1]
            if rhat >= 1 << 32:
                break
        part = sum(ul[j + i] << (32 * i) for i in range(n + 1))
        if qhat * v > part:
            return True
        rest = part - qhat * v
        for i in range(n + 1):
            ul[j + i] = (rest >> (32 * i)) & 0xFFFFFFFF
    return False


# --- binary fields ---------------------------------------------------------------------------

def clmul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a <<= 1
        b >>= 1
    return r


def pmod(a, p):
    dp = p.bit_length() - 1
    while a and a.bit_length() - 1 >= dp:
        a ^= p << (a.bit_length() - 1 - dp)
    return a


def pdivmod(a, b):
    q = 0
    db = b.bit_length() - 1
    while a and a.bit_length() - 1 >= db:
        s = a.bit_length() - 1 - db
        q ^= 1 << s
        a ^= b << s
    return q, a


def pinv(a, p):
    r0, r1, t0, t1 = p, pmod(a, p), 0, 1
    while r1:
        q, r = pdivmod(r0, r1)
        r0, r1 = r1, r
        t0, t1 = t1, t0 ^ clmul(q, t1)
    return pmod(t0, p) if r0 == 1 else None


def poly(*exps):
    return sum(1 << e for e in exps)


POLYS = [poly(3, 1, 0), poly(163, 7, 6, 3, 0), poly(233, 74, 0), poly(283, 12, 7, 5, 0),
         poly(409, 87, 0), poly(571, 10, 5, 2, 0), poly(64, 4, 3, 1, 0), poly(128, 7, 2, 1, 0),
         poly(100, 99, 0), poly(96, 95, 94, 93, 0)]


# --- MODP primes -----------------------------------------------------------------------------

def arctan_inv(x, one):
    total = term = one // x
    x2, n, sign = x * x, 1, -1
    while term:
        term //= x2
        total += sign * (term // (2 * n + 1))
        sign, n = -sign, n + 1
    return total


def pi_scaled(bits):
    """floor(pi * 2^bits), by Machin's formula with 64 guard bits."""
    one = 1 << (bits + 64)
    return (4 * (4 * arctan_inv(5, one) - arctan_inv(239, one))) >> 64


# Size and the published offset k: p = 2^n - 2^(n-64) - 1 + 2^64 * (floor(2^(n-130) pi) + k)
MODP = [(1024, 129093), (1536, 741804), (2048, 124476), (3072, 1690314), (4096, 240904),
        (6144, 929484), (8192, 4743158)]


def probable_prime(n, rounds=6):
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(rounds):
        x = pow(R.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


# --- the cases -------------------------------------------------------------------------------

def digits(x, radix):
    if x == 0:
        return "0"
    s, neg, x = "", x < 0, abs(x)
    while x:
        x, d = divmod(x, radix)
        s = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[d] + s
    return "-" + s if neg else s


def main():
    out = ["# Generated by make_bigint_vectors.py; do not edit."]

    def emit(*fields):
        out.append(" ".join(str(f) for f in fields))

    pairs = [(operand(), operand()) for _ in range(70)]
    pairs += [(a, b) for a in (0, 1, -1, 0xFFFFFFFF, -(1 << 32), -((1 << 64) - 1))
              for b in (0, 1, -1, 0xFFFFFFFF, -(1 << 32), (1 << 64) - 1)]
    for a, b in pairs:
        emit("add", h(a), h(b), h(a + b))
        emit("sub", h(a), h(b), h(a - b))
        emit("mul", h(a), h(b), h(a * b))
        emit("and", h(a), h(b), h(a & b))
        emit("or", h(a), h(b), h(a | b))
        emit("xor", h(a), h(b), h(a ^ b))
        emit("cmp", h(a), h(b), (a > b) - (a < b))

    # Division: divisors mostly shorter than dividends, both signs, and the add-back cases.
    divs = []
    for _ in range(80):
        a = operand()
        b = operand()
        if b == 0:
            b = 3
        if abs(b) > abs(a) and R.random() < 0.7:
            a, b = b, a
        divs.append((a, b))
    found = 0
    while found < 12:
        nb = R.randint(2, 6)
        b = structured(nb) | (1 << (32 * nb - 1))
        a = structured(nb + R.randint(0, 4))
        if needs_add_back(a, b):
            divs.append((a, b))
            divs.append((-a, b))
            found += 1
    divs.append((0x7FFFFFFF800000000000000000000000, 0x800000000000000000000001))
    divs += [(7, 2), (-7, 2), (7, -2), (-7, -2), (-8, 2), (-3, 5), (1, 5), (0, 9)]
    for a, b in divs:
        if b == 0:
            continue
        emit("div", h(a), h(b), h(trunc_div(a, b)))
        emit("mod", h(a), h(b), h(a % abs(b)))

    for _ in range(60):
        a = operand()
        n = R.choice([0, 1, 31, 32, 33, 63, 64, 65, R.randint(0, 300)])
        emit("shl", h(a), n, h(a << n))
        emit("shr", h(a), n, h(a >> n))
    for a in (-1, -2, -(1 << 32), -((1 << 32) + 1), -5):
        for n in (0, 1, 2, 31, 32, 33, 64, 100):
            emit("shr", h(a), n, h(a >> n))

    for _ in range(40):
        a = operand()
        emit("neg", h(a), h(-a))
        emit("text", h(a), 10, digits(a, 10))
        radix = R.choice([2, 3, 7, 8, 16, 35, 36])
        emit("text", h(a), radix, digits(a, radix))
        m = abs(a)
        emit("bytes", h(m), m.to_bytes(max(1, (m.bit_length() + 7) // 8), "big").hex().upper())
        emit("bits", h(m), m.bit_length())

    # Exponentiation: odd and even moduli of many sizes, the usual full-size cases last.
    for _ in range(30):
        m = operand(signed=False) or 7
        e = R.choice([0, 1, 2, 3, 65537, rand_bits(log_bits(1, 600))])
        b = R.choice([0, 1, 2, rand_bits(log_bits(1, 1200))])
        if R.random() < 0.2:
            m = -m
        emit("modpow", h(b), h(e), h(m), h(pow(b, e, abs(m))))
    for bits in (1024, 2048, 4096):
        for odd in (True, False):
            m = rand_bits(bits) | 1 if odd else rand_bits(bits) & ~1
            b = R.getrandbits(bits + 8)
            e = rand_bits(bits)
            emit("modpow", h(b), h(e), h(m), h(pow(b, e, m)))

    for _ in range(30):
        a, b = operand(), operand()
        if R.random() < 0.4:
            g = rand_bits(log_bits(1, 300))
            a, b = a * g, b * g
        emit("gcd", h(a), h(b), h(math.gcd(a, b)))
    for a, b in [(0, 0), (-12, 18), (7, 0), (0, -7)]:
        emit("gcd", h(a), h(b), h(math.gcd(a, b)))

    for _ in range(30):
        m = operand(signed=False) or 11
        a = R.randrange(0, max(m, 2)) if R.random() < 0.8 else operand(signed=False)
        try:
            r = h(pow(a, -1, m))
        except ValueError:
            r = "none"
        emit("modinv", h(a), h(m), r)
    for a, m in [(3, 7), (1, 97), (2, 4), (3, 9), (0, 7), (1, 1), (5, 1)]:
        try:
            r = h(pow(a, -1, m))
        except ValueError:
            r = "none"
        emit("modinv", h(a), h(m), r)

    for p in POLYS:
        d = p.bit_length() - 1
        for _ in range(6):
            a = R.getrandbits(d) if R.random() < 0.8 else R.getrandbits(2 * d)
            b = R.getrandbits(d)
            emit("gf2mul", h(a), h(b), h(p), h(pmod(clmul(a, b), p)))
            emit("gf2sqr", h(a), h(p), h(pmod(clmul(a, a), p)))
            emit("gf2red", h(a), h(p), h(pmod(a, p)))
            if a:
                inv = pinv(a, p)
                emit("gf2inv", h(a), h(p), h(inv) if inv is not None else "none")
        emit("gf2red", h(p - 1 - (1 << d) + (1 << (2 * d - 2))), h(p),
             h(pmod(p - 1 - (1 << d) + (1 << (2 * d - 2)), p)))

    pi = pi_scaled(8200)
    for n, k in MODP:
        p = 2 ** n - 2 ** (n - 64) - 1 + 2 ** 64 * ((pi >> (8200 - (n - 130))) + k)
        assert p.bit_length() == n and probable_prime(p) and probable_prime((p - 1) // 2), n
        emit("modp", n, h(p))

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bigint_vectors.txt")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    print("wrote", path, len(out), "lines")


if __name__ == "__main__":
    main()
