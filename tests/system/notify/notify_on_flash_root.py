#!/usr/bin/env python3
"""inotify and epoll on the writable root: a copy of the default flash image boots to the
overlay of the squashfs root and jffs2, and the inotify and epoll programs typed into the
shell run there, so that their watches sit on overlay names whose files live on jffs2 (and,
in the unmount case, on a tmpfs mounted below). Each program must pass every case, and the
console must show nothing alarming."""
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
PROGRAMS = ("inotify", "epoll")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--flash-image", required=True)
	args = parser.parse_args()
	f = Failures()
	with tempfile.TemporaryDirectory() as workdir:
		flash = os.path.join(workdir, "flash.bin")
		shutil.copyfile(args.flash_image, flash)
		typed = "".join(f"/tests/{name}; echo {name} exit $?\n" for name in PROGRAMS) + "exit\n"
		status, out = run_typed([args.board, "--flash", flash, "--boot-flash",
			"--max-instructions", str(INSTRUCTIONS)], typed, TIMEOUT_SECONDS)
	tail = "\n".join(out.splitlines()[-40:])
	f.check(re.search(WRITABLE_ROOT, out, re.M), f"no writable root:\n{tail}")
	f.check(status == 0, f"board status {status}:\n{tail}")
	for name in PROGRAMS:
		f.check(re.search(rf"^(# )*{name} exit 0$", out, re.M),
			f"{name} did not pass on the overlay root:\n" +
			"\n".join(line for line in out.splitlines() if "FAIL" in line))
	f.check(not re.search(r"^(# )*\d+ passed, [1-9]\d* failed$", out, re.M),
		"a program reported failures")
	bad = [line for line in out.splitlines() if board_console.BAD_LINES.search(line)]
	f.check(not bad, f"unexpected lines {bad}")
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
