"""Pickling a large workbook, against what it stands in for.

    .venv/bin/python bench/pickle_bench.py [--cells 1000000] [--reps 5]

A book of the benchmark grid (bench/workload.py: texts, integers, decimals,
booleans, built with Sheet.cell from texts) is

- pickled, against its to_json(): a pickle carries the document (in its
  exact form), so it should cost little more than writing the document;
  goal: pickle.dumps takes at most 1.5x the time of to_json();
- unpickled, against rebuilding the same book with one sheet.cell(row, col,
  text) call per cell, which is what a process would do without pickling;
  goal: pickle.loads is at least 5x faster.

Both sides of each pair are checked to hold the same cells (the same
document). `run(n, reps)` returns the rows for bench/run.py; run alone, the
script prints them and says which goal was not met.
"""

import argparse
import os
import pickle
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workload as w  # noqa: E402

PICKLE_GOAL = 1.5    # pickle.dumps time / to_json time, at most
UNPICKLE_GOAL = 5.0  # rebuild time / pickle.loads time, at least


def run(n=1_000_000, reps=5):
    """Rows of dicts: op, n, vellox (seconds), alt, alt_value (seconds),
    ratio (as the goal reads it), goal (its text) and met."""
    import vellox

    texts = w.as_texts(w.grid(n))
    book, _ = w.build_vellox(texts)
    document = book.to_json()

    def rebuild():
        fresh = vellox.Book()
        cell = fresh.add_sheet("Data").cell
        for r, c, t in texts:
            cell(r, c, t)
        return fresh

    t_json, _ = w.timed(book.to_json, reps)
    t_dump, data = w.timed(lambda: pickle.dumps(book, protocol=pickle.HIGHEST_PROTOCOL), reps)
    t_load, loaded = w.timed(lambda: pickle.loads(data), reps)
    t_rebuild, rebuilt = w.timed(rebuild, max(1, reps // 2))

    # both sides did the same work: the same cells, every one of them
    assert loaded.to_json() == document, "the unpickled book differs from the original"
    assert rebuilt.to_json() == document, "the rebuilt book differs from the original"
    assert len(loaded.sheets[0].cells) == n

    dump_ratio = t_dump / t_json
    load_ratio = t_rebuild / t_load
    return [
        {"op": "pickle.dumps(book)", "n": n, "vellox": t_dump, "alt": "book.to_json()", "alt_value": t_json,
         "ratio": dump_ratio, "goal": f"pickle.dumps at most {PICKLE_GOAL}x the time of to_json()",
         "met": dump_ratio <= PICKLE_GOAL, "bytes": len(data)},
        {"op": "pickle.loads(data)", "n": n, "vellox": t_load, "alt": "sheet.cell(row, col, text) per cell",
         "alt_value": t_rebuild, "ratio": load_ratio,
         "goal": f"pickle.loads at least {UNPICKLE_GOAL}x faster than rebuilding with sheet.cell",
         "met": load_ratio >= UNPICKLE_GOAL, "bytes": len(data)},
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=1_000_000)
    parser.add_argument("--reps", type=int, default=5)
    args = parser.parse_args()
    rows = run(args.cells, args.reps)
    print(f"{args.cells} cells, pickle of {rows[0]['bytes'] / 1e6:.1f} MB, median of {args.reps} runs")
    for r in rows:
        print(f"  {r['op']:<22} {r['vellox'] * 1e3:8.1f} ms   {r['alt']:<38} {r['alt_value'] * 1e3:8.1f} ms"
              f"   ratio {r['ratio']:.2f}   {'met' if r['met'] else 'NOT MET'}: {r['goal']}")
    missed = [r["goal"] for r in rows if not r["met"]]
    if missed:
        print("goals not met: " + "; ".join(missed))


if __name__ == "__main__":
    main()
