#!/usr/bin/python3
"""Known answers of JSON text reading, from Python's json module.

Each case is a JSON text that json.loads accepts, with the value json.loads gives, written
in a canonical form that HxJson_TextReader_test.cpp also computes from our value tree:
  object  {key:value,...} in document order, each key as a string
  array   [value,...]
  string  s<hex of the UTF-8 bytes>; an unpaired surrogate escape is taken as U+FFFD
          (UTF-8 cannot hold it; our reader puts U+FFFD there)
  integer i<decimal>     double  d<16 hex digits of the IEEE bits, big-endian>
  true t   false f   null n
Writes json_vectors.inc next to this script.

Run:  python3 tests/security/json/vectors/make_json_vectors.py   (standard library only)
"""

import json
import os
import struct
import sys

CASES = [
    # escapes
    r'"plain"',
    r'""',
    r'"\"\\\/\b\f\n\r\t"',
    r'"\u0000\u0001\u001f\u007f"',
    r'"\u00e9\u00E9\u20ac\uffff"',
    r'"\ud83d\ude00"',
    r'"\uD83D\uDE00x"',
    r'"\ud800"',
    r'"\udc00x"',
    r'"\ud800\u0041"',
    r'"\ud800\ud800\udc00"',
    '"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600"',
    r'"a\\"',
    r'"a\\\\"',
    r'"\\\""',
    r'"end\"quote"',
    r'"tab\there"',
    r'"slash/ok"',
    # numbers at the edges
    '0', '-0', '1', '-1', '2147483647', '2147483648', '-2147483648', '-2147483649',
    '9223372036854775807', '-9223372036854775808', '1.5', '-12.5', '0.1', '1e5', '1E5',
    '1e-5', '1E+5', '-1.5e+300', '5e-324', '2.2250738585072014e-308',
    '1.7976931348623157e308', '0.30000000000000004', '123456789.123456789', '1e22', '-0.0',
    '10000000000000000000000', 'NaN', 'Infinity', '-Infinity',
    # literals and structure
    'true', 'false', 'null', '[]', '{}', '[[]]', '[[[[[[[[[[]]]]]]]]]]', '{"a":{}}',
    '[1,[2,[3,[4]]]]', '{"a":[1,{"b":null}],"c":"d"}', ' \t\r\n[ 1 ,\n\t2 ]  ',
    '{ "a" : 1 , "b" : [ true , false , null ] }',
    r'{"a\"b":1,"c\\d":2,"\u00e9":3,"\ud83d\ude00":4}',
    '{"k":"v","n":{"m":{"o":[{"p":1.25}]}}}',
    '[' + ','.join(str(i) for i in range(100)) + ']',
    '[' * 100 + ']' * 100,
    '{"a":' * 50 + '1' + '}' * 50,
    # every rule of the RFC 8259 grammar
    # member names: empty, escaped, non-ASCII, in nested objects, next to other names
    '{"":0}', '{"":""}', '{"":{"":[]}}', '{"a":1,"":2}', '{"":null,"b":true}', '[{"":1},{"":2}]',
    r'{"\"":1}', r'{"\u0000":0}', r'{"\n\t":[]}', '{"\u00e9t\u00e9":1}', '{" ":" "}',
    r'{"\u0022":"\u005c"}', r'{"\/":"\/"}',
    # strings: every escape alone and together, hex digits in both cases, raw UTF-8
    r'["\""]', r'["\\"]', r'["\/"]', r'["\b"]', r'["\f"]', r'["\n"]', r'["\r"]', r'["\t"]',
    r'["\u0041\u00C4\u00c4\uABCD\uabcd\uFfFf"]', r'["\u0022\u005C\u002F"]',
    r'["\uDBFF\uDFFF"]', r'["\ud800\udc00"]', r'["\uD834\uDD1E \uD834\uDD1E"]',
    r'["a\u0000b"]', r'"\\\\\""', '["\u007f\u0080\u07ff\u0800\ufffd"]',
    '["\x7f"]', '["\u00e9\u20ac\U0001F600"]', '"   "', r'"\u0020"',
    # numbers: each part of int frac exp, signs of the exponent, zero forms
    '[0,-0,0.0,-0.0,0e0,0E0,0e+0,0e-0,-0E-0]', '[1.0,10,100e1,1.25E+2,125e-2,-1.5E-2]',
    '[123456789012,12345678901234567890,-12345678901234567890]', '[1e308,1e-307,4.9e-324]',
    '[0.5,-0.5,2.5e-1,1e1,1E+1,1e+01,1e0001]', '[9007199254740993,1.7976931348623157E+308]',
    # literals and values at top level, each with blanks around it
    ' true ', '\tfalse\n', '\r\nnull\r\n', ' "top" ', ' 0 ', ' -1.5e3 ', ' [] ', ' {} ',
    '\n{"a":"b"}\n', '\t[1]\t',
    # blanks of every kind between every two tokens
    ' \t\n\r{ \t\n\r"a" \t\n\r: \t\n\r[ \t\n\r1 \t\n\r, \t\n\r{ \t\n\r} '
    '\t\n\r, \t\n\r"" \t\n\r] \t\n\r, \t\n\r"b" \t\n\r: \t\n\rnull \t\n\r} \t\n\r',
    '[\n\n\n]', '{\r\n}', '[1\n,\n2]', '{"a"\n:\n1}', '[true\t,\tfalse\t,\tnull]',
    # nesting: alternating and deep, as deep as other readers take
    '[{"a":[{"b":[{"c":[]}]}]}]', '[' * 400 + ']' * 400,
    '{"a":[' * 150 + '"x"' + ']}' * 150,
    # arrays and objects of every value type
    '[{},[],"",0,-1.5,true,false,null]',
    '{"o":{},"a":[],"s":"","n":0,"d":-1.5e-5,"t":true,"f":false,"z":null}',
]


def canon(v):
    if isinstance(v, dict):
        return '{' + ','.join(canon(k) + ':' + canon(x) for k, x in v.items()) + '}'
    if isinstance(v, list):
        return '[' + ','.join(canon(x) for x in v) + ']'
    if v is True:
        return 't'
    if v is False:
        return 'f'
    if v is None:
        return 'n'
    if isinstance(v, int):
        return 'i%d' % v
    if isinstance(v, float):
        return 'd' + struct.pack('>d', v).hex()
    if isinstance(v, str):
        # Unpaired surrogates become U+FFFD, as our reader decodes them.
        fixed = v.encode('utf-16-le', 'surrogatepass').decode('utf-16-le', 'replace')
        return 's' + fixed.encode('utf-8').hex()
    raise TypeError(type(v))


def tokens(text):
    """The C++ literal spelling of each byte; octal escapes cannot run into the next one."""
    out = []
    for byte in text.encode('utf-8'):
        c = chr(byte)
        if c in '"\\':
            out.append('\\' + c)
        elif 0x20 <= byte < 0x7f and c != '?':
            out.append(c)
        else:
            out.append('\\%03o' % byte)
    return out


def chunks(text, n=90):
    """A C++ literal of text, long ones in pieces that the compiler joins."""
    parts, piece = [], ''
    for t in tokens(text):
        if len(piece) + len(t) > n:
            parts.append('"' + piece + '"')
            piece = ''
        piece += t
    parts.append('"' + piece + '"')
    return '\n     '.join(parts)


def main():
    sys.setrecursionlimit(10000)  # the deepest case nests 400 arrays
    lines = ['// Generated by make_json_vectors.py (Python json); do not edit.', '',
             'struct TJsonVector {', '  const char* Text;',
             '  const char* Canon;  // what json.loads gives, in the canonical form', '};', '',
             'inline const TJsonVector kJsonVectors[] = {']
    for text in CASES:
        value = json.loads(text)
        lines.append('    {%s,\n     %s},' % (chunks(text), chunks(canon(value))))
    lines += ['};', '']
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'json_vectors.inc')
    with open(out, 'w', encoding='ascii') as f:
        f.write('\n'.join(lines))


main()
