#!/usr/bin/env python3
"""The kernel's view of the board's flash, judged from the console and the flash file.

The kernel (booted as an ELF) finds its flash laid out by tools/flash-image and registers
"vemlo", "rootfs", "rootfs_data" and "uboot_env" with the geometry the image dictates; the
expected numbers are read from the flash file itself.

--case layout: a header that already reaches the squashfs image: the partitions, and no
  erase or program reaches the chip.
--case rewrite: a header covering only the kernel: the first boot rewrites it (data size,
  data CRC and header CRC agree with the flash afterwards) with one erase; the second boot
  writes nothing.
--case erase-fails: the same, with every erase of the header's block failing: the failure
  is reported, the header in the file is untouched, and the partitions are still registered.
--case no-root: an erased flash: the static table.
--case damaged: a table of damaged images (the header's magic, the squashfs magic, its
  bytes-used field): each gives its message, writes nothing, and the partitions that can
  still be placed are registered."""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT_SECONDS = 120
INSTRUCTIONS = 600_000_000	# the header rewrite alone takes about 100 million
FLASH_SIZE = 0x800000
KERNEL = 0x40000
BLOCK = 0x10000
IMAGE_MAGIC = 0x27051956


def make_image(args, workdir, *extra):
	os.makedirs(workdir, exist_ok=True)
	root = os.path.join(workdir, "root")
	os.makedirs(os.path.join(root, "etc"), exist_ok=True)
	with open(os.path.join(root, "etc", "motd"), "w") as f:
		f.write("flash layout test\n" * 200)
	image = os.path.join(workdir, "flash.bin")
	p = subprocess.run([sys.executable, args.tool, "-o", image, "--quiet",
		"--mkimage", args.mkimage, "--mksquashfs", args.mksquashfs,
		"--kernel", args.kernel, "--squashfs", root, *extra],
		capture_output=True, text=True)
	if p.returncode:
		raise SystemExit(f"flash-image failed: {p.stderr.strip()}")
	return image


def read(image):
	with open(image, "rb") as f:
		return f.read()


def boot(args, image, *extra):
	try:
		p = host_speed.run([args.board, "--elf", args.kernel, "--flash", image,
			"--flash-stats", "--max-instructions", str(INSTRUCTIONS), *extra],
			TIMEOUT_SECONDS, stdin=subprocess.DEVNULL, capture_output=True, text=True,
			errors="replace")
	except subprocess.TimeoutExpired:
		raise SystemExit(f"the board did not finish within {TIMEOUT_SECONDS} s of an idle "
			"host's time")
	console = [re.sub(r"^\[[ 0-9.]+\] ", "", l) for l in p.stdout.splitlines()]
	stats = re.search(r"^flash: (\d+) erases, (\d+) programs$", p.stderr, re.M)
	counts = (int(stats.group(1)), int(stats.group(2))) if stats else None
	return console, counts


def squashfs_at(flash):
	"""The first 64 KiB step from the kernel partition holding the magic, and bytes used."""
	for offset in range(KERNEL, FLASH_SIZE, BLOCK):
		if flash[offset:offset + 4] == b"hsqs":
			return offset, struct.unpack_from("<Q", flash, offset + 40)[0] & 0xffffffff
	return None, None


def in_order(console, wanted):
	"""The first wanted line missing from console in that order, or None."""
	at = 0
	for line in wanted:
		try:
			at = console.index(line, at) + 1
		except ValueError:
			return line
	return None


def partition_lines(flash):
	root, used = squashfs_at(flash)
	data = (root + used + BLOCK - 1) // BLOCK * BLOCK
	return [
		f"adm8668-nor: Filesystem type: squashfs, size={used // 1024}kB",
		'Creating 3 MTD partitions on "adm8668-nor":',
		'0x000000040000-0x000000800000 : "vemlo"',
		f'0x{root:012x}-0x000000800000 : "rootfs"',
		"mtd: device 1 (rootfs) set to be root filesystem",
		"1 squashfs-split partitions found on MTD device rootfs",
		f'0x{data:012x}-0x000000800000 : "rootfs_data"',
		'0x000000020000-0x000000040000 : "uboot_env"',
	]


def check_partitions(f, what, console, flash):
	missing = in_order(console, partition_lines(flash))
	f.check(missing is None, f"{what}: no line {missing!r} in order; console:\n" +
		"\n".join(console))


def header_matches_flash(flash):
	magic, hcrc, _, size = struct.unpack_from(">IIII", flash, KERNEL)
	dcrc = struct.unpack_from(">I", flash, KERNEL + 24)[0]
	header = bytearray(flash[KERNEL:KERNEL + 64])
	header[4:8] = b"\0\0\0\0"
	root, _ = squashfs_at(flash)
	return (magic == IMAGE_MAGIC and size == root - KERNEL - 64 and
		dcrc == zlib.crc32(flash[KERNEL + 64:KERNEL + 64 + size]) and
		hcrc == zlib.crc32(bytes(header)))


def case_layout(args, workdir, f):
	image = make_image(args, workdir)
	console, counts = boot(args, image)
	check_partitions(f, "fitting header", console, read(image))
	f.check(not any(l.startswith("Updating U-boot image") for l in console),
		"a fitting header was rewritten")
	f.check(counts == (0, 0), f"expected no erase or program, got {counts}")


def case_rewrite(args, workdir, f):
	image = make_image(args, workdir, "--kernel-only-header")
	f.check(not header_matches_flash(read(image)), "the tool's header already fits")
	console, counts = boot(args, image)
	flash = read(image)
	check_partitions(f, "first boot", console, flash)
	missing = in_order(console, ["Updating U-boot image:", "Done"])
	f.check(missing is None, f"first boot: no {missing!r}")
	f.check(header_matches_flash(flash), "the rewritten header does not match the flash")
	f.check(counts is not None and counts[0] == 1, f"first boot: expected one erase, got {counts}")
	console, counts = boot(args, image)
	check_partitions(f, "second boot", console, flash)
	f.check(counts == (0, 0), f"second boot: expected nothing written, got {counts}")
	f.check(read(image) == flash, "the second boot changed the flash")


def case_erase_fails(args, workdir, f):
	image = make_image(args, workdir, "--kernel-only-header")
	before = read(image)
	console, counts = boot(args, image, "--flash-fail-erase", hex(KERNEL))
	after = read(image)
	missing = in_order(console, [
		"Updating U-boot image:",
		'erase of region [0x40000, 0x10000] on "adm8668-nor" failed',
		"Updating U-boot image failed: -5",
	])
	f.check(missing is None, f"no {missing!r}; console:\n" + "\n".join(console))
	f.check("Done" not in console, "a failed rewrite was reported done")
	f.check(after[KERNEL:KERNEL + 64] == before[KERNEL:KERNEL + 64],
		"the old header was not kept")
	f.check(counts is not None and counts[1] == 0, f"programmed after a failed erase: {counts}")
	check_partitions(f, "failed rewrite", console, after)


def case_no_root(args, workdir, f):
	image = os.path.join(workdir, "erased.bin")
	with open(image, "wb") as fp:
		fp.write(b"\xff" * FLASH_SIZE)
	console, counts = boot(args, image)
	missing = in_order(console, [
		"adm8668-nor: Couldn't find root filesystem",
		'Creating 3 MTD partitions on "adm8668-nor":',
		'0x000000040000-0x000000800000 : "vemlo"',
		'0x0000000e0000-0x000000220000 : "rootfs"',
		'0x000000020000-0x000000040000 : "uboot_env"',
	])
	f.check(missing is None, f"erased flash: no {missing!r}; console:\n" + "\n".join(console))
	f.check(not any('"rootfs_data"' in l for l in console), "rootfs_data without an image")
	f.check(counts == (0, 0), f"erased flash: expected nothing written, got {counts}")


def poke(image, offset, data):
	with open(image, "r+b") as fp:
		fp.seek(offset)
		fp.write(data)


def case_damaged(args, workdir, f):
	# A header that fits, and one the kernel would rewrite.
	fits = make_image(args, os.path.join(workdir, "fits"))
	stale = make_image(args, os.path.join(workdir, "stale"), "--kernel-only-header")
	root, _ = squashfs_at(read(fits))
	static = ['0x0000000e0000-0x000000220000 : "rootfs"']
	moved = [f'0x{root:012x}-0x000000800000 : "rootfs"']
	split = ["1 squashfs-split partitions found on MTD device rootfs"]
	for name, base, offset, data, wanted, data_partition in (
		("header magic", stale, KERNEL, b"\x28", moved + split, True),
		("squashfs magic", fits, root, b"sqsh",
		 ["adm8668-nor: Couldn't find root filesystem"] + static, False),
		("bytes used past the flash", fits, root + 40, struct.pack("<Q", 0x7ffff000),
		 moved + ['mtdsplit: squashfs has invalid size in "rootfs"'], False),
		("bytes used zero", fits, root + 40, struct.pack("<Q", 0),
		 moved + ['mtdsplit: squashfs is empty in "rootfs"'], False),
	):
		image = os.path.join(workdir, name.replace(" ", "_") + ".bin")
		with open(base, "rb") as src, open(image, "wb") as dst:
			dst.write(src.read())
		poke(image, offset, data)
		before = read(image)
		console, counts = boot(args, image)
		missing = in_order(console, wanted + ['0x000000020000-0x000000040000 : "uboot_env"'])
		f.check(missing is None, f"{name}: no {missing!r}; console:\n" + "\n".join(console))
		made = any('"rootfs_data"' in l for l in console)
		f.check(made == data_partition, f"{name}: rootfs_data made: {made}")
		f.check(not any(l.startswith("Updating U-boot image") for l in console),
			f"{name}: the header was rewritten")
		f.check(counts == (0, 0) and read(image) == before, f"{name}: flash written: {counts}")


CASES = {"layout": case_layout, "rewrite": case_rewrite, "erase-fails": case_erase_fails,
	 "no-root": case_no_root, "damaged": case_damaged}


def main():
	p = argparse.ArgumentParser(description=__doc__)
	p.add_argument("--board", required=True)
	p.add_argument("--kernel", required=True)
	p.add_argument("--tool", required=True)
	p.add_argument("--mkimage", required=True)
	p.add_argument("--mksquashfs", required=True)
	p.add_argument("--case", required=True, choices=sorted(CASES))
	args = p.parse_args()
	host_speed.use(args.board)
	f = Failures()
	with tempfile.TemporaryDirectory() as workdir:
		CASES[args.case](args, workdir, f)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
