"""The run command as a person meets it: tools/run-board (what ./vemlo run starts after the
build) on a pseudo-terminal, so that its messages, the board's console and Ctrl-A x are
those of an interactive session.

	with Run(run_board, board, flash, ["--net"], tmpdir) as run:
		run.expect(r"exit restarts the board", 180)
		run.type("echo hi\\n")
		status = run.quit()		# Ctrl-A x, then the run's exit status

Every wait is bounded, in seconds of an idle host that stretch as the host gets slower
(host_speed, on the board given); leaving the block ends a run still going with SIGTERM (SIGKILL if
it does not end), so that it removes what it made."""
import os
import pty
import re
import select
import signal

import host_speed

# The line that ends each boot's start-up on the flash root, before the shell.
SHELL_READY = r"^Vemlo: root file system from flash; exit restarts the board\.$"


class RunError(Exception):
	pass


class Run:
	def __init__(self, run_board, board, flash, options, tmpdir):
		self.command = [run_board, board, flash, *options]
		host_speed.use(board)
		self.tmpdir = tmpdir
		self.pid = None
		self.fd = None
		self.raw = b""
		self.cursor = 0
		self.status = None

	def __enter__(self):
		env = dict(os.environ, TMPDIR=self.tmpdir)
		self.pid, self.fd = pty.fork()
		if self.pid == 0:
			try:
				os.execve(self.command[0], self.command, env)
			finally:
				os._exit(127)
		return self

	def __exit__(self, *exc):
		# A run still going (a failed check) gets the kill it cleans up after; SIGKILL
		# only when it does not end.
		for sig in (signal.SIGTERM, signal.SIGKILL):
			if self.status is not None:
				break
			try:
				os.kill(self.pid, sig)
				self.wait(60)
			except ProcessLookupError:
				pass
			except RunError:
				continue
		os.close(self.fd)
		return False

	@property
	def text(self):
		return self.raw.decode("latin-1").replace("\r", "")

	def _read(self, timeout):
		"""Reads what the terminal has within timeout seconds; False at its end."""
		ready, _, _ = select.select([self.fd], [], [], timeout)
		if not ready:
			return True
		try:
			chunk = os.read(self.fd, 65536)
		except OSError:		# EIO: the run closed the terminal
			return False
		self.raw += chunk
		return bool(chunk)

	def expect(self, pattern, timeout):
		"""The first match of pattern (multi-line) after the last one expected."""
		regex = re.compile(pattern, re.M)
		limit = host_speed.Deadline(timeout)
		while True:
			m = regex.search(self.text, self.cursor)
			if m:
				self.cursor = m.end()
				return m
			left = limit.left()
			if left <= 0 or not self._read(min(left, 0.5)):
				tail = "\n".join(self.text.splitlines()[-15:])
				raise RunError(f"the terminal did not show {pattern!r} within {timeout} s:"
					f"\n{tail}")

	def type(self, text):
		os.write(self.fd, text.encode("latin-1"))

	def run(self, command, timeout=60):
		"""A command typed into the board's shell: its output and status."""
		self.n = getattr(self, "n", 0) + 1
		start = len(self.text)
		self.type(f"{command}; echo @@{self.n} $?\n")
		# The shell's prompt may come first on the line.
		m = self.expect(rf"@@{self.n} (\d+)$", timeout)
		return self.text[start:m.start()], int(m.group(1))

	def wait(self, timeout):
		"""The run's exit status (a negative signal number when a signal ended it)."""
		limit = host_speed.Deadline(timeout)
		while self.status is None:
			done, status = os.waitpid(self.pid, os.WNOHANG)
			if done:
				self.status = os.waitstatus_to_exitcode(status)
				break
			if limit.expired():
				raise RunError(f"the run did not end within {timeout} s")
			self._read(0.2)
		# What the run wrote last is still in the terminal.
		while select.select([self.fd], [], [], 0.2)[0] and self._read(0):
			pass
		return self.status

	def quit(self, timeout=60):
		"""Ctrl-A x; the run's exit status."""
		self.type("\x01x")
		return self.wait(timeout)


def fpu_options(fpu_image):
	"""The run's options for the FPU profile's own image, when the build made one."""
	return ["--fpu-image", fpu_image] if fpu_image and os.path.exists(fpu_image) else []


def processes_alive(pids):
	return [pid for pid in pids if os.path.exists(f"/proc/{pid}")
		and not open(f"/proc/{pid}/stat").read().split(") ")[-1].startswith("Z")]


def namespace_pids(namespace):
	out = host_speed.run(["ip", "netns", "pids", namespace], 30, capture_output=True,
		text=True).stdout
	return [int(p) for p in out.split()]


def link_exists(name, namespace=None):
	command = ["ip", "link", "show", "dev", name]
	if namespace:
		command = ["ip", "netns", "exec", namespace, *command]
	return host_speed.run(command, 30, capture_output=True).returncode == 0


def namespace_exists(namespace):
	out = host_speed.run(["ip", "netns", "list"], 30, capture_output=True, text=True).stdout
	return any(line.split()[0] == namespace for line in out.splitlines() if line.strip())
