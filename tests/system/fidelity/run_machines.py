"""Running one bare-metal program on the board and on the comparison machine.

Shared by the fidelity comparison and the benchmark: both need the same command lines and the
same handling of a machine that hangs or dies.
"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402


def board_command(board, elf, *extra):
	# The time limits of the runs stretch with this board's speed on the host.
	host_speed.use(board)
	return [board, "--elf", elf, *extra]


def qemu_command(qemu, elf, cpu="4KEc"):
	# Only the first UART reaches stdout; no display, network or monitor, so that the
	# emulator needs none of its option ROMs and prints nothing of its own.
	return [qemu, "-M", "malta", "-cpu", cpu, "-m", "64",
		"-display", "none", "-vga", "none", "-nic", "none", "-monitor", "none",
		"-serial", "stdio", "-no-reboot", "-kernel", elf]


class Run:
	def __init__(self, command, returncode, stdout, stderr, seconds):
		self.command = command
		self.returncode = returncode
		self.stdout = stdout
		self.stderr = stderr
		self.seconds = seconds


def run(command, timeout, pass_fds=()):
	"""Runs a machine to its end; returncode None means it was stopped at the timeout (in
	seconds of an idle host, host_speed)."""
	start = time.monotonic()
	try:
		p = host_speed.run(command, timeout, stdin=subprocess.DEVNULL, capture_output=True,
			pass_fds=pass_fds)
		returncode = p.returncode
		stdout, stderr = p.stdout, p.stderr
	except subprocess.TimeoutExpired as e:
		returncode = None
		stdout, stderr = e.stdout or b"", e.stderr or b""
	seconds = time.monotonic() - start
	return Run(command, returncode, stdout.decode("latin-1"), stderr.decode("latin-1"),
		seconds)


def kernel_benchmarks(board, image, timeout, extra=(), case="all"):
	"""The test image's in-kernel benchmarks (kbench=all, or the one case named) on 32 MiB,
	which leaves room for the full-partition RAM flashes of the jffs2 scans. Both ports
	have a cable (a socket pair nobody reads: the frames sent are lost on it), so that the
	paths measured through the network devices are those of a port with carrier. extra:
	more board options."""
	cables = [socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET) for _ in range(2)]
	try:
		fds = [theirs.fileno() for _, theirs in cables]
		return run(board_command(board, image, "--append", f"kbench={case}", "--ram", "32",
			"--max-instructions", "4000000000", "--eth0", f"fd:{fds[0]}",
			"--eth1", f"fd:{fds[1]}", *extra), timeout, pass_fds=fds)
	finally:
		for pair in cables:
			for end in pair:
				end.close()
