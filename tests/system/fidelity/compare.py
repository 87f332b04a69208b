#!/usr/bin/env python3
"""Runs one fidelity program on the board and on the comparison machine and compares the
state dumps they print; any difference fails with a unified diff (board first)."""
import argparse
import difflib
import sys

import run_machines

# A stream runs at most a few thousand instructions; the dump a few hundred thousand more.
BOARD_INSTRUCTION_LIMIT = 50_000_000
TIMEOUT_SECONDS = 60


def dump_of(run, machine):
	"""The lines from 'fidelity dump' to 'end', or an explanation of why there are none."""
	lines = run.stdout.replace("\r\n", "\n").split("\n")
	if "fidelity dump" in lines and "end" in lines:
		first = lines.index("fidelity dump")
		last = lines.index("end", first)
		return lines[first:last + 1], None
	why = "timed out" if run.returncode is None else f"exit status {run.returncode}"
	return None, (f"{machine}: no complete dump ({why})\n  command: {' '.join(run.command)}\n"
		f"  stdout: {run.stdout[-2000:]!r}\n  stderr: {run.stderr[-2000:]!r}")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--qemu", required=True)
	parser.add_argument("--max-instructions", type=int, default=BOARD_INSTRUCTION_LIMIT,
		help="the board's instruction limit (the dump's console output counts)")
	parser.add_argument("--board-cpu", default="4kec", help="the board's --cpu model")
	parser.add_argument("--qemu-cpu", default="4KEc", help="the comparison machine's -cpu")
	parser.add_argument("--board-option", action="append", default=[],
		help="one more option for the board (may be repeated)")
	parser.add_argument("--program", required=True,
		help="path without suffix: PROGRAM.elf (board), PROGRAM.malta.elf (comparison)")
	args = parser.parse_args()

	board = run_machines.run(run_machines.board_command(args.board, args.program + ".elf",
		"--cpu", args.board_cpu, "--max-instructions", str(args.max_instructions),
		*args.board_option), TIMEOUT_SECONDS)
	qemu = run_machines.run(run_machines.qemu_command(args.qemu, args.program + ".malta.elf",
		args.qemu_cpu), TIMEOUT_SECONDS)

	board_dump, board_error = dump_of(board, "board")
	qemu_dump, qemu_error = dump_of(qemu, "qemu")
	if qemu_error:
		print(qemu_error)
	if board_error:
		print(board_error)
	if board_error or qemu_error:
		return 1
	if board.returncode != 0:
		print(f"board: exit status {board.returncode} after a complete dump")
		print(f"  stderr: {board.stderr[-2000:]!r}")
		return 1
	if board_dump != qemu_dump:
		print("".join(difflib.unified_diff([l + "\n" for l in board_dump],
			[l + "\n" for l in qemu_dump], "board", "qemu", n=2)))
		return 1
	print(f"{len(board_dump)} lines identical")
	return 0


if __name__ == "__main__":
	sys.exit(main())
