#!/usr/bin/python3
"""Known answers of the binary JSON form (BSON) and of the 128-bit decimal texts.

The documents are built from Python values and encoded by Debian's python3-bson
(bson.encode); the two element types it cannot encode any more (undefined and the DB pointer)
are written here by hand and checked by decoding them with bson.decode. Each document also
gets the extended-JSON text of our text writer, so the test can read the text, write BSON and
compare bytes. The decimals come from bson.decimal128.Decimal128: the 16 bytes of a text, or a
refusal (Python raises where the conversion would be inexact or out of range), and the text of
the 16 bytes, with "E+" written "E" (our exponent carries no plus sign).

Writes bson_vectors.inc next to this script, which HxJson_Bson_test.cpp includes.

Run:  /usr/bin/python3 tests/security/json/vectors/make_bson_vectors.py
Needs python3-bson (apt-get install python3-bson); the test itself does not.
"""

import base64
import datetime
import math
import os
import struct

import bson
from bson.binary import Binary
from bson.code import Code
from bson.dbref import DBRef
from bson.decimal128 import Decimal128
from bson.int64 import Int64
from bson.max_key import MaxKey
from bson.min_key import MinKey
from bson.objectid import ObjectId
from bson.regex import Regex
from bson.timestamp import Timestamp

UTC = datetime.timezone.utc
OPTIONS = bson.CodecOptions(tz_aware=True, tzinfo=UTC)

# --- our extended-JSON text ------------------------------------------------------------------

ESCAPES = {'"': '\\"', '\\': '\\\\', '/': '\\/', '\b': '\\b', '\f': '\\f', '\n': '\\n',
           '\r': '\\r', '\t': '\\t'}


def quote(s):
    out = []
    for ch in s:
        if ch in ESCAPES:
            out.append(ESCAPES[ch])
        elif ord(ch) < 0x20:
            out.append('\\u%04X' % ord(ch))
        else:
            out.append(ch)
    return '"' + ''.join(out) + '"'


def double_text(f):
    if math.isnan(f):
        return 'NaN'
    if math.isinf(f):
        return 'Infinity' if f > 0 else '-Infinity'
    return repr(f)


def date_text(d):
    # By hand: strftime does not pad years below 1000.
    return '%04d-%02d-%02d %02d:%02d:%02d.%03d' % (d.year, d.month, d.day, d.hour, d.minute,
                                                   d.second, d.microsecond // 1000)


def ext(v):
    if isinstance(v, Code):  # a str as well, so before str
        if v.scope is None:
            return '{"$code":%s}' % quote(str(v))
        return '{"$code":%s,"$scope":%s}' % (quote(str(v)), ext(v.scope))
    if isinstance(v, dict):
        return '{' + ','.join(quote(k) + ':' + ext(x) for k, x in v.items()) + '}'
    if isinstance(v, list):
        return '[' + ','.join(ext(x) for x in v) + ']'
    if isinstance(v, bool):
        return 'true' if v else 'false'
    if v is None:
        return 'null'
    if isinstance(v, Int64):
        return '{"$numberLong":"%d"}' % int(v)
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return double_text(v)
    if isinstance(v, str):
        return quote(v)
    if isinstance(v, ObjectId):
        return '{"$oid":"%s"}' % str(v).upper()
    if isinstance(v, datetime.datetime):
        return '{"$date":"%s"}' % date_text(v)
    if isinstance(v, Timestamp):
        return '{"$timestamp":{"t":%d,"i":%d}}' % (v.time, v.inc)
    if isinstance(v, Binary):
        return '{"$binary":"%s","$type":"%d"}' % (base64.b64encode(v).decode(), v.subtype)
    if isinstance(v, Regex):
        return '{"$regex":%s,"$options":%s}' % (quote(v.pattern), quote(REGEX_OPTIONS[id(v)]))
    if isinstance(v, MinKey):
        return '{"$minkey":1}'
    if isinstance(v, MaxKey):
        return '{"$maxkey":1}'
    if isinstance(v, Decimal128):
        return '{"$numberDecimal":"%s"}' % str(v)
    raise TypeError(type(v))


# --- documents -------------------------------------------------------------------------------

OID = ObjectId('0123456789abcdef01234567')


def dt(*args):
    return datetime.datetime(*args, tzinfo=UTC)


# Regex keeps its options as re flags; the text form wants the letters given.
REGEX_OPTIONS = {}


def regex(pattern, options):
    r = Regex(pattern, options)
    REGEX_OPTIONS[id(r)] = options
    return r


DOCUMENTS = [
    ('empty', {}),
    ('one string', {'a': 'b'}),
    ('array of int32', {'x': [1, 2]}),
    ('int32 edges', {'max': 2147483647, 'min': -2147483648, 'zero': 0}),
    ('beyond int32', {'big': 2147483648, 'small': -2147483649, 'max64': 9223372036854775807,
                      'min64': -9223372036854775808}),
    ('int64 small', {'l': Int64(5), 'n': Int64(-1)}),
    ('doubles', {'a': 1.5, 'b': -0.0, 'c': 1e300, 'd': 5e-324, 'e': 0.1, 'f': 100.0,
                 'g': 1.7976931348623157e308, 'h': -2.5e-10}),
    ('double specials', {'inf': math.inf, 'ninf': -math.inf, 'nan': math.nan}),
    ('booleans and null', {'t': True, 'f': False, 'n': None}),
    ('strings', {'e': '', 'u': 'Gr\u00fc\u00dfe \u65e5\u672c \U0001F600', 'esc': 'q"b\\s/t\tn\n',
                 'ctl': '\x01\x1f', 'nul': 'a\x00b'}),
    ('unicode names', {'\u00e9t\u00e9': 1, 'k"ey': 2, 'sp ace': 3}),
    ('nested', {'a': {'b': {'c': [1, {'d': 'e'}, []]}}, 'z': {}}),
    ('array of documents', {'items': [{'id': 1, 'v': 'x'}, {'id': 2, 'v': 'y'}]}),
    ('object id', {'_id': OID}),
    ('dates', {'d': dt(2024, 3, 12, 11, 6, 23, 456000), 'epoch': dt(1970, 1, 1),
               'before': dt(1969, 12, 31, 23, 59, 59), 'y1900': dt(1900, 1, 1, 12),
               'first': dt(1, 1, 1), 'last': dt(9999, 12, 31, 23, 59, 59, 999000)}),
    # Times and increments are unsigned 32-bit: beyond 2^31 too.
    ('timestamp', {'ts': Timestamp(5, 7), 'big': Timestamp(4000000000, 4294967295)}),
    ('binary', {'g': Binary(b'\x00\x01\x02', 0), 'u': Binary(b'\xff' * 5, 128),
                'e': Binary(b'', 0), 'uuid': Binary(bytes(range(16)), 4)}),
    ('regex', {'r': regex('a.c', 'i'), 'e': regex('', ''), 'q': regex('x"\\d+', 'ms')}),
    ('code', {'c': Code('function () { return 1; }')}),
    ('code with scope', {'s': Code('g()', {'x': 1, 'y': {'z': 'w'}}), 'e': Code('h()', {})}),
    ('min and max key', {'lo': MinKey(), 'hi': MaxKey()}),
    ('decimal128', {'a': Decimal128('1.5'), 'b': Decimal128('-0'), 'c': Decimal128('1E+7'),
                    'd': Decimal128('Infinity'), 'e': Decimal128('NaN'),
                    'f': Decimal128('1234567890123456789012345678901234')}),
]


def cstring(s):
    return s.encode('utf-8') + b'\x00'


def bstring(s):
    b = s.encode('utf-8') + b'\x00'
    return struct.pack('<i', len(b)) + b


def document(elements):
    body = b''.join(elements) + b'\x00'
    return struct.pack('<i', len(body) + 4) + body


# The element types python3-bson decodes but no longer encodes: layouts written here and
# checked by decoding.
MANUAL = [
    ('undefined', document([b'\x06' + cstring('u')]), '{"u":{"$undefined":true}}',
     {'u': None}),
    ('db pointer', document([b'\x0c' + cstring('p') + bstring('db.coll') + OID.binary]),
     '{"p":{"$ref":"db.coll","$id":"%s"}}' % str(OID).upper(),
     {'p': DBRef('db.coll', OID)}),
]

# --- decimals --------------------------------------------------------------------------------

DECIMAL_TEXTS = [
    '0', '-0', '1', '-1', '1.5', '1.23', '-1.23', '0.00123', '123E3', '1000E-1', '1E+7', '1E7',
    '1E-7', '0.0000001', '0.000001', '1.000', '01.20', '.5', '5.', '+1', '1e5', '-1.23E-7',
    '1234567890123456789012345678901234', '12345678901234567890123456789012340',
    '12345678901234567890123456789012345', '9.999999999999999999999999999999999E+6144',
    '1E-6176', '1E-6177', '0E-6177', '10E-6177', '1E6144', '1E6145', '0E6200', '1E+2147483648',
    'Infinity', '-Infinity', 'inf', '-inf', 'NaN', 'nan', '1.2.3', '.', '-', 'abc', '',
    '1E', '1E+', '0.1E-6175',
]

# Bit patterns that no text gives: Decimal128ToString of them (non-canonical significands
# read as zero, NaN with a sign, signalling NaN).
DECIMAL_BITS = [
    '0000000000000000' '0000000000003040',  # zero, exponent 0
    'ffffffffffffffff' 'ffffffffffffff6f',  # bits 125-126 set: significand beyond 2^113
    '0000000000000000' '00000000000000fc',  # -NaN
    '0000000000000000' '000000000000007e',  # sNaN
    '0100000000000000' '0000000000000000',  # 1E-6176
    '0100000000000000' '000000000000fe5f',  # 1E+6111
]


def decimal_string(d):
    return str(d).replace('E+', 'E')


# --- C++ output ------------------------------------------------------------------------------

def literal(b):
    """A C++ string literal of bytes; octal escapes cannot run into the next character."""
    out = []
    for byte in b:
        c = chr(byte)
        if c == '"' or c == '\\':
            out.append('\\' + c)
        elif 0x20 <= byte < 0x7f and c != '?':
            out.append(c)
        else:
            out.append('\\%03o' % byte)
    return '"' + ''.join(out) + '"'


def main():
    lines = ['// Generated by make_bson_vectors.py (python3-bson); do not edit.', '',
             'struct TBsonVector {', '  const char* Name;',
             '  const char* ExtJson;  // our extended-JSON text of the document',
             '  const char* Hex;      // its BSON bytes', '};', '',
             'inline const TBsonVector kBsonVectors[] = {']
    for name, doc in DOCUMENTS:
        data = bson.encode(doc)
        bson.decode(data, OPTIONS)  # the encoder's output is well-formed to its decoder
        lines.append('    {%s, %s,\n     "%s"},' % (literal(name.encode()),
                                                 literal(ext(doc).encode('utf-8')), data.hex()))
    for name, data, text, expected in MANUAL:
        assert bson.decode(data, OPTIONS) == expected, name
        lines.append('    {%s, %s,\n     "%s"},' % (literal(name.encode()),
                                                 literal(text.encode('utf-8')), data.hex()))
    lines += ['};', '',
              'struct TDecimalVector {', '  const char* Text;',
              '  bool Ok;           // false: no exact decimal128',
              '  const char* Bid;   // the 16 bytes, low half first',
              '  const char* Back;  // Decimal128ToString of them', '};', '',
              'inline const TDecimalVector kDecimalVectors[] = {']
    for text in DECIMAL_TEXTS:
        try:
            d = Decimal128(text)
        except Exception:
            lines.append('    {%s, false, "", ""},' % literal(text.encode()))
            continue
        lines.append('    {%s, true, "%s", %s},' % (literal(text.encode()), d.bid.hex(),
                                                  literal(decimal_string(d).encode())))
    lines += ['};', '',
              'struct TDecimalBitsVector {', '  const char* Bid;', '  const char* Text;', '};',
              '', 'inline const TDecimalBitsVector kDecimalBitsVectors[] = {']
    for bid in DECIMAL_BITS:
        d = Decimal128.from_bid(bytes.fromhex(bid))
        text = decimal_string(d)
        if text in ('-NaN', 'sNaN', '-sNaN'):
            text = 'NaN'  # every NaN reads as NaN, whatever its sign and kind
        lines.append('    {"%s", %s},' % (bid, literal(text.encode())))
    lines += ['};', '']
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'bson_vectors.inc')
    with open(out, 'w', encoding='ascii') as f:
        f.write('\n'.join(lines))


main()
