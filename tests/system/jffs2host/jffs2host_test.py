#!/usr/bin/env python3
"""The host decoder tools/jffs2-read, judged on images the host's mkfs.jffs2 and sumtool
make and on logs written node by node.

--case trees: a table of mkfs.jffs2 images (rtime and uncompressed, with and without
  summaries and cleanmarkers, two erase sizes, xattr nodes) list and extract to exactly
  their source tree: contents, modes, owners, symbolic links, devices, hard links, sparse
  files; and the image tools/jffs2-host-image makes for the in-kernel tests.
--case log: a hand-written log: superseded versions, deletions and re-creations, obsolete
  nodes, a newer node with a bad data CRC, holes, truncation, lzma data as the kernel
  writes it, a name with a zero byte, 32-bit device numbers, a re-written symbolic link,
  a 1 GiB hole.
--case refused: data the decoder must refuse with its message and no crash (zlib, unknown
  compressors, lzma with a user-compression byte, rtime or lzma data that lies about its
  size, an incompatible node type, names that would lead extraction out of its
  directory).
--case mtd-utils: jffs2dump and jffs2reader agree with the decoder's nodes and listing.
--case damage: every fixture "damage" writes is found by "check", which passes the image
  before the damage.
--case flash-file: a whole flash file: --partition rootfs_data and --offset find the file
  system behind the squashfs image; damage keeps the rest of the file."""
import argparse
import os
import re
import stat
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True		# the helpers sit in the source tree
from verdicts import Failures  # noqa: E402
import jffs2_nodes as jn  # noqa: E402

REG, DIR, LNK = 0o100000, 0o040000, 0o120000


class Run:
	def __init__(self, args, failures, tmp):
		self.args = args
		self.failures = failures
		self.tmp = tmp

	def tool(self, *argv):
		return subprocess.run([sys.executable, self.args.tool, *map(str, argv)],
			capture_output=True, text=True)

	def check(self, ok, what):
		return self.failures.check(ok, what)


# --- trees ------------------------------------------------------------------------------

def text(n):
	return "".join(f"line {i:05d} of a jffs2 host test\n" for i in range(n)).encode()


def noise(count, state):
	out = bytearray()
	for _ in range(count):
		state = (state * 1103515245 + 12345) & 0x7FFFFFFF
		out.append(state >> 16 & 0xFF)
	return bytes(out)


# Owners and devices come from a device table: the tree itself is made by any user.
DEVTABLE = ("/owned f 640 1000 100 - - - - -\n"
	"/sub/deep d 750 7 8 - - - - -\n"
	"/dev d 755 0 0 - - - - -\n"
	"/dev/ttyS0 c 620 0 5 4 64 - - -\n"
	"/dev/mtdblock3 b 600 0 6 31 3 - - -\n"
	"/fifo p 644 0 0 - - - - -\n")
OWNERS = {"/owned": (1000, 100), "/sub/deep": (7, 8), "/dev/ttyS0": (0, 5),
	"/dev/mtdblock3": (0, 6)}


def make_tree(root):
	os.makedirs(os.path.join(root, "sub", "deep", "deeper"))
	os.makedirs(os.path.join(root, "dev"))
	files = {"text": text(700), "random": noise(9000, 5), "empty": b"",
		"sub/exec": b"#!/bin/sh\necho hi\n", "sub/deep/deeper/page": text(200)[:4096],
		"name with space \xc3\xa9": b"x", "owned": b"mine\n", "readonly": b"r"}
	for name, data in files.items():
		with open(os.path.join(root, os.fsdecode(name.encode("latin-1"))), "wb") as f:
			f.write(data)
	os.chmod(os.path.join(root, "sub", "exec"), 0o4755)
	os.chmod(os.path.join(root, "readonly"), 0o400)
	os.chmod(os.path.join(root, "sub", "deep", "deeper"), 0o1777)
	with open(os.path.join(root, "sparse"), "wb") as f:
		f.write(b"head")
		f.seek(200000)
		f.write(b"tail")
	with open(os.path.join(root, "ends_in_hole"), "wb") as f:
		f.write(b"z")
		f.truncate(70000)
	os.link(os.path.join(root, "text"), os.path.join(root, "hard1"))
	os.link(os.path.join(root, "text"), os.path.join(root, "sub", "hard2"))
	os.symlink("text", os.path.join(root, "link"))
	try:
		os.setxattr(os.path.join(root, "random"), "user.colour", b"blue")
	except OSError:
		pass			# a host file system without user xattrs: that row checks less
	os.symlink("/" + "long/" * 40 + "target", os.path.join(root, "sub", "longlink"))
	os.symlink("nowhere", os.path.join(root, "dangling"))
	for when, name in enumerate(sorted(os.listdir(root))):
		os.utime(os.path.join(root, name), (100000 + when, 200000 + when), follow_symlinks=False)


def quote(path):
	return "".join(chr(b) if 0x21 <= b <= 0x7E and b != 0x5C else f"\\{b:03o}" for b in path)


def expected_listing(root):
	"""The list lines the tree must give: the tree itself, with the device table's owners
	and devices."""
	entries = {}
	for dirpath, dirnames, filenames in os.walk(root):
		for name in dirnames + filenames + ([] if dirpath != root else [""]):
			full = os.path.join(dirpath, name) if name else root
			rel = "/" + os.path.relpath(full, root) if name else "/"
			entries[rel.replace("/./", "/")] = os.lstat(full)
	lines = {}
	first = {}
	for path in sorted(entries, key=os.fsencode):
		st = entries[path]
		uid, gid = OWNERS.get(path, (0, 0))
		letter = {stat.S_IFDIR: "d", stat.S_IFREG: "f", stat.S_IFLNK: "l"}[stat.S_IFMT(st.st_mode)]
		size = 0 if letter == "d" else st.st_size
		extra = ""
		if letter == "l":
			extra = " -> " + quote(os.fsencode(os.readlink(os.path.join(root, path[1:]))))
		elif letter == "f" and st.st_nlink > 1:
			if st.st_ino in first:
				extra = " = " + quote(os.fsencode(first[st.st_ino]))
			else:
				first[st.st_ino] = path
		lines[path] = f"{letter} {stat.S_IMODE(st.st_mode):04o} {uid} {gid} {size} " \
			f"{quote(os.fsencode(path))}{extra}"
	for line in DEVTABLE.splitlines():
		path, kind, mode, uid, gid, major, minor = line.split()[:7]
		if kind == "f" or kind == "d":
			lines[path] = re.sub(r"^(\S) \d+", lambda m: f"{m.group(1)} {int(mode, 8):04o}",
				lines[path])
			continue
		extra = f" {major},{minor}" if kind in "cb" else ""
		lines[path] = f"{kind} {int(mode, 8):04o} {uid} {gid} 0 {quote(os.fsencode(path))}{extra}"
	return [lines[p] for p in sorted(lines, key=os.fsencode)]


def mkfs(run, root, image, flags, erase, summary):
	plain = image + ".plain" if summary else image
	devtable = os.path.join(run.tmp, "devtable")
	with open(devtable, "w") as f:
		f.write(DEVTABLE)
	subprocess.run([run.args.mkfs, "-l", "-e", hex(erase), "-x", "zlib", "-U", "-d", root,
		"-D", devtable, "-o", plain, *flags], check=True)
	if summary:
		subprocess.run([run.args.sumtool, "-l", "-e", hex(erase), "-i", plain, "-o", image,
			*[f for f in flags if f == "-n"]], check=True)


def compare_extracted(run, name, root, out):
	"""Contents, modes, times, link targets and hard links of the extracted tree."""
	for dirpath, dirnames, filenames in os.walk(root):
		for entry in dirnames + filenames:
			src = os.path.join(dirpath, entry)
			dst = os.path.join(out, os.path.relpath(src, root))
			if not run.check(os.path.lexists(dst), f"{name}: {dst} extracted"):
				continue
			s, d = os.lstat(src), os.lstat(dst)
			run.check(stat.S_IFMT(s.st_mode) == stat.S_IFMT(d.st_mode), f"{name}: type of {dst}")
			if stat.S_ISLNK(s.st_mode):
				run.check(os.readlink(src) == os.readlink(dst), f"{name}: target of {dst}")
				continue
			run.check(int(s.st_mtime) == int(d.st_mtime), f"{name}: mtime of {dst}")
			if stat.S_ISREG(s.st_mode):
				with open(src, "rb") as a, open(dst, "rb") as b:
					run.check(a.read() == b.read(), f"{name}: contents of {dst}")
				run.check(s.st_nlink == d.st_nlink, f"{name}: {dst} has {d.st_nlink} names")
	run.check(os.stat(os.path.join(out, "text")).st_ino ==
		os.stat(os.path.join(out, "sub", "hard2")).st_ino, f"{name}: hard links share an inode")
	run.check(stat.S_IMODE(os.stat(os.path.join(out, "sub", "deep", "deeper")).st_mode) ==
		0o1777, f"{name}: directory mode kept")
	if os.geteuid() == 0:
		st = os.lstat(os.path.join(out, "dev", "ttyS0"))
		run.check(stat.S_ISCHR(st.st_mode) and (os.major(st.st_rdev), os.minor(st.st_rdev)) ==
			(4, 64), f"{name}: device numbers of /dev/ttyS0")
		st = os.lstat(os.path.join(out, "owned"))
		run.check((st.st_uid, st.st_gid) == (1000, 100), f"{name}: owner of /owned")
	run.check(stat.S_ISFIFO(os.lstat(os.path.join(out, "fifo")).st_mode), f"{name}: FIFO made")


def case_trees(run):
	root = os.path.join(run.tmp, "root")
	make_tree(root)
	expected = expected_listing(root)
	table = [("rtime", [], 0x10000, False), ("rtime, summaries", [], 0x10000, True),
		("uncompressed", ["-m", "none"], 0x10000, False),
		("uncompressed, summaries, no cleanmarkers", ["-m", "none", "-n"], 0x10000, True),
		("rtime, 128 KiB blocks, summaries", [], 0x20000, True),
		("rtime, xattrs, summaries", ["--with-xattr"], 0x10000, True)]
	for name, flags, erase, summary in table:
		image = os.path.join(run.tmp, re.sub(r"\W+", "_", name) + ".jffs2")
		mkfs(run, root, image, flags, erase, summary)
		listed = run.tool("--erase-size", hex(erase), image, "list")
		got = listed.stdout.splitlines()
		if not run.check(listed.returncode == 0 and got == expected,
				f"{name}: listing differs: {listed.stderr.strip()}"):
			for line in sorted(set(got) ^ set(expected)):
				print(("  got      " if line in got else "  expected ") + line)
		checked = run.tool("--erase-size", hex(erase), image, "check")
		run.check(checked.returncode == 0 and " 0 faults" in checked.stdout,
			f"{name}: check passes: {checked.stdout.strip()}")
		if "--with-xattr" in flags and os.listxattr(os.path.join(root, "random")):
			run.check("1 xattr, 1 xref" in checked.stdout, f"{name}: xattr nodes read")
		out = os.path.join(run.tmp, "out-" + os.path.basename(image))
		done = run.tool("--erase-size", hex(erase), image, "extract", out)
		if run.check(done.returncode == 0, f"{name}: extract: {done.stderr.strip()}"):
			compare_extracted(run, name, root, out)
	host_image_fixture(run)


def host_image_fixture(run):
	"""The image the in-kernel tests read decodes to what tools/jffs2-host-image put in."""
	image = os.path.join(run.tmp, "special.jffs2")
	copies = os.path.join(run.tmp, "special.text"), os.path.join(run.tmp, "special.random")
	subprocess.run([sys.executable, run.args.host_image, "--output", image, "--text",
		copies[0], "--random", copies[1], "--special", "--summary"], check=True)
	listed = run.tool(image, "list").stdout.splitlines()
	run.check(listed == ["d 0755 0 0 0 /", "b 0660 0 6 0 /blk 31,2", "c 0600 0 0 0 /chr 4,5",
		"p 0644 0 0 0 /fifo", "f 0644 0 0 10000 /hard", "l 0777 0 0 4 /link -> text",
		"f 0640 1000 100 0 /owned", "f 0644 0 0 5000 /random", "f 0644 0 0 100001 /sparse",
		"d 0755 0 0 0 /sub", "f 0644 0 0 0 /sub/empty", "f 0644 0 0 80000 /sub/fill",
		"f 0644 0 0 10000 /text = /hard"], f"jffs2-host-image listing: {listed}")
	out = os.path.join(run.tmp, "special-out")
	run.tool(image, "extract", out)
	for copy, name in zip(copies, ("text", "random")):
		with open(copy, "rb") as a, open(os.path.join(out, name), "rb") as b:
			run.check(a.read() == b.read(), f"jffs2-host-image: {name} decodes to its copy")
	with open(os.path.join(out, "sparse"), "rb") as f:
		run.check(f.read() == bytes(100000) + b"\x5a", "jffs2-host-image: sparse file")
	if os.geteuid() != 0:
		return
	# An ordinary user gets the devices listed instead of made, and the files as its own.
	nobody = 65534
	os.chmod(run.tmp, 0o755)
	out = os.path.join(run.tmp, "as-nobody")
	os.mkdir(out)
	os.chown(out, nobody, nobody)
	status, output = run_as(nobody, [run.args.tool, image, "extract", out])
	run.check(status == 0 and output.splitlines() ==
		["not created: b /blk 31,2", "not created: c /chr 4,5"] and
		os.stat(os.path.join(out, "owned")).st_uid == nobody,
		f"extract as an ordinary user: {output}")


def run_as(uid, argv):
	"""(exit status, output) of the tool run under uid by this interpreter, which that
	user may not be able to start, nor read the modules of: they are loaded first."""
	with open(argv[0]) as f:
		code = compile(f.read(), argv[0], "exec")
	for module in ("argparse", "gettext", "lzma", "stat", "struct", "zlib"):
		__import__(module)
	reader, writer = os.pipe()
	pid = os.fork()
	if pid == 0:
		status = 1
		try:
			os.close(reader)
			os.dup2(writer, 1)
			os.dup2(writer, 2)
			os.setgroups([])
			os.setgid(uid)
			os.setuid(uid)
			sys.argv = argv
			exec(code, {"__name__": "__main__", "__file__": argv[0]})
			status = 0
		except SystemExit as e:
			status = e.code if isinstance(e.code, int) else 1
		except BaseException as e:
			print(f"{type(e).__name__}: {e}")
		finally:
			sys.stdout.flush()
			os._exit(status)
	os.close(writer)
	with os.fdopen(reader) as f:
		output = f.read()
	return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), output


# --- hand-written logs ------------------------------------------------------------------

def lzma_encode(run, data):
	return subprocess.run([run.args.lzma_encode], input=data, capture_output=True,
		check=True).stdout


def case_log(run):
	page = text(200)[:4096]
	lz = lzma_encode(run, page)
	nodes = [
		jn.inode(1, 1, DIR | 0o755),
		# a: three data versions over each other, written out of order, then attributes
		jn.dirent(1, 2, 2, b"a"),
		jn.inode(2, 2, REG | 0o644, b"NEW"),
		jn.inode(2, 1, REG | 0o644, b"old data"),
		jn.inode(2, 3, REG | 0o644, jn.rtime(b"xxxxxxxx"), offset=12, dsize=8, compr=2),
		jn.inode(2, 5, REG | 0o600, isize=20, uid=3, gid=4),
		# an obsolete (accurate bit clear) newer node changes nothing
		jn.inode(2, 9, REG | 0o777, b"ZZZZ", accurate=False),
		# gone: deleted; back: deleted, then made again for another inode
		jn.dirent(1, 3, 3, b"gone"), jn.inode(3, 1, REG | 0o644, b"g"),
		jn.dirent(1, 4, 0, b"gone"),
		jn.dirent(1, 5, 4, b"back"), jn.inode(4, 1, REG | 0o644, b"first"),
		jn.dirent(1, 6, 0, b"back"),
		jn.dirent(1, 7, 5, b"back"), jn.inode(5, 1, REG | 0o644, b"second"),
		# an older dirent written after the newer one loses
		jn.dirent(1, 1, 3, b"back"),
		# lz: one page as the kernel's lzma compressor writes it
		jn.dirent(1, 8, 6, b"lz"), jn.inode(6, 1, REG | 0o644, lz, dsize=4096, compr=8),
		# bad: a newer node whose data CRC fails leaves the older data
		jn.dirent(1, 9, 7, b"bad"), jn.inode(7, 1, REG | 0o644, b"good"),
		jn.inode(7, 2, REG | 0o644, b"evil", data_crc=1),
		# hole: a zero node, then one byte after it; trunc: cut to 10 bytes
		jn.dirent(1, 10, 8, b"hole"), jn.inode(8, 1, REG | 0o644, dsize=5000, compr=1),
		jn.inode(8, 2, REG | 0o644, b"!", offset=5000),
		jn.dirent(1, 11, 9, b"trunc"), jn.inode(9, 1, REG | 0o644, bytes(range(100))),
		jn.inode(9, 2, REG | 0o644, isize=10),
		# says 50 bytes, holds 5: read as 5
		jn.dirent(1, 12, 10, b"short"), jn.inode(10, 1, REG | 0o644, b"12345", isize=50),
		# a zero byte inside a name ends it
		jn.dirent(1, 13, 11, b"nul\0tail"), jn.inode(11, 1, REG | 0o644, b"n"),
		# a directory without an inode node but with a child; an unnamed inode
		jn.dirent(1, 14, 12, b"ghostdir", dtype=4), jn.dirent(12, 1, 13, b"child"),
		jn.inode(13, 1, LNK | 0o777, b"../a"),
		jn.inode(14, 1, REG | 0o644, b"nobody names me"),
		# device numbers in the 32-bit encoding (mkfs.jffs2 writes only the 16-bit one)
		jn.dirent(1, 15, 15, b"dev4", dtype=2),
		jn.inode(15, 1, 0o020600, struct.pack("<I", 0x70 | 300 << 8 | (70000 & ~0xFF) << 12)),
		# a symbolic link changed by a newer node that carries the target again
		jn.dirent(1, 16, 16, b"relink", dtype=10), jn.inode(16, 1, LNK | 0o777, b"old"),
		jn.inode(16, 2, LNK | 0o777, b"new-target", uid=5),
		# a 1 GiB hole: listed and extracted without 1 GiB of memory or disk
		jn.dirent(1, 17, 17, b"huge"),
		jn.inode(17, 1, REG | 0o644, dsize=1 << 30, compr=1),
	]
	image = os.path.join(run.tmp, "log.jffs2")
	with open(image, "wb") as f:
		f.write(jn.block(*nodes[:20]) + jn.block(*nodes[20:]))
	listed = run.tool(image, "list")
	want = ["d 0755 0 0 0 /", "f 0600 3 4 20 /a", "f 0644 0 0 6 /back", "f 0644 0 0 4 /bad",
		"c 0600 0 0 0 /dev4 300,70000",
		"d 0755 0 0 0 /ghostdir", "l 0777 0 0 4 /ghostdir/child -> ../a",
		"f 0644 0 0 5001 /hole", "f 0644 0 0 1073741824 /huge", "f 0644 0 0 4096 /lz",
		"f 0644 0 0 1 /nul", "l 0777 5 0 10 /relink -> new-target", "f 0644 0 0 5 /short",
		"f 0644 0 0 10 /trunc"]
	run.check(listed.returncode == 0 and listed.stdout.splitlines() == want,
		f"log listing: {listed.stdout.splitlines()} {listed.stderr.strip()}")
	out = os.path.join(run.tmp, "log-out")
	run.tool(image, "extract", out)
	contents = {"a": b"NEW data\0\0\0\0xxxxxxxx", "back": b"second", "bad": b"good",
		"hole": bytes(5000) + b"!", "lz": page, "trunc": bytes(range(10)), "short": b"12345"}
	for name, data in contents.items():
		with open(os.path.join(out, name), "rb") as f:
			run.check(f.read() == data, f"log: contents of {name}")
	huge = os.stat(os.path.join(out, "huge"))
	run.check(huge.st_size == 1 << 30 and huge.st_blocks * 512 < 1 << 20, "log: a hole stays a hole")
	checked = run.tool(image, "check")
	run.check(checked.returncode == 1 and "data CRC 0x00000001" in checked.stdout and
		"1 obsolete, 9 superseded or deleted" in checked.stdout,
		f"log: check reports the bad data CRC and the obsolete node: {checked.stdout}")


def case_refused(run):
	page = text(100)[:4096]
	lz = lzma_encode(run, page)
	table = [
		("zlib", jn.inode(2, 1, REG | 0o644, b"\x78\x9c\x03\x00", dsize=10, compr=6),
			"zlib-compressed data is not supported"),
		("unknown compressor", jn.inode(2, 1, REG | 0o644, b"abc", dsize=10, compr=9),
			"compression type 0x09 not available"),
		("lzma with a user-compression byte",
			jn.inode(2, 1, REG | 0o644, lz, dsize=4096, compr=8, user_compr=1),
			"compression type 0x108 not available"),
		("lzma asked for more than it holds",
			jn.inode(2, 1, REG | 0o644, lz, dsize=4096 + 16, compr=8), "lzma stream gives"),
		("lzma garbage", jn.inode(2, 1, REG | 0o644, b"\xff" * 40, dsize=100, compr=8), "lzma"),
		("rtime input ends early", jn.inode(2, 1, REG | 0o644, b"a\x05", dsize=100, compr=2),
			"rtime input ends early"),
		("rtime run past the output",
			jn.inode(2, 1, REG | 0o644, b"a\x00a\xff", dsize=10, compr=2), "rtime run passes"),
		("uncompressed sizes differ", jn.inode(2, 1, REG | 0o644, b"abc", dsize=4000),
			"uncompressed node holds 3 bytes for 4000"),
	]
	for name, node, message in table:
		image = os.path.join(run.tmp, "refused.jffs2")
		with open(image, "wb") as f:
			f.write(jn.block(jn.inode(1, 1, DIR | 0o755), jn.dirent(1, 1, 2, b"f"), node))
		listed = run.tool(image, "list")
		run.check(listed.returncode == 1 and message in listed.stderr and
			"Traceback" not in listed.stderr and "/f" in listed.stdout,
			f"{name}: refused with '{message}': {listed.stderr.strip()}")
	# Names from the flash never lead extraction out of its directory.
	image = os.path.join(run.tmp, "escape.jffs2")
	with open(image, "wb") as f:
		f.write(jn.block(jn.inode(1, 1, DIR | 0o755), jn.dirent(1, 1, 2, b"../escape"),
			jn.dirent(1, 2, 2, b"a/b"), jn.dirent(1, 3, 2, b".."), jn.dirent(1, 4, 2, b"ok"),
			jn.inode(2, 1, REG | 0o644, b"x")))
	out = os.path.join(run.tmp, "inside", "out")
	os.makedirs(os.path.dirname(out))
	done = run.tool(image, "extract", out)
	run.check(done.returncode == 1 and done.stderr.count("refused") == 3 and
		os.listdir(os.path.dirname(out)) == ["out"] and os.listdir(out) == ["ok"],
		f"names with a slash or dots refused: {done.stderr.strip()}")
	# mkfs.jffs2's default byte order is not the board's: said, not silently empty.
	tree = os.path.join(run.tmp, "be-root")
	os.makedirs(tree)
	with open(os.path.join(tree, "f"), "w") as f:
		f.write("big-endian\n")
	image = os.path.join(run.tmp, "be.jffs2")
	subprocess.run([run.args.mkfs, "-b", "-x", "zlib", "-d", tree, "-o", image], check=True)
	listed = run.tool(image, "list")
	run.check("big-endian file system?" in listed.stderr, f"big-endian image: {listed.stderr}")
	run.check(run.tool(image, "check").returncode == 1, "big-endian image fails check")
	image = os.path.join(run.tmp, "incompat.jffs2")
	with open(image, "wb") as f:
		f.write(jn.block(jn.inode(1, 1, DIR | 0o755), jn.header(0xE0F0, 12)))
	listed = run.tool(image, "list")
	run.check(listed.returncode == 1 and "incompatible feature node (0xe0f0)" in listed.stderr,
		f"incompatible node type refused: {listed.stderr.strip()}")


# --- mtd-utils --------------------------------------------------------------------------

def case_mtd_utils(run):
	image = os.path.join(run.tmp, "special.jffs2")
	subprocess.run([sys.executable, run.args.host_image, "--output", image, "--text",
		os.path.join(run.tmp, "t"), "--random", os.path.join(run.tmp, "r"), "--special",
		"--summary"], check=True)
	dumped = subprocess.run([run.args.jffs2dump, "-c", "-e", "0x10000", image],
		capture_output=True, text=True).stdout
	theirs = set()
	for m in re.finditer(r"(Dirent|Inode)\s+node at 0x([0-9a-f]+), totlen 0x([0-9a-f]+), "
			r"#p?ino\s+(\d+), version\s+(\d+)", dumped):
		theirs.add((m.group(1).lower(), int(m.group(2), 16), int(m.group(3), 16),
			int(m.group(4)), int(m.group(5))))
	ours = set()
	nodes = run.tool(image, "check", "--nodes").stdout
	for m in re.finditer(r"0x([0-9a-f]+) (dirent|inode) totlen 0x([0-9a-f]+) p?ino (\d+) "
			r"version (\d+)", nodes):
		ours.add((m.group(2), int(m.group(1), 16), int(m.group(3), 16), int(m.group(4)),
			int(m.group(5))))
	run.check(theirs and ours == theirs, f"jffs2dump's nodes: only theirs "
		f"{sorted(theirs - ours)[:5]}, only ours {sorted(ours - theirs)[:5]}")
	# jffs2reader prints what it can read of a directory like ls -l (its sizes and device
	# numbers are not reliable): type, permissions, owner and link target must match ours.
	listed = {}
	for line in run.tool(image, "list").stdout.splitlines():
		fields = line.split()
		listed[fields[5]] = fields
	seen = 0
	for directory in ("/", "/sub"):
		out = subprocess.run([run.args.jffs2reader, "-d", directory, image],
			capture_output=True, text=True).stdout
		for line in out.splitlines():
			m = re.match(r"([-dlcbps])(\S{9})\s+\d+\s+(\d+)\s+(\d+)\s+.*?\s(/\S*?)[/|]?"
				r"(?:\s+->\s+(\S+))?\s*$", line)
			if not run.check(m, f"jffs2reader line '{line}' understood"):
				continue
			kind, permissions, uid, gid, path, target = m.groups()
			kind = {"-": "f"}.get(kind, kind)
			ours = listed.get(path)
			seen += 1
			if not run.check(ours is not None, f"jffs2reader's {path} listed by us"):
				continue
			mode = sum(1 << (8 - i) for i, c in enumerate(permissions) if c != "-")
			run.check((ours[0], int(ours[1], 8), ours[2], ours[3]) == (kind, mode, uid, gid),
				f"{path}: jffs2reader says {kind} {mode:o} {uid} {gid}, we say {ours[:4]}")
			if target is not None:
				run.check(ours[7] == target, f"{path}: target {target}")
	run.check(seen >= 10, f"jffs2reader listed {seen} entries")


# --- damage -----------------------------------------------------------------------------

def case_damage(run):
	image = os.path.join(run.tmp, "base.jffs2")
	subprocess.run([sys.executable, run.args.host_image, "--output", image, "--text",
		os.path.join(run.tmp, "t"), "--random", os.path.join(run.tmp, "r"), "--summary"],
		check=True)
	# A partition is whole erase blocks: pad the image with erased space as flash holds it.
	with open(image, "ab") as f:
		f.write(b"\xff" * (-os.path.getsize(image) % 0x10000 + 0x10000))
	clean = run.tool(image, "check")
	run.check(clean.returncode == 0, f"undamaged image passes check: {clean.stdout}")
	before = run.tool(image, "list").stdout
	table = [("header CRC", ["flip", "--region", "header", "--nth", "3"], "node header CRC"),
		("inode record", ["flip", "--region", "node", "--nth", "1"], "node CRC"),
		("dirent record", ["flip", "--region", "node"], "dirent node CRC"),
		("file data", ["flip", "--region", "data", "--nth", "2"], "data CRC"),
		("dirent name", ["flip", "--region", "name", "--nth", "1"], "name CRC"),
		("half-erased block", ["half-erase", "--block", "0"], "data after erased space"),
		("garbage block", ["garbage", "--block", "1"], "neither nodes nor erased")]
	for name, argv, message in table:
		out = os.path.join(run.tmp, "damaged.jffs2")
		made = run.tool(image, "damage", out, *argv)
		if not run.check(made.returncode == 0, f"{name}: damage: {made.stderr.strip()}"):
			continue
		checked = run.tool(out, "check")
		run.check(checked.returncode == 1 and message in checked.stdout,
			f"{name}: check finds '{message}': {checked.stdout.strip()}")
		listed = run.tool(out, "list")
		run.check("Traceback" not in listed.stderr and listed.stdout.startswith("d 0755"),
			f"{name}: list still decodes: {listed.stderr.strip()}")
		run.check(listed.stdout != before,
			f"{name}: the damage shows in the listing")
	# A flipped summary byte: the mount falls back to the node scan; check says so.
	summarised = os.path.join(run.tmp, "summary-flip.jffs2")
	with open(image, "rb") as f:
		data = bytearray(f.read())
	data[0x10000 - 12] ^= 1		# inside the records or fill, before the marker
	with open(summarised, "wb") as f:
		f.write(data)
	checked = run.tool(summarised, "check")
	run.check(checked.returncode == 1 and "summary CRC wrong" in checked.stdout,
		f"summary damage found: {checked.stdout.strip()}")
	run.check(run.tool(summarised, "list").stdout == before, "a bad summary loses nothing")
	# A summary whose CRCs hold but whose first record names another version than its node.
	moff = struct.unpack_from("<I", data, 0x10000 - 8)[0]
	data[0x10000 - 12] ^= 1
	first = moff + 32
	version_at = first + {0xE001: 14, 0xE002: 6}[struct.unpack_from("<H", data, first)[0]]
	struct.pack_into("<I", data, version_at, struct.unpack_from("<I", data, version_at)[0] + 1)
	struct.pack_into("<I", data, moff + 24, jn.crc(bytes(data[moff + 32:0x10000])))
	with open(summarised, "wb") as f:
		f.write(data)
	checked = run.tool(summarised, "check")
	run.check(checked.returncode == 1 and re.search(r"summary record: version \d+ of the node",
		checked.stdout), f"a lying summary found: {checked.stdout.strip()}")


# --- a whole flash file -----------------------------------------------------------------

def case_flash_file(run):
	image = os.path.join(run.tmp, "data.jffs2")
	subprocess.run([sys.executable, run.args.host_image, "--output", image, "--text",
		os.path.join(run.tmp, "t"), "--random", os.path.join(run.tmp, "r")], check=True)
	with open(image, "rb") as f:
		jffs2 = f.read()
	flash = bytearray(b"\xff" * 0x800000)
	root, used = 0x1b0000, 0x12345		# a squashfs image's magic and bytes-used field
	flash[root:root + 4] = b"hsqs"
	struct.pack_into("<Q", flash, root + 40, used)
	data_start = (root + used + 0xFFFF) // 0x10000 * 0x10000
	flash[data_start:data_start + len(jffs2)] = jffs2
	path = os.path.join(run.tmp, "flash.bin")
	with open(path, "wb") as f:
		f.write(flash)
	alone = run.tool(image, "list").stdout
	by_name = run.tool("--partition", "rootfs_data", path, "list")
	run.check(by_name.returncode == 0 and by_name.stdout == alone,
		f"--partition rootfs_data: {by_name.stdout} {by_name.stderr}")
	by_offset = run.tool("--offset", hex(data_start), "--size", hex(0x800000 - data_start), path,
		"list")
	run.check(by_offset.stdout == alone, "--offset and --size")
	out = os.path.join(run.tmp, "flash-damaged.bin")
	run.tool("--partition", "rootfs_data", path, "damage", out, "garbage", "--block", "0")
	with open(out, "rb") as f:
		damaged = f.read()
	run.check(len(damaged) == len(flash) and damaged[:data_start] == flash[:data_start] and
		damaged[data_start + 0x10000:] == flash[data_start + 0x10000:] and
		damaged[data_start:data_start + 0x10000] != flash[data_start:data_start + 0x10000],
		"damage rewrites only the chosen block of the partition")
	empty = bytearray(b"\xff" * 0x800000)
	empty[root:root + 4] = b"hsqs"
	struct.pack_into("<Q", empty, root + 40, used)
	with open(path, "wb") as f:
		f.write(empty)
	listed = run.tool("--partition", "rootfs_data", path, "list")
	run.check(listed.stdout == "d 0755 0 0 0 /\n", "an erased rootfs_data is an empty root")
	with open(path, "wb") as f:
		f.write(b"\xff" * 0x800000)
	listed = run.tool("--partition", "rootfs_data", path, "list")
	run.check(listed.returncode == 1 and "no squashfs image" in listed.stderr,
		f"no squashfs image: {listed.stderr.strip()}")


CASES = {"trees": case_trees, "log": case_log, "refused": case_refused,
	"mtd-utils": case_mtd_utils, "damage": case_damage, "flash-file": case_flash_file}


def main():
	parser = argparse.ArgumentParser(description=__doc__,
		formatter_class=argparse.RawDescriptionHelpFormatter)
	parser.add_argument("--case", choices=CASES, required=True)
	parser.add_argument("--tool", required=True)
	parser.add_argument("--host-image", required=True)
	parser.add_argument("--lzma-encode", required=True)
	parser.add_argument("--mkfs", default="mkfs.jffs2")
	parser.add_argument("--sumtool", default="sumtool")
	parser.add_argument("--jffs2dump", default="jffs2dump")
	parser.add_argument("--jffs2reader", default="jffs2reader")
	args = parser.parse_args()
	failures = Failures()
	with tempfile.TemporaryDirectory() as tmp:
		CASES[args.case](Run(args, failures, tmp))
	if failures.count:
		print(f"{failures.count} checks failed")
		return 1
	print("ok")
	return 0


if __name__ == "__main__":
	sys.exit(main())
