#!/usr/bin/env python3
"""Boots the kernel image on the board and judges the console transcript.

A run fails when the board does not end by itself within the instruction limit (a hang in
virtual time), when it ends with another status than expected, when the transcript shows a
panic, an oops or a warning, or when an expected line is missing. With --suite the image is a
test image: the suite's name goes to the kernel on its boot arguments, and the run also fails
unless the closing line reports cases and none of them failed."""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402

TIMEOUT_SECONDS = 120
# The run's own bound is its instruction limit, in the board's time; the wall limit only
# catches a board that makes no progress. It gives the whole budget at least this rate
# (instructions a second on an idle host, where the test init runs some 370 million), as a
# host short of memory slows a run of many processes more than the host's speed sample
# shows (the test init ran ten times slower beside stress-ng, the samples said 2.5).
SLOWEST_RATE = 50_000_000
TROUBLE = [
	(re.compile(r"Kernel panic - not syncing"), "the kernel panicked"),
	(re.compile(r"^Oops", re.M), "the kernel reported an oops"),
	(re.compile(r"^WARNING: ", re.M), "the kernel printed a warning"),
]
CLOSING = re.compile(r"^(\d+) passed, (\d+) failed$", re.M)
# Console lines carry the log's time stamp; expectations are about what follows it.
TIME_STAMP = re.compile(r"^\[ *\d+\.\d{6}\] ", re.M)


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	ap.add_argument("--max-instructions", type=int, default=200_000_000)
	ap.add_argument("--status", type=int, default=0, help="the exit status the run must end with")
	ap.add_argument("--expect", action="append", default=[],
		help="a regular expression that must match a line of the transcript")
	ap.add_argument("--expect-lines", action="append", default=[],
		help="a file whose lines must all appear in the transcript, in order, exactly")
	ap.add_argument("--reject", action="append", default=[],
		help="a regular expression that no line of the transcript may match")
	ap.add_argument("--expect-board", action="append", default=[],
		help="a regular expression that must match a line the board wrote on standard error")
	ap.add_argument("--suite", help="the in-kernel test suite to run")
	ap.add_argument("--board-option", action="append", default=[],
		help="an option for the board (e.g. --cpu=4kec-r1)")
	ap.add_argument("--timeout", type=int, default=TIMEOUT_SECONDS,
		help="seconds of an idle host's time the run may take (a long suite), at least "
		"the instruction limit's at the slowest rate; a loaded host stretches them "
		"(host_speed)")
	ap.add_argument("--allow-trouble", action="store_true",
		help="the run is meant to panic or warn (its expectations say how)")
	args = ap.parse_args()

	command = [args.board, "--elf", args.kernel, "--max-instructions",
		str(args.max_instructions), *args.board_option]
	if args.suite:
		command += ["--append", f"ktest={args.suite}"]
	host_speed.use(args.board)
	limit = max(args.timeout, args.max_instructions / SLOWEST_RATE)
	try:
		run = host_speed.run(command, limit, stdin=subprocess.DEVNULL, capture_output=True)
	except subprocess.TimeoutExpired:
		sys.exit(f"the board did not finish within {limit:.0f} s of an idle host's time")
	transcript = run.stdout.decode("latin-1").replace("\r\n", "\n")
	out = TIME_STAMP.sub("", transcript)
	err = run.stderr.decode("latin-1")

	failures = []
	if run.returncode != args.status:
		failures.append(f"the board ended with status {run.returncode}, not {args.status}")
	if not args.allow_trouble:
		failures += [why for pattern, why in TROUBLE if pattern.search(out)]
	for expect in args.expect:
		if not re.search(expect, out, re.M):
			failures.append(f"no line matches {expect!r}")
	for name in args.expect_lines:
		lines = out.split("\n")
		at = 0
		with open(name, encoding="latin-1") as golden:
			for want in golden.read().split("\n")[:-1]:
				while at < len(lines) and lines[at] != want:
					at += 1
				if at == len(lines):
					failures.append(f"{name}: no line {want!r} (in order)")
					break
				at += 1
	for reject in args.reject:
		if re.search(reject, out, re.M):
			failures.append(f"a line matches {reject!r}")
	for expect in args.expect_board:
		if not re.search(expect, err, re.M):
			failures.append(f"no board line matches {expect!r}")
	if args.suite:
		closing = CLOSING.findall(out)
		if not closing:
			failures.append("the suite did not print its closing line")
		elif int(closing[-1][1]) or not int(closing[-1][0]):
			failures.append(f"suite result: {closing[-1][0]} passed, {closing[-1][1]} failed")
	if failures:
		print("\n".join(failures))
		print("--- console\n" + transcript + "--- board\n" + err)
		return 1
	return 0


if __name__ == "__main__":
	sys.exit(main())
