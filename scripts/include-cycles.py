#!/usr/bin/env python3
"""Lists include cycles among the units of src/ko (a unit is X.h with its X.cpp).

Unit A depends on unit B when A's header or source includes B's header. Every strongly connected
group of two or more units that touches a layer named on the command line (any layer when none is
named) is printed on a line of its own, and the exit status is then 1."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"(ko/[^"]+)\.(?:h|hpp)"', re.M)


def units():
    found = {}
    for folder, _, files in os.walk(os.path.join(ROOT, "ko")):
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext not in (".h", ".cpp"):
                continue
            path = os.path.join(folder, name)
            unit = os.path.relpath(os.path.join(folder, stem), ROOT).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as source:
                found.setdefault(unit, set()).update(INCLUDE.findall(source.read()))
    return {unit: {d for d in deps if d != unit and d in found} for unit, deps in found.items()}


def strongly_connected(graph):
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return groups


def main():
    layers = sys.argv[1:]
    status = 0
    for group in strongly_connected(units()):
        if layers and not any(unit.startswith(f"ko/{layer}/") for unit in group for layer in layers):
            continue
        print(" <-> ".join(group))
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
