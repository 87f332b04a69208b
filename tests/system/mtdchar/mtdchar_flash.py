#!/usr/bin/env python3
"""The MTD character devices on the board, checked from outside: the default flash image
boots to klibc's shell, which runs /tests/helpers/mtd_char_write. It erases the second
erase block of /dev/mtd3 ("uboot_env", flash offset 0x020000) and writes 4096 pattern bytes
(byte i is i * 7 + 3) from byte 0x100 of that block. The flash file afterwards holds the
pattern there, erased bytes around it, and everything else unchanged up to "rootfs_data"
(where every boot mounts the writable root); the board counted exactly one erase more than
a boot that does nothing else."""
import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from board_console import BAD_LINES, flash_counts, run_typed  # noqa: E402

TIMEOUT_SECONDS = 240
INSTRUCTIONS = 3_000_000_000
BLOCK = 0x10000
TARGET = 0x020000 + BLOCK	# the second erase block of "uboot_env"
PATTERN = bytes((i * 7 + 3) & 0xff for i in range(4096))


def boot(board, flash, typed):
	return run_typed([board, "--flash", flash, "--boot-flash", "--flash-stats",
		"--max-instructions", str(INSTRUCTIONS)], typed, TIMEOUT_SECONDS)


def data_start(image):
	"""Where "rootfs_data" begins: the erase block after the squashfs image."""
	root = image.find(b"hsqs", 0x40000)
	used = int.from_bytes(image[root + 40:root + 48], "little")
	return (root + used + BLOCK - 1) // BLOCK * BLOCK


def read(path):
	with open(path, "rb") as f:
		return f.read()


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--board", required=True)
	ap.add_argument("--flash-image", required=True)
	args = ap.parse_args()
	failures = []
	with tempfile.TemporaryDirectory() as workdir:
		flash = os.path.join(workdir, "flash.bin")
		shutil.copyfile(args.flash_image, flash)
		# The first boot may rewrite the boot loader's header and formats the writable
		# root's partition; the second shows what a boot that does nothing else writes.
		boot(args.board, flash, "exit\n")
		idle = flash_counts(boot(args.board, flash, "exit\n")[1])
		before = read(flash)
		status, out = boot(args.board, flash, "/tests/helpers/mtd_char_write\nexit\n")
		after = read(flash)
	for line in ["mtdchar-erase-0", "mtdchar-wrote-4096", "mtdchar-close-0"]:
		if not re.search(rf"^(# )*{line}$", out, re.M):
			failures.append(f"no line {line!r}")
	n = flash_counts(out)
	if not (n and idle and n[0] - idle[0] == 1 and n[1] > idle[1]):
		failures.append(f"not one erase and some programs: {n} after an idle boot's {idle}")
	start = TARGET + 0x100
	end = start + len(PATTERN)
	if after[start:end] != PATTERN:
		failures.append("the pattern is not in the flash file")
	if after[TARGET:start] != b"\xff" * 0x100 or after[end:TARGET + BLOCK] != \
			b"\xff" * (TARGET + BLOCK - end):
		failures.append("the rest of the erase block is not erased")
	data = data_start(before)
	if after[:TARGET] != before[:TARGET] or after[TARGET + BLOCK:data] != \
			before[TARGET + BLOCK:data]:
		failures.append("flash outside the erase block changed")
	if status != 0:
		failures.append(f"board status {status}")
	bad = [line for line in out.splitlines() if BAD_LINES.search(line)]
	if bad:
		failures.append(f"unexpected lines {bad}")
	for f in failures:
		print(f"FAIL: {f}")
	if failures:
		print("console (end):\n" + "\n".join(out.splitlines()[-40:]))
		sys.exit(1)
	print("ok")


if __name__ == "__main__":
	main()
