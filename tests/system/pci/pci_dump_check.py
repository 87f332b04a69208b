#!/usr/bin/env python3
"""Boots the PCI image on a fixture with the board's --pci-dump and compares what Debian's
lspci -xxx printed on the console with the board's own dump of every function's
configuration space: the same functions (less those the kernel is expected to drop), in
the same order, byte for byte."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402

TITLE = re.compile(r"^([0-9a-f]{2}:[0-9a-f]{2}\.[0-7])( |$)")
ROW = re.compile(r"^[0-9a-f]{2}:( [0-9a-f]{2}){16}$")


def functions(lines):
	"""The functions of a dump as (address, [16 rows]) in order."""
	out = []
	for line in lines:
		m = TITLE.match(line)
		if m and not ROW.match(line):
			out.append((m.group(1), []))
		elif ROW.match(line) and out:
			out[-1][1].append(line)
	return out


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	ap.add_argument("--fixture", required=True)
	ap.add_argument("--dropped", action="append", default=[],
		help="a function of the board that the kernel leaves out")
	ap.add_argument("--timeout", type=int, default=240,
		help="seconds of an idle host's time the run may take")
	args = ap.parse_args()
	host_speed.use(args.board)
	with tempfile.TemporaryDirectory() as tmp:
		dump = os.path.join(tmp, "dump")
		command = [args.board, "--elf", args.kernel, "--max-instructions", "6000000000",
			"--cpu=24kf", "--ram=64",
			f"--pci-fixture={args.fixture}", f"--pci-dump={dump}"]
		run = host_speed.run(command, args.timeout, stdin=subprocess.DEVNULL,
			capture_output=True)
		console = run.stdout.decode("latin-1").replace("\r\n", "\n").split("\n")
		with open(dump, encoding="latin-1") as f:
			board = functions(f.read().split("\n"))
	prefix = "lspci-xxx: "
	shown = functions([l[len(prefix):] for l in console if l.startswith(prefix)])
	failures = []
	if run.returncode != 0:
		failures.append(f"the board ended with status {run.returncode}")
	kept = [(a, rows) for a, rows in board if a not in args.dropped]
	if [a for a, _ in shown] != [a for a, _ in kept]:
		failures.append(f"lspci lists {[a for a, _ in shown]}, the board has "
			f"{[a for a, _ in kept]} besides {args.dropped}")
	for (address, rows), (_, want) in zip(shown, kept):
		if len(rows) != 16:
			failures.append(f"{address}: lspci shows {len(rows)} rows, not 16")
		for got, expected in zip(rows, want):
			if got != expected:
				failures.append(f"{address}: lspci {got!r}, board {expected!r}")
	if not board:
		failures.append("the board's dump holds no function")
	for f in failures:
		print(f)
	if failures:
		sys.exit(1)
	print(f"{len(board)} functions agree")


if __name__ == "__main__":
	main()
