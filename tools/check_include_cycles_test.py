#!/usr/bin/env python3
"""The include-cycle check on small source trees: it must fail on every kind
of cycle, on every include against the code map's floors and on a host header
where the floors do not allow one, name each with the includes that make it,
and pass a tree that only includes downwards."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_include_cycles.py")


# Floors for the trees below: every folder they use, on a floor of its own.
FLOORS = """# Code map
## Floors
Top to bottom.
- `app`
- `door`
- `caller_text`
- `port`
- `console`
- `door_data`
- `platform` (host)
- `platform/screen`
- `platform/pc`
- `platform/dos`
- `platform/host` (host)
## Elsewhere
- `tools`: not a floor
"""


def run_check(files, code_map=FLOORS):
    """Writes {path under src: text} and the code map beside src (none when
    code_map is None) and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for path, text in files.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        if code_map is not None:
            with open(os.path.join(root, "CODE-MAP.md"), "w", encoding="utf-8") as out:
                out.write(code_map)
        done = subprocess.run([sys.executable, CHECK, src], capture_output=True, text=True,
                              check=False)
        return done.returncode, done.stdout + done.stderr


class IncludeCycles(unittest.TestCase):
    def test_downward_includes_pass(self):
        status, out = run_check({
            "app/main.cpp": '#include "door/door.h"\n#include <vector>\n#include "missing.h"\n',
            "door/door.h": '#include "caller_text/text.h"\n#include "door_data/values.h"\n',
            "caller_text/text.h": '#include "door_data/values.h"\n',
            "door_data/values.h": '#include "platform/dos/dos.h"\n',
            "platform/runtime.h": '#include "platform/pc/pc.h"\n',
            "platform/pc/pc.h": '#include "platform/dos/dos.h"\n',
            "platform/dos/dos.h": '#include "platform/host/clock.h"\n',
            "platform/host/clock.h": "",
        })
        self.assertEqual(status, 0, out)

    def test_two_folders_including_each_other_fail_with_both_includes(self):
        status, out = run_check({
            "caller_text/macros.cpp": '#include "door/records.h"\n',
            "door/records.h": "",
            "door/exit.cpp": '// the report\n#include "caller_text/output.h"\n',
            "caller_text/output.h": "",
        })
        self.assertEqual(status, 1)
        self.assertIn("caller_text -> door -> caller_text", out)
        self.assertIn("src/caller_text/macros.cpp:1 includes door/records.h", out)
        self.assertIn("src/door/exit.cpp:2 includes caller_text/output.h", out)

    def test_platform_subfolders_are_folders_of_their_own(self):
        status, out = run_check({
            "platform/pc/machine.cpp": '#include "platform/dos/services.h"\n',
            "platform/dos/services.cpp": '#include "platform/pc/console.h"\n',
            "platform/dos/services.h": "",
            "platform/pc/console.h": "",
            "platform/runtime.cpp": '#include "platform/pc/console.h"\n',
        })
        self.assertEqual(status, 1)
        self.assertIn("platform/dos -> platform/pc -> platform/dos", out)
        self.assertNotIn("platform ->", out)

    def test_longer_cycle_and_relative_include(self):
        status, out = run_check({
            "app/a.h": '#include "door/b.h"\n',
            "door/b.h": '#include "port/c.h"\n',
            "port/c.h": '#include "c_detail.h"\n',  # beside it: same folder
            "port/c_detail.h": '#include "app/a.h"\n',
            "console/d.h": '#include "app/a.h"\n',  # reaches the cycle, not in it
        })
        self.assertEqual(status, 1)
        self.assertIn("include cycle among app, door, port:", out)
        self.assertIn("app -> door -> port -> app", out)
        cycles = out.split("includes against the floors")[0]
        self.assertNotIn("console", cycles)

    def test_every_folder_of_a_cycle_is_named(self):
        # pc and screen include each other; dos is in the same knot only
        # through a longer cycle, which is named too.
        status, out = run_check({
            "platform/pc/bios.cpp": '#include "platform/screen/screen.h"\n',
            "platform/screen/screen.h": '#include "platform/pc/machine.h"\n',
            "platform/screen/dump.cpp": '#include "platform/dos/services.h"\n',
            "platform/pc/machine.h": "",
            "platform/dos/services.h": '#include "platform/pc/machine.h"\n',
        })
        self.assertEqual(status, 1)
        self.assertIn("platform/pc -> platform/screen -> platform/pc", out)
        self.assertIn("platform/dos -> platform/pc -> platform/screen -> platform/dos", out)

    def test_missing_source_folder(self):
        done = subprocess.run([sys.executable, CHECK, "/nonexistent/src"], capture_output=True,
                              text=True, check=False)
        self.assertEqual(done.returncode, 2)


class Floors(unittest.TestCase):
    def test_an_include_from_a_lower_floor_fails_naming_every_include_that_makes_it(self):
        # No cycle: console only reaches up to door.
        status, out = run_check({
            "console/a.cpp": '#include "door/b.h"\n',
            "console/c.cpp": '\n#include "door/b.h"\n',
            "door/b.h": "",
        })
        self.assertEqual(status, 1, out)
        self.assertNotIn("include cycle", out)
        self.assertIn("console -> door: door is on a floor above it", out)
        self.assertIn("src/console/a.cpp:1 includes door/b.h", out)
        self.assertIn("src/console/c.cpp:2 includes door/b.h", out)

    def test_the_folders_of_one_floor_include_nothing_of_each_other(self):
        floors = FLOORS.replace("- `port`\n- `console`\n", "- `port`, `console`\n")
        status, out = run_check({"port/a.cpp": '#include "console/b.h"\n', "console/b.h": ""},
                                floors)
        self.assertEqual(status, 1, out)
        self.assertIn("port -> console: console is on its own floor", out)
        status, out = run_check({"port/a.cpp": '#include "console/b.h"\n', "console/b.h": ""})
        self.assertEqual(status, 0, out)

    def test_host_headers_only_where_the_floor_touches_the_host(self):
        cases = [
            ("platform/pc/bios.cpp", "<linux/kd.h>", 1),
            ("platform/pc/machine.h", "<poll.h>", 1),
            ("app/main.cpp", "<unistd.h>", 1),
            ("door/door.cpp", "<time.h>", 1),  # the C name: where POSIX declares its calls
            ("platform/screen/png.cpp", "<png.h>", 1),
            ("platform/pc/clock.cpp", "<ctime>", 0),
            ("platform/pc/machine.cpp", "<cxxabi.h>", 0),  # the C++ runtime's
            ("app/main.cpp", "<string_view>", 0),
            ("platform/host/clock.cpp", "<sys/ioctl.h>", 0),
            ("platform/runtime.cpp", "<signal.h>", 0),
        ]
        for path, header, failing in cases:
            with self.subTest(path=path, header=header):
                source = f"// {path}\n#include <cstdint>\n#include {header}\n"
                status, out = run_check({path: source})
                self.assertEqual(status, failing, out)
                if failing:
                    self.assertIn(f"src/{path}:3 includes {header}: a host header", out)

    def test_a_folder_on_no_floor_fails(self):
        status, out = run_check({"tools/helper.cpp": "", "platform/lines/line.cpp": ""})
        self.assertEqual(status, 1, out)
        self.assertIn("platform/lines: on no floor of the code map", out)
        self.assertIn("tools: on no floor of the code map", out)

    def test_a_code_map_without_floors_cannot_be_checked_against(self):
        for code_map in (None, "# Code map\n## Floors\nnone yet\n"):
            with self.subTest(code_map=code_map):
                status, out = run_check({"app/main.cpp": ""}, code_map)
                self.assertEqual(status, 2, out)


if __name__ == "__main__":
    unittest.main()
