#!/usr/bin/env python3
"""Fails when the folders under src/ include each other in a cycle, include
against the floors CODE-MAP.md documents, or touch the host where they may not.

A folder is one subsystem: src/app, src/door, ... and each subfolder of
src/platform (platform/host, platform/pc, ...); the files directly in
src/platform form the folder "platform". Every quoted #include of a file
under src/ (relative to the including file, else to src/) is an edge from the
includer's folder to the included file's folder. Each cycle is printed with
one include that makes every step of it.

The floors are the bullet lines of CODE-MAP.md's "## Floors" section, top to
bottom, each naming its folders in backquotes: a folder includes only from
the floors below its own, and a floor's folders include nothing of each
other. A floor line marked "(host)" may include host headers: every <...>
header but those of the C++ standard library in their C++ names and the C++
runtime's <cxxabi.h>. Every
include against that is printed; so is a folder on no floor.

Usage: tools/check_include_cycles.py [SRC_DIR [CODE_MAP]]
       (default: src/ of the repository, CODE-MAP.md beside SRC_DIR)
Exit status: 0 all in order, 1 a cycle or an include against the floors,
2 the source folder or the floors cannot be read.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
FLOORS_HEADING = "## Floors"
HOST_MARK = "(host)"

# The C++ standard library's headers (C++23), the C ones in their C++ names,
# and the C++ runtime's own <cxxabi.h>: the compiler's, not the host's. Any
# other <...> header is the host's: POSIX, Linux or a library.
STANDARD_HEADERS = frozenset("""
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
    concepts condition_variable coroutine deque exception execution expected filesystem
    flat_map flat_set format forward_list fstream functional future generator
    initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale
    map mdspan memory memory_resource mutex new numbers numeric optional ostream print queue
    random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location
    span spanstream sstream stack stacktrace stdexcept stdfloat stop_token streambuf string
    string_view syncstream system_error thread tuple type_traits typeindex typeinfo
    unordered_map unordered_set utility valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal
    cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
    cxxabi.h
""".split())


def folder_of(src, path):
    """The subsystem folder of a file under src, e.g. "door" or "platform/pc"."""
    parts = os.path.relpath(path, src).split(os.sep)
    if len(parts) == 1:
        return "."
    if parts[0] == "platform":
        return "platform" if len(parts) == 2 else "platform/" + parts[1]
    return parts[0]


def source_files(src):
    """Every source file under src, in a stable order."""
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield root, os.path.join(root, name)


def read_includes(src):
    """(edges, host_includes, folders): {(from, to): ["file:line includes name", ...]}
    for the includes between folders, [(folder, "file:line includes <name>")] for
    the host headers, and every folder that holds a source file."""
    edges, host_includes, folders = {}, [], set()
    real_src = os.path.realpath(src) + os.sep
    for root, path in source_files(src):
        origin = folder_of(src, path)
        folders.add(origin)
        where_file = os.path.relpath(path, os.path.dirname(src))
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                system = SYSTEM_INCLUDE.match(line)
                if system:
                    if system.group(1) not in STANDARD_HEADERS:
                        host_includes.append(
                            (origin, f"{where_file}:{number} includes <{system.group(1)}>"))
                    continue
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
                if not os.path.realpath(target).startswith(real_src):
                    continue
                edge = (origin, folder_of(src, target))
                if edge[0] != edge[1]:
                    edges.setdefault(edge, []).append(f"{where_file}:{number} includes {included}")
    return edges, host_includes, folders


def read_floors(code_map):
    """[(folders, may_touch_host)] top to bottom from the map's floors section,
    or None when it has none."""
    floors, inside = [], False
    with open(code_map, encoding="utf-8") as text:
        for line in text:
            if line.startswith("## "):
                inside = line.strip() == FLOORS_HEADING
                continue
            if inside and line.startswith("- "):
                names = re.findall(r"`([^`]+)`", line)
                if names:
                    floors.append((names, HOST_MARK in line))
    return floors or None


def floor_problems(edges, host_includes, folders, floors):
    """The lines naming each include against the floors, each folder on none."""
    level, touches_host = {}, {}
    for number, (names, host) in enumerate(floors):
        for name in names:
            level[name] = number
            touches_host[name] = host
    problems = [f"{folder}: on no floor of the code map" for folder in sorted(folders)
                if folder not in level]
    for (origin, target), wheres in sorted(edges.items()):
        if origin not in level or target not in level or level[target] > level[origin]:
            continue
        how = "on its own floor" if level[target] == level[origin] else "on a floor above it"
        problems.append(f"{origin} -> {target}: {target} is {how}")
        problems.extend("    " + where for where in wheres)
    for origin, where in host_includes:
        if origin in level and not touches_host[origin]:
            problems.append(f"{where}: a host header, and {origin} does not touch the host")
    return problems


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


def print_cycles(cycles, edges, successors):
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
                print(f"    {origin} -> {target}: {edges[(origin, target)][0]}")


def successors_of(edges):
    successors = {}
    for origin, target in edges:
        successors.setdefault(origin, set()).add(target)
    return successors


def main(argv):
    src = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    src = os.path.normpath(src)
    code_map = argv[2] if len(argv) > 2 else os.path.join(os.path.dirname(src), "CODE-MAP.md")
    if not os.path.isdir(src):
        print(f"check_include_cycles: no folder {src}", file=sys.stderr)
        return 2
    try:
        floors = read_floors(code_map)
    except OSError as error:
        print(f"check_include_cycles: {code_map}: {error.strerror}", file=sys.stderr)
        return 2
    if floors is None:
        print(f"check_include_cycles: {code_map} has no \"{FLOORS_HEADING}\" list",
              file=sys.stderr)
        return 2
    edges, host_includes, folders = read_includes(src)
    successors = successors_of(edges)
    nodes = set(successors) | {target for _, target in edges}
    cycles = [c for c in strongly_connected(nodes, successors) if len(c) > 1]
    problems = floor_problems(edges, host_includes, folders, floors)
    print_cycles(cycles, edges, successors)
    if problems:
        print(f"includes against the floors of {os.path.basename(code_map)}:")
        for problem in problems:
            print("  " + problem)
    if cycles or problems:
        return 1
    print(f"check_include_cycles: {len(folders)} folders on {len(floors)} floors, "
          "no include cycle, none against the floors")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
