#!/usr/bin/env python3
"""Memory under pressure on the exact board (16 MiB): the default flash image boots to
klibc's shell, and the test types the programs of usr/tests/memory and reads what the board
says.

--case reread: every file of a flash root (the default one with 9 MiB of bulk files, larger
  than free memory) is read twice and
  checksummed; both passes agree, nothing fails, the working-set counters of /proc/vmstat
  show pages evicted and read back (refaults) and some activated again; free memory at the
  shell, after the test and after dropping the caches is reported: at the shell it is at
  least SHELL_FREE_FLOOR_KIB, and once the caches are dropped it is back within 1 MiB of what
  the shell had.
--case names: a tree of 3000 names on tmpfs, then the dentry and inode caches filled by
  walks of /sys and the flash root, then anonymous memory until reclaim must shrink them:
  the dentry and inode counts of /proc/sys/fs fall, and the tmpfs tree is still complete.
--case dirty: 12 MiB (more than memory holds) written to the writable root under reclaim
  and synced, then read back in the same boot and after a reboot, page by page intact.
--case thrash: on the FPU profile, Debian's busybox (added to the default root) awk grows an
  array in small pieces until memory is full while its own text lives on the flash root: it is killed
  once, within seconds of board time of the first "all_unreclaimable? yes" dump (or before
  reclaim marks the zone at all) and within THRASH_FILL_LIMIT_SECONDS of the shell coming up
  (the zone need never turn unreclaimable while text is refaulted a few pages at a time), the
  allocation-failure reports stay within 10 in any 5 seconds, and the shell answers the next
  command."""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from board_console import BAD_LINES, run_typed  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT_SECONDS = 500
INSTRUCTIONS = 80_000_000_000
# The thrashing program fills memory in about 3e9 instructions; without a kill it never ends.
THRASH_INSTRUCTIONS = 12_000_000_000
HELPERS = "/tests/helpers"
DIRTY_KIB = 12 * 1024
# The default root is smaller than memory: the reread's root is the same list with this
# much more, in files of one repeated random block (little flash, whole pages in memory).
BULK_FILES, BULK_BYTES = 9, 1 << 20
ALLOCATION_FAILURE = re.compile(r"page allocation failure")
# Free memory at the shell of the 16 MiB board (MemFree before any test program runs): the
# image, the boot's caches and the root's squashfs caches take the rest.
SHELL_FREE_FLOOR_KIB = 9_400


def boot(args, flash, typed, *options):
	return run_typed([args.board, "--flash", flash, "--boot-flash", "--max-instructions",
		str(INSTRUCTIONS), *options], typed + "exit\n", TIMEOUT_SECONDS)


def show(out, lines=60):
	return "\n".join(out.splitlines()[-lines:])


def expect(f, out, pattern, what):
	m = re.search(pattern, out, re.M)
	f.check(m, f"{what}: no line matching {pattern!r}\nconsole (end):\n{show(out)}")
	return m


def clean(f, status, out, what):
	bad = [line for line in out.splitlines()
	       if BAD_LINES.search(line) or ALLOCATION_FAILURE.search(line)]
	f.check(not bad, f"{what}: unexpected lines {bad}")
	f.check(status == 0, f"{what}: board status {status}")
	expect(f, out, r"reboot: Restarting system$", what)


def free_kib(out):
	return [int(kb) for kb in re.findall(r"^(?:# )*MemFree: +(\d+) kB$", out, re.M)]


def root_with(args, flash, workdir, lines):
	"""Lays out flash with the default root's list and these extra image-list lines."""
	extra = os.path.join(workdir, "extra.list")
	with open(extra, "w") as out:
		out.write("\n".join(lines) + "\n")
	squashfs = os.path.join(workdir, "root.squashfs")
	for command in ([sys.executable, args.rootfs_image, "--output", squashfs, "--fixtures",
			"tests/fixtures", "--mksquashfs", args.mksquashfs, args.root_list, extra],
			[sys.executable, args.flash_tool, "--quiet", "--output", flash, "--kernel",
			args.kernel, "--squashfs", squashfs, "--mkimage", args.mkimage]):
		p = subprocess.run(command, capture_output=True, text=True)
		if p.returncode:
			raise SystemExit(f"{os.path.basename(command[1])} failed: {p.stderr}")


def bulk_root(args, flash, workdir):
	"""The default root with the bulk files under /bulk."""
	block = random.Random(5).randbytes(4096)
	lines = []
	for i in range(BULK_FILES):
		path = os.path.join(workdir, f"bulk-{i}")
		with open(path, "wb") as out:
			out.write(block * (BULK_BYTES // len(block)))
		lines.append(f"file bulk/{i} {path} 0644 0 0")
	root_with(args, flash, workdir, lines)


def case_reread(args, flash, f):
	bulk_root(args, flash, os.path.dirname(flash))
	status, out = boot(args, flash, "cat /proc/meminfo\n"
		f"{HELPERS}/root_reread /rom\ncat /proc/meminfo\n"
		"echo 3 > /proc/sys/vm/drop_caches\ncat /proc/meminfo\n")
	clean(f, status, out, "reread")
	expect(f, out, r"^(# )*reread: ok$", "reread")
	m = expect(f, out, r"^(# )*reread: (\d+) files, (\d+) bytes, twice$", "reread")
	free = free_kib(out)
	if m and f.check(len(free) == 3, f"reread: three MemFree lines, got {free}"):
		f.check(int(m.group(3)) > free[0] * 1024,
			f"reread: the root ({m.group(3)} bytes) is not larger than free memory")
		print(f"free memory: {free[0]} KiB at the shell, {free[1]} KiB after the reread, "
		      f"{free[2]} KiB once the caches are dropped")
		f.check(free[2] >= free[0] - 1024, "reread: memory was lost on the way")
		f.check(free[0] >= SHELL_FREE_FLOOR_KIB,
			f"reread: {free[0]} KiB free at the shell, below {SHELL_FREE_FLOOR_KIB} KiB")
	m = expect(f, out, r"^(# )*reread: workingset_refault \+(\d+), workingset_activate \+(\d+)$",
		"reread")
	if m:
		f.check(int(m.group(2)) > 0, "reread: no page was evicted and read back")
		f.check(int(m.group(3)) > 0, "reread: no refaulting page was activated")


def case_names(args, flash, f):
	status, out = boot(args, flash, "mkdir /names\n"
		"mount -t tmpfs -o nr_inodes=8000 tmpfs /names\n"
		f"{HELPERS}/name_tree make /names/t 3000\n{HELPERS}/name_tree walk /sys\n"
		f"{HELPERS}/name_tree walk /rom\n{HELPERS}/anon_pressure 600\n"
		f"{HELPERS}/name_tree check /names/t 3000\n")
	clean(f, status, out, "names")
	expect(f, out, r"^(# )*name_tree: make 3000 entries$", "names")
	expect(f, out, r"^(# )*name_tree: check 3000 entries$", "names")
	f.check(len(re.findall(r"^(?:# )*name_tree: ok$", out, re.M)) == 4,
		f"names: a name_tree step failed\nconsole (end):\n{show(out)}")
	m = expect(f, out, r"^(# )*pressure: dentries (\d+) -> (\d+), inodes (\d+) -> (\d+)$", "names")
	if m:
		f.check(int(m.group(3)) < int(m.group(2)), "names: the dentry count did not fall")
		f.check(int(m.group(5)) < int(m.group(4)), "names: the inode count did not fall")


def case_dirty(args, flash, f):
	status, out = boot(args, flash, f"{HELPERS}/dirty_writer write /big {DIRTY_KIB}\n"
		f"{HELPERS}/dirty_writer check /big {DIRTY_KIB}\n")
	clean(f, status, out, "dirty, first boot")
	f.check(len(re.findall(r"^(?:# )*dirty_writer: ok$", out, re.M)) == 2,
		f"dirty, first boot: the write or its check failed\nconsole (end):\n{show(out)}")
	status, out = boot(args, flash, f"{HELPERS}/dirty_writer check /big {DIRTY_KIB}\n")
	clean(f, status, out, "dirty, after the reboot")
	expect(f, out, r"^(# )*dirty_writer: check %d pages$" % (DIRTY_KIB // 4), "dirty, reboot")
	expect(f, out, r"^(# )*dirty_writer: ok$", "dirty, after the reboot")


THRASH_LIMIT_SECONDS = 5.0
# The kill comes some 5 to 6 s of board time after the shell is up; a program left to
# thrash on its text runs on for minutes.
THRASH_FILL_LIMIT_SECONDS = 20.0
FAILURE_BURST, FAILURE_INTERVAL = 10, 5.0
STAMP = r"^(?:# )*\[ *(\d+\.\d+)\] "
# The OOM report and the failure reports carry stack dumps: only these lines are faults.
THRASH_BAD = re.compile(r"Oops|Unhandled|BUG|WARNING|Kernel panic")


def stamps(out, pattern):
	return [float(t) for t in re.findall(STAMP + pattern, out, re.M)]


def case_thrash(args, flash, f):
	# Debian's static busybox on the default root, typed into klibc's shell: the program's
	# text is all the file cache there is, as on a router image cut to the bone.
	root_with(args, flash, os.path.dirname(flash),
		[f"file bin/busybox {args.busybox} 0755 0 0"])
	awk = "/bin/busybox awk 'BEGIN{while(1) a[i++]=sprintf(\"%0200d\",i)}'"
	status, out = run_typed([args.board, "--cpu", "24kf", "--ram", "16", "--flash", flash,
		"--boot-flash", "--max-instructions", str(THRASH_INSTRUCTIONS)],
		f"{awk}\necho shell-back\nexit\n", TIMEOUT_SECONDS)
	bad = [line for line in out.splitlines() if THRASH_BAD.search(line)]
	f.check(not bad, f"thrash: unexpected lines {bad}")
	f.check(status == 0, f"thrash: board status {status}\nconsole (end):\n{show(out)}")
	kills = re.findall(STAMP + r"Killed process \d+ \((\S+)\)", out, re.M)
	f.check([name for _, name in kills] == ["busybox"],
		f"thrash: kills {kills}, not one of busybox\nconsole (end):\n{show(out)}")
	# The kill may come before reclaim ever marks the zone (the OOM report's own dump then
	# says "no"); once the zone is marked, it must come within the limit.
	unreclaimable = stamps(out, r"Normal free:.* all_unreclaimable\? yes$")
	if kills and unreclaimable:
		late = float(kills[0][0]) - unreclaimable[0]
		print(f"OOM kill {late:.2f} s of board time after the zone became unreclaimable")
		f.check(late <= THRASH_LIMIT_SECONDS, f"thrash: the kill came {late:.2f} s late")
	elif kills:
		print("OOM kill before reclaim marked the zone unreclaimable")
	# The shell is up once the writable root is: the last kernel line before its message.
	ready = out.find("root file system from flash")
	up = stamps(out[:ready], r".*$") if ready >= 0 else []
	if kills and f.check(up, "thrash: no kernel line before the shell came up"):
		after = float(kills[0][0]) - up[-1]
		print(f"OOM kill {after:.2f} s of board time after the shell came up")
		f.check(after <= THRASH_FILL_LIMIT_SECONDS,
			f"thrash: the kill came {after:.2f} s after the shell came up")
	# The limiter lets a burst through per interval, counted from the first report.
	failures = stamps(out, r"\S+: page allocation failure: ")
	span = failures[-1] - failures[0] if failures else 0
	allowed = FAILURE_BURST * (1 + int(span // FAILURE_INTERVAL))
	print(f"{len(failures)} allocation-failure reports over {span:.2f} s")
	f.check(len(failures) <= allowed,
		f"thrash: {len(failures)} failure reports over {span:.2f} s, more than {allowed}")
	back = [m.start() for m in re.finditer(r"^(?:# )*shell-back$", out, re.M)]
	f.check(back and kills and back[-1] > out.index("Killed process"),
		f"thrash: the shell did not answer after the kill\nconsole (end):\n{show(out)}")
	expect(f, out, r"reboot: Restarting system$", "thrash")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--flash-image", required=True)
	# The reread's own root: the default root's list, the two image tools and their programs.
	for option in ("--root-list", "--rootfs-image", "--flash-tool", "--kernel",
		       "--mkimage", "--mksquashfs", "--busybox"):
		parser.add_argument(option)
	cases = {"reread": case_reread, "names": case_names, "dirty": case_dirty,
		"thrash": case_thrash}
	parser.add_argument("--case", choices=sorted(cases), required=True)
	args = parser.parse_args()
	f = Failures()
	with tempfile.TemporaryDirectory() as workdir:
		flash = os.path.join(workdir, "flash.bin")
		shutil.copyfile(args.flash_image, flash)
		cases[args.case](args, flash, f)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
