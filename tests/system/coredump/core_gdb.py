#!/usr/bin/env python3
"""A core file as a developer meets it: the board runs a program that dies of SIGSEGV in its
function crash_here under an unlimited core-size limit; the first program prints the core on
the console, this script rebuilds it and gdb-multiarch opens it beside the program. gdb must
see the signal, the crashing function and its caller in the backtrace, and the registers of
the fault: the stored value in a0, the bad address and a pc inside crash_here."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402

TIMEOUT_SECONDS = 120


def symbol_range(nm, elf, name):
	out = subprocess.run([nm, "-S", elf], check=True, capture_output=True, text=True).stdout
	for line in out.splitlines():
		parts = line.split()
		if len(parts) == 4 and parts[3] == name:
			start = int(parts[0], 16)
			return start, start + int(parts[1], 16)
	sys.exit(f"{elf}: no symbol {name}")


def core_from_console(text):
	size = re.search(r"^core-size (\d+)$", text, re.M)
	if not size or not re.search(r"^core-end$", text, re.M):
		sys.exit("the board did not print a whole core:\n" + text[-2000:])
	image = bytearray(int(size.group(1)))
	for m in re.finditer(r"^core ([0-9a-f]+) ([0-9a-f]+)$", text, re.M):
		offset, data = int(m.group(1), 16), bytes.fromhex(m.group(2))
		image[offset:offset + len(data)] = data
	return bytes(image)


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	ap.add_argument("--program", required=True)
	ap.add_argument("--gdb", required=True)
	ap.add_argument("--nm", required=True)
	args = ap.parse_args()
	host_speed.use(args.board)

	run = host_speed.run([args.board, "--elf", args.kernel, "--ram=32", "--max-instructions",
		"2000000000"], TIMEOUT_SECONDS, stdin=subprocess.DEVNULL, capture_output=True,
		text=True)
	status = re.search(r"^core-status (\d+)$", run.stdout, re.M)
	if not status or int(status.group(1)) != 0x80 | 11:
		sys.exit("the crasher did not die of SIGSEGV with a core:\n" + run.stdout[-2000:])
	core = core_from_console(run.stdout)
	low, high = symbol_range(args.nm, args.program, "crash_here")

	with tempfile.TemporaryDirectory(prefix="coredump_gdb_") as work:
		path = os.path.join(work, "core")
		with open(path, "wb") as f:
			f.write(core)
		script = ["set pagination off", "bt", "printf \"a0 %08x\\n\", $a0",
			"printf \"badvaddr %08x\\n\", $bad", "printf \"pc %08x\\n\", $pc",
			"info threads"]
		cmd = [args.gdb, "-nx", "-batch", args.program, path]
		for line in script:
			cmd += ["-ex", line]
		gdb = host_speed.run(cmd, TIMEOUT_SECONDS, capture_output=True, text=True)
	transcript = gdb.stdout + gdb.stderr

	failures = []
	expect = [
		(r"Program terminated with signal SIGSEGV", "gdb does not see the signal"),
		(r"^#0 .*crash_here", "the backtrace does not start in crash_here"),
		(r"^#1 .*main", "the backtrace does not show main as the caller"),
		(r"^a0 12345678$", "a0 does not hold the stored value"),
		(r"^badvaddr 00000010$", "the bad address is not the one stored to"),
		(r"^\* 1 +(LWP|process|Thread) ", "gdb does not see the one thread"),
	]
	for pattern, why in expect:
		if not re.search(pattern, transcript, re.M):
			failures.append(why)
	pc = re.search(r"^pc ([0-9a-f]{8})$", transcript, re.M)
	if not pc or not low <= int(pc.group(1), 16) < high:
		failures.append(f"pc is not inside crash_here [{low:08x}, {high:08x})")
	if failures:
		print(transcript)
		sys.exit("; ".join(failures))
	print("gdb read the core: " + ", ".join(line for line in transcript.splitlines()
		if line.startswith(("#0", "a0", "pc"))))


if __name__ == "__main__":
	main()
