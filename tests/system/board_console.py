"""The board driven from its console, as the flash tests drive the shell: console input typed
from a text, the exit status and everything the board printed (its own messages last)."""
import re
import subprocess
import tempfile

import host_speed

# Console lines that mean the kernel went wrong, whatever the test.
BAD_LINES = re.compile(r"Oops|Unhandled|BUG|WARNING|Call Trace|Kernel panic")


def run_typed(command, typed, timeout):
	"""Runs the board command (its emulator first) with typed console input; timeout is in
	seconds of an idle host (host_speed)."""
	host_speed.use(command[0])
	with tempfile.NamedTemporaryFile("w", suffix=".typed") as keys:
		keys.write(typed)
		keys.flush()
		try:
			with open(keys.name) as stdin:
				p = host_speed.run(command, timeout, stdin=stdin, capture_output=True)
		except subprocess.TimeoutExpired:
			raise SystemExit(f"the board did not finish within {timeout} s")
	out = p.stdout.decode("latin-1").replace("\r", "")
	return p.returncode, out + p.stderr.decode("latin-1")


def flash_counts(out):
	"""The board's "flash: N erases, M programs" line, or None."""
	m = re.search(r"^flash: (\d+) erases, (\d+) programs$", out, re.M)
	return (int(m.group(1)), int(m.group(2))) if m else None
