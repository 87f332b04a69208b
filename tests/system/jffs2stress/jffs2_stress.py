#!/usr/bin/env python3
"""Stress of the jffs2 file system on "rootfs_data" from outside: boots of copies of the
default flash image driven through the shell, with /tests/helpers/jffs2_stress
(usr/tests/fs/jffs2_stress.cpp) doing the work on the jffs2 mount /overlay.

--case concurrency: a first boot leaves the partition half full of live ballast and half of
  obsolete nodes; the next runs four processes at once, each creating, appending to,
  overwriting, truncating, renaming and removing its own files and its names in a shared
  directory, with fsyncs, for a fixed number of operations, while the collector must
  reclaim blocks (it erases some during the run); each process then checks every byte it
  knows it wrote. A third boot checks all of it again after the fresh mount scan, and
  tools/jffs2-read finds the partition undamaged and decodes the same tree and contents.
  Oopses, warnings, jffs2 warnings or errors, a board that runs out of instructions or any
  mismatch fail.
--case bad_input: a first boot writes a small fixture (good/ in a block the next one
  closes, bad/ in the next, open block); then tools/jffs2-read damages a copy of that flash
  once per case (a flipped byte in a data node's data, a dirent's name, a node header, an
  inode node's record, the last two in the closed block too, where the scan trusts its
  summary; lzma data that does not decode under matching CRCs; the fixture's open block
  half erased or full of garbage) and each
  copy boots: the mount succeeds without an oops, the console shows what the scan or the
  read found, the damaged file reads as its older data, a hole or is gone, every other
  file reads back exactly (the undecodable one gives an I/O error), the board's view is
  what the host decodes from the flash, and the file system still takes a write. (A partition of nothing but garbage is
  refused; tests/system/jffs2's fallback case covers it.)"""
import argparse
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True		# the modules imported sit in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "jffs2"))
from jffs2_root import (KINDS, boot, came_up, copy_of, data_start, host_view,  # noqa: E402
	listed_cleanly, listing, show)
from board_console import flash_counts  # noqa: E402
from verdicts import Failures  # noqa: E402

STRESS = "/tests/helpers/jffs2_stress"
LISTING = "/tests/helpers/tree_listing"
ERASE_SIZE = 0x10000


def flash_erases(out):
	counts = flash_counts(out)
	return counts[0] if counts else -1


def console_has(f, out, pattern, what):
	return f.check(re.search(pattern, out, re.M), f"{what}: no line matching {pattern!r}:\n"
		f"{show(out)}")


def jffs2_read(args, flash, *command):
	return subprocess.run([sys.executable, args.jffs2_read, "--partition", "rootfs_data",
		flash, *command], capture_output=True, text=True)


def check_host_matches(f, args, flash, workdir, board, top, what):
	"""tools/jffs2-read decodes below top (a path in the partition) the entries, kinds,
	permissions, sizes and file contents the board listed there, and nothing more."""
	entries, tree = host_view(args, flash, workdir)
	for path, e in board.items():
		host_path = (top or "/") if path == "/" else top + path
		h = entries.get(host_path)
		if not f.check(h is not None, f"{what}: the host finds no {host_path}"):
			continue
		kind = KINDS[e["mode"] & 0o170000]
		got = (h["kind"], h["perms"], h["size"] if kind == "f" else None)
		want = (kind, e["mode"] & 0o7777, e["size"] if kind == "f" else None)
		f.check(got == want, f"{what}: {host_path} is {got} to the host, {want} to the board")
		if kind == "f" and got == want and not h["rest"].startswith("= "):
			with open(os.path.join(tree, host_path.lstrip("/")), "rb") as data:
				f.check(zlib.crc32(data.read()) == e["crc"],
					f"{what}: {host_path}: the host decodes other contents")
	extra = sorted(p for p in entries if (p == top or p.startswith(top + "/")) and
		(p[len(top):] or "/") not in board)
	f.check(not extra, f"{what}: the host finds {extra[:10]} that the board does not list")


# Concurrency: processes, operations each and the seed of what they do; the ballast leaves
# KEEP bytes free, so the run's dirt must be collected, moving live ballast.
PROCS, OPS, SEED = 5, 150, 99
KEEP = 256 * 1024
RUN_INSTRUCTIONS = "12000000000"


def stress_lines(f, out, replayed, what):
	"""Each process and the parent report 0 errors, and no fault line stands among them."""
	verb = "operations replayed" if replayed else "operations"
	wanted = [re.compile(rf"stress: process {p}: {OPS} {verb}, 0 errors$") for p in
		range(PROCS)] + [re.compile(r"stress: done, 0 errors$")]
	lines = [re.sub(r"^(# )+", "", line) for line in out.splitlines()]
	for pattern in wanted:
		f.check(any(pattern.match(line) for line in lines),
			f"{what}: no line matching {pattern.pattern!r}:\n{show(out)}")
	faults = [line for line in lines if line.startswith("stress: ") and
		not any(pattern.match(line) for pattern in wanted)]
	f.check(not faults, f"{what}: {faults[:20]}")


def case_concurrency(args, workdir, f):
	flash = copy_of(args, workdir)
	# The ballast goes down uncompressed (much quicker) on this boot only.
	status, out = boot(args, flash, "mount -o remount,compr=none mtd:rootfs_data /overlay\n"
		f"{STRESS} ballast /overlay {KEEP}\nexit\n", "--max-instructions", RUN_INSTRUCTIONS)
	came_up(f, status, out, "ballast")
	m = re.search(r"^(?:# )*ballast: wrote (\d+), free (\d+), error 0$", out, re.M)
	# The partition is what the kernel leaves of the flash, so its size follows the kernel's.
	f.check(m and int(m.group(1)) > 448 * 1024, f"ballast: not written:\n{show(out)}")

	run = f"/overlay/stress {PROCS} {OPS} {SEED}"
	status, out = boot(args, flash, f"{STRESS} run {run}\n{LISTING} /overlay/stress\nexit\n",
		"--max-instructions", RUN_INSTRUCTIONS)
	came_up(f, status, out, "the run")
	stress_lines(f, out, False, "the run")
	erases = flash_erases(out)
	f.check(erases >= 4, f"the run: the collector erased {erases} blocks, want at least 4")
	listed_cleanly(f, out, "the run")
	during = listing(out, "/overlay/stress")

	status, out = boot(args, flash, f"{STRESS} verify {run}\n{LISTING} /overlay/stress\n"
		"exit\n", "--max-instructions", RUN_INSTRUCTIONS)
	came_up(f, status, out, "the verify boot")
	stress_lines(f, out, True, "the verify boot")
	listed_cleanly(f, out, "the verify boot")
	after = listing(out, "/overlay/stress")
	changed = sorted(p for p in set(during) | set(after) if during.get(p) != after.get(p))
	f.check(len(after) > PROCS + 2 and not changed, f"the reboot changed {changed[:10]}")

	p = jffs2_read(args, flash, "check")
	f.check(p.returncode == 0 and re.search(r"; 0 faults$", p.stdout, re.M),
		f"jffs2-read check finds damage:\n{p.stdout[-3000:]}{p.stderr}")
	check_host_matches(f, args, flash, os.path.join(workdir, "host"), after, "/stress",
		"host")


# Bad input. The fixture's files (usr/tests/fs/jffs2_stress.cpp) below /overlay.
FIXTURE = ["/good", "/good/keep-0", "/good/keep-1", "/good/keep-2", "/filler", "/bad",
	"/bad/older", "/bad/older-ref", "/bad/hole", "/bad/hole-ref", "/bad/victim-name",
	"/bad/victim-header", "/bad/victim-record", "/bad/keep-3"]
NODE_LINE = re.compile(r"^0x([0-9a-f]{8}) (\S+) totlen 0x([0-9a-f]+)(.*)$")


def fixture_nodes(args, flash):
	"""Every node jffs2-read finds, in its order: dict(at, kind, valid, fields...), an inode
	node's file offset as file_offset."""
	p = jffs2_read(args, flash, "check", "--nodes")
	if p.returncode:
		raise SystemExit(f"jffs2-read check of the fixture failed:\n{p.stdout}{p.stderr}")
	nodes = []
	for line in p.stdout.splitlines():
		m = NODE_LINE.match(line)
		if not m:
			continue
		rest = m.group(4).split()
		fields = dict(zip(rest[0::2], rest[1::2]))
		if "offset" in fields:
			fields["file_offset"] = int(fields.pop("offset"))
		nodes.append(dict(fields, at=int(m.group(1), 16), kind=m.group(2),
			valid=rest[:1] not in (["bad"], ["obsolete"])))
	return nodes


def has_region(node, region):
	"""The nodes jffs2-read's damage counts for --nth (tools/jffs2/damage.py)."""
	if not node["valid"]:
		return False
	kind = node["kind"]
	return {"header": True, "node": kind in ("inode", "dirent", "xattr", "xref"),
		"data": kind == "inode" and int(node.get("csize", 0)) > 0,
		"name": kind == "dirent"}[region]


# A damage takes the fixture's nodes and inode numbers, the fixture flash and the file to
# write the damaged copy to; it returns the offset the kernel's messages name.

def damaged_by_tool(args, fixture, out, argv):
	p = jffs2_read(args, fixture, "damage", out, *argv)
	if p.returncode:
		raise SystemExit(f"jffs2-read damage {argv} failed:\n{p.stdout}{p.stderr}")


def flip(region, pick):
	"""A flipped byte in the region of the first node that pick(node, inos) accepts."""
	def damage(args, nodes, inos, fixture, out):
		candidates = [n for n in nodes if has_region(n, region)]
		node = next(n for n in candidates if pick(n, inos))
		damaged_by_tool(args, fixture, out, ["flip", "--region", region, "--nth",
			str(candidates.index(node))])
		return node["at"]
	return damage


def block_of(kind):
	"""A damage of the whole erase block that holds the bad/ directory's name."""
	def damage(args, nodes, inos, fixture, out):
		node = next(n for n in nodes if n["kind"] == "dirent" and n.get("name") == "bad")
		block = node["at"] // ERASE_SIZE
		damaged_by_tool(args, fixture, out, [kind, "--block", str(block)])
		return block * ERASE_SIZE
	return damage


def garbage_payload(pick):
	"""The compressed data of the first node pick accepts replaced by garbage, with the
	data CRC made to match, so that the decompressor gets to decode it."""
	def damage(args, nodes, inos, fixture, out):
		node = next(n for n in nodes if pick(n, inos))
		with open(fixture, "rb") as image:
			flash = bytearray(image.read())
		at = data_start(flash) + node["at"]
		csize = int(node["csize"])
		payload = random.Random(5).randbytes(csize)
		flash[at + 68:at + 68 + csize] = payload
		struct.pack_into("<I", flash, at + 60, zlib.crc32(payload, 0xFFFFFFFF) ^ 0xFFFFFFFF)
		with open(out, "wb") as image:
			image.write(flash)
		return node["at"]
	return damage


def data_node(path, at):
	"""The data node of the fixture file at path that starts at file offset at."""
	return lambda n, inos: n["kind"] == "inode" and n["ino"] == str(inos[path]) and \
		int(n["csize"]) > 0 and n["file_offset"] == at


def compressed_node(path, at):
	data = data_node(path, at)
	return lambda n, inos: data(n, inos) and n["compr"] != "none"


def dirent(name):
	return lambda n, inos: n["kind"] == "dirent" and n.get("name") == name


# Case, damage, how the damaged files read ("as PATH": the contents of the undamaged PATH;
# "empty"; "gone": with everything below it; "unreadable": an I/O error), and what the
# console must show (offset: the damaged node's, or its block's for the block cases).
BAD_INPUT = [
	("a newest data node's data", flip("data", data_node("/bad/older", 1000)),
		{"/bad/older": "as /bad/older-ref"},
		r"wrong data CRC in data node at 0x{offset:08x}: read "),
	("a first data node's data under a newer attribute node",
		flip("data", data_node("/bad/hole", 0)), {"/bad/hole": "as /bad/hole-ref"},
		r"wrong data CRC in data node at 0x{offset:08x}: read "),
	("a dirent's name", flip("name", dirent("victim-name")), {"/bad/victim-name": "gone"},
		r"jffs2_scan_dirent_node\(\): Name CRC failed on node at 0x{offset:08x}: Read "),
	# What a node's loss leaves of a file is its first, empty inode node.
	("a data node's header", flip("header", data_node("/bad/victim-header", 0)),
		{"/bad/victim-header": "empty"},
		r"jffs2_scan_eraseblock\(\): Node at 0x{offset:08x} \{{0x1985, 0xe002, "
		r"0x[0-9a-f]{{8}}\) has invalid CRC "),
	("a data node's record", flip("node", data_node("/bad/victim-record", 0)),
		{"/bad/victim-record": "empty"},
		r"jffs2_scan_inode_node\(\): CRC failed on node at 0x{offset:08x}: Read "),
	# In the closed block the scan trusts the summary: reading the inode finds the damage.
	("a data node's header in a block with a summary",
		flip("header", data_node("/good/keep-1", 0)), {"/good/keep-1": "empty"},
		r"jffs2: notice: \(\d+\) read_one_node: Node header CRC failed at 0x{offset:x}\. "),
	("a dirent's name in a block with a summary", flip("name", dirent("keep-1")),
		{"/good/keep-1": "gone"},
		r"jffs2: notice: \(\d+\) read_direntry: name CRC failed on dirent node at "
		r"0x0*{offset:x}: read "),
	("a data node's record in a block with a summary",
		flip("node", data_node("/good/keep-1", 0)), {"/good/keep-1": "empty"},
		r"jffs2: notice: \(\d+\) read_dnode: node CRC failed on dnode at 0x{offset:x}: "),
	# Good CRCs over data that does not decode: the read fails with an I/O error.
	("an lzma node's data garbage under matching CRCs",
		garbage_payload(compressed_node("/good/keep-2", 0)), {"/good/keep-2": "unreadable"},
		r"jffs2: warning: \(\d+\) \w+: Error: jffs2_decompress returned -?\d+$"),
	# A block whose first 256 bytes read erased is taken as erased: the scan reads no
	# further, and the collector erases it.
	("a half-erased block", block_of("half-erase"), {"/bad": "gone", "/filler": "shorter"},
		None),
	("a block of garbage", block_of("garbage"), {"/bad": "gone", "/filler": "shorter"},
		r"jffs2_scan_eraseblock\(\): Magic bitmask 0x1985 not found at 0x{offset:08x}: "),
]


def expected_entry(base, path, effect):
	"""The (size, crc) a damaged or undamaged (effect None) file must list with."""
	if effect == "empty":
		return (0, 0)
	e = base[effect[3:] if effect else path]
	return (e["size"], e["crc"])


def check_damaged(f, base, damaged, effects, what):
	gone = [p for p, effect in effects.items() if effect == "gone"]
	for path in FIXTURE:
		under_gone = any(path == g or path.startswith(g + "/") for g in gone)
		e = damaged.get(path)
		effect = effects.get(path)
		if under_gone:
			f.check(e is None, f"{what}: {path} is still there")
			continue
		if effect == "unreadable":
			f.check(e is None, f"{what}: {path} listed as readable")
			continue
		if not f.check(e is not None, f"{what}: {path} is gone"):
			continue
		if effect == "shorter":
			f.check(e["size"] < base[path]["size"], f"{what}: {path} has {e['size']} bytes, "
				f"want fewer than {base[path]['size']}")
			continue
		want = expected_entry(base, path, effect)
		f.check((e["size"], e["crc"]) == want, f"{what}: {path} reads as (size, crc) "
			f"{(e['size'], hex(e['crc']))}, want {(want[0], hex(want[1]))}")


def case_bad_input(args, workdir, f):
	fixture = copy_of(args, workdir)
	status, out = boot(args, fixture, f"{STRESS} fixture /overlay\n{LISTING} /overlay\nexit\n")
	came_up(f, status, out, "the fixture")
	listed_cleanly(f, out, "the fixture")
	base = listing(out, "/overlay")
	missing = [p for p in FIXTURE if p not in base]
	if not f.check(re.search(r"^(# )*fixture: done$", out, re.M) and not missing,
		       f"the fixture was not written ({missing}):\n{show(out)}"):
		return
	inos = {path: base[path]["ino"] for path in FIXTURE}
	nodes = fixture_nodes(args, fixture)
	blocks = {n["at"] // ERASE_SIZE for n in nodes if n["kind"] == "dirent" and
		n.get("name") in ("good", "bad")}
	f.check(len(blocks) == 2, "the fixture's good/ and bad/ are not in two blocks")

	for number, (name, damage, effects, message) in enumerate(BAD_INPUT):
		what = f"damage: {name}"
		flash = os.path.join(workdir, f"damaged-{number}.bin")
		offset = damage(args, nodes, inos, fixture, flash)
		host_dir = os.path.join(workdir, f"host-{number}")
		unreadable = [p for p, effect in effects.items() if effect == "unreadable"]
		# The pause lets the collector erase what the scan queued (erasing takes the
		# flash chip's time).
		status, out = boot(args, flash, "echo after > /overlay/good/after\nsync\n"
			f"cat /overlay/good/after\nsleep 2\n{LISTING} /overlay\n" +
			"".join(f"{STRESS} read /overlay{p}\n" for p in unreadable) + "exit\n")
		came_up(f, status, out, what, after_cut=True)
		for path in unreadable:
			console_has(f, out, rf"^(# )*read: /overlay{path} error 5$", what)
			console_has(f, out, rf"^(# )*tree: \d+ entries, {len(unreadable)} errors$", what)
		if not unreadable:
			listed_cleanly(f, out, what)
		damaged = listing(out, "/overlay")
		check_damaged(f, base, damaged, effects, what)
		if message:
			console_has(f, out, message.format(offset=offset), what)
		if effects.get("/bad") == "gone":
			f.check(flash_erases(out) >= 1, f"{what}: the damaged block was not erased")
		console_has(f, out, r"^(# )*after$", f"{what}: the write after the mount")
		# The host decodes the flash this boot left as the board listed it, and does not
		# decode what the board cannot read either.
		if unreadable:
			p = jffs2_read(args, flash, "list")
			f.check(p.returncode == 1, f"{what}: the host decodes the undecodable")
		else:
			check_host_matches(f, args, flash, host_dir, damaged, "", what)


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	for option in ("--board", "--flash-image", "--manifest", "--jffs2-read"):
		parser.add_argument(option, required=True)
	cases = {"concurrency": case_concurrency, "bad_input": case_bad_input}
	parser.add_argument("--case", choices=sorted(cases), required=True)
	args = parser.parse_args()
	f = Failures()
	with tempfile.TemporaryDirectory() as workdir:
		cases[args.case](args, workdir, f)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
