"""Fixtures shared by the Python tests: a fresh workbook and one sheet in it."""
import pytest

import vellox


@pytest.fixture
def book():
    return vellox.Book()


@pytest.fixture
def sheet(book):
    return book.add_sheet("S")
