#!/usr/bin/env python3
"""The writable root on flash, checked from outside: the default flash image boots to the
overlay of the squashfs root and the jffs2 file system on "rootfs_data" (/sbin/init sets it
up), the test types commands on the console, boots the same flash file again and compares
what the board shows, the host's decoding of the partition and what must have survived.

--case persist: writes, a rename, an unlink, truncation down and up, a hard link, a symbolic
  link, device nodes, a FIFO, directories made and removed, owner and mode changes, extended
  attributes, an edit and a removal of files of the squashfs root, all through the shell on
  the overlay root. After a reboot the jffs2 tree (the overlay's upper layer) lists exactly
  as before with the expected contents and attributes, the edited file shows its new text
  and the removed one stays hidden while /rom keeps the image's, and tools/jffs2-read
  decodes the partition to the same tree and contents.
--case power_cuts: the board's power cut strikes the first boot's formatting of a marked
  partition, then a scripted workload (old files removed, a state file replaced by rename,
  files written and fsync'd) at a spread of points, each phase at least once, all on one
  flash file. Every next boot mounts without an oops; every file reported fsync'd is
  intact, every reported removal stays, the state file is a whole generation, and no file
  holds bytes that were never written; the host decodes the final tree as the board lists
  it.
--case fill: the collector thread "jffs2_gcd_mtd2" is in /proc, stops on SIGSTOP and runs
  on SIGCONT; a file filling three quarters of the free space is written, fsync'd and
  removed twice over on the partition: no "No space left", the free space comes back; the
  collector is gone after SIGKILL, and writing still works.
--case fallback: a squashfs image that leaves "rootfs_data" four erase blocks, too few for
  jffs2, and a partition full of garbage, which jffs2 refuses to erase: each time one line
  says there is no writable root, the read-only root stays, and the flash is left as it
  was."""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import board_console  # noqa: E402
from board_console import run_typed  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT_SECONDS = 300
INSTRUCTIONS = 3_000_000_000
POWER_CUT = 123		# the board's exit status when its power is cut
WRITABLE_ROOT = r"^Vemlo: writable root: overlay on jffs2 \(rootfs_data\), the flash root under /rom\.$"
BAD_LINES = re.compile(board_console.BAD_LINES.pattern + "|No space left")
JFFS2_COMPLAINTS = re.compile(r"jffs2: (warning|error)")
UPPER = "/overlay/upper"
WORKLOAD = "/tests/helpers/jffs2_workload"
LISTING = "/tests/helpers/tree_listing"


def boot(args, flash, typed, *options):
	"""Boots the board from the flash file with typed console input: status and console text
	(the board's own messages last)."""
	return run_typed([args.board, "--flash", flash, "--boot-flash", "--flash-stats",
		"--max-instructions", str(INSTRUCTIONS), *options], typed, TIMEOUT_SECONDS)


def show(out, lines=50):
	return "\n".join(out.splitlines()[-lines:])


def came_up(f, status, out, what, statuses=(0,), after_cut=False):
	"""The boot reached the writable root, ended as expected and said nothing alarming:
	jffs2 warns and complains only of what a power cut left behind."""
	f.check(re.search(WRITABLE_ROOT, out, re.M), f"{what}: no writable root:\n{show(out)}")
	f.check(status in statuses, f"{what}: board status {status}, want {statuses}:\n"
		f"{show(out)}")
	bad = [line for line in out.splitlines() if BAD_LINES.search(line) or
	       (not after_cut and JFFS2_COMPLAINTS.search(line))]
	f.check(not bad, f"{what}: unexpected lines {bad}")


def flash_ops(out):
	counts = board_console.flash_counts(out)
	return sum(counts) if counts else 0


def pattern(seed, n):
	"""The workload's pattern bytes (usr/tests/fs/jffs2_workload.cpp)."""
	x, out = seed, bytearray(n)
	for i in range(n):
		x = (x * 1103515245 + 12345) & 0xffffffff
		out[i] = x >> 24
	return bytes(out)


def file_seed(name):
	"""The seed of the workload file gG-I."""
	gen, index = name[1:].split("-")
	return int(gen) << 8 | int(index)


def state(gen):
	return pattern(0x5a000000 | gen, 3000)


def listing(out, top):
	"""The tree listing's records below top: relative path -> dict."""
	records = {}
	pattern_line = re.compile(rf"^(?:# )*tree: {re.escape(top)}(\S*) ([0-9a-f]+) (\d+) (\d+) "
		r"(\d+) (\d+) ([0-9a-f]+),([0-9a-f]+) (\d+) ([0-9a-f]+) ([0-9a-f]+)(?: -> (.*))?$")
	for line in out.splitlines():
		m = pattern_line.match(line)
		if m:
			records[m.group(1) or "/"] = dict(mode=int(m.group(2), 16),
				nlink=int(m.group(3)), uid=int(m.group(4)), gid=int(m.group(5)),
				size=int(m.group(6)), major=int(m.group(7), 16),
				minor=int(m.group(8), 16), mtime=int(m.group(9)),
				ino=int(m.group(10), 16), crc=int(m.group(11), 16),
				target=m.group(12))
	return records


def listed_cleanly(f, out, what):
	f.check(re.search(r"^(# )*tree: \d+ entries, 0 errors$", out, re.M),
		f"{what}: the tree listing did not end cleanly:\n{show(out)}")


END_MARKER = b"\xde\xad\xc0\xde"


def copy_of(args, workdir, marked=False):
	"""A copy of the build's image; marked, its partition is erased but for the
	end-of-file-system marker at its start, which has the first mount format it."""
	flash = os.path.join(workdir, "flash.bin")
	shutil.copyfile(args.flash_image, flash)
	if marked:
		with open(flash, "r+b") as f:
			image = f.read()
			start = data_start(image)
			f.seek(start)
			f.write(END_MARKER + b"\xff" * (len(image) - start - len(END_MARKER)))
	return flash


def manifest_crc(args, path):
	with open(args.manifest) as m:
		for line in m:
			fields = line.split(" ")
			if fields[0] == path:
				return int(fields[9], 16)
	raise SystemExit(f"{path} is not in the manifest")


EDITED = "/tests/fixtures/copy-of-text"	# files of the squashfs root
REMOVED = "/tests/fixtures/after-2038"
# A directory entry carries its directory's time in whole seconds, 0 meaning none: the
# workload waits out the board clock's first second, which the first boot's shell reaches.
PERSIST_TYPED = f"""sleep 1
cd /root
echo first > file1
echo moved > tmp1
mv tmp1 moved
echo gone > gone
{WORKLOAD} rm gone
{WORKLOAD} write /root 1 4
{WORKLOAD} truncate g1-3 1000
{WORKLOAD} truncate g1-2 9000
ln g1-1 hard1
ln -s g1-0 sym1
mknod cdev c 1 3
mknod bdev b 31 3
mkfifo fifo
mkdir -p dir1/sub
echo deep > dir1/sub/f
mkdir dir2
{WORKLOAD} rmdir dir2
{WORKLOAD} chmod file1 600
{WORKLOAD} chown moved 12 34
{WORKLOAD} setxattr /root/file1 user.color blue
{WORKLOAD} setxattr /root/dir1 trusted.note a-directory
echo edited >> {EDITED}
{WORKLOAD} rm {REMOVED}
cd /
sync
{LISTING} {UPPER}
exit
"""


def expected_upper():
	"""Relative path -> the fields the persist case's commands must leave in the upper
	layer (contents as bytes)."""
	g = {f"g1-{i}": pattern(1 << 8 | i, 700 + 1900 * i) for i in range(4)}
	return {
		"/root/file1": dict(mode=0o100600, data=b"first\n"),
		"/root/moved": dict(mode=0o100644, uid=12, gid=34, data=b"moved\n"),
		"/root/g1-0": dict(mode=0o100644, data=g["g1-0"]),
		"/root/g1-1": dict(mode=0o100644, nlink=2, data=g["g1-1"]),
		"/root/hard1": dict(mode=0o100644, nlink=2, data=g["g1-1"]),
		"/root/g1-2": dict(mode=0o100644, data=g["g1-2"] + bytes(9000 - 4500)),
		"/root/g1-3": dict(mode=0o100644, data=g["g1-3"][:1000]),
		"/root/state": dict(mode=0o100644, data=state(1)),
		"/root/sym1": dict(mode=0o120777, target="g1-0"),
		"/root/cdev": dict(type=0o020000, major=1, minor=3),
		"/root/bdev": dict(type=0o060000, major=31, minor=3),
		"/root/fifo": dict(type=0o010000),
		"/root/dir1": dict(mode=0o40755), "/root/dir1/sub": dict(mode=0o40755),
		"/root/dir1/sub/f": dict(data=b"deep\n"),
		REMOVED: dict(type=0o020000, major=0, minor=0),	# the overlay's whiteout
	}


def check_upper(f, upper, want, what):
	for path in ("/root/tmp1", "/root/gone", "/root/dir2"):
		f.check(path not in upper, f"{what}: {path} is still there")
	for path, fields in want.items():
		e = upper.get(path)
		if not f.check(e is not None, f"{what}: no {path}"):
			continue
		for field, value in fields.items():
			if field == "data":
				got = (e["size"], e["crc"])
				value = (len(value), zlib.crc32(value))
			elif field == "type":
				got = e["mode"] & 0o170000
			else:
				got = e[field]
			f.check(got == value, f"{what}: {path}: {field} is {got}, want {value}")
	f.check(upper["/root/hard1"]["ino"] == upper["/root/g1-1"]["ino"] if
		"/root/hard1" in upper and "/root/g1-1" in upper else False,
		f"{what}: the hard link is not the same inode")


def host_view(args, flash, workdir):
	"""tools/jffs2-read's list of the partition (path -> fields) and the extracted tree."""
	tool = [sys.executable, args.jffs2_read, "--partition", "rootfs_data", flash]
	p = subprocess.run(tool + ["list"], capture_output=True, text=True)
	if p.returncode:
		raise SystemExit(f"jffs2-read list failed:\n{p.stdout}{p.stderr}")
	entries = {}
	for line in p.stdout.splitlines():
		kind, perms, uid, gid, size, path, *rest = line.split(" ")
		entries[path] = dict(kind=kind, perms=int(perms, 8), uid=int(uid), gid=int(gid),
			size=int(size), rest=" ".join(rest))
	tree = os.path.join(workdir, "extracted")
	p = subprocess.run(tool + ["extract", tree], capture_output=True, text=True)
	if p.returncode:
		raise SystemExit(f"jffs2-read extract failed:\n{p.stdout}{p.stderr}")
	return entries, tree


KINDS = {0o040000: "d", 0o100000: "f", 0o120000: "l", 0o020000: "c", 0o060000: "b",
	0o010000: "p", 0o140000: "s"}


def check_host_view(f, upper, entries, tree):
	"""Every entry the board listed in the upper layer, as the host decodes it."""
	for path, e in upper.items():
		h = entries.get("/upper" + ("" if path == "/" else path))
		if not f.check(h is not None, f"host: no /upper{path}"):
			continue
		kind = KINDS[e["mode"] & 0o170000]
		got = (h["kind"], h["perms"], h["uid"], h["gid"])
		want = (kind, e["mode"] & 0o7777, e["uid"], e["gid"])
		f.check(got == want, f"host: /upper{path} is {got}, the board showed {want}")
		if kind in "fl":
			f.check(h["size"] == e["size"], f"host: /upper{path}: size {h['size']}, "
				f"the board showed {e['size']}")
		if kind == "l":
			f.check(h["rest"] == f"-> {e['target']}", f"host: /upper{path}: {h['rest']}")
		if kind in "cb":
			f.check(h["rest"] == f"{e['major']},{e['minor']}", f"host: /upper{path}: device "
				f"{h['rest']}, the board showed {e['major']},{e['minor']}")
		if kind == "f" and not h["rest"].startswith("= "):
			with open(os.path.join(tree, "upper" + path), "rb") as data:
				crc = zlib.crc32(data.read())
			f.check(crc == e["crc"], f"host: /upper{path}: contents differ")


def data_start(image):
	"""Where "rootfs_data" begins: the erase block after the squashfs image."""
	root = image.find(b"hsqs", 0x40000)
	used = int.from_bytes(image[root + 40:root + 48], "little")
	return (root + used + 0xffff) // 0x10000 * 0x10000


def below_data(image):
	"""The flash before "rootfs_data"."""
	return image[:data_start(image)]


def case_persist(args, workdir, f):
	flash = copy_of(args, workdir)
	with open(flash, "rb") as image:
		kept = below_data(image.read())
	ram = ("--ram", "32")
	status, out = boot(args, flash, PERSIST_TYPED, *ram)
	came_up(f, status, out, "first boot")
	listed_cleanly(f, out, "first boot")
	before = listing(out, UPPER)
	check_upper(f, before, expected_upper(), "first boot")

	status, out = boot(args, flash, f"{LISTING} {UPPER}\n"
		f"{WORKLOAD} getxattr /root/file1 user.color\n"
		f"{WORKLOAD} getxattr /root/dir1 trusted.note\n"
		f"[ -e {REMOVED} ] || echo removed-stays-hidden\n"
		f"[ -e /rom{REMOVED} ] && echo rom-keeps-the-removed\n"
		f"cat {EDITED}\necho rom-says\ncat /rom{EDITED}\nexit\n", *ram)
	came_up(f, status, out, "second boot")
	listed_cleanly(f, out, "second boot")
	after = listing(out, UPPER)
	changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
	f.check(not changed, f"the reboot changed {changed[:10]}")
	for line in (r"xattr: /root/file1 user\.color=blue", r"xattr: /root/dir1 trusted\.note=a-directory",
		     "removed-stays-hidden", "rom-keeps-the-removed"):
		f.check(re.search(rf"^(# )*{line}$", out, re.M), f"second boot: no line {line!r}")
	m = re.search(r"^(?:# )*(.*)\n(?:# )*edited\n(?:# )*rom-says\n(?:# )*(.*)\n", out, re.M)
	if f.check(m, f"the edited file's lines are missing:\n{show(out)}"):
		old = m.group(2).encode() + b"\n"
		f.check(m.group(1) == m.group(2), f"the overlay shows {m.group(1)!r} before the "
			f"edit, /rom {m.group(2)!r}")
		f.check(zlib.crc32(old) == manifest_crc(args, EDITED),
			"/rom does not show the image's file")
		e = after.get(EDITED)
		f.check(e and e["crc"] == zlib.crc32(old + b"edited\n"),
			"the upper layer's copy is not the edited file")

	with open(flash, "rb") as image:
		f.check(below_data(image.read()) == kept, "the flash changed before rootfs_data")
	entries, tree = host_view(args, flash, workdir)
	check_host_view(f, after, entries, tree)
	links = [p for p, h in entries.items() if h["rest"].startswith("= ")]
	f.check(links == ["/upper/root/hard1"] or links == ["/upper/root/g1-1"],
		f"host: further names {links}, want the hard link's")


def check_survivors(f, upper, history, what):
	"""What a power cut must have left of the workload in /root of the upper layer."""
	for path, e in upper.items():
		name = path[len("/root/"):] if path.startswith("/root/") else None
		if not name or not re.fullmatch(r"g\d+-\d+", name):
			continue
		size = e["size"]
		whole = history["sizes"].get(name)
		if name in history["fsynced"]:
			f.check(size == whole, f"{what}: fsync'd {name} has {size} bytes, not {whole}")
		data = pattern(file_seed(name), size)
		f.check(e["crc"] == zlib.crc32(data) and (whole is None or size <= whole),
			f"{what}: {name} ({size} bytes) holds bytes never written")
	for name in history["fsynced"] - history["removed"] - history["maybe_removed"]:
		f.check("/root/" + name in upper, f"{what}: fsync'd {name} is gone")
	for name in history["removed"]:
		f.check("/root/" + name not in upper, f"{what}: removed {name} is back")
	if history["renamed"]:
		e = upper.get("/root/state")
		allowed = {zlib.crc32(state(g)): g for g in history["state_gens"]}
		f.check(e and e["size"] == 3000 and e["crc"] in allowed,
			f"{what}: the state file is no whole generation of {sorted(allowed.values())}")


def record_workload(history, out, gen):
	"""Takes in what the workload reported: the state may have been renamed up to the
	generation that ran, and the files it was removing may be gone."""
	for m in re.finditer(r"^(?:# )*workload: fsynced /root/(\S+) (\d+)$", out, re.M):
		history["fsynced"].add(m.group(1))
		history["sizes"][m.group(1)] = int(m.group(2))
	for m in re.finditer(r"^(?:# )*workload: removed /root/(\S+)$", out, re.M):
		history["removed"].add(m.group(1))
	renamed = [int(g) for g in re.findall(r"^(?:# )*workload: renamed (\d+)$", out, re.M)]
	if renamed:
		history["renamed"] = max(renamed)
		history["state_gens"] = {max(renamed)}
	history["state_gens"].add(gen)
	history["maybe_removed"] |= {f"g{gen - 2}-{i}" for i in range(FILES)} - history["removed"]
	for i in range(16):
		history["sizes"].setdefault(f"g{gen}-{i}", 700 + 1900 * i)


FILES = 8	# files per generation
FORMAT_CUT = 40	# flash operations into the first boot's formatting of the 39 erase blocks
# Where in a generation's flash operations the power goes: halfway through the files, among
# the removals, in the state file's replacement, and early, late and in the last of the files.
CUTS = (0.5, 0.003, 0.03, 0.25, 0.75, 0.93)


def case_power_cuts(args, workdir, f):
	flash = copy_of(args, workdir, marked=True)
	# The power goes while the first boot formats the partition; the next one finishes it.
	status, out = boot(args, flash, "exit\n", "--flash-power-cut-after", str(FORMAT_CUT))
	f.check(status == POWER_CUT and not [l for l in out.splitlines() if BAD_LINES.search(l)],
		f"first boot, power cut while formatting: status {status}:\n{show(out)}")
	status, out = boot(args, flash, "exit\n")
	came_up(f, status, out, "the boot after the cut while formatting", after_cut=True)
	# Calibration: one generation runs through, then a boot does nothing: their difference
	# is what a generation costs.
	status, out = boot(args, flash, f"{WORKLOAD} write /root 1 {FILES}\nexit\n")
	came_up(f, status, out, "generation 1")
	full = flash_ops(out)
	history = dict(fsynced=set(), removed=set(), maybe_removed=set(), sizes={}, renamed=0,
		state_gens=set())
	record_workload(history, out, 1)
	f.check(re.search(r"^(# )*workload: generation 1 done$", out, re.M),
		f"generation 1 did not finish:\n{show(out)}")
	status, out = boot(args, flash, f"{LISTING} {UPPER}/root\nexit\n")
	came_up(f, status, out, "idle boot")
	idle = flash_ops(out)
	span = full - idle
	f.check(span > 100, f"a generation took {span} flash operations")

	for gen, share in enumerate(CUTS, start=2):
		cut = idle + max(1, int(span * share))
		what = f"generation {gen}, power cut after {cut} operations"
		# The pause lets the listing leave the serial line before the power can go.
		status, out = boot(args, flash, f"{LISTING} {UPPER}/root\nsleep 2\n"
			f"{WORKLOAD} write /root {gen} {FILES}\nexit\n",
			"--flash-power-cut-after", str(cut))
		came_up(f, status, out, what, (POWER_CUT,), after_cut=gen > 2)
		listed_cleanly(f, out, what)
		check_survivors(f, listing(out, UPPER), history, f"before {what}")
		f.check(f"power cut after {cut} flash operations" in out,
			f"{what}: the board did not report the cut")
		record_workload(history, out, gen)

	status, out = boot(args, flash, f"{LISTING} {UPPER}/root\n"
		f"{WORKLOAD} write /root {len(CUTS) + 2} {FILES}\n{LISTING} {UPPER}\nexit\n")
	what = "the boot after the last cut"
	came_up(f, status, out, what, after_cut=True)
	listed_cleanly(f, out, what)
	check_survivors(f, listing(out[:out.find("workload: ")], UPPER), history, what)
	f.check(re.search(rf"^(# )*workload: generation {len(CUTS) + 2} done$", out, re.M),
		f"{what}: the workload did not finish:\n{show(out)}")
	# The host keeps what the kernel keeps of a log that the cuts left half-written nodes in.
	final = listing(out[out.find(f"generation {len(CUTS) + 2} done"):], UPPER)
	entries, tree = host_view(args, flash, workdir)
	check_host_view(f, final, entries, tree)


# The collector is looked at while idle, since a busy one acts on signals only between passes;
# the fill then needs it running again. A stop takes effect only once the collector runs
# again, so the state is read after it had (bounded) time to.
GC_TYPED = f"""for s in /proc/[0-9]*/stat; do read p c r x < $s; [ "$c" = "(jffs2_gcd_mtd2)" ] && gc=$p; done
echo collector-$gc
kill -STOP $gc
for i in 1 2 3 4 5; do read p c r x < /proc/$gc/stat; [ "$r" = T ] && break; sleep 1; done
cat /proc/$gc/stat
kill -CONT $gc
cat /proc/$gc/stat
{WORKLOAD} fill /overlay 2
kill -KILL $gc
sleep 1
cat /proc/$gc/stat
echo written > /root/after-kill
cat /root/after-kill
exit
"""


def case_fill(args, workdir, f):
	flash = copy_of(args, workdir)
	status, out = boot(args, flash, GC_TYPED, "--max-instructions", "20000000000")
	came_up(f, status, out, "fill")
	rounds = re.findall(r"^(?:# )*fill: round (\d+) wrote (\d+) of (\d+), free (\d+), "
		r"error (\d+), unlink (\d+)$", out, re.M)
	f.check(len(rounds) == 2, f"not two fill rounds:\n{show(out)}")
	for r, wrote, target, free, error, unlink in rounds:
		f.check(wrote == target and error == "0" and unlink == "0", f"round {r}: wrote "
			f"{wrote} of {target} bytes, error {error}, unlink error {unlink}")
		f.check(int(target) > 1 << 19, f"round {r}: only {target} bytes to write")
	m = re.search(r"^(?:# )*fill: free (\d+) at the end$", out, re.M)
	if f.check(m and rounds, f"no free space at the end:\n{show(out)}"):
		first = int(rounds[0][3])
		f.check(int(m.group(1)) >= first * 9 // 10, f"free space {m.group(1)} at the end, "
			f"{first} before the first round")
	m = re.search(r"^(?:# )*collector-(\d+)$", out, re.M)
	if not f.check(m, f"no collector thread in /proc:\n{show(out)}"):
		return
	pid = m.group(1)
	states = re.findall(rf"^(?:# )*{pid} \(jffs2_gcd_mtd2\) (\S) ", out, re.M)
	f.check(len(states) == 2 and states[0] == "T" and states[1] != "T", f"collector "
		f"states {states} after SIGSTOP and SIGCONT, want stopped (T), then not")
	f.check(re.search(rf"/proc/{pid}/stat: No such file or directory$", out, re.M) and
		len(states) == 2, f"the collector is still there after SIGKILL:\n{show(out)}")
	f.check(re.search(r"^(# )*written$", out, re.M), "no write after the collector ended")


def too_few_blocks(image):
	# The split puts "rootfs_data" behind the bytes the squashfs super block says it uses.
	root = image.find(b"hsqs", 0x40000)
	struct.pack_into("<Q", image, root + 40, len(image) - root - 4 * 0x10000)


def garbage(image):
	start = data_start(image)
	image[start:] = random.Random(7).randbytes(len(image) - start)


# Name, damage (flash bytearray -> None), the kernel's line and the mount's error.
FALLBACKS = [
	("four erase blocks", too_few_blocks, r"\] jffs2: Too few erase blocks \(4\)$",
		"Invalid argument"),
	("a partition of garbage", garbage, r"\] Cowardly refusing to erase blocks on filesystem "
		r"with no valid JFFS2 nodes$", "I/O error"),
]


def case_fallback(args, workdir, f):
	flash = os.path.join(workdir, "flash.bin")
	with open(args.flash_image, "rb") as good:
		image = good.read()
	for name, damage, kernel_line, error in FALLBACKS:
		damaged = bytearray(image)
		damage(damaged)
		with open(flash, "wb") as out:
			out.write(damaged)
		status, out = boot(args, flash, "echo x > /probe\nexit\n")
		for line in (kernel_line, rf"^Vemlo: no writable root \(mount: {error}\); the root "
			     r"stays read-only\.$",
			     r"^(# )*sh: \d+: cannot create /probe: Read-only file system$",
			     r"^flash: 0 erases, 0 programs$"):
			f.check(re.search(line, out, re.M), f"{name}: no line matching {line!r}:\n"
				f"{show(out)}")
		f.check(len(re.findall(r"^Vemlo: ", out, re.M)) == 2,
			f"{name}: not one line about the root")
		f.check(status == 0, f"{name}: board status {status}")
		bad = [line for line in out.splitlines() if BAD_LINES.search(line)]
		f.check(not bad, f"{name}: unexpected lines {bad}")
		with open(flash, "rb") as after:
			f.check(after.read() == damaged, f"{name}: the flash changed")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	for option in ("--board", "--flash-image", "--manifest", "--jffs2-read"):
		parser.add_argument(option, required=True)
	cases = {"persist": case_persist, "power_cuts": case_power_cuts, "fill": case_fill,
		"fallback": case_fallback}
	parser.add_argument("--case", choices=sorted(cases), required=True)
	args = parser.parse_args()
	f = Failures()
	with tempfile.TemporaryDirectory() as workdir:
		cases[args.case](args, workdir, f)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
