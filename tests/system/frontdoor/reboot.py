#!/usr/bin/env python3
"""Reboot and exit from the board's shell under the run command (FPU profile): each of
klibc's reboot (the reboot call), busybox's reboot (a signal to init) and the shell's exit
restarts the kernel ("reboot: Restarting system") and the board boots again from the same
flash, whose writable root keeps a file written before; Ctrl-A x then ends the run with
status 0. Each boot's kernel log starts again at time 0 and reaches the shell. With the
console on a pipe, Ctrl-A x ends the run too (status 0), rather than reaching the shell.

The board's --reset option: an unknown mode, and reboot with a recording, are refused."""
import argparse
import os
import re
import select
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402
from front_door import SHELL_READY, Run, fpu_options  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 240
RESTARTS = ("reboot", "busybox reboot", "exit")
BANNER = r"^\[ *(\d+\.\d+)\] Vemlo version "


def check_refused_options(f, board, flash):
	for options, why in ((["--reset", "again"], "unknown mode 'again'"),
			(["--reset", "reboot", "--record", os.devnull], "cannot go with")):
		p = host_speed.run([board, "--flash", flash, "--boot-flash", *options], 60,
			capture_output=True, text=True)
		f.check(p.returncode == 64 and why in p.stderr,
			f"{options}: status {p.returncode}, not 64 with {why!r}:\n{p.stderr}")


def check_quit_from_a_pipe(f, args, tmpdir):
	run = subprocess.Popen([args.run_board, args.board, args.flash_image],
		stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
		env=dict(os.environ, TMPDIR=tmpdir))
	seen, status = b"", None
	try:
		limit = host_speed.Deadline(TIMEOUT)
		while not re.search(SHELL_READY.encode(), seen, re.M) and not limit.expired():
			if not select.select([run.stdout], [], [], min(limit.left(), 1.0))[0]:
				continue
			chunk = os.read(run.stdout.fileno(), 65536)
			if not chunk:
				break
			seen += chunk.replace(b"\r", b"")
		run.stdin.write(b"\x01x")
		run.stdin.flush()
		status = run.wait(host_speed.seconds(TIMEOUT))
	except subprocess.TimeoutExpired:
		pass
	finally:
		if run.poll() is None:
			run.terminate()
			run.wait(host_speed.seconds(60))
	f.check(status == 0, f"Ctrl-A x on a pipe: status {status}:\n"
		f"{seen.decode('latin-1')[-2000:]}")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--run-board", required=True)
	parser.add_argument("--board", required=True)
	parser.add_argument("--flash-image", required=True)
	parser.add_argument("--fpu-image", help="the FPU profile's image, used when it exists")
	args = parser.parse_args()
	host_speed.use(args.board)
	args.fpu = fpu_options(args.fpu_image)
	f = Failures()
	with tempfile.TemporaryDirectory(prefix="frontdoor-reboot.") as tmpdir:
		copy = os.path.join(tmpdir, "flash.bin")
		with open(args.flash_image, "rb") as src, open(copy, "wb") as dst:
			dst.write(src.read())
		check_refused_options(f, args.board, copy)
		os.unlink(copy)
		with Run(args.run_board, args.board, args.flash_image, [*args.fpu, "--fpu"],
				tmpdir) as run:
			run.expect(BANNER, TIMEOUT)
			run.expect(SHELL_READY, TIMEOUT)
			out, status = run.run("echo kept > /root/mark && sync")
			f.check(status == 0, f"writing /root/mark failed:\n{out}")
			for n, command in enumerate(RESTARTS, 1):
				run.type(command + "\n")
				run.expect(r"^.*reboot: Restarting system$", TIMEOUT)
				run.expect(r"^vemlo-board: software reset: booting again$", TIMEOUT)
				first = run.expect(BANNER, TIMEOUT)
				f.check(float(first.group(1)) == 0.0,
					f"boot {n + 1} after {command!r} starts its log at {first.group(1)}")
				run.expect(SHELL_READY, TIMEOUT)
				out, status = run.run("cat /root/mark")
				f.check(status == 0 and "kept" in out,
					f"after {command!r} the writable root lost /root/mark:\n{out}")
			status = run.quit()
			f.check(status == 0, f"Ctrl-A x ended the run with status {status}")
			boots = len(re.findall(BANNER, run.text, re.M))
			f.check(boots == len(RESTARTS) + 1,
				f"{boots} boots on the console, not {len(RESTARTS) + 1}")
		check_quit_from_a_pipe(f, args, tmpdir)
		left = os.listdir(tmpdir)
		f.check(not left, f"the run left {left} in its temporary directory")
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
