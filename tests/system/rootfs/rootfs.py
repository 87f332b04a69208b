#!/usr/bin/env python3
"""The root file system from flash, checked from outside: the board boots the default flash
image (vemlo-flash.bin, or one laid out here from the same kernel and squashfs image), the
test types commands on the console and compares what the board says with the host's view.
--flash-chip intel runs a case on the board's Intel chip, with the image laid out for its
128 KiB erase blocks.

--case boots: the start-up lines of the flash map, the root device and the root mount, the
  shell's answer, /proc/mtd with the four partitions and the image's sizes, the writable
  root with the flash root under /rom refusing writes, and a flash file that the boot left
  untouched up to "rootfs_data" (the writable root's).
--case tree: the project's tree listing of every entry of the flash root (/rom: type,
  permissions, links, owner, group, size, device numbers, time, contents or link target,
  hard-link groups) equals the image's manifest, which is checked against unsquashfs's
  listing.
--case debian: the same for the router image (vemlo-router.bin) through Debian's busybox on
  the FPU profile (find, stat and md5sum), and iproute2's ip, linked against the root's
  glibc, lists the loopback device.
--case header: a legacy header that covers the kernel alone is rewritten at the first boot
  to cover the padding up to the squashfs image (size and both CRCs, mkimage -l agrees),
  nothing else of the flash changes, and a second boot writes nothing; with the block's
  erase failing the old header stays and the root still comes up.
--case damaged: a table of damaged flash images, each giving its clear message, and for an
  unusable root the root mount's fallback, never an oops."""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from board_console import BAD_LINES, run_typed  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT_SECONDS = 240
INSTRUCTIONS = 3_000_000_000
FLASH_SIZE = 0x800000
KERNEL = 0x40000
HEADER = 64
ERASE_BLOCKS = {"amd": 0x10000, "intel": 0x20000}	# the board's two chips
FLASH_ROOT = "/rom"	# where /sbin/init leaves the flash root under the writable one
WRITABLE_ROOT = r"^Vemlo: writable root: overlay on jffs2 \(rootfs_data\), the flash root under /rom\.$"
# The shell's terminal: writing to it moves its node's modification time.
CONSOLE_LINE = "/dev/ttyS0"
ROOT_FALLBACK = r"Kernel panic - not syncing: VFS: Unable to mount root fs on unknown-block\(31,1\)"


def boot(args, flash, typed, *options, elf=None):
	"""Boots the board from the flash file with typed console input: status and console text.
	The input comes from a file, so every byte is there at the first poll and a run repeats
	exactly."""
	program = ["--elf", elf] if elf else ["--boot-flash"]
	return run_typed([args.board, "--flash", flash, "--flash-chip", args.flash_chip, *program,
		"--max-instructions", str(INSTRUCTIONS), *options], typed, TIMEOUT_SECONDS)


def laid_out(args, workdir, *extra):
	"""A flash image of the build's kernel and root for the chip under test: the build's own
	for the board's chip, else one laid out here for the chip's erase blocks."""
	flash = os.path.join(workdir, "flash.bin")
	if args.flash_chip == "amd" and not extra:
		return copy_of(args.flash_image, workdir, "flash.bin")
	p = subprocess.run([sys.executable, args.tool, "--quiet", "-o", flash, "--kernel",
		args.kernel, "--squashfs", args.squashfs, "--mkimage", args.mkimage, "--erase-size",
		hex(ERASE_BLOCKS[args.flash_chip]), *extra], capture_output=True, text=True)
	if p.returncode:
		raise SystemExit(f"flash-image failed: {p.stderr}")
	return flash


def copy_of(path, workdir, name):
	out = os.path.join(workdir, name)
	shutil.copyfile(path, out)
	return out


def read(path):
	with open(path, "rb") as f:
		return f.read()


def root_offset(flash):
	"""Where the squashfs image starts: the first 64 KiB step from the kernel on."""
	for offset in range(KERNEL, FLASH_SIZE, min(ERASE_BLOCKS.values())):
		if flash[offset:offset + 4] == b"hsqs":
			return offset
	raise SystemExit("no squashfs image in the flash image")


def bytes_used(flash, root):
	return struct.unpack_from("<Q", flash, root + 40)[0]


def below_data(args, flash):
	"""The flash before "rootfs_data" (the first erase block after the squashfs image),
	which the writable root leaves alone."""
	root = root_offset(flash)
	block = ERASE_BLOCKS[args.flash_chip]
	return flash[:(root + bytes_used(flash, root) + block - 1) // block * block]


def show(out, lines=60):
	return "\n".join(out.splitlines()[-lines:])


def expect_lines(f, out, patterns, what):
	for pattern in patterns:
		f.check(re.search(pattern, out, re.M), f"{what}: no line matching {pattern!r}\n"
			f"console (end):\n{show(out)}")


def clean(f, out, what):
	bad = [line for line in out.splitlines() if BAD_LINES.search(line)]
	f.check(not bad, f"{what}: unexpected lines {bad}")


def case_boots(args, workdir, f):
	flash = laid_out(args, workdir)
	before = read(flash)
	root = root_offset(before)
	used = bytes_used(before, root)
	block = ERASE_BLOCKS[args.flash_chip]
	data = (root + used + block - 1) // block * block
	status, out = boot(args, flash, "cat /proc/mtd\necho shell-says-$((6*7))\n"
		"echo x > /rom/probe\nmkdir /rom/dir\nexit\n")
	expect_lines(f, out, [
		rf"\] adm8668-nor: Filesystem type: squashfs, size={used // 1024}kB$",
		r"\] mtd: device 1 \(rootfs\) set to be root filesystem$",
		r"\] VFS: Mounted root \(squashfs filesystem\) readonly on device 31:1\.$",
		WRITABLE_ROOT, r"^Vemlo: root file system from flash; exit restarts the board\.$",
		r"^(# )*dev:    size   erasesize  name$",
		rf'^mtd0: {FLASH_SIZE - KERNEL:08x} {block:08x} "vemlo"$',
		rf'^mtd1: {FLASH_SIZE - root:08x} {block:08x} "rootfs"$',
		rf'^mtd2: {FLASH_SIZE - data:08x} {block:08x} "rootfs_data"$',
		rf'^mtd3: {0x20000:08x} {block:08x} "uboot_env"$',
		r"^(# )*shell-says-42$",
		r"^(# )*sh: \d+: cannot create /rom/probe: Read-only file system$",
		r"^(# )*mkdir: /rom/dir: Read-only file system$",
		r"reboot: Restarting system$"], "boot from flash")
	f.check(len(re.findall(r'^mtd\d+: ', out, re.M)) == 4, "/proc/mtd: not four devices")
	f.check(status == 0, f"board status {status}")
	f.check("Updating U-boot image" not in out, "a matching header was rewritten")
	f.check(below_data(args, read(flash)) == below_data(args, before),
		"the boot changed the flash file before rootfs_data")
	clean(f, out, "boot from flash")


def unsquashfs_listing(args):
	"""Path -> (mode text, uid, gid, size or device text, target) as unsquashfs lists them."""
	p = subprocess.run([args.unsquashfs, "-lln", "-d", "", args.squashfs],
		capture_output=True, text=True, errors="replace")
	if p.returncode:
		raise SystemExit(f"unsquashfs failed: {p.stderr}")
	listing = {}
	for line in p.stdout.splitlines():
		m = re.match(r"^(\S{10}) (\d+)/(\d+) +(\d+|\d+, *\d+) \S+ \S+ (.*)$", line)
		if not m:
			continue
		name, target = m.group(5), "-"
		if m.group(1)[0] == "l":
			name, target = name.split(" -> ", 1)
		listing["/" + name.lstrip("/")] = (m.group(1), int(m.group(2)), int(m.group(3)),
			m.group(4).replace(" ", ""), target)
	return listing


MODE_TYPES = {0o040000: "d", 0o100000: "-", 0o120000: "l", 0o020000: "c", 0o060000: "b",
	0o010000: "p", 0o140000: "s"}


def mode_text(mode):
	"""ls's text for a mode, setuid/setgid/sticky included."""
	text = MODE_TYPES[mode & 0o170000]
	for shift, special, chars in ((6, 0o4000, "sS"), (3, 0o2000, "sS"), (0, 0o1000, "tT")):
		bits = (mode >> shift) & 7
		text += "r" if bits & 4 else "-"
		text += "w" if bits & 2 else "-"
		if mode & special:
			text += chars[0] if bits & 1 else chars[1]
		else:
			text += "x" if bits & 1 else "-"
	return text


def manifest(args):
	"""Path -> the manifest's record."""
	entries = {}
	for line in read(args.manifest).decode().splitlines():
		path, mode, nlink, uid, gid, size, major, minor, mtime, crc, md5, group, target = \
			line.split(" ", 12)
		entries[path] = dict(mode=int(mode, 8), nlink=int(nlink), uid=int(uid), gid=int(gid),
			size=size, major=int(major), minor=int(minor), mtime=int(mtime),
			crc=int(crc, 16), md5=md5, group=group, target=target)
	return entries


def manifest_checked(args, f):
	"""The manifest, with each entry checked against unsquashfs's view of the image and the
	directory sizes taken from it."""
	entries = manifest(args)
	listing = unsquashfs_listing(args)
	f.check(sorted(listing) == sorted(entries), "unsquashfs and the manifest list different "
		f"entries: {sorted(set(listing) ^ set(entries))[:10]}")
	for path, e in entries.items():
		if path not in listing:
			continue
		mode, uid, gid, size, target = listing[path]
		if e["size"] == "-":
			e["size"] = size
		if mode[0] in "bc":
			# unsquashfs splits the raw device word at bit 8.
			raw = (e["minor"] & 0xff) | (e["major"] << 8) | ((e["minor"] & ~0xff) << 12)
			want = f"{raw >> 8},{raw & 0xff}"
		else:
			want = e["size"]
		f.check((mode, uid, gid, size, target) == (mode_text(e["mode"]), e["uid"], e["gid"],
			want, e["target"]), f"{path}: unsquashfs shows {(mode, uid, gid, size, target)}, "
			f"the manifest {e}")
	return entries


def board_view_check(f, entries, board, what):
	"""Compares the board's records (path -> dict of the fields it shows) with the manifest:
	every entry, each field, and the hard-link groups by inode number."""
	want = entries
	missing, extra = sorted(set(want) - set(board)), sorted(set(board) - set(want))
	f.check(not missing and not extra, f"{what}: entries missing {missing[:10]}, "
		f"unexpected {extra[:10]}")
	wrong = 0
	inodes = {}
	for path in sorted(set(want) & set(board)):
		e, b = want[path], board[path]
		for field, value in b.items():
			if field == "mtime" and path == CONSOLE_LINE:
				continue
			if field == "ino":
				inodes.setdefault(value, set()).add(path)
			elif str(e[field]) != str(value):
				wrong += 1
				if wrong <= 10:
					f.check(False, f"{what}: {path}: {field} is {value}, want {e[field]}")
	f.check(wrong == 0, f"{what}: {wrong} fields differ")
	# The entries sharing an inode are exactly the names of one hard-link group.
	groups = {}
	for path, e in want.items():
		groups.setdefault(e["group"], set()).add(path)
	for ino, paths in inodes.items():
		group = groups[want[min(paths)]["group"]]
		f.check(paths == group & set(board), f"{what}: inode {ino} is shared by "
			f"{sorted(paths)}, the hard-link group is {sorted(group)}")


def formatted(args, workdir, *options):
	"""The image after its first boot, which formats "rootfs_data" for some 20 s of board
	time, so that the kernel's later messages do not fall into a long listing."""
	flash = laid_out(args, workdir)
	status, out = boot(args, flash, "exit\n", *options)
	if status:
		raise SystemExit(f"the first boot failed with status {status}:\n{show(out)}")
	return flash


def case_tree(args, workdir, f):
	entries = manifest_checked(args, f)
	flash = formatted(args, workdir)
	# The kernel does not reclaim page-cache pages yet, and the root's files together fill
	# more than the exact board's 16 MiB.
	status, out = boot(args, flash, f"/tests/helpers/tree_listing {FLASH_ROOT}\nexit\n",
		"--ram", "32")
	board = {}
	pattern = re.compile(rf"^(?:# )*tree: {FLASH_ROOT}(\S*) ([0-9a-f]+) (\d+) (\d+) (\d+) (\d+) "
		r"([0-9a-f]+),([0-9a-f]+) (\d+) ([0-9a-f]+) ([0-9a-f]+)(?: -> (.*))?$")
	for line in out.splitlines():
		m = pattern.match(line)
		if m:
			mode = int(m.group(2), 16)
			record = dict(mode=mode, nlink=int(m.group(3)), uid=int(m.group(4)),
				gid=int(m.group(5)), size=int(m.group(6)), major=int(m.group(7), 16),
				minor=int(m.group(8), 16), mtime=int(m.group(9)), ino=int(m.group(10), 16),
				crc=int(m.group(11), 16), target=m.group(12) or "-")
			if mode & 0o170000 not in (0o100000, 0o120000):
				del record["crc"]
			board[m.group(1) or "/"] = record
	expect_lines(f, out, [WRITABLE_ROOT], "tree listing")
	f.check(re.search(rf"^(# )*tree: {len(board)} entries, 0 errors$", out, re.M),
		f"the listing did not end cleanly:\n{show(out)}")
	board_view_check(f, entries, board, "tree listing")
	f.check(status == 0, f"board status {status}")
	clean(f, out, "tree listing")


def case_debian(args, workdir, f):
	entries = manifest_checked(args, f)
	fpu = ("--cpu", "24kf", "--ram", "32")
	flash = formatted(args, workdir, *fpu)
	typed = (f"busybox find {FLASH_ROOT} -xdev -exec busybox stat -c "
		"'stat: %n %f %h %u %g %s %t %T %Y %i' {} +\n"
		f"busybox find {FLASH_ROOT} -xdev -type f -exec busybox md5sum {{}} +\n"
		"echo busybox-$?\n/bin/ip -o link show lo\nexit\n")
	status, out = boot(args, flash, typed, *fpu)
	board = {}
	for m in re.finditer(rf"^(?:# )*stat: {FLASH_ROOT}(\S*) ([0-9a-f]+) (\d+) (\d+) (\d+) (\d+) "
			     r"([0-9a-f]+) ([0-9a-f]+) (\d+) (\d+)$", out, re.M):
		mode = int(m.group(2), 16)
		record = dict(mode=mode, nlink=int(m.group(3)), uid=int(m.group(4)),
			gid=int(m.group(5)), major=int(m.group(7), 16), minor=int(m.group(8), 16),
			size=int(m.group(6)), mtime=int(m.group(9)), ino=int(m.group(10)))
		board[m.group(1) or "/"] = record
	for m in re.finditer(rf"^(?:# )*([0-9a-f]{{32}})  {FLASH_ROOT}(/\S+)$", out, re.M):
		board.setdefault(m.group(2), {})["md5"] = m.group(1)
	expect_lines(f, out, [WRITABLE_ROOT, r"^(# )*busybox-0$", r"^(# )*1: lo: <LOOPBACK"],
		"Debian's programs")
	board_view_check(f, entries, board, "busybox")
	f.check(status == 0, f"board status {status}")
	clean(f, out, "Debian's programs")


def header_fields(flash):
	magic, hcrc, time, size, load, entry, dcrc = struct.unpack_from(">IIIIIII", flash, KERNEL)
	return dict(magic=magic, hcrc=hcrc, size=size, dcrc=dcrc)


def case_header(args, workdir, f):
	flash = laid_out(args, workdir, "--kernel-only-header")
	before = read(flash)
	old = header_fields(before)
	root = root_offset(before)
	new_size = root - KERNEL - HEADER
	new_crc = zlib.crc32(before[KERNEL + HEADER:root])
	f.check(old["size"] < new_size, "the header already covers the padding")
	worn = copy_of(flash, workdir, "worn.bin")
	status, out = boot(args, flash, "exit\n")
	expect_lines(f, out, [r"Updating U-boot image:$",
		rf"\]   old: \[size: {old['size']:8d} crc32: 0x{old['dcrc']:08x}\]$",
		rf"\]   new: \[size: {new_size:8d} crc32: 0x{new_crc:08x}\]$",
		r"\] Done$", r"reboot: Restarting system$"], "first boot")
	after = read(flash)
	fields = header_fields(after)
	header = bytearray(after[KERNEL:KERNEL + HEADER])
	header[4:8] = bytes(4)
	f.check(fields["size"] == new_size and fields["dcrc"] == new_crc and
		fields["hcrc"] == zlib.crc32(header), f"rewritten header {fields}, want size "
		f"{new_size} data CRC 0x{new_crc:08x} and a matching header CRC")
	kept = lambda image: image[:KERNEL + 4] + image[KERNEL + 8:KERNEL + 12] + \
		image[KERNEL + 16:KERNEL + 24] + image[KERNEL + 28:]
	f.check(kept(below_data(args, after)) == kept(below_data(args, before)),
		"the rewrite changed more than size and CRCs")
	partition = os.path.join(workdir, "vemlo.img")
	with open(partition, "wb") as fp:
		fp.write(after[KERNEL:root])
	p = subprocess.run([args.mkimage, "-l", partition], capture_output=True, text=True)
	f.check(p.returncode == 0 and re.search(rf"Data Size: +{new_size} Bytes", p.stdout),
		f"mkimage -l does not accept the rewritten header:\n{p.stdout}{p.stderr}")
	f.check(status == 0, f"first boot: status {status}")
	clean(f, out, "first boot")

	status, out = boot(args, flash, "exit\n")
	f.check(below_data(args, read(flash)) == below_data(args, after),
		"the second boot wrote to the flash before rootfs_data")
	f.check("Updating U-boot image" not in out and "reboot: Restarting system" in out,
		f"second boot:\n{show(out)}")
	f.check(status == 0, f"second boot: status {status}")
	clean(f, out, "second boot")

	# A worn first block: its erase fails, the old header stays, the root still comes up.
	status, out = boot(args, worn, "echo shell-up\nexit\n", "--flash-fail-erase", hex(KERNEL))
	expect_lines(f, out, [r"Updating U-boot image failed: -\d+$", r"^(# )*shell-up$"],
		"worn header block")
	f.check(below_data(args, read(worn)) == below_data(args, before),
		"the failed rewrite changed the flash")
	f.check(status == 0, f"worn header block: status {status}")
	clean(f, out, "worn header block")


def put(image, offset, fmt, value):
	struct.pack_into(fmt, image, offset, value)


def table_start(image, root, field):
	return root + struct.unpack_from("<Q", image, root + field)[0]


def damage_table(root, used, block_log):
	"""Name, damage (flash bytearray -> None), boot from the ELF (the board's own check
	would refuse the image), console patterns, whether the root still comes up."""
	fallback = [r"VFS: Cannot open root device|No filesystem could mount root, tried: ",
		ROOT_FALLBACK]
	# The super block: the magic, the block size at byte 12 (its log at 22), the version at
	# 28, the root inode's reference at 32, bytes used at 40, the id table start at 48, the
	# inode table start at 64, the directory table start at 72.
	def version_3_1(img):
		put(img, root + 28, "<H", 3)
		put(img, root + 30, "<H", 1)

	def inode_table_byte(img):
		at = table_start(img, root, 64) + 5	# inside the first block's compressed data
		img[at] ^= 0x5a

	def root_inode_block(img):
		# The root inode's reference: its metadata block's offset in the inode table
		# above bit 16. A block that did not compress is stored as it is (bit 15 of its
		# length word): one byte flipped there would be an inode the kernel cannot tell
		# from a sound one, so such a block loses the flag and its bytes read as a
		# stream that does not decompress, as a damaged compressed block does.
		at = table_start(img, root, 64) + (struct.unpack_from("<Q", img, root + 32)[0] >> 16)
		if struct.unpack_from("<H", img, at)[0] & 0x8000:
			img[at + 1] &= 0x7f
		else:
			img[at + 5] ^= 0x5a

	def directory_table_backwards(img):
		put(img, root + 72, "<Q", table_start(img, root, 64) - root - 0x100)

	def image_off_the_steps(img):
		img[root:] = b"\xff" * 0x8000 + img[root:-0x8000]

	return [
		("squashfs off the 64 KiB steps", image_off_the_steps, False,
			[r"adm8668-nor: Couldn't find root filesystem$"] + fallback, False),
		("squashfs magic", lambda img: put(img, root, "<B", 0), False,
			[r"adm8668-nor: Couldn't find root filesystem$"] + fallback, False),
		("squashfs version 3.1", version_3_1, False,
			[r"squashfs: SQUASHFS error: Major/Minor mismatch, older Squashfs 3\.1 "
			 r"filesystems are unsupported$"] + fallback, False),
		("id table beyond the image", lambda img: put(img, root + 48, "<Q", used + 0x1000),
			False, [r"squashfs: SQUASHFS error: unable to read id index table$"] + fallback,
			False),
		("inode table byte", inode_table_byte, False,
			[r"SQUASHFS error: xz decompression failed, data probably corrupt$",
			 r"SQUASHFS error: Unable to read inode 0x[0-9a-f]+$",
			 r"Kernel panic - not syncing: No working init found\."], False),
		("root inode block", root_inode_block, False,
			[r"SQUASHFS error: xz decompression failed, data probably corrupt$"] + fallback,
			False),
		("squashfs block size 4096", lambda img: put(img, root + 12, "<I", 4096), False,
			[rf"squashfs: SQUASHFS error: block size 4096 does not match block log "
			 rf"{block_log}$"] +
			fallback, False),
		("squashfs block size 2 MiB", lambda img: put(img, root + 12, "<I", 2 << 20), False,
			[r"squashfs: SQUASHFS error: block size 2097152 is above the largest, 1048576$"] +
			fallback, False),
		("inode table past the end", lambda img: put(img, root + 64, "<Q", used + 0x1000),
			False, [rf"squashfs: SQUASHFS error: inode table at {used + 0x1000} does not come "
			r"before the directory table at \d+$"] + fallback, False),
		("directory table pointing backwards", directory_table_backwards, False,
			[r"squashfs: SQUASHFS error: inode table at \d+ does not come before the "
			 r"directory table at \d+$"] + fallback, False),
		("root inode reference past its block", lambda img: put(img, root + 32, "<H", 8193),
			False, [r"squashfs: SQUASHFS error: root inode reference 0x[0-9a-f]+ points past "
			r"its metadata block$"] + fallback, False),
		("bytes used beyond the flash", lambda img: put(img, root + 40, "<Q", FLASH_SIZE),
			False, [r'mtdsplit: squashfs has invalid size in "rootfs"$'] + fallback, False),
		("legacy header magic", lambda img: put(img, KERNEL, ">I", 0x27051957), True,
			[r"^Vemlo: root file system from flash"], True),
	]


def case_damaged(args, workdir, f):
	good = read(args.flash_image)
	root = root_offset(good)
	used = bytes_used(good, root)
	block_log = struct.unpack_from("<H", good, root + 22)[0]
	for name, damage, from_elf, patterns, root_up in damage_table(root, used, block_log):
		image = bytearray(good)
		damage(image)
		flash = os.path.join(workdir, name.replace(" ", "_") + ".bin")
		with open(flash, "wb") as fp:
			fp.write(image)
		status, out = boot(args, flash, "echo shell-up\nexit\n",
			elf=args.kernel if from_elf else None)
		expect_lines(f, out, patterns, name)
		up = bool(re.search(r"^(# )*shell-up$", out, re.M))
		f.check(up == root_up, f"{name}: the shell {'did not come' if root_up else 'came'} "
			f"up:\n{show(out)}")
		bad = [line for line in out.splitlines() if BAD_LINES.search(line) and
		       not any(re.search(p, line) for p in patterns)]
		f.check(not bad, f"{name}: unexpected lines {bad}")
		f.check(status != 124 and status != 125, f"{name}: the board ran into its limit "
			f"(status {status}):\n{show(out)}")
		# Only a root that comes up mounts the writable one behind it.
		written = below_data(args, read(flash)) if root_up else read(flash)
		f.check(written == (below_data(args, image) if root_up else bytes(image)),
			f"{name}: the damaged flash was written")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	for option in ("--board", "--flash-image", "--kernel", "--squashfs", "--manifest",
		       "--tool", "--mkimage", "--unsquashfs"):
		parser.add_argument(option, required=True)
	cases = {"boots": case_boots, "tree": case_tree, "debian": case_debian,
		"header": case_header, "damaged": case_damaged}
	parser.add_argument("--case", choices=sorted(cases), required=True)
	parser.add_argument("--flash-chip", choices=sorted(ERASE_BLOCKS), default="amd")
	args = parser.parse_args()
	f = Failures()
	with tempfile.TemporaryDirectory() as workdir:
		cases[args.case](args, workdir, f)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
