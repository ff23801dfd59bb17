"""The user guide's examples run: every ```python block of docs/guide.md, in
order, in one namespace, from a scratch directory (the guide writes files)."""
import importlib.util
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
GUIDE = ROOT / "docs" / "guide.md"
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)
# A block whose first line is "# needs: <module>" runs only where that module
# is installed (the cluster engine does not install on every interpreter).
NEEDS = re.compile(r"\A# needs: (\S+)\n")


def missing_module(source):
    match = NEEDS.match(source)
    if match and importlib.util.find_spec(match.group(1)) is None:
        return match.group(1)
    return None


def blocks():
    text = GUIDE.read_text(encoding="utf-8")
    for match in BLOCK.finditer(text):
        yield text.count("\n", 0, match.start(1)) + 1, match.group(1)


def test_guide_has_examples_in_every_section():
    text = GUIDE.read_text(encoding="utf-8")
    sections = re.split(r"^## ", text, flags=re.M)[1:]
    assert len(sections) == 6
    for section in sections:
        assert "```python" in section, section.splitlines()[0]


def test_guide_examples_run(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    # the jobs that worker processes import (examples/parallel_jobs.py);
    # spawned children get the same sys.path
    monkeypatch.syspath_prepend(str(ROOT / "examples"))
    namespace = {"__name__": "guide"}
    for line, source in blocks():
        if missing_module(source):
            continue  # reported by the test below
        # pad so tracebacks point at the guide's own line numbers
        code = compile("\n" * (line - 1) + source, str(GUIDE), "exec")
        try:
            exec(code, namespace)
        except Exception as exc:
            exc.add_note(f"in the block of docs/guide.md that starts at line {line}")
            raise


def test_guide_examples_needing_optional_modules():
    missing = [(line, module) for line, source in blocks() if (module := missing_module(source))]
    if missing:
        pytest.skip("not run: " + ", ".join(f"the block at line {line} (needs {m})" for line, m in missing))
