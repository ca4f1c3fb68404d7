#!/usr/bin/env python3
"""Fails when the folders under src/ include each other in a cycle.

A folder is one subsystem: src/app, src/door, ... and each subfolder of
src/platform (platform/host, platform/pc, ...); the files directly in
src/platform form the folder "platform". Every quoted #include of a file
under src/ (relative to the including file, else to src/) is an edge from the
includer's folder to the included file's folder. Each cycle is printed with
one include that makes every step of it.

Usage: tools/check_include_cycles.py [SRC_DIR]   (default: src/ of the repository)
Exit status: 0 no cycle, 1 a cycle, 2 the source folder cannot be read.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def folder_of(src, path):
    """The subsystem folder of a file under src, e.g. "door" or "platform/pc"."""
    parts = os.path.relpath(path, src).split(os.sep)
    if len(parts) == 1:
        return "."
    if parts[0] == "platform":
        return "platform" if len(parts) == 2 else "platform/" + parts[1]
    return parts[0]


def include_edges(src):
    """{(from_folder, to_folder): "file:line includes name"}, first seen each."""
    edges = {}
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = match.group(1)
                    for base in (root, src):
                        target = os.path.normpath(os.path.join(base, included))
                        if os.path.isfile(target):
                            break
                    else:
                        continue  # not one of ours
                    if not os.path.realpath(target).startswith(os.path.realpath(src) + os.sep):
                        continue
                    edge = (folder_of(src, path), folder_of(src, target))
                    if edge[0] != edge[1] and edge not in edges:
                        where = os.path.relpath(path, os.path.dirname(src))
                        edges[edge] = f"{where}:{number} includes {included}"
    return edges


def strongly_connected(nodes, successors):
    """Tarjan's components, each a sorted list; iterative, so a deep graph cannot overflow the stack."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(successors.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(successors.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def shortest_cycle_through(first, members, successors):
    """The shortest path first -> ... -> first that stays inside members."""
    previous = {first: None}
    queue = [first]
    for node in queue:
        for child in sorted(successors.get(node, ())):
            if child == first:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return path[::-1] + [first]
            if child in members and child not in previous:
                previous[child] = node
                queue.append(child)
    return [first]


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    src = os.path.normpath(src)
    if not os.path.isdir(src):
        print(f"check_include_cycles: no folder {src}", file=sys.stderr)
        return 2
    edges = include_edges(src)
    successors = {}
    for origin, target in edges:
        successors.setdefault(origin, set()).add(target)
    nodes = set(successors) | {target for _, target in edges}
    cycles = [c for c in strongly_connected(nodes, successors) if len(c) > 1]
    if not cycles:
        print(f"check_include_cycles: {len(nodes)} folders, no include cycle")
        return 0
    for members in cycles:
        print("include cycle among " + ", ".join(members) + ":")
        # Each pair of folders that include each other is named, then the
        # shortest cycle through each folder that no named cycle passes.
        named = [[a, b, a] for a in members for b in members
                 if a < b and (a, b) in edges and (b, a) in edges]
        for member in members:
            if not any(member in cycle for cycle in named):
                named.append(shortest_cycle_through(member, set(members), successors))
        for cycle in named:
            print("  " + " -> ".join(cycle))
            for origin, target in zip(cycle, cycle[1:]):
                print(f"    {origin} -> {target}: {edges[(origin, target)]}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
