#!/usr/bin/python3
"""The board program's profiler from the outside: on a bare-metal program and on the kernel's
start-up, the profile's total is the run's instruction count, stacks and exception frames
are where the program put them, a window starting at a function holds only that function
and what it called, and a place that names nothing is refused."""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
import host_speed  # noqa: E402


def run(board, program, *options):
	with tempfile.TemporaryDirectory() as d:
		path = os.path.join(d, "profile")
		p = host_speed.run([board, "--elf", program, "--stats", "--profile", path, *options],
			300, stdin=subprocess.DEVNULL, capture_output=True)
		stacks, flat = {}, {}
		if os.path.exists(path):
			for line in open(path).read().splitlines():
				stack, count = line.rsplit(" ", 1)
				stacks[stack] = int(count)
			for line in open(path + ".flat").read().splitlines():
				count, name = line.split(" ", 1)
				flat[name] = int(count)
	instructions = next((int(line.split()[1]) for line in p.stderr.decode().splitlines()
		if line.startswith("instructions ")), None)
	return p.returncode, stacks, flat, instructions, p.stderr.decode()


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--board", required=True)
	ap.add_argument("--hello", required=True)
	ap.add_argument("--kernel", required=True)
	a = ap.parse_args()
	host_speed.use(a.board)
	failures = []

	def check(what, ok):
		if not ok:
			failures.append(what)

	status, stacks, flat, instructions, _ = run(a.board, a.hello)
	check("hello: the run ends cleanly", status == 0)
	check("hello: the total is the instruction count", sum(stacks.values()) == instructions)
	check("hello: flat and stacks agree", sum(flat.values()) == instructions)
	check("hello: the console's stack", stacks.get("_start;main;console_puts;console_putc", 0) > 0)

	status, stacks, _, _, _ = run(a.board, a.hello, "--profile-from", "main")
	check("hello from main: only main and below",
		stacks and all(s == "main" or s.startswith("main;") for s in stacks))

	status, _, _, _, err = run(a.board, a.hello, "--profile-from", "no_such_function")
	check("an unknown place is a usage error", status == 64 and "no such kernel symbol" in err)

	status, stacks, flat, instructions, _ = run(a.board, a.kernel)
	check("kernel: the run ends cleanly", status == 0)
	check("kernel: the total is the instruction count", sum(stacks.values()) == instructions)
	check("kernel: system calls are frames",
		any("[syscall];entry_syscall" in s for s in stacks))
	check("kernel: interrupts are frames", any("[interrupt]" in s for s in stacks))
	calibration = flat.get("kernel::delay_calibrate", 0)
	check("kernel: functions by name", calibration > 0)

	_, stacks, _, _, _ = run(a.board, a.kernel, "--profile-from", "kernel::delay_calibrate")
	check("kernel from a function: only it and below, to its return",
		stacks and all(s.split(";")[0] == "kernel::delay_calibrate" for s in stacks))
	check("kernel from a function: its own count as in the whole run",
		stacks.get("kernel::delay_calibrate") == calibration)

	for f in failures:
		print("FAIL:", f)
	print(f"{len(failures)} failed")
	return 1 if failures else 0


if __name__ == "__main__":
	sys.exit(main())
