#!/usr/bin/env python3
"""The first boots of the default flash image, as a new user meets them at the console.

--case prompt: a fresh image mounts "rootfs_data" as it is (the builder wrote each block's
  cleanmarker), with no erase and no format message before the first prompt, and `reboot`
  typed at that prompt restarts the board, status 0, within a few seconds of board time; so
  it does when the partition instead starts with the end-of-file-system marker (as another
  builder leaves it), which the first mount formats, and when it is merely erased, which
  the collector thread formats in the background while the prompt waits. The second
  boot's shell has a controlling terminal (/dev/tty opens; tests/system/userland types
  Ctrl-C, Ctrl-Z and Ctrl-\\ at it), an exported PATH and a TERM whose terminal description
  the image holds, /dev/ttyS0 opens, and every node of the image's /dev (/rom/dev: the
  overlay root's listing stays on the overlay) has the type and numbers the kernel registers
  in /sys/class/*/*/dev.
--case power_cuts: the power goes at chosen operations of a fresh image's first boot (a
  spread of init's first writes) and of a marked partition's (the first erase and
  cleanmarker of the format, its middle, the erase and cleanmarker of the marked block,
  which come last, and init's first writes after it); each time the next boot comes up with
  a writable root that keeps a file. And when the marked block
  cannot be erased (a worn spot), the format still ends with a writable root, and what was
  written then is still there at the next boot: the marker does not format it again."""
import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from board_console import BAD_LINES, flash_counts, run_typed  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT_SECONDS = 120
INSTRUCTIONS = 3_000_000_000
POWER_CUT = 123		# the board's exit status when its power is cut
RESTART_WITHIN = 5.0	# seconds of board time from the prompt's uptime to the restart
END_MARKER = b"\xde\xad\xc0\xde"
WRITABLE_ROOT = r"^Vemlo: writable root: overlay on jffs2 \(rootfs_data\), the flash root under /rom\.$"
NOISE = re.compile(BAD_LINES.pattern + r"|jffs2: (warning|error)|Cowardly")
PROMPT = r"^(?:# )*"


def boot(args, flash, typed, *options):
	return run_typed([args.board, "--flash", flash, "--boot-flash", "--flash-stats",
		"--max-instructions", str(INSTRUCTIONS), *options], typed, TIMEOUT_SECONDS)


def show(out, lines=40):
	return "\n".join(out.splitlines()[-lines:])


def fresh(args, workdir, name, partition="built"):
	"""A copy of the build's image, its partition as built, or "marked" (erased but for the
	end-of-file-system marker at its start), or "erased"."""
	flash = os.path.join(workdir, name)
	shutil.copyfile(args.flash_image, flash)
	with open(flash, "r+b") as f:
		image = f.read()
		start = data_start(image)
		if partition != "built":
			f.seek(start)
			head = END_MARKER if partition == "marked" else b""
			f.write(head + b"\xff" * (len(image) - start - len(head)))
	return flash, start


def data_start(image):
	"""Where "rootfs_data" begins: the erase block after the squashfs image."""
	root = image.find(b"hsqs", 0x40000)
	used = int.from_bytes(image[root + 40:root + 48], "little")
	return (root + used + 0xffff) // 0x10000 * 0x10000


def came_up(f, status, out, what, statuses=(0,)):
	f.check(re.search(WRITABLE_ROOT, out, re.M), f"{what}: no writable root:\n{show(out)}")
	f.check(status in statuses, f"{what}: board status {status}, want {statuses}:\n{show(out)}")
	noise = [line for line in out.splitlines() if NOISE.search(line)]
	f.check(not noise, f"{what}: unexpected lines {noise}")


def restart_delay(out):
	"""Board seconds from the uptime printed at the prompt to the restart line."""
	up = re.search(PROMPT + r"(\d+\.\d+) \d+\.\d+$", out, re.M)
	restart = re.search(r"\[ *(\d+\.\d+)\] reboot: Restarting system$", out, re.M)
	return float(restart.group(1)) - float(up.group(1)) if up and restart else None


def check_quick_restart(f, args, flash, what):
	status, out = boot(args, flash, "cat /proc/uptime\nreboot\n")
	came_up(f, status, out, what)
	delay = restart_delay(out)
	f.check(delay is not None and delay <= RESTART_WITHIN,
		f"{what}: the restart came {delay} s after the prompt:\n{show(out)}")
	return out


# The second boot's session: the shell's terminal and environment, the image's device
# nodes and the kernel's numbers. (Typed input arrives from the start of the boot, and the
# shell of the flash root comes too late for a Ctrl-C timed by blanks.)
SESSION = (": < /dev/tty && echo controlling-terminal\n"
	"export -p\n"
	'for f in /usr/share/terminfo/*/$TERM; do [ -f "$f" ] && echo "terminfo: $f"; done\n'
	": < /dev/ttyS0 && echo ttyS0-opens\n"
	"/tests/helpers/tree_listing /rom/dev\n"
	'for f in /sys/class/*/*/dev; do echo "sysdev: $f $(cat $f)"; done\n'
	"exit\n")
S_IFMT, S_IFCHR, S_IFBLK = 0o170000, 0o020000, 0o060000


def image_nodes(out):
	"""/dev's device nodes as the board lists them: name -> (kind, major, minor)."""
	nodes = {}
	for m in re.finditer(PROMPT + r"tree: /rom/dev/(\S+) ([0-9a-f]+) \d+ \d+ \d+ \d+ "
			     r"([0-9a-f]+),([0-9a-f]+) ", out, re.M):
		kind = int(m.group(2), 16) & S_IFMT
		if kind in (S_IFCHR, S_IFBLK):
			nodes[m.group(1)] = ("block" if kind == S_IFBLK else "char",
				int(m.group(3), 16), int(m.group(4), 16))
	return nodes


def kernel_devices(out):
	"""/sys/class/*/*/dev: name -> (kind, major, minor)."""
	devices = {}
	for m in re.finditer(PROMPT + r"sysdev: /sys/class/(\w+)/(\S+)/dev (\d+):(\d+)$", out,
			     re.M):
		devices[m.group(2)] = ("block" if m.group(1) == "block" else "char",
			int(m.group(3)), int(m.group(4)))
	return devices


def check_session(f, out):
	f.check(re.search(PROMPT + r"controlling-terminal$", out, re.M),
		f"the shell has no controlling terminal:\n{show(out)}")
	for name, value in (("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"), ("TERM", "vt102")):
		f.check(re.search(rf"^(?:# )*export {name}='{re.escape(value)}'$", out, re.M),
			f"the shell's environment does not export {name}={value}")
	f.check(re.search(PROMPT + r"terminfo: /usr/share/terminfo/v/vt102$", out, re.M),
		"no terminal description for the shell's TERM")
	f.check(re.search(PROMPT + r"ttyS0-opens$", out, re.M), "/dev/ttyS0 does not open")
	nodes, devices = image_nodes(out), kernel_devices(out)
	f.check(len(nodes) >= 10 and len(devices) >= 10,
		f"listed {len(nodes)} nodes in /dev and {len(devices)} in /sys:\n{show(out)}")
	for name, node in sorted(nodes.items()):
		f.check(devices.get(name) == node, f"/dev/{name} is {node}, the kernel registers "
			f"{devices.get(name)}")


def case_prompt(args, workdir, f):
	flash, _ = fresh(args, workdir, "built.bin")
	out = check_quick_restart(f, args, flash, "first boot")
	counts = flash_counts(out)
	f.check(counts is not None and counts[0] == 0 and "End of filesystem marker" not in out
		and "erasing all blocks" not in out,
		f"the first boot formatted the partition (flash counts {counts}):\n{show(out)}")
	status, out = boot(args, flash, SESSION)
	came_up(f, status, out, "second boot")
	check_session(f, out)
	flash, start = fresh(args, workdir, "marked.bin", "marked")
	out = check_quick_restart(f, args, flash, "first boot of a marked partition")
	f.check(re.search(r"End of filesystem marker found at 0x0$", out, re.M),
		"the first boot did not find the marker")
	with open(flash, "rb") as image:
		image.seek(start)
		f.check(image.read(len(END_MARKER)) != END_MARKER, "the marker survived the format")
	# The collector formats a partition that is merely erased while the prompt waits.
	flash, _ = fresh(args, workdir, "erased.bin", "erased")
	check_quick_restart(f, args, flash, "first boot of an erased partition")


def cut_points(erases, total):
	"""The operations to cut: a marked partition's format takes the erases and their
	cleanmarkers, block by block, the marked block last; init's first writes follow (and
	are all there is on a partition as built, erases 0)."""
	end = 2 * erases
	points = {0, 1, erases - 1, erases, end - 2, end - 1, end, end + 1, end + 2, end + 4,
		end + 8, end + 16, total - 1}
	return sorted(p for p in points if 0 <= p < total)


def check_power_cuts(args, workdir, f, partition):
	flash, _ = fresh(args, workdir, f"calibration-{partition}.bin", partition)
	status, out = boot(args, flash, "exit\n")
	came_up(f, status, out, f"uncut first boot of a {partition} partition")
	counts = flash_counts(out)
	if not f.check(counts and sum(counts) > 4, f"no flash counts:\n{show(out)}"):
		return
	for cut in cut_points(counts[0], sum(counts)):
		what = f"the boot after a power cut at operation {cut} of a {partition} first boot"
		flash, _ = fresh(args, workdir, f"cut{cut}-{partition}.bin", partition)
		status, out = boot(args, flash, "exit\n", "--flash-power-cut-after", str(cut))
		f.check(status == POWER_CUT and not BAD_LINES.search(out),
			f"{partition}: power cut at operation {cut}: status {status}:\n{show(out)}")
		status, out = boot(args, flash, "echo kept > /after-cut\ncat /after-cut\nexit\n")
		came_up(f, status, out, what)
		f.check(re.search(PROMPT + r"kept$", out, re.M), f"{what}: the root keeps no file")


def case_power_cuts(args, workdir, f):
	for partition in ("built", "marked"):
		check_power_cuts(args, workdir, f, partition)
	check_worn_marker_block(f, args, workdir)


def check_worn_marker_block(f, args, workdir):
	flash, start = fresh(args, workdir, "worn.bin", "marked")
	worn = ("--flash-fail-erase", hex(start))
	status, out = boot(args, flash, "echo kept > /kept\nsync\nexit\n", *worn)
	f.check(status == 0 and re.search(WRITABLE_ROOT, out, re.M),
		f"first boot on a worn marked block: status {status}:\n{show(out)}")
	status, out = boot(args, flash, "cat /kept\nexit\n", *worn)
	f.check(status == 0 and re.search(WRITABLE_ROOT, out, re.M) and
		re.search(PROMPT + r"kept$", out, re.M) and "End of filesystem marker" not in out,
		f"the boot after the format on a worn marked block:\n{show(out)}")


def main():
	parser = argparse.ArgumentParser(description=__doc__,
		formatter_class=argparse.RawDescriptionHelpFormatter)
	parser.add_argument("--board", required=True)
	parser.add_argument("--flash-image", required=True)
	parser.add_argument("--case", choices=("prompt", "power_cuts"), required=True)
	args = parser.parse_args()
	f = Failures()
	with tempfile.TemporaryDirectory() as workdir:
		(case_prompt if args.case == "prompt" else case_power_cuts)(args, workdir, f)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
