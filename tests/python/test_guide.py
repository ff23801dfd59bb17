"""The user guide's examples run: every ```python block of docs/guide.md, in
order, in one namespace, from a scratch directory (the guide writes files)."""
import re
from pathlib import Path

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "guide.md"
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)


def blocks():
    text = GUIDE.read_text(encoding="utf-8")
    for match in BLOCK.finditer(text):
        yield text.count("\n", 0, match.start(1)) + 1, match.group(1)


def test_guide_has_examples_in_every_section():
    text = GUIDE.read_text(encoding="utf-8")
    sections = re.split(r"^## ", text, flags=re.M)[1:]
    assert len(sections) == 5
    for section in sections:
        assert "```python" in section, section.splitlines()[0]


def test_guide_examples_run(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "guide"}
    for line, source in blocks():
        # pad so tracebacks point at the guide's own line numbers
        code = compile("\n" * (line - 1) + source, str(GUIDE), "exec")
        try:
            exec(code, namespace)
        except Exception as exc:
            exc.add_note(f"in the block of docs/guide.md that starts at line {line}")
            raise
