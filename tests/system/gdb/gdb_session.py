#!/usr/bin/env python3
"""A debugger session on the board, as a developer would run it: the board starts the
greeting program stopped, gdb-multiarch attaches over the remote protocol, breaks at main,
reads the status register and memory, single-steps, and lets the program run to its end.
The transcript must show each step and the board must print its greeting and exit 0."""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402

TIMEOUT_SECONDS = 60


def symbol_address(nm, elf, name):
	out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
	for line in out.splitlines():
		parts = line.split()
		if len(parts) == 3 and parts[2] == name:
			return int(parts[0], 16)
	sys.exit(f"{elf}: no symbol {name}")


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--board", required=True)
	ap.add_argument("--elf", required=True)
	ap.add_argument("--gdb", required=True)
	ap.add_argument("--nm", required=True)
	args = ap.parse_args()
	host_speed.use(args.board)
	main_at = symbol_address(args.nm, args.elf, "main")

	board = subprocess.Popen([args.board, "--elf", args.elf, "--gdb", "0"],
		stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
	try:
		banner = board.stderr.readline()
		m = re.search(r"waiting for gdb on 127\.0\.0\.1:(\d+)", banner)
		if not m:
			sys.exit(f"the board did not offer a debugger port: {banner!r}")
		script = [
			"set pagination off",
			"set confirm off",
			f"target remote 127.0.0.1:{m.group(1)}",
			f"break *0x{main_at:08x}",
			"continue",
			"printf \"at %08x\\n\", $pc",
			"printf \"status %08x\\n\", $sr",
			f"printf \"word %08x\\n\", *(unsigned int *)0x{main_at:08x}",
			"stepi",
			"printf \"stepped %08x\\n\", $pc",
			"delete",
			"continue",
		]
		cmd = [args.gdb, "-nx", "-batch", args.elf]
		for line in script:
			cmd += ["-ex", line]
		gdb = host_speed.run(cmd, TIMEOUT_SECONDS, capture_output=True, text=True)
		out, err = board.communicate(timeout=host_speed.seconds(TIMEOUT_SECONDS))
	finally:
		if board.poll() is None:
			board.kill()
	transcript = gdb.stdout + gdb.stderr

	failures = []
	expect = [
		(f"at {main_at:08x}", "the breakpoint at main was not reached"),
		("stepped %08x" % (main_at + 4), "stepi did not advance one instruction"),
		("exited normally", "gdb did not see the program end"),
	]
	for text, why in expect:
		if text not in transcript:
			failures.append(why)
	sr = re.search(r"status ([0-9a-f]{8})", transcript)
	if not sr or not int(sr.group(1), 16) & 0x10000000:
		failures.append("the status register does not show coprocessor 0 usable")
	word = re.search(r"word ([0-9a-f]{8})", transcript)
	if not word or int(word.group(1), 16) == 0:
		failures.append("memory at main did not read back")
	if "Hello from the board" not in out:
		failures.append("the program's greeting is missing")
	if board.returncode != 0:
		failures.append(f"the board exited with status {board.returncode}")
	if failures:
		print("\n".join(failures))
		print("--- gdb\n" + transcript + "--- board\n" + out + err)
		return 1
	return 0


if __name__ == "__main__":
	sys.exit(main())
