"""How much slower the board emulates on this host now than on an idle one: the factor by
which every wall-time limit of the tests and benchmarks stretches.

The limits were chosen on an idle host. On a loaded one (other builds and test suites, a
host short of memory) the same work takes longer, and a limit that stays fixed in wall
time fails a test that did nothing wrong. So the host's speed is measured with the board
itself: a sample runs SAMPLE_INSTRUCTIONS of the compute loop on it, and

	factor = max(1, wall / CPU time of the sample, wall / NOMINAL_SAMPLE_SECONDS)

the first ratio for the share of a processor the host gives a board, the second for all
else that makes it slow (memory reclaim, a slower processor). A faster board only makes
the factor 1. Samples are shared by the tests of one build through a file beside the
board, taken at most every SAMPLE_EVERY seconds by whoever needs one, and the factor is
the largest of the last few, so that a load that comes is seen at once and one that goes
a little later.

	host_speed.use(board)			# the board emulator the samples run on
	limit = host_speed.Deadline(120)	# 120 s on an idle host
	while not limit.expired():
		... wait at most limit.left() ...
	host_speed.run([...], 60, capture_output=True)	# subprocess.run under a Deadline

A Deadline spends its seconds at the pace the host allows while it runs: each stretch of
wall time counts divided by the factor of its moment. seconds() stretches a one-shot
limit by the factor of now.

A test's whole limit (ctest's TIMEOUT, which tests/time_limits.cmake.in hands on as
VEMLO_TEST_LIMIT) is a Deadline too, armed when the test's process imports this module:
once spent, the test gets SIGTERM, and leaves removing what it made (the rig's namespaces,
the boards it runs). A test still there a grace later is ended from the limit's own thread,
after printing where its threads stood and removing what it registered (at_forced_end).
ctest's own limit, which kills outright, comes well after it.

Run as a program it takes a sample and prints the factor (./vemlo test does so before the
suite, for ctest's own limits)."""
import fcntl
import os
import signal
import subprocess
import sys
import threading
import time

SAMPLE_INSTRUCTIONS = 20_000_000
# The sample's wall time on an idle host of the project's kind (15 cores, idle).
NOMINAL_SAMPLE_SECONDS = 0.04
SAMPLE_EVERY = 5.0
KEPT = 3	# samples the factor is the largest of, while they are fresh
FRESH = 30.0	# seconds a sample counts
INSTRUCTION_LIMIT_STATUS = 124
# The board of the process that started this one, unless this one names its own.
_board = os.environ.get("VEMLO_BOARD")


def use(board):
	"""Takes the samples on this board emulator (a build's board/vemlo-board), also in the
	processes this one starts; without one the factor is 1."""
	global _board
	_board = os.path.abspath(board) if board else None
	if _board:
		os.environ["VEMLO_BOARD"] = _board


def _files(board):
	build = os.path.dirname(os.path.dirname(os.path.abspath(board)))
	return (os.path.join(build, "cross", "bench", "compute_loop.elf"),
		os.path.join(build, "host-speed"))


def _read(path):
	"""[(time, factor)] of the fresh samples in the shared file, newest first ("TIME FACTOR"
	pairs, whole seconds and thousandths)."""
	try:
		with open(path) as f:
			words = f.read().split()
		pairs = [(int(words[i]), float(words[i + 1])) for i in range(0, len(words) - 1, 2)]
	except (OSError, ValueError):
		return []
	return [(t, x) for t, x in pairs if time.time() - t < FRESH]


def sample(board):
	"""One run of the sample on the board: its factor, or None when it cannot run."""
	program, _ = _files(board)
	if not os.path.exists(program):
		return None
	start = time.monotonic()
	try:
		pid = os.posix_spawn(board, [board, "--elf", program, "--max-instructions",
			str(SAMPLE_INSTRUCTIONS)], os.environ, file_actions=[
			(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
			(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
			(os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
		_, status, usage = os.wait4(pid, 0)
	except OSError:
		return None
	wall = time.monotonic() - start
	if os.waitstatus_to_exitcode(status) != INSTRUCTION_LIMIT_STATUS:
		return None
	cpu = max(usage.ru_utime + usage.ru_stime, 1e-3)
	return max(1.0, wall / cpu, wall / NOMINAL_SAMPLE_SECONDS)


def factor(fresh=False):
	"""The factor now (1 when no sample can be taken); fresh forces a new sample."""
	board = _board
	if board is None:
		return 1.0
	_, path = _files(board)
	samples = _read(path)
	if not fresh and samples and time.time() - samples[0][0] < SAMPLE_EVERY:
		return max(x for _, x in samples)
	try:
		lock = open(path + ".lock", "a")
	except OSError:
		return max((x for _, x in samples), default=1.0)
	with lock:
		try:
			# Another test is sampling: its result comes soon, the last one serves now.
			fcntl.flock(lock, fcntl.LOCK_EX | (0 if fresh or not samples else fcntl.LOCK_NB))
		except BlockingIOError:
			return max(x for _, x in samples)
		samples = _read(path)
		if fresh or not samples or time.time() - samples[0][0] >= SAMPLE_EVERY:
			new = sample(board)
			if new is not None:
				samples = [(int(time.time()), new), *samples][:KEPT]
				tmp = f"{path}.{os.getpid()}"
				with open(tmp, "w") as f:
					f.write(" ".join(f"{t} {x:.3f}" for t, x in samples) + "\n")
				os.replace(tmp, path)
	return max((x for _, x in samples), default=1.0)


def seconds(limit):
	"""A one-shot limit of `limit` seconds on an idle host, in wall seconds now."""
	return limit * factor()


class Deadline:
	"""A limit of `limit` seconds on an idle host, spent at the pace the host allows."""

	def __init__(self, limit):
		self.limit = limit
		self.spent = 0.0
		self.last = time.monotonic()
		self.pace = factor()
		self.paced_at = self.last

	def _spend(self):
		now = time.monotonic()
		self.spent += (now - self.last) / self.pace
		self.last = now
		if now - self.paced_at >= 1.0:
			self.pace = factor()
			self.paced_at = now

	def left(self):
		"""Wall seconds left at the pace of now (0 once expired)."""
		self._spend()
		return max(0.0, (self.limit - self.spent) * self.pace)

	def expired(self):
		return self.left() <= 0


def run(command, limit, input=None, capture_output=False, check=False, **kw):
	"""subprocess.run() whose timeout is a Deadline of limit seconds on an idle host: the
	command is killed, and subprocess.TimeoutExpired raised, once it is spent."""
	if capture_output:
		kw.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
	if input is not None:
		kw["stdin"] = subprocess.PIPE
	with subprocess.Popen(command, **kw) as p:
		deadline = Deadline(limit)
		while True:
			# Short waits, so that a host that gets slower meanwhile stretches the rest.
			try:
				out, err = p.communicate(input, timeout=max(0.01, min(deadline.left(), 1.0)))
				break
			except subprocess.TimeoutExpired as e:
				input = None	# the rest of it goes on being written
				if deadline.expired():
					p.kill()
					e.stdout, e.stderr = p.communicate()
					e.timeout = limit
					raise
			except BaseException:
				p.kill()	# the test is ending (its whole limit): the command with it
				raise
	if check and p.returncode:
		raise subprocess.CalledProcessError(p.returncode, command, out, err)
	return subprocess.CompletedProcess(command, p.returncode, out, err)


# Seconds on an idle host that a test has, after its SIGTERM, to leave by itself.
GRACE_AFTER_SIGTERM = 60
# What a test that does not leave on SIGTERM still removes, newest last.
_forced_end = []


def at_forced_end(remove):
	"""remove() runs (in another thread) if the test does not leave within the grace after
	its limit's SIGTERM: a main thread blocked where no signal reaches it, or one that
	ignores it. It must be safe to run while the main thread does anything."""
	_forced_end.append(remove)


def forget_at_forced_end(remove):
	if remove in _forced_end:
		_forced_end.remove(remove)


def _terminated(signum, frame):
	raise SystemExit("terminated: the test's time limit is spent")


def _end_by_force(limit):
	import faulthandler
	print(f"host_speed: the test did not leave within {GRACE_AFTER_SIGTERM} s of its "
		"SIGTERM; its threads stood here:", file=sys.stderr, flush=True)
	faulthandler.dump_traceback(sys.stderr, all_threads=True)
	for remove in reversed(_forced_end):
		try:
			remove()
		except Exception as e:
			print(f"host_speed: {e!r}", file=sys.stderr, flush=True)
	os._exit(1)


def _arm_whole_test_limit():
	limit = os.environ.pop("VEMLO_TEST_LIMIT", None)
	if not limit:
		return
	deadline = Deadline(float(limit))
	if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
		signal.signal(signal.SIGTERM, _terminated)

	def watch():
		while not deadline.expired():
			time.sleep(min(max(deadline.left(), 0.1), 5.0))
		print(f"host_speed: the test's limit of {limit} s on an idle host is spent",
			file=sys.stderr, flush=True)
		os.kill(os.getpid(), signal.SIGTERM)
		grace = Deadline(GRACE_AFTER_SIGTERM)
		while not grace.expired():
			time.sleep(min(max(grace.left(), 0.1), 5.0))
		_end_by_force(limit)
	threading.Thread(target=watch, daemon=True).start()


if threading.current_thread() is threading.main_thread():
	_arm_whole_test_limit()


if __name__ == "__main__":
	if len(sys.argv) != 2:
		sys.exit("usage: host_speed.py BOARD")
	use(sys.argv[1])
	print(f"{factor(fresh=True):.2f}")
