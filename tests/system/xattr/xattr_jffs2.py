#!/usr/bin/env python3
"""Extended attributes on jffs2, the writable root's file system: the default flash image
boots to its overlay root, and the shell runs the attribute-call table (usr/tests/xattr)
in a directory of the jffs2 file system itself, then lists the attributes after a reboot
of the same flash file so that what jffs2 wrote is what it reads back."""
import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import board_console  # noqa: E402
from board_console import run_typed  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT_SECONDS = 300
INSTRUCTIONS = 3_000_000_000
WRITABLE_ROOT = r"^Vemlo: writable root: overlay on jffs2 \(rootfs_data\), the flash root under /rom\.$"
PROGRAM = "/tests/xattr_calls"
WORKLOAD = "/tests/helpers/jffs2_workload"
DIR = "/overlay/xattr-table"


def boot(args, flash, typed):
	return run_typed([args.board, "--flash", flash, "--boot-flash",
		"--max-instructions", str(INSTRUCTIONS)], typed, TIMEOUT_SECONDS)


def came_up(f, status, out, what):
	f.check(re.search(WRITABLE_ROOT, out, re.M), f"{what}: no writable root:\n{out[-3000:]}")
	f.check(status == 0, f"{what}: board status {status}:\n{out[-3000:]}")
	bad = [line for line in out.splitlines() if board_console.BAD_LINES.search(line)]
	f.check(not bad, f"{what}: unexpected lines {bad}")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--flash-image", required=True)
	args = parser.parse_args()
	f = Failures()
	with tempfile.TemporaryDirectory() as workdir:
		flash = os.path.join(workdir, "flash.bin")
		shutil.copyfile(args.flash_image, flash)
		status, out = boot(args, flash, f"mkdir {DIR}\n{PROGRAM} {DIR}\n"
			f"{WORKLOAD} setxattr {DIR} user.kept across-boots\nsync\nexit\n")
		came_up(f, status, out, "first boot")
		f.check(re.search(r"^(# )*ok jffs2: getxattr reads the new value$", out, re.M),
			f"the table did not run on jffs2:\n{out[-3000:]}")
		fails = re.findall(r"^(?:# )*(FAIL .*)$", out, re.M)
		f.check(not fails, f"failed cases: {fails}")
		f.check(re.search(r"^(# )*[1-9][0-9]* passed, 0 failed$", out, re.M),
			f"no clean summary:\n{out[-3000:]}")
		status, out = boot(args, flash, f"{WORKLOAD} getxattr {DIR} user.kept\nexit\n")
		came_up(f, status, out, "second boot")
		f.check(re.search(rf"^(# )*xattr: {DIR} user\.kept=across-boots$", out, re.M),
			f"the attribute did not survive the reboot:\n{out[-3000:]}")
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
