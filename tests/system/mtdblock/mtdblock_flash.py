#!/usr/bin/env python3
"""mtdblock on the board, checked from outside: the default flash image boots to klibc's
shell, which lists the block devices and writes and reads the partitions' block devices
with dd; the board's flash counters and the flash file after the run show what reached the
chip.

--case disks: /proc/partitions lists mtdblock0 to mtdblock3 (31:0 to 31:3) with the
  partitions' sizes, and the root is mounted from 31:1.
--case writes: 16 sectors written to mtdblock3 ("uboot_env") in one dd run reach the flash
  as one erase of its first erase block, whose other bytes keep their contents; nothing else
  of the flash changes. A read past the end of mtdblock3 gives no data.
--case held: the same sectors written and synced while the shell keeps the device open,
  then a reboot without closing it: nothing reaches the chip before the last close.
--case fsynced: the same sectors written and fsync'd by a program that then restarts the
  board with the device open: fsync alone wrote them back, as one erase.
Every boot also mounts the writable root on "rootfs_data" (mtd2), which writes there: the
cases judge the flash before it, and count the chip's operations beyond those of a boot
that does nothing else."""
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
FLASH_SIZE = 0x800000
KERNEL = 0x40000
ERASE_BLOCK = 0x10000
UBOOT_ENV = 0x20000	# mtdblock3
SECTORS = 16
WRITE_BUFFER = 32	# bytes one program of the board's chip writes at the most


def boot(args, flash, typed):
	"""Boots the board from the flash file with typed console input: status and output."""
	return run_typed([args.board, "--flash", flash, "--boot-flash", "--flash-stats",
		"--max-instructions", str(INSTRUCTIONS)], typed, TIMEOUT_SECONDS)


def outside(image, start):
	"""The flash before "rootfs_data" without the erase block at start."""
	_, data = partition_starts(image)
	return image[:start] + image[start + ERASE_BLOCK:data]


def read(path):
	with open(path, "rb") as f:
		return f.read()


def partition_starts(image):
	"""Where "rootfs" (the squashfs image) and "rootfs_data" (the erase block after it)
	begin."""
	for root in range(KERNEL, FLASH_SIZE, ERASE_BLOCK):
		if image[root:root + 4] == b"hsqs":
			used = int.from_bytes(image[root + 40:root + 48], "little")
			return root, (root + used + ERASE_BLOCK - 1) // ERASE_BLOCK * ERASE_BLOCK
	raise SystemExit("no squashfs image in the flash image")


class Checks:
	def __init__(self, out):
		self.out = out
		self.failures = 0

	def check(self, ok, what):
		if not ok:
			self.failures += 1
			print(f"FAIL: {what}")

	def lines(self, patterns):
		for pattern in patterns:
			self.check(re.search(pattern, self.out, re.M), f"no line matching {pattern!r}")

	def clean(self, status):
		self.check(status == 0, f"board status {status}")
		bad = [line for line in self.out.splitlines() if BAD_LINES.search(line)]
		self.check(not bad, f"unexpected lines {bad}")
		if self.failures:
			print("console (end):\n" + "\n".join(self.out.splitlines()[-40:]))


def case_disks(args, flash, idle):
	root, data = partition_starts(read(flash))
	status, out = boot(args, flash, "cat /proc/partitions\nexit\n")
	c = Checks(out)
	sizes = [FLASH_SIZE - KERNEL, FLASH_SIZE - root, FLASH_SIZE - data, 0x20000]
	c.lines([rf"^(# )*major minor  #blocks  name$"] +
		[rf"^ *31 +{i} +{size // 1024} mtdblock{i}$" for i, size in enumerate(sizes)] +
		[r"VFS: Mounted root \(squashfs filesystem\) readonly on device 31:1\.$"])
	c.check(len(re.findall(r"^ *31 +\d+ +\d+ mtdblock\d+$", out, re.M)) == 4,
		"not four mtdblock disks")
	c.clean(status)
	return c.failures


def case_writes(args, flash, idle):
	before = read(flash)
	data = UBOOT_ENV
	status, out = boot(args, flash,
		f"dd if=/dev/zero of=/dev/mtdblock3 bs=512 count={SECTORS}\n"
		"dd if=/dev/mtdblock3 of=/dev/null bs=512 skip=256 count=1\n"
		"echo dd-says-$?\nexit\n")
	after = read(flash)
	c = Checks(out)
	n = flash_counts(out)
	# One erase and at most one erase block's worth of programs: a single write-back.
	c.check(n and n[0] - idle[0] == 1 and 0 < n[1] - idle[1] <= ERASE_BLOCK // WRITE_BUFFER,
		f"not one erase and one block written: {n} after an idle boot's {idle}")
	end = data + SECTORS * 512
	c.check(after[data:end] == bytes(SECTORS * 512), "the written sectors are not zero")
	c.check(after[end:data + ERASE_BLOCK] == before[end:data + ERASE_BLOCK],
		"the rest of the erase block changed")
	c.check(outside(after, data) == outside(before, data),
		"flash outside the erase block changed")
	c.lines([rf"^(# )*{SECTORS}\+0 records out$", r"^(# )*dd-says-0$"])
	c.check(re.search(r"^(# )*0\+0 records in$", out, re.M),
		"a read past the end of mtdblock3 found data")
	c.clean(status)
	return c.failures


def case_held(args, flash, idle):
	before = read(flash)
	status, out = boot(args, flash,
		"exec 3>/dev/mtdblock3\n"
		f"dd if=/dev/zero bs=512 count={SECTORS} >&3\n"
		"sync\necho held-$?\nreboot -f\n")
	c = Checks(out)
	c.lines([rf"^(# )*{SECTORS}\+0 records out$", r"^(# )*held-0$"])
	c.check(flash_counts(out) == idle, f"not an idle boot's flash operations {idle}: "
		f"{flash_counts(out)}")
	c.check(outside(read(flash), UBOOT_ENV) == outside(before, UBOOT_ENV) and
		read(flash)[UBOOT_ENV:UBOOT_ENV + ERASE_BLOCK] ==
		before[UBOOT_ENV:UBOOT_ENV + ERASE_BLOCK], "the flash file changed")
	c.clean(status)
	return c.failures


def case_fsynced(args, flash, idle):
	before = read(flash)
	data = UBOOT_ENV
	status, out = boot(args, flash, "/tests/helpers/mtdblock_fsync\n")
	after = read(flash)
	c = Checks(out)
	c.lines([rf"^(# )*fsync-wrote-{SECTORS * 512}$", r"^(# )*fsync-0$"])
	n = flash_counts(out)
	c.check(n and n[0] - idle[0] == 1 and n[1] > idle[1],
		f"fsync wrote nothing back: {n} after an idle boot's {idle}")
	end = data + SECTORS * 512
	c.check(after[data:end] == bytes(SECTORS * 512), "the fsync'd sectors are not zero")
	c.check(outside(after, data) == outside(before, data),
		"flash outside the erase block changed")
	c.clean(status)
	return c.failures


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--board", required=True)
	ap.add_argument("--flash-image", required=True)
	ap.add_argument("--case", choices=["disks", "writes", "held", "fsynced"], required=True)
	args = ap.parse_args()
	with tempfile.TemporaryDirectory() as workdir:
		flash = os.path.join(workdir, "flash.bin")
		shutil.copyfile(args.flash_image, flash)
		# The first boot may rewrite the boot loader's header and formats the writable
		# root's partition; the second shows what a boot that does nothing else writes.
		boot(args, flash, "exit\n")
		idle = flash_counts(boot(args, flash, "exit\n")[1])
		cases = {"disks": case_disks, "writes": case_writes, "held": case_held,
			"fsynced": case_fsynced}
		failures = cases[args.case](args, flash, idle)
	if failures:
		sys.exit(1)
	print("ok")


if __name__ == "__main__":
	main()
