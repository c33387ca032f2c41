"""The DB-API type objects, the special numbers, binary objects and the date/time constructors."""

import array
import datetime
import gc
import io
import struct
import unittest

import sqlite

from helpers import run_python

# The SQLite type codes and names behind each group.
GROUPS = {
    "STRING": [(615, "Char"), (616, "VarChar"), (603, "Text")],
    "BINARY": [(604, "BLOB"), (625, "Binary"), (626, "VarBinary")],
    "NUMBER": [(601, "Integer"), (606, "TinyInt"), (607, "Int2"), (608, "SmallInt"),
               (609, "Int"), (610, "MediumInt"), (611, "BigInt"), (612, "Unsigned BigInt"),
               (613, "Int8"), (614, "Int64"), (618, "Float"), (602, "Real"), (619, "Double"),
               (620, "Numeric"), (621, "Decimal"), (622, "Number"), (623, "Money")],
    "DATETIME": [(627, "Date"), (628, "Time"), (629, "DateTime"), (630, "Timestamp"),
                 (632, "Timestamp with time zone")],
    "ROWID": [(633, "GUID")],
    "SPECIFIC": [],
}


class DbTypeTest(unittest.TestCase):
    def test_contents(self):
        for name, entries in GROUPS.items():
            with self.subTest(name=name):
                obj = getattr(sqlite, name)
                expected = [(code, type_name.lower()) for code, type_name in entries]
                self.assertEqual(obj.name, name)
                self.assertEqual(list(obj.values.items()), expected)
                self.assertEqual(len(obj), len(expected))
                self.assertEqual(list(obj), expected)
                self.assertEqual(str(obj), str(obj.values))

    def test_membership(self):
        for value, group, expected in [
            (615, "STRING", True),
            ("char", "STRING", True),
            ("CHAR", "STRING", False),
            ("Char", "STRING", False),
            (601, "STRING", False),
            (601, "NUMBER", True),
            ("unsigned bigint", "NUMBER", True),
            (633, "ROWID", True),
            (601, "SPECIFIC", False),
            (2 ** 70, "NUMBER", False),
        ]:
            with self.subTest(value=value, group=group):
                self.assertIs(value in getattr(sqlite, group), expected)

    def test_membership_of_other_values(self):
        for value in (1.5, None, b"char", (615,)):
            with self.subTest(value=value):
                with self.assertRaises(sqlite.NotSupportedError) as caught:
                    value in sqlite.STRING
                self.assertEqual(str(caught.exception), "incorrect argument type")

    def test_items(self):
        self.assertEqual(sqlite.NUMBER[0], (601, "integer"))
        self.assertEqual(sqlite.NUMBER[16], (623, "money"))
        self.assertEqual(sqlite.NUMBER[-1], (623, "money"))
        for group, index in (("NUMBER", 17), ("SPECIFIC", 0), ("ROWID", -2)):
            with self.subTest(group=group, index=index):
                with self.assertRaises(IndexError) as caught:
                    getattr(sqlite, group)[index]
                self.assertEqual(str(caught.exception), "index out of range")

    def test_compares_equal_to_its_codes(self):
        for left, right, equal in [
            (sqlite.STRING, 616, True),
            (616, sqlite.STRING, True),
            (sqlite.NUMBER, 601, True),
            (sqlite.STRING, 601, False),
            (sqlite.STRING, sqlite.STRING, True),
            (sqlite.STRING, sqlite.NUMBER, False),
            (sqlite.STRING, "616", False),
            (sqlite.STRING, "char", False),
            (sqlite.SPECIFIC, 0, False),
        ]:
            with self.subTest(left=left, right=right):
                self.assertIs(left == right, equal)
                self.assertIs(left != right, not equal)
        # A description's type code finds its group.
        self.assertEqual([g for g in GROUPS if getattr(sqlite, g) == 604], ["BINARY"])
        with self.assertRaises(TypeError):
            sqlite.STRING < 616

    def test_usable_as_keys(self):
        casts = {sqlite.STRING: str, sqlite.NUMBER: int}
        self.assertIs(casts[sqlite.NUMBER], int)
        self.assertEqual(hash(sqlite.STRING), hash(sqlite.STRING))

    def test_read_only(self):
        for attr, value in (("name", "X"), ("values", {})):
            with self.subTest(attr=attr):
                with self.assertRaises(AttributeError):
                    setattr(sqlite.STRING, attr, value)

    def test_empty_object(self):
        empty = type(sqlite.STRING)()
        self.assertEqual(len(empty), 0)
        self.assertFalse(615 in empty)
        self.assertEqual(str(empty), "{}")
        self.assertIsNone(empty.name)


class SpecialNumberTest(unittest.TestCase):
    def test_nan(self):
        nan = sqlite.NaN
        self.assertTrue(nan == nan)
        self.assertFalse(nan != nan)
        self.assertTrue(nan == type(nan)())
        for other in (float("nan"), 0, None):
            with self.subTest(other=other):
                self.assertFalse(nan == other)
                self.assertTrue(nan != other)
        for op in ("<", "<=", ">", ">="):
            with self.subTest(op=op):
                self.assertIs(eval("nan %s nan" % op), False)

    def test_infinity(self):
        negative = -sqlite.Infinity
        self.assertIs(-sqlite.Infinity, negative)
        self.assertIsNot(negative, sqlite.Infinity)
        with self.assertRaises(TypeError):
            -negative
        # Equality of the infinities is identity.
        self.assertTrue(sqlite.Infinity == sqlite.Infinity)
        self.assertFalse(sqlite.Infinity == float("inf"))
        self.assertFalse(negative == -float("inf"))


class BinaryTest(unittest.TestCase):
    def test_values(self):
        other = sqlite.Binary(b"xyz")
        for value, expected in [
            ("abc", b"abc"),
            (b"abc", b"abc"),
            (bytearray(b"xy"), b"xy"),
            (memoryview(b"hello")[1:3], b"el"),
            (array.array("h", [1]), struct.pack("=h", 1)),
            (array.array("d", [1.5, -2.0]), struct.pack("=2d", 1.5, -2.0)),
            (other, b"xyz"),
            ("a\0b", b"a\x00b"),
            ("\u00e9\u20ac", "\u00e9\u20ac".encode("utf-8")),
            (b"", b""),
        ]:
            with self.subTest(value=value):
                obj = sqlite.Binary(value)
                self.assertIsInstance(obj, sqlite.binary)
                self.assertIs(type(obj.value), bytes)
                self.assertEqual(obj.value, expected)
                self.assertEqual(bytes(obj), expected)

    def test_bytes_are_shared_buffers_copied(self):
        data = b"shared"
        self.assertIs(sqlite.Binary(data).value, data)
        source = bytearray(b"abc")
        obj = sqlite.Binary(source)
        source[0] = ord("z")
        self.assertEqual(obj.value, b"abc")

    def test_equality(self):
        for left, right, equal in [
            (sqlite.Binary("abc"), b"abc", True),
            (sqlite.Binary(b"abc"), "abc", True),
            (sqlite.Binary(b"abc"), b"abd", False),
            (sqlite.Binary(b"abc"), b"ab", False),
            (sqlite.Binary(b""), b"", True),
            (sqlite.Binary(b"abc"), sqlite.Binary("abc"), True),
            (sqlite.Binary("a\0b"), "a\0b", True),
            (sqlite.Binary("a\0b"), "a", False),
            (sqlite.Binary("\u00e9"), "\u00e9".encode("utf-8"), True),
            (sqlite.Binary(b"1"), 1, False),
        ]:
            with self.subTest(left=left, right=right):
                self.assertIs(left == right, equal)
                self.assertIs(left != right, not equal)
                self.assertIs(right == left, equal)

    def test_no_order_no_hash(self):
        obj = sqlite.Binary(b"abc")
        for op in ("<", "<=", ">", ">="):
            with self.subTest(op=op):
                with self.assertRaises(TypeError):
                    eval("obj %s b'abd'" % op)
        with self.assertRaises(TypeError):
            hash(obj)

    def test_text_forms(self):
        obj = sqlite.Binary(b"ab")
        self.assertRegex(repr(obj), r"^<sqlite\.binary object at 0x[0-9a-fA-F]+; value=b'ab'>$")
        self.assertEqual(str(obj), "b'ab'")

    def test_value_attribute(self):
        obj = sqlite.Binary(b"ab")
        obj.value = "cd"
        self.assertEqual(obj.value, b"cd")
        with self.assertRaises(TypeError):
            obj.value = 1
        self.assertIsNone(obj.value)
        self.assertTrue(repr(obj).endswith("value=b''>"))
        self.assertEqual(str(obj), "b''")
        self.assertTrue(obj == b"")
        self.assertEqual(bytes(obj), b"")
        obj.value = b"ef"
        del obj.value
        self.assertIsNone(obj.value)

    def test_constructor_arguments(self):
        for args in ((), (b"a", b"b")):
            with self.subTest(args=args):
                for make in (sqlite.Binary, sqlite.binary):
                    with self.assertRaises(sqlite.ProgrammingError) as caught:
                        make(*args)
                    self.assertEqual(str(caught.exception), "incorrect number of arguments")
        self.assertEqual(sqlite.binary(value=b"x").value, b"x")
        with self.assertRaises(TypeError):
            sqlite.Binary(value=b"x")
        with self.assertRaises(TypeError):
            sqlite.binary(data=b"x")
        for value in (1, 1.5, None):
            with self.subTest(value=value):
                with self.assertRaises(TypeError):
                    sqlite.Binary(value)

    def test_lone_surrogate(self):
        with self.assertRaises(UnicodeEncodeError):
            sqlite.Binary("\ud800")
        obj = sqlite.Binary(b"x")
        with self.assertRaises(UnicodeEncodeError):
            obj == "\ud800"

    def test_buffer_is_read_only(self):
        obj = sqlite.Binary(b"data")
        view = memoryview(obj)
        self.assertTrue(view.readonly)
        self.assertEqual((view.format, view.itemsize, view.shape), ("B", 1, (4,)))
        self.assertEqual(view.tobytes(), b"data")
        self.assertEqual(struct.unpack_from("<H", obj, 1), (struct.unpack("<H", b"at")[0],))
        with self.assertRaises(TypeError):
            view[0] = 1
        # The argument parser of readinto turns the refusal into a TypeError.
        with self.assertRaises((BufferError, TypeError)):
            io.BytesIO(b"xy").readinto(obj)
        self.assertEqual(obj.value, b"data")

    def test_view_outlives_new_value(self):
        obj = sqlite.Binary(b"old")
        view = memoryview(obj)
        obj.value = b"new"
        del obj
        gc.collect()
        self.assertEqual(view.tobytes(), b"old")

    def test_without_value(self):
        obj = sqlite.binary.__new__(sqlite.binary)
        self.assertIsNone(obj.value)
        self.assertTrue(obj == b"")
        self.assertFalse(obj == b"x")
        self.assertEqual(bytes(obj), b"")
        self.assertEqual(sqlite.Binary(obj).value, b"")

    def test_subclass(self):
        class Named(sqlite.binary):
            pass

        obj = Named(b"x")
        obj.extra = 1
        self.assertEqual(obj, b"x")
        self.assertTrue(repr(obj).startswith("<Named object at"))
        del obj
        gc.collect()


class DateTimeTest(unittest.TestCase):
    def test_date(self):
        self.assertEqual(sqlite.Date(2024, 2, 29), datetime.date(2024, 2, 29))
        self.assertIs(type(sqlite.Date(2024, 2, 29)), datetime.date)
        with self.assertRaises(ValueError):
            sqlite.Date(2023, 2, 29)
        for args in ((2024, 1), ("2024", 1, 1), (2024, 1, 1, 1)):
            with self.subTest(args=args):
                with self.assertRaises(TypeError):
                    sqlite.Date(*args)

    def test_time(self):
        utc = datetime.timezone.utc
        for args, expected in [
            ((10, 20, 30.25), datetime.time(10, 20, 30, 250000)),
            ((1, 2, 3), datetime.time(1, 2, 3)),
            ((23, 59, 59.5), datetime.time(23, 59, 59, 500000)),
            ((1, 2, 3.5, utc), datetime.time(1, 2, 3, 500000, utc)),
            ((1, 2, 3, None), datetime.time(1, 2, 3)),
        ]:
            with self.subTest(args=args):
                value = sqlite.Time(*args)
                self.assertEqual(value, expected)
                self.assertIs(value.tzinfo, expected.tzinfo)
        for args in ((1, 2, 59.9999999), (24, 0, 0), (1, 2, -0.5), (1, 2, 60), (1, 2, 1e300),
                     (1, 2, float("nan")), (1, 2, 3, "UTC")):
            with self.subTest(args=args):
                with self.assertRaises((ValueError, TypeError)):
                    sqlite.Time(*args)

    def test_timestamp(self):
        utc = datetime.timezone.utc
        for args, expected in [
            ((2024, 1, 2), datetime.datetime(2024, 1, 2)),
            ((2024, 1, 2, 3, 4, 5.5, None), datetime.datetime(2024, 1, 2, 3, 4, 5, 500000)),
            ((2024, 1, 2, 3), datetime.datetime(2024, 1, 2, 3)),
            ((2024, 1, 2, 3, 4, 5, utc), datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=utc)),
        ]:
            with self.subTest(args=args):
                value = sqlite.Timestamp(*args)
                self.assertIs(type(value), datetime.datetime)
                self.assertEqual(value, expected)
                self.assertIs(value.tzinfo, expected.tzinfo)
        with self.assertRaises(ValueError):
            sqlite.Timestamp(2024, 13, 1)

    def test_ticks_refused(self):
        for ticks in (float("nan"), float("inf"), -float("inf"), 1e300):
            for make in (sqlite.DateFromTicks, sqlite.TimeFromTicks, sqlite.TimestampFromTicks):
                with self.subTest(ticks=ticks, make=make.__name__):
                    with self.assertRaises(sqlite.ProgrammingError):
                        make(ticks)
        with self.assertRaises(TypeError):
            sqlite.DateFromTicks("0")
        # A year beyond the datetime range: the constructor's own error.
        with self.assertRaises(ValueError):
            sqlite.TimestampFromTicks(1e12)

    def test_ticks_in_zones(self):
        # Compared with the datetime module's own reading of the same instants, in zones east
        # and west of UTC and in one with daylight saving time.
        code = """
            import datetime, sqlite
            ticks = [0, 0.25, 86399.5, -0.5, -1577923200.75, 1704110400.25, 1719835200.75,
                     1711846799.5, 1711846800.5, 951782400]
            for t in ticks:
                expected = datetime.datetime.fromtimestamp(t)
                assert sqlite.TimestampFromTicks(t) == expected, (t, sqlite.TimestampFromTicks(t))
                assert sqlite.TimeFromTicks(t) == expected.time(), t
                assert sqlite.DateFromTicks(t) == expected.date(), t
            print(sqlite.TimeFromTicks(0.25), sqlite.DateFromTicks(0))
        """
        for tz, expected in [
            ("UTC", "00:00:00.250000 1970-01-01"),
            ("UTC-1", "01:00:00.250000 1970-01-01"),
            ("UTC+1", "23:00:00.250000 1969-12-31"),
            ("CET-1CEST,M3.5.0,M10.5.0/3", "01:00:00.250000 1970-01-01"),
        ]:
            with self.subTest(tz=tz):
                status, out, err = run_python(code, {"TZ": tz})
                self.assertEqual((status, out.strip()), (0, expected), err)


if __name__ == "__main__":
    unittest.main()
