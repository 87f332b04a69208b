#!/usr/bin/env python3
"""Booting the board from its flash, with an image that tools/flash-image lays out.

--case boots: the image of the hello program, a small squashfs and a jffs2 area has every
  part where the kernel looks for it (legacy header at 0x40000 covering exactly the bytes up
  to the squashfs image on the next 64 KiB boundary, jffs2 on the first boundary behind the
  squashfs bytes, both Ethernet addresses), and the board boots it to the greeting, status 0;
  without a jffs2 area each block of the partition is erased but for its cleanmarker.
--case refused: a damaged kernel header, and a flash file of the wrong size, are refused
  with one line naming the fault; parts that do not fit are refused by the builder."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT_SECONDS = 60
INSTRUCTION_LIMIT = 10_000_000
FLASH_SIZE = 0x800000
KERNEL = 0x40000
BLOCK = 0x10000
MACS = ("02:11:22:33:44:55", "02:66:77:88:99:aa")


def build(args, workdir, output, *extra):
	return subprocess.run([sys.executable, args.tool, "-o", output, "--quiet",
		"--mkimage", args.mkimage, "--mksquashfs", args.mksquashfs,
		"--mkfs-jffs2", args.mkfs_jffs2, *extra], capture_output=True, text=True)


def good_image(args, workdir):
	root = os.path.join(workdir, "root")
	data = os.path.join(workdir, "data")
	os.makedirs(os.path.join(root, "etc"))
	os.makedirs(data)
	with open(os.path.join(root, "etc", "banner"), "w") as f:
		f.write("read-only root\n")
	with open(os.path.join(data, "note"), "w") as f:
		f.write("writable data\n")
	image = os.path.join(workdir, "flash.bin")
	p = build(args, workdir, image, "--kernel", args.elf, "--squashfs", root, "--jffs2", data,
		"--mac1", MACS[0], "--mac2", MACS[1])
	if p.returncode:
		raise SystemExit(f"flash-image failed: {p.stderr.strip()}")
	return image


def boot(args, image):
	try:
		p = host_speed.run([args.board, "--flash", image, "--boot-flash",
			"--max-instructions", str(INSTRUCTION_LIMIT)], TIMEOUT_SECONDS,
			stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
	except subprocess.TimeoutExpired:
		raise SystemExit(f"the board did not finish within {TIMEOUT_SECONDS} s of an idle "
			"host's time")
	return p.returncode, p.stdout, p.stderr


def check_layout(flash, f):
	f.check(len(flash) == FLASH_SIZE, f"image is {len(flash)} bytes")
	magic, _, _, size = struct.unpack_from(">IIII", flash, KERNEL)
	data_crc = struct.unpack_from(">I", flash, KERNEL + 24)[0]
	f.check(magic == 0x27051956, "no legacy header at 0x40000")
	root = KERNEL + 64 + size
	f.check(root % BLOCK == 0, f"header data ends at 0x{root:x}, not on a block boundary")
	f.check(flash[root:root + 4] == b"hsqs", f"no squashfs image at 0x{root:x}")
	f.check(zlib.crc32(flash[KERNEL + 64:root]) == data_crc, "data CRC does not cover the data")
	used = struct.unpack_from("<Q", flash, root + 40)[0]
	data = (root + used + BLOCK - 1) // BLOCK * BLOCK
	f.check(flash[data:data + 2] == b"\x85\x19", f"no jffs2 node at 0x{data:x}")
	for offset, mac in zip((0x20404, 0x205ac), MACS):
		f.check(flash[offset:offset + 6] == bytes.fromhex(mac.replace(":", "")),
			f"Ethernet address missing at 0x{offset:x}")
	f.check(flash[0x20000:0x20404] == b"\xff" * 0x404, "environment area not erased")


# A jffs2 cleanmarker as jffs2 writes one on a block it erased: magic, node type, length
# 12, then the CRC of those 8 bytes (seed 0, no inversion).
CLEANMARKER_HEAD = b"\x85\x19\x03\x20\x0c\x00\x00\x00"
CLEANMARKER = CLEANMARKER_HEAD + struct.pack("<I", zlib.crc32(CLEANMARKER_HEAD, 0xFFFFFFFF) ^
	0xFFFFFFFF)


def formatted_partition(args, workdir, f):
	"""Without a jffs2 image "rootfs_data" is an empty jffs2: each erase block erased but for
	its cleanmarker, for either chip's erase size."""
	root = os.path.join(workdir, "empty-root")
	os.makedirs(root, exist_ok=True)
	for erase in (BLOCK, 2 * BLOCK):
		image = os.path.join(workdir, f"formatted-{erase:x}.bin")
		p = build(args, workdir, image, "--kernel", args.elf, "--squashfs", root,
			"--erase-size", hex(erase))
		if not f.check(p.returncode == 0, f"flash-image failed: {p.stderr.strip()}"):
			continue
		with open(image, "rb") as fp:
			flash = fp.read()
		size = struct.unpack_from(">I", flash, KERNEL + 12)[0]
		squashfs = KERNEL + 64 + size
		used = struct.unpack_from("<Q", flash, squashfs + 40)[0]
		data = (squashfs + used + erase - 1) // erase * erase
		block = CLEANMARKER + b"\xff" * (erase - len(CLEANMARKER))
		bad = [hex(at) for at in range(data, FLASH_SIZE, erase)
			if flash[at:at + erase] != block]
		f.check(data < FLASH_SIZE and not bad, f"erase size 0x{erase:x}: rootfs_data at "
			f"0x{data:x} has blocks that are not an erased block with its cleanmarker: {bad}")


def case_boots(args, workdir, f):
	image = good_image(args, workdir)
	with open(image, "rb") as fp:
		check_layout(fp.read(), f)
	formatted_partition(args, workdir, f)
	status, stdout, stderr = boot(args, image)
	f.check(status == 0 and "Hello from the board" in stdout,
		f"expected the greeting and status 0, got status {status}\n"
		f"stdout: {stdout!r}\nstderr: {stderr!r}")


def damaged_header(image):
	with open(image, "r+b") as fp:
		fp.seek(KERNEL + 16)	# the load address
		fp.write(b"\x81")


def wrong_size(image):
	with open(image, "r+b") as fp:
		fp.truncate(FLASH_SIZE // 2)


def case_refused(args, workdir, f):
	good = good_image(args, workdir)
	for name, damage, expect in (("damaged header", damaged_header, "header CRC"),
				     ("wrong flash size", wrong_size, "size")):
		image = os.path.join(workdir, name.replace(" ", "_"))
		with open(good, "rb") as src, open(image, "wb") as dst:
			dst.write(src.read())
		damage(image)
		status, stdout, stderr = boot(args, image)
		lines = [l for l in stderr.splitlines() if expect in l]
		f.check(status != 0 and len(lines) == 1 and "Hello" not in stdout,
			f"{name}: expected one line naming the {expect} and a non-zero status, got "
			f"status {status}\nstdout: {stdout!r}\nstderr: {stderr!r}")
		if name == "wrong flash size":
			f.check(os.path.getsize(image) == FLASH_SIZE // 2, "the short flash file was changed")

	big = os.path.join(workdir, "big.bin")
	with open(big, "wb") as fp:
		fp.write(b"\0" * (FLASH_SIZE - KERNEL))
	# A kernel whose bytes hold the squashfs magic on a block boundary of the flash would
	# make the kernel take them for its root image.
	stray = os.path.join(workdir, "stray.bin")
	with open(stray, "wb") as fp:
		fp.write(b"\0" * (BLOCK - 64) + b"hsqs" + b"\0" * 60)
	for name, extra in (
		("oversized kernel", ["--kernel", big, "--load", "0x80001000"]),
		("squashfs magic in the kernel", ["--kernel", stray, "--load", "0x80001000"]),
		("oversized squashfs", ["--kernel", args.elf, "--squashfs", oversized_squashfs(workdir)]),
		("jffs2 without squashfs", ["--kernel", args.elf, "--jffs2", workdir]),
	):
		out = os.path.join(workdir, name.replace(" ", "_") + ".bin")
		p = build(args, workdir, out, *extra)
		lines = p.stderr.strip().splitlines()
		f.check(p.returncode != 0 and len(lines) == 1 and not os.path.exists(out),
			f"{name}: expected a one-line refusal and no image, got status {p.returncode}, "
			f"stderr {p.stderr!r}")


def oversized_squashfs(workdir):
	"""A file that passes for a squashfs image but is bigger than the flash behind the
	kernel."""
	path = os.path.join(workdir, "big.squashfs")
	size = FLASH_SIZE - KERNEL - BLOCK + 2	# ends 2 bytes past the flash behind the kernel
	head = bytearray(96)
	struct.pack_into("<I", head, 0, 0x73717368)
	struct.pack_into("<Q", head, 40, size)
	with open(path, "wb") as fp:
		fp.write(head + b"\0" * (size - len(head)))
	return path


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	for option in ("--board", "--elf", "--tool", "--mkimage", "--mksquashfs", "--mkfs-jffs2"):
		parser.add_argument(option, required=True)
	parser.add_argument("--case", choices=("boots", "refused"), required=True)
	args = parser.parse_args()
	host_speed.use(args.board)
	f = Failures()
	with tempfile.TemporaryDirectory() as workdir:
		(case_boots if args.case == "boots" else case_refused)(args, workdir, f)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
