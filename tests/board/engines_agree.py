#!/usr/bin/python3
"""The translator against the interpreter, the reference: the same runs on both engines must
agree in every exception and interrupt (each one's cycle, code, address, delay-slot bit and
register digest, from --exception-log), in the console output and in every --stats figure.
The runs: the kernel's start-up, the flash image's boot to klibc's shell, the in-kernel
benchmarks (the instruction counts the benchmarks report), the project's user programs
under the test init, the speed benchmark's loops, and Debian's busybox and iproute2 on the
FPU profile; the flash boot also with all code translated at first sight. A difference is reported at its first exception."""
import argparse
import concurrent.futures
import os
import shutil
import socket
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 600


def run(board, workdir, name, args, stdin_text=None, flash=None):
	"""One run: console output, the --stats lines and the exception log."""
	log = os.path.join(workdir, name + ".exceptions")
	cmd = [board, *args, "--stats", "--exception-log", log]
	if flash:
		copy = os.path.join(workdir, name + ".flash")
		shutil.copyfile(flash, copy)
		cmd += ["--flash", copy, "--boot-flash"]
	cables = [socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET) for _ in range(2)]
	fds = [theirs.fileno() for _, theirs in cables]
	cmd = [c.replace("{eth0}", str(fds[0])).replace("{eth1}", str(fds[1])) for c in cmd]
	try:
		p = subprocess.run(cmd, input=(stdin_text or "").encode(), capture_output=True,
			timeout=TIMEOUT_SECONDS, pass_fds=fds)
	finally:
		for pair in cables:
			for end in pair:
				end.close()
	stats = [line for line in p.stderr.decode("latin-1").splitlines()
		if len(line.split()) == 2 and line.split()[1].isdigit()]
	with open(log) as f:
		exceptions = f.read().splitlines()
	return p.returncode, p.stdout.decode("latin-1"), stats, exceptions


def compare(name, reference, translated):
	"""The differences of two runs, as lines; none when they agree."""
	problems = []
	(rc_i, out_i, stats_i, exc_i), (rc_t, out_t, stats_t, exc_t) = reference, translated
	if rc_i != rc_t:
		problems.append(f"{name}: exit status {rc_i} interpreted, {rc_t} translated")
	for i, (a, b) in enumerate(zip(exc_i, exc_t)):
		if a != b:
			problems.append(f"{name}: exception {i + 1} differs (cycle, ExcCode, address, "
				f"delay slot, register digest):\n  interpreted {a}\n  translated  {b}"
				+ (f"\n  the one before: {exc_i[i - 1]}" if i else ""))
			break
	else:
		if len(exc_i) != len(exc_t):
			problems.append(f"{name}: {len(exc_i)} exceptions interpreted, {len(exc_t)} "
				"translated")
	if stats_i != stats_t:
		problems.append(f"{name}: --stats differ:\n  interpreted {stats_i}\n  translated  "
			f"{stats_t}")
	if out_i != out_t:
		at = next((i for i, (a, b) in enumerate(zip(out_i, out_t)) if a != b),
			min(len(out_i), len(out_t)))
		problems.append(f"{name}: the console output differs from byte {at}:\n  interpreted "
			f"{out_i[max(0, at - 60):at + 60]!r}\n  translated  {out_t[max(0, at - 60):at + 60]!r}")
	return problems


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--cross", required=True, help="the cross build's directory")
	a = ap.parse_args()

	def image(name):
		return os.path.join(a.cross, name)

	# name, board options, console input, flash image, options of the translated run only
	cases = [
		("start-up", ["--elf", image("vemlo.elf")], None, None, []),
		("flash boot", [], "echo typed\nexit\n", image("vemlo-flash.bin"), []),
		("flash boot, all translated", [], "echo typed\nexit\n", image("vemlo-flash.bin"),
			["--translate-after", "1"]),
		("kernel benchmarks", ["--elf", image("vemlo-test.elf"), "--append", "kbench=all",
			"--ram", "32", "--max-instructions", "4000000000", "--eth0", "fd:{eth0}",
			"--eth1", "fd:{eth1}"], None, None, []),
		("user programs", ["--elf", image("vemlo-test-init.elf"), "--ram", "32",
			"--max-instructions", "8000000000"], None, None, []),
		("the speed benchmark's loop", ["--elf", image("bench/compute_loop.elf")], None, None,
			[]),
		("its loop with self-modifying code", ["--elf", image("bench/compute_loop_smc.elf")],
			None, None, []),
	]
	# Debian's programs on the FPU profile, where shared libraries map one physical page at
	# several addresses.
	if os.path.exists(image("vemlo-debian-busybox.elf")):
		cases.append(("busybox on the FPU profile", ["--elf", image("vemlo-debian-busybox.elf"),
			"--cpu", "24kf", "--ram", "32", "--max-instructions", "4000000000"], None, None, []))
	if os.path.exists(image("vemlo-debian-iproute2.elf")):
		cases.append(("iproute2 on the FPU profile", ["--elf", image("vemlo-debian-iproute2.elf"),
			"--cpu", "24kf", "--ram", "64", "--max-instructions", "3000000000"], None, None, []))

	problems = []
	with tempfile.TemporaryDirectory() as workdir, \
			concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
		jobs = []
		for i, (name, args, typed, flash, translated_only) in enumerate(cases):
			interpreted = pool.submit(run, a.board, workdir, f"{i}i",
				["--engine", "interpreter", *args], typed, flash)
			translated = pool.submit(run, a.board, workdir, f"{i}t",
				["--engine", "translator", *translated_only, *args], typed, flash)
			jobs.append((name, interpreted, translated))
		for name, interpreted, translated in jobs:
			reference, result = interpreted.result(), translated.result()
			if not reference[3] and not reference[1]:
				problems.append(f"{name}: no exception, no output: the run did not start")
			problems += compare(name, reference, result)
			print(f"{name}: {len(reference[3])} exceptions, "
				f"{next((s for s in reference[2] if s.startswith('instructions')), '')}")
	for p in problems:
		print("FAIL:", p)
	return 1 if problems else 0


if __name__ == "__main__":
	sys.exit(main())
