"""Column letters, letter coordinates and the parse of A1 references (seen
through Sheet.find_cell_by_letter)."""
import re

import pytest

from vellox import column_number_to_letter, get_letter_coordinate

MAX_ROW = 2**32 - 1
MAX_COL = 2**16 - 1


def letters_to_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + (ord(ch) - ord("A") + 1)
    return n


# --- column letters and letter coordinates --------------------------------------

@pytest.mark.parametrize("col, letters", [
    (0, ""),
    (1, "A"),
    (26, "Z"),
    (27, "AA"),
    (52, "AZ"),
    (53, "BA"),
    (702, "ZZ"),
    (703, "AAA"),
    (16384, "XFD"),
    (18278, "ZZZ"),
    (18279, "AAAA"),
    (MAX_COL, "CRXO"),
])
def test_column_number_to_letter(col, letters):
    assert column_number_to_letter(col) == letters


def test_column_letters_decode_back_over_the_whole_range():
    # Bijective base 26: every column has its own letters, only A-Z, and
    # reading them back gives the column number again.
    for col in range(1, MAX_COL + 1):
        letters = column_number_to_letter(col)
        assert letters.isascii() and letters.isalpha() and letters.isupper(), col
        assert letters_to_number(letters) == col, (col, letters)


@pytest.mark.parametrize("row, col, text", [
    (1, 1, "A1"),
    (10, 28, "AB10"),
    (1048576, 16384, "XFD1048576"),
    (7, 0, "7"),
    (0, 0, "0"),
    (0, 1, "A0"),
    (MAX_ROW, 1, "A4294967295"),
    (MAX_ROW, MAX_COL, "CRXO4294967295"),
])
def test_get_letter_coordinate(row, col, text):
    assert get_letter_coordinate(row, col) == text


# --- A1 reference parse --------------------------------------------------------

@pytest.mark.parametrize("ref, coordinate", [
    ("A1", (1, 1)),
    ("a1", (1, 1)),
    ("$A$1", (1, 1)),
    ("$A1", (1, 1)),
    ("A$1", (1, 1)),
    ("A1:B2", (1, 1)),      # only the first reference counts
    ("B2 trailing", (2, 2)),
    ("ab10", (10, 28)),
    ("ZZZ1", (1, 18278)),
    ("XFD1048576", (1048576, 16384)),
    ("A0", (0, 1)),         # row 0 is a coordinate like any other
    ("A007", (7, 1)),
    ("A4294967295", (MAX_ROW, 1)),
    ("ß1", (1, 513)),       # upper-cased to "SS1" before matching
    ("Aß1", (1, letters_to_number("ASS"))),
    ("ßA1", (1, letters_to_number("SSA"))),
])
def test_find_cell_by_letter_parses_reference(sheet, ref, coordinate):
    row, col = coordinate
    sheet.cell(row, col, "target")
    # Neighbours catch a parse that is off by one in either direction.
    sheet.cell(row, col + 1, "right")
    sheet.cell(row - 1 if row else row + 1, col, "vertical")
    found = sheet.find_cell_by_letter(ref)
    assert found is not None
    assert (found.row, found.column) == coordinate
    assert found.value == "target"


def test_find_cell_by_letter_without_a_cell_there(sheet):
    sheet.cell(1, 1)
    assert sheet.find_cell_by_letter("B1") is None
    assert sheet.find_cell_by_letter("A2") is None


@pytest.mark.parametrize("ref", [
    "",
    "1",
    "A",
    "$A",
    "A$",
    "$1",
    "AAAA1",          # a fourth letter stops the match after three
    "AAß1",           # "AASS1" has four letters too
    " A1",
    "-A1",
    "A 1",
    "A99999999999",   # the row does not fit 32 bits
    "A4294967296",
])
def test_find_cell_by_letter_rejects_reference_without_coordinate(sheet, ref):
    sheet.cell(1, 1)
    with pytest.raises(ValueError) as excinfo:
        sheet.find_cell_by_letter(ref)
    assert ref in str(excinfo.value)


# The reference pattern of the parse, applied here to the upper-cased text
# exactly as the module is meant to apply it.
A1_PATTERN = re.compile(r"((\$)?([A-Z]{1,3}))?((\$)?([0-9]+))?")


def expected_coordinate(ref):
    m = A1_PATTERN.match(ref.upper())
    letters, digits = m.group(3), m.group(6)
    if letters is None or digits is None or int(digits) > MAX_ROW:
        return None
    return int(digits), letters_to_number(letters)


def test_find_cell_by_letter_upper_cases_like_python(sheet):
    # Every code point before "1", and every code point that has an upper-case
    # form between "A" and "1": the module must agree with str.upper() on what
    # becomes a reference (for example "ß", "ﬀ", "ſ" and "ı" expand or map to
    # ASCII letters) and on what does not.
    # Planes 4 to 13 hold no characters at all and are left out for speed.
    code_points = [c for c in range(0x110000)
                   if not (0xD800 <= c <= 0xDFFF or 0x40000 <= c < 0xE0000)]
    refs = [chr(c) + "1" for c in code_points]
    refs += ["A" + chr(c) + "1" for c in code_points if chr(c).upper() != chr(c) or c < 0x80]

    wrong = []
    for ref in refs:
        expected = expected_coordinate(ref)
        if expected is None:
            try:
                got = sheet.find_cell_by_letter(ref)
            except ValueError:
                continue
            wrong.append((ref, None, got and (got.row, got.column)))
        else:
            sheet.cell(*expected)
            got = sheet.find_cell_by_letter(ref)
            if got is None or (got.row, got.column) != expected:
                wrong.append((ref, expected, got and (got.row, got.column)))
        if len(wrong) >= 20:
            break
    assert wrong == []
