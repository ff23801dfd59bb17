"""Writes the generated parts of the type stubs from the declarations the
extension was built from (`_vellox._stub_entries()`).

Each stub file keeps its hand-written parts (comments, imports, TypedDicts,
class headers); a line `# generated: <owner>` starts a part this tool owns:
the members of class <owner>, or with `functions` the functions of the
module. The part runs to the line `# end generated`.

    python tools/stubgen.py           # rewrites python/vellox/*.pyi
    python tools/stubgen.py --check   # exits 1 and prints a diff if they differ
"""
import difflib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
STUBS = {"_vellox": ROOT / "python/vellox/_vellox.pyi", "readable": ROOT / "python/vellox/readable.pyi"}
WIDTH = 120


def _params(entry, receiver):
    _, _, kind, _, params, positional_only, var_keywords, *_ = entry
    out = [receiver] if receiver else []
    for i, (name, type_, default) in enumerate(params):
        out.append(f"{name}: {type_}" + (f" = {default}" if default is not None else ""))
        if i + 1 == positional_only:
            out.append("/")
    if var_keywords:
        out.append("**kwargs: Any")
    return out


def _signature(indent, name, params, returns):
    line = f"{indent}def {name}({', '.join(params)}) -> {returns}:"
    if len(line) <= WIDTH:
        return [line]
    inner = indent + "    "
    return [f"{indent}def {name}("] + [f"{inner}{p}," for p in params] + [f"{indent}) -> {returns}:"]


def _docstring(indent, doc):
    if not doc:
        return [f"{indent}..."]
    lines = doc.rstrip("\n").split("\n")
    if len(lines) == 1:
        return [f'{indent}"""{lines[0]}"""']
    return [f'{indent}"""{lines[0]}'] + [f"{indent}{line}" if line else "" for line in lines[1:]] + [f'{indent}"""']


def render(entry, indent):
    module, owner, kind, name, params, _, _, returns, doc, setter, setter_type = entry
    inner = indent + "    "
    if kind == "property":
        out = [f"{indent}@property"] + _signature(indent, name, ["self"], returns) + _docstring(inner, doc)
        if setter:
            out += [f"{indent}@{name}.setter", f"{indent}def {name}(self, {setter}: {setter_type}) -> None: ..."]
        return out
    receiver = {"method": "self", "constructor": "cls", "function": None}[kind]
    return _signature(indent, name, _params(entry, receiver), returns) + _docstring(inner, doc)


def generate(entries, text, module):
    """The stub file `text` with every generated part written anew."""
    lines = text.split("\n")
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        out.append(line)
        i += 1
        stripped = line.lstrip()
        if not stripped.startswith("# generated: "):
            continue
        indent = line[: len(line) - len(stripped)]
        owner = stripped[len("# generated: "):].strip()
        while i < len(lines) and lines[i].strip() != "# end generated":
            i += 1
        if i == len(lines):
            raise SystemExit(f"{module}: '# generated: {owner}' has no '# end generated'")
        key = "" if owner == "functions" else owner
        members = [e for e in entries if e[0] == module and e[1] == key]
        if not members:
            raise SystemExit(f"{module}: nothing is declared for '# generated: {owner}'")
        for e in members:
            out.extend(render(e, indent))
    return "\n".join(out)


def main(argv):
    import vellox._vellox as ext  # the built extension

    entries = ext._stub_entries()
    check = "--check" in argv
    stale = False
    for module, path in STUBS.items():
        old = path.read_text()
        new = generate(entries, old, module)
        if new == old:
            continue
        stale = True
        if check:
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), new.splitlines(True), str(path), "generated"))
        else:
            path.write_text(new)
    if check and stale:
        print("\nthe stubs differ from the declarations: run python tools/stubgen.py", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
