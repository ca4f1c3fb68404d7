#!/usr/bin/env python3
"""The include-cycle check on small source trees: it must fail on every kind
of cycle, name it with the includes that make it, and pass a tree that only
includes downwards."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_include_cycles.py")


def run_check(files):
    """Writes {path under src: text} and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for path, text in files.items():
            full = os.path.join(src, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, src], capture_output=True, text=True,
                              check=False)
        return done.returncode, done.stdout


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
        self.assertNotIn("console", out)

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


if __name__ == "__main__":
    unittest.main()
