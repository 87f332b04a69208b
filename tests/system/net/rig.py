"""The network test bed: the host's own stack as the board's peer.

A test makes one Rig and uses it as a context manager:

	with rig.Rig(board_path, "my_test") as r:
		tap = r.tap("eth0")		# namespace, TAP device, host address 192.0.2.1/24
		peer = r.fd_peer("eth1")	# a scripted peer on a socket pair (exact frames)
		board = r.start(["--elf", kernel, "--max-instructions", "4000000000"])
		board.expect(r"login:", 30)
		r.ns(["ping", "-c", "1", "-W", "2", rig.BOARD_V4])
		board.control("eth0 rx-fault 0x0002")	# the next frame arrives with a CRC error
		r.verdict(failures.count == 0)

Everything the rig makes is its own: the namespace, TAP and work directory names carry the
process id, the board runs inside the namespace, and leaving the block (a failure, an
exception or SIGTERM included) kills the board and deletes the namespace. Every wait is
bounded in time, in seconds of an idle host that stretch as the host gets slower
(host_speed). Files of the run (console log, captures, the board's recording) live in a
work directory that is removed when the test passed and kept when it did not, with
rerun.sh, which replays the run from the board's recording (--record) instruction for
instruction, without a namespace or root; add --gdb PORT to its command line to debug the
failure.
Without root or /dev/net/tun, tap() ends the test with a "skipped: " line, which ctest takes
as a skip.

The router form puts the board between two links, each a bridge in the rig's namespace that
joins the port's TAP to a veth pair leading into a peer namespace of its own:

	a, b = r.router()			# A: 192.0.2.1 on eth0's link, B: 198.51.100.1 on eth1's
	board = r.start([...])			# the board gets 192.0.2.2 and 198.51.100.2
	a.run(["ping", "-c", "1", b.address])	# A and B route through the board

Delay and jitter come from the wire form: the port's cable runs through two vde switches
with a wirefilter between them, to a TAP in the namespace that has the host's address:

	w = r.wire("eth0", delay="20+10")	# 20 ms each way, at random 10 ms more or less
	sh = r.start_shell(kernel, failures)	# the TCP tests' board, addressed, with a shell
	w.set("delay 100")			# a change while it runs
"""
import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402

# The host side's TAP addresses, locally administered, one per port.
HOST_MACS = {"eth0": "02:00:5e:10:00:f0", "eth1": "02:00:5e:10:00:f1"}
HOST_V4 = "192.0.2.1"
BOARD_V4 = "192.0.2.2"
PREFIX_V4 = 24
# The router form's second link (eth1's) and its peer.
PEER_B_V4 = "198.51.100.1"
BOARD_B_V4 = "198.51.100.2"
HOST_V6 = "2001:db8::1"
BOARD_V6 = "2001:db8::2"
PREFIX_V6 = 64
# Debian's scapy belongs to the system interpreter, whatever python3 comes first on PATH.
SYSTEM_PYTHON = "/usr/bin/python3"
LOCAL_EXPERIMENTAL_ETHERTYPE = 0x88B5


def skip(reason):
	"""Ends the test as skipped (the CMake test has SKIP_REGULAR_EXPRESSION "^skipped: ")."""
	print(f"skipped: {reason}", flush=True)
	sys.exit(0)


def require_host_peer(*tools):
	"""Skips unless this process may make namespaces and TAP devices, and the host tools
	named (besides ip) are installed."""
	if os.geteuid() != 0:
		skip("the host-peer rig needs root for network namespaces and TAP devices")
	if not os.path.exists("/dev/net/tun"):
		skip("the host has no /dev/net/tun")
	for tool in ("ip", *tools):
		if not shutil.which(tool) and not os.path.exists(tool):
			skip(f"{tool} is missing (tools/setup installs it)")


def require_scapy():
	if subprocess.run([SYSTEM_PYTHON, "-c", "import scapy.all"], capture_output=True,
			timeout=host_speed.seconds(60)).returncode != 0:
		skip(f"scapy is missing for {SYSTEM_PYTHON} (tools/setup installs python3-scapy)")


def peer_args(description):
	"""The arguments of a host-peer script: the board emulator and the kernel it boots."""
	parser = argparse.ArgumentParser(description=description)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	return parser.parse_args()


def run_ok(f, sh, command):
	"""Runs a board shell command, counting a nonzero status as a failure in f."""
	out, status = sh.run(command)
	f.check(status == 0, f"{command}: status {status}\n{out}")
	return out


class RigError(Exception):
	pass


class Peer:
	"""The test's end of a socket pair that is one of the board's cables (--ethN fd:N): one
	datagram is one frame, without the check sequence."""

	def __init__(self, port):
		self.port = port
		self.sock, self.board_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
		for s in (self.sock, self.board_end):
			s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
			s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)

	def send(self, frame):
		self.sock.send(bytes(frame))

	def recv(self, timeout):
		"""The next frame the board sent, or None when none came within timeout seconds."""
		self.sock.settimeout(timeout)
		try:
			frame = self.sock.recv(65536)
		except socket.timeout:
			return None
		return frame or None

	def recv_frames(self, count, timeout):
		"""Up to count frames, waiting at most timeout seconds of wall time in all: a span to
		collect in as much as a bound, so it does not stretch with the host's speed (a
		paced board's clock would run on meanwhile)."""
		frames, deadline = [], time.monotonic() + timeout
		while len(frames) < count:
			left = deadline - time.monotonic()
			frame = self.recv(left) if left > 0 else None
			if frame is None:
				break
			frames.append(frame)
		return frames

	def recv_until(self, done, timeout):
		"""The frames the board sent until one for which done(frame) holds, that one
		included; all that came when none did within timeout seconds (a limit)."""
		frames, limit = [], host_speed.Deadline(timeout)
		while not limit.expired():
			frame = self.recv(min(limit.left(), 0.5))
			if frame is None:
				continue
			frames.append(frame)
			if done(frame):
				break
		return frames

	def drain(self):
		"""The frames the board has sent that have not been read, without waiting for more:
		after a wait in the board's own time, all it sent meanwhile."""
		frames = []
		while (frame := self.recv(0.001)) is not None:
			frames.append(frame)
		return frames

	def close(self):
		self.sock.close()
		self.board_end.close()


class Board:
	"""A running board: its console as text, typed input, and the fault-control channel."""

	def __init__(self, command, pass_fds, control, stderr_path):
		self.command = command
		self.stderr_file = open(stderr_path, "wb")
		self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
			stderr=self.stderr_file, pass_fds=pass_fds)
		self.control_sock = control
		self.text = ""
		self.cursor = 0
		self.lock = threading.Condition()
		self.reader = threading.Thread(target=self._read, daemon=True)
		self.reader.start()

	def _read(self):
		while True:
			chunk = self.process.stdout.read1(65536)
			with self.lock:
				if not chunk:
					self.lock.notify_all()
					return
				self.text += chunk.decode("latin-1").replace("\r", "")
				self.lock.notify_all()

	def expect(self, pattern, timeout):
		"""The first match of pattern (a multi-line regular expression) after the last one
		expected; RigError when it does not show within timeout seconds."""
		regex = re.compile(pattern, re.M)
		limit = host_speed.Deadline(timeout)
		with self.lock:
			while True:
				m = regex.search(self.text, self.cursor)
				if m:
					self.cursor = m.end()
					return m
				left = limit.left()
				if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
					tail = "\n".join(self.text.splitlines()[-20:])
					raise RigError(f"the console did not show {pattern!r} within "
						f"{timeout} s:\n{tail}")
				self.lock.wait(min(left, 0.5))

	def text_once(self, mark, pattern, timeout=30):
		"""The console's text from mark (an index into text) on, once pattern (a multi-line
		regular expression) shows in it: a background program's lines may come before or
		after the shell's own, which expect()'s cursor would pass. RigError past timeout."""
		regex = re.compile(pattern, re.M)
		limit = host_speed.Deadline(timeout)
		with self.lock:
			while not regex.search(self.text[mark:]):
				if limit.expired():
					raise RigError(f"no {pattern!r} on the console")
				self.lock.wait(min(limit.left(), 0.5))
			return self.text[mark:]

	def type(self, text):
		self.process.stdin.write(text.encode("latin-1"))
		self.process.stdin.flush()

	def control(self, line, timeout=10):
		"""Sends one fault-control command and returns the board's reply ("ok ..."); a
		refused command raises RigError."""
		if self.control_sock is None:
			raise RigError("this board was started without a control channel")
		self.control_sock.settimeout(host_speed.seconds(timeout))
		self.control_sock.sendall(line.encode() + b"\n")
		reply = b""
		try:
			while not reply.endswith(b"\n"):
				chunk = self.control_sock.recv(4096)
				if not chunk:
					break
				reply += chunk
		except socket.timeout:
			raise RigError(f"no reply to {line!r} within {timeout} s")
		text = reply.decode().strip()
		if not text.startswith("ok"):
			raise RigError(f"{line!r}: {text or 'the board closed the channel'}")
		return text

	def wait(self, timeout):
		"""The board's exit status; RigError (after killing it) when it runs on past
		timeout seconds."""
		try:
			status = self.process.wait(host_speed.seconds(timeout))
		except subprocess.TimeoutExpired:
			self.kill()
			raise RigError(f"the board did not finish within {timeout} s")
		self.reader.join(host_speed.seconds(5))
		return status

	def kill(self):
		if self.process.poll() is None:
			self.process.kill()
			try:
				self.process.wait(host_speed.seconds(10))
			except subprocess.TimeoutExpired:
				pass	# a host short of memory takes long to end it; the reader stays
		self.reader.join(host_speed.seconds(5))

	def close(self):
		self.kill()
		# The reader holds the console's buffer while it waits in a read: closing it
		# under a reader that has not seen the end would wait for that read.
		console = [self.process.stdout] if not self.reader.is_alive() else []
		for f in (self.process.stdin, *console, self.stderr_file):
			try:
				f.close()
			except OSError:
				pass
		if self.control_sock:
			self.control_sock.close()

	def stderr(self):
		self.stderr_file.flush()
		with open(self.stderr_file.name, "rb") as f:
			return f.read().decode("latin-1")


class Shell:
	"""Commands typed into a shell on the board's console (busybox sh); each run returns the
	command's output and exit status, within timeout seconds."""

	def __init__(self, board, timeout=120):
		self.board = board
		self.timeout = timeout
		self.n = 0

	def run(self, command, timeout=None):
		return self.finish(self.start(command), timeout)

	def start(self, command):
		"""Types command and returns at once, so that its lines can be waited for
		(Board.expect) while it runs; finish() then gives what run() gives."""
		self.n += 1
		start = len(self.board.text)
		self.board.type(f"{command}; echo @@{self.n} $?\n")
		return self.n, start

	def finish(self, started, timeout=None):
		n, start = started
		m = self.board.expect(rf"^@@{n} (\d+)", timeout or self.timeout)
		return self.board.text[start:m.start()], int(m.group(1))

	def board_time(self):
		"""The board's uptime in seconds: its virtual time, the clock its timers run on."""
		out, _ = self.run("busybox cat /proc/uptime")
		m = re.search(r"^(\d+\.\d+) ", out, re.M)
		if not m:
			raise RigError(f"no uptime in {out!r}")
		return float(m.group(1))

	def sleep(self, seconds, since=None):
		"""Waits until seconds of the board's time have passed (since a board_time()
		reading); returns the board time then. The board waits by its own clock, so that
		the host's delays do not move the end (an unpaced board's clock runs ahead while
		the host is slow to answer). Bounded in wall time only by the board's progress."""
		start = since if since is not None else self.board_time()
		self.run(board_time_wait(start + seconds), self.timeout + seconds)
		return self.board_time()

	def until(self, done, command=None, stall=120):
		"""Runs command (none: only reads the clock) until done(board time[, output])
		holds; returns the board time (and output). The wall clock bounds the wait only
		through stall: a board whose clock does not move for that long (at the host's
		pace) is stuck."""
		last, moved = None, host_speed.Deadline(stall)
		while True:
			out = None
			if command is not None:
				out, _ = self.run(f"{command}; echo; busybox cat /proc/uptime")
				m = list(re.finditer(r"^(\d+\.\d+) \d+\.\d+$", out, re.M))
				now = float(m[-1].group(1)) if m else None
				out = out[:m[-1].start()] if m else out
			else:
				now = self.board_time()
			if now is not None and (done(now, out) if command is not None else done(now)):
				return (now, out) if command is not None else now
			if now != last:
				last, moved = now, host_speed.Deadline(stall)
			elif moved.expired():
				raise RigError(f"the board's clock stood at {now} s for {stall} s")
			time.sleep(0.05)


def board_time_wait(until):
	"""A command for the board's shell that returns once the board's uptime reaches until
	seconds, by the board's own clock: one sleep for the time left, then a poll for the
	last hundredths (/proc/uptime keeps hundredths)."""
	target = int(round(until * 100))
	# In hundredths; the leading 1 keeps the fraction from reading as octal.
	now = "read up idle < /proc/uptime; t=$((${up%.*} * 100 + 1${up#*.} - 100))"
	return (f"{now}; [ $t -lt {target} ] && busybox usleep $((({target} - t) * 10000)); "
		f"{now}; while [ $t -lt {target} ]; do busybox usleep 10000; {now}; done")


def _add_namespace(name):
	"""Makes the network namespace name (which carries this process's id) and returns it. A
	namespace of that name is a leftover of a test that had this id before and was killed
	(ctest's time-out sends SIGKILL, which leaves no time to clean up): it goes first, or
	the id's reuse would fail this test."""
	subprocess.run(["ip", "netns", "del", name], capture_output=True,
		timeout=host_speed.seconds(30))
	subprocess.run(["ip", "netns", "add", name], check=True, capture_output=True,
		timeout=host_speed.seconds(30))
	return name


def _run_in(namespace, command, timeout, check, **kw):
	"""Runs a host command inside a namespace (captured text output)."""
	full = ["ip", "netns", "exec", namespace, *command]
	try:
		p = host_speed.run(full, timeout, capture_output=True, text=True, **kw)
	except subprocess.TimeoutExpired:
		raise RigError(f"{' '.join(command)} took longer than {timeout} s")
	if check and p.returncode != 0:
		raise RigError(f"{' '.join(command)}: status {p.returncode}\n{p.stdout}{p.stderr}")
	return p


# Scripts run in a namespace bound their waits with limit(seconds on an idle host), which
# stretches them at the host's measured pace as the driver's own limits are.
LIMIT_PRELUDE = ("import sys\n"
	f"sys.path.insert(0, {os.path.dirname(os.path.dirname(os.path.abspath(__file__)))!r})\n"
	"from host_speed import seconds as limit\n")
SCAPY_PRELUDE = "from scapy.all import *\nconf.verb = 0\n" + LIMIT_PRELUDE


class CuedScript:
	"""A scapy script loaded ahead of its moment: the interpreter and scapy start first, the
	body runs on go(). A board waiting in its own time then does not wait for the host's
	start-up, which a loaded host makes long. setup runs before the cue."""

	def __init__(self, namespace, script, setup=""):
		cue = "\nimport sys\nprint('ready', flush=True)\nsys.stdin.readline()\n"
		self.process = subprocess.Popen(["ip", "netns", "exec", namespace, SYSTEM_PYTHON,
			"-c", SCAPY_PRELUDE + setup + cue + script], stdin=subprocess.PIPE,
			stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
		# scapy's warnings on loading come first.
		self.said = ""
		while True:
			line = self.process.stdout.readline()
			if line.strip() == "ready":
				break
			self.said += line
			if not line:
				self.process.kill()
				raise RigError(f"the scapy script did not start: {self.said}")

	def go(self):
		self.process.stdin.write("go\n")
		self.process.stdin.flush()

	def result(self, timeout=60):
		"""The script's output once it ends; RigError (after killing it) past timeout."""
		try:
			out, _ = self.process.communicate(timeout=host_speed.seconds(timeout))
		except subprocess.TimeoutExpired:
			self.process.kill()
			self.process.communicate()
			raise RigError(f"the scapy script took longer than {timeout} s")
		return self.said + out


class PeerNamespace:
	"""A peer of the router form: a namespace of its own whose one interface (iface, MAC
	HOST_MACS[port]) lies on the link of the board's port, with the board as default route."""

	def __init__(self, r, namespace, port, iface, address, board_address):
		self.rig = r
		self.namespace = namespace
		self.port = port
		self.iface = iface
		self.address = address
		self.board_address = board_address
		self.mac = HOST_MACS[port]

	def run(self, command, timeout=30, check=True, **kw):
		"""Runs a host command in the peer's namespace, as Rig.ns does in the rig's."""
		return _run_in(self.namespace, command, timeout, check, **kw)

	def scapy(self, script, timeout=30):
		"""Runs a Python script with scapy imported, in the peer's namespace; its output."""
		return self.run([SYSTEM_PYTHON, "-c", SCAPY_PRELUDE + script], timeout=timeout).stdout

	def scapy_cued(self, script, setup=""):
		"""Starts a scapy script in the peer's namespace whose body waits for go(): a
		CuedScript."""
		return CuedScript(self.namespace, script, setup)

	def tcpdump(self, expression=(), name=None):
		"""Starts tcpdump on the peer's interface; returns a Capture."""
		return Capture(self.namespace, self.iface, list(expression),
			self.rig.path(name or f"tcpdump-{self.port}-peer.pcap"))


class Rig:
	def __init__(self, board, name, keep_dir=None):
		self.board_path = os.path.abspath(board)
		host_speed.use(self.board_path)
		self.name = re.sub(r"[^A-Za-z0-9_.-]", "_", name)
		self.keep_dir = os.path.abspath(keep_dir or os.environ.get("VEMLO_RIG_KEEP", "."))
		# The process id keeps two runs of one test (two ctest runs in one build) apart.
		self.workdir = os.path.join(self.keep_dir, f"{self.name}-{os.getpid()}.rig")
		self.namespace = None
		self.taps = {}		# port -> TAP name
		self.peers = {}		# port -> Peer or Wire
		self.wire_taps = {}	# port -> the TAP at a Wire's far end
		self.board = None
		self.peer_namespaces = []	# the router form's
		self.failed = False
		self.old_sigterm = None
		self.program_args = []

	def __enter__(self):
		shutil.rmtree(self.workdir, ignore_errors=True)
		os.makedirs(self.workdir)
		# A SIGTERM (a user's kill, or the test's limit spent) leaves through __exit__ so
		# that nothing is left behind.
		self.old_sigterm = signal.signal(signal.SIGTERM, self._terminated)
		host_speed.at_forced_end(self._remove_namespaces)
		return self

	@staticmethod
	def _terminated(signum, frame):
		raise SystemExit("terminated")

	def __exit__(self, kind, value, tb):
		if kind is not None and kind is not SystemExit or (kind is SystemExit and value.code):
			self.failed = True
		# A second SIGTERM must not cut the removal short (a test stuck even here is ended
		# by host_speed, which removes the namespaces itself).
		signal.signal(signal.SIGTERM, signal.SIG_IGN)
		self._remove()
		host_speed.forget_at_forced_end(self._remove_namespaces)
		signal.signal(signal.SIGTERM, self.old_sigterm)
		if self.failed:
			print(f"rig: the run's files are kept in {self.workdir}; "
				f"{self.path('rerun.sh')} [--gdb PORT] replays it", file=sys.stderr)
		else:
			shutil.rmtree(self.workdir, ignore_errors=True)
		return False

	def _remove(self):
		"""Ends the board and the peers, then whatever still runs in the rig's namespaces
		(the peer scripts a test started there), and deletes the namespaces: each step
		whatever became of the one before."""
		for step in ([self.board.close] if self.board else []) + \
				[peer.close for peer in self.peers.values()]:
			try:
				step()
			except Exception as e:
				print(f"rig: while removing the run: {e!r}", file=sys.stderr)
		self._remove_namespaces()

	def _remove_namespaces(self):
		for namespace in [*self.peer_namespaces, self.namespace]:
			if namespace:
				remove_namespace(namespace)

	def verdict(self, ok):
		"""Tells the rig whether the test passed; a failed one keeps its files."""
		self.failed = self.failed or not ok
		return ok

	def path(self, name):
		"""A file of this run, in the work directory."""
		return os.path.join(self.workdir, name)

	# --- the host side ---

	def _ensure_namespace(self):
		if self.namespace:
			return
		require_host_peer()
		self.namespace = _add_namespace(f"vemlo-{self.name[:20]}-{os.getpid()}")
		self.ns(["ip", "link", "set", "lo", "up"])

	def tap(self, port="eth0", v4=f"{HOST_V4}/{PREFIX_V4}", v6=None):
		"""A TAP device in the rig's namespace that becomes the port's cable, up, with the
		MAC address HOST_MACS[port] and the host-side addresses given (None: none; without
		an IPv6 address IPv6 is off on it, so the host sends no unasked frames); returns its
		name."""
		name = self._host_tap(f"vt{os.getpid() % 100000}{port[-1]}", port, v4, v6)
		self.taps[port] = name
		return name

	def _host_tap(self, name, port, v4, v6=None):
		self._ensure_namespace()
		self.ns(["ip", "tuntap", "add", "dev", name, "mode", "tap"])
		self.ns(["ip", "link", "set", "dev", name, "address", HOST_MACS[port]])
		if v6 is None:
			self.ns(["sysctl", "-q", "-w", f"net.ipv6.conf.{name}.disable_ipv6=1"], check=False)
		else:
			self.ns(["ip", "-6", "addr", "add", v6, "dev", name, "nodad"])
		if v4:
			self.ns(["ip", "addr", "add", v4, "dev", name])
		self.ns(["ip", "link", "set", name, "up"])
		return name

	def wire(self, port="eth0", delay="20+10", reorder=False):
		"""The port's cable through vde wirefilter (Wire) to a TAP in the namespace with the
		host side's address; returns the Wire (its TAP: wire.tap)."""
		for tool in ("vde_switch", "vde_plug", "wirefilter"):
			if not shutil.which(tool):
				skip(f"{tool} is missing (tools/setup installs vde2)")
		self._ensure_namespace()
		wire = Wire(self, port, delay, reorder)
		self.peers[port] = wire
		self.wire_taps[port] = wire.tap
		return wire

	def host_iface(self, port="eth0"):
		"""The host side's interface of the port's cable: its TAP, or the wire's."""
		return self.taps.get(port) or self.wire_taps[port]

	def router(self):
		"""The router form: eth0 and eth1 as TAPs without addresses, each bridged to a veth
		pair whose other end is a peer namespace's interface: A with 192.0.2.1/24 on
		eth0's link, B with 198.51.100.1/24 on eth1's, each with the board's address on its
		link as default route. Returns (A, B) as PeerNamespace."""
		peers = []
		for port, letter, address, board in (("eth0", "a", HOST_V4, BOARD_V4),
				("eth1", "b", PEER_B_V4, BOARD_B_V4)):
			tap = self.tap(port, v4=None)
			self.ns(["ip", "link", "set", "dev", tap, "address", _local_mac(port, 0xe0)])
			bridge, inner = f"{tap}br", f"{tap}v"
			namespace = _add_namespace(f"{self.namespace}-{letter}")
			self.peer_namespaces.append(namespace)
			self.ns(["ip", "link", "add", bridge, "type", "bridge", "forward_delay", "0"])
			self.ns(["sysctl", "-q", "-w", f"net.ipv6.conf.{bridge}.disable_ipv6=1"],
				check=False)
			self.ns(["ip", "link", "add", inner, "type", "veth", "peer", "name", "peer0"])
			self.ns(["sysctl", "-q", "-w", f"net.ipv6.conf.{inner}.disable_ipv6=1"],
				check=False)
			self.ns(["ip", "link", "set", "peer0", "netns", namespace])
			for link in (tap, inner):
				self.ns(["ip", "link", "set", link, "master", bridge])
				self.ns(["ip", "link", "set", link, "up"])
			self.ns(["ip", "link", "set", bridge, "up"])
			peer = PeerNamespace(self, namespace, port, "peer0", address, board)
			for command in (["ip", "link", "set", "lo", "up"],
					["ip", "link", "set", "peer0", "address", HOST_MACS[port]],
					["sysctl", "-q", "-w", "net.ipv6.conf.peer0.disable_ipv6=1"],
					["ip", "addr", "add", f"{address}/24", "dev", "peer0"],
					["ip", "link", "set", "peer0", "up"],
					["ip", "route", "add", "default", "via", board]):
				peer.run(command)
			peers.append(peer)
		return tuple(peers)

	def fd_peer(self, port="eth1"):
		"""A scripted peer on a socket pair as the port's cable."""
		peer = Peer(port)
		self.peers[port] = peer
		return peer

	def ns(self, command, timeout=30, check=True, **kw):
		"""Runs a host command inside the rig's namespace (captured text output);
		RigError when it fails and check is set or when it outlasts timeout seconds. The
		namespace comes with the first TAP: host tools never run in the host's own."""
		if not self.namespace:
			raise RigError("no namespace yet: make a TAP with tap() first")
		return _run_in(self.namespace, command, timeout, check, **kw)

	def scapy(self, script, timeout=30):
		"""Runs a Python script with scapy imported, in the namespace; returns its output."""
		return self.ns([SYSTEM_PYTHON, "-c", SCAPY_PRELUDE + script], timeout=timeout).stdout

	def scapy_cued(self, script, setup=""):
		"""Starts a scapy script in the namespace whose body waits for go(): a CuedScript."""
		if not self.namespace:
			raise RigError("no namespace yet: make a TAP with tap() first")
		return CuedScript(self.namespace, script, setup)

	def tcpdump(self, port="eth0", expression=(), name=None):
		"""Starts tcpdump on the port's TAP; returns a Capture whose stop() gives the file."""
		return Capture(self.namespace, self.host_iface(port), list(expression),
			self.path(name or f"tcpdump-{port}.pcap"))

	# --- the board ---

	def start(self, program, realtime=None, capture=True, extra=()):
		"""Starts the board inside the namespace with the cables made so far, a console log,
		a capture of each port and a control channel (Board.control); realtime defaults to
		on when a TAP is a cable, since the host's timers then run in wall time. A number N
		for realtime paces one board second to N wall seconds (--realtime-scale), so that
		a scripted peer's reactions look N times quicker in the board's time."""
		if self.board:
			raise RigError("the rig runs one board")
		if realtime is None:
			realtime = bool(self.taps)
		args, fds = [], []
		for port, name in sorted(self.taps.items()):
			args += [f"--{port}", f"tap:{name}"]
		for port, peer in sorted(self.peers.items()):
			fd = peer.board_end.fileno()
			args += [f"--{port}", f"fd:{fd}"]
			fds.append(fd)
		board_args = [*program, *extra]
		if capture:
			for port in sorted([*self.taps, *self.peers]):
				board_args += [f"--{port}-capture", self.path(f"{port}.pcap")]
		board_args += ["--console-log", self.path("console.log")]
		ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
		args += ["--control", f"fd:{theirs.fileno()}"]
		fds.append(theirs.fileno())
		if realtime is True or realtime == 1:
			board_args.append("--realtime")
		elif realtime:
			board_args += ["--realtime-scale", str(realtime)]
		board_args += ["--record", self.path("board.rec")]
		command = [self.board_path, *args, *board_args]
		if self.namespace:
			command = ["ip", "netns", "exec", self.namespace, *command]
		self.program_args = [*program, *extra]
		self._write_rerun()
		self.board = Board(command, fds, ours, self.path("board.stderr"))
		theirs.close()
		for peer in self.peers.values():
			peer.board_end.close()
		return self.board

	def start_peer_shell(self, kernel, failures, realtime=True,
			     max_instructions=4000000000000, timeout=120):
		"""The usual start of a test against the host's stack: a TAP on eth0, then
		start_shell(). The TAP's name is self.taps["eth0"]."""
		self.tap("eth0")
		return self.start_shell(kernel, failures, realtime, max_instructions, timeout)

	def start_shell(self, kernel, failures, realtime=True, max_instructions=4000000000000,
			timeout=120, boot_args=""):
		"""With the cables made so far: the board on the FPU profile (busybox) with the given
		tulip-peer kernel, its shell, the board's address BOARD_V4/24 on eth0 (a failure goes
		to failures), one ping so that both sides know each other, and /dev/null for the
		shell's background jobs; boot_args go to the kernel's command line. Returns the
		shell."""
		b = self.start(["--elf", kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", str(max_instructions),
			*(["--append", boot_args] if boot_args else [])], realtime=realtime)
		b.expect(r"^tulip-peer: shell", timeout)
		sh = Shell(b, timeout)
		out, status = sh.run(f"ip addr add {BOARD_V4}/{PREFIX_V4} dev eth0 && "
			"ip link set eth0 up")
		failures.check(status == 0, f"ip addr add failed:\n{out}")
		self.ns(["ping", "-c", "1", "-W", "3", BOARD_V4], check=False)
		sh.run("busybox test -e /dev/null || busybox mknod -m 666 /dev/null c 1 3")
		return sh

	def replay_command(self, *more):
		"""The board command that replays this run from its recording."""
		return [self.board_path, *self.program_args, "--replay", self.path("board.rec"), *more]

	def _write_rerun(self):
		import shlex
		with open(self.path("rerun.sh"), "w") as f:
			f.write("#!/bin/sh\n# Replays the recorded run; add --gdb PORT to debug it.\n")
			f.write(f"exec {shlex.join(self.replay_command())} \"$@\"\n")
		os.chmod(self.path("rerun.sh"), 0o755)

	def pcap_frames(self, port="eth0"):
		"""The frames of the board's capture of a port, in order."""
		return read_pcap(self.path(f"{port}.pcap"))


def _local_mac(port, first_byte_low):
	"""A locally administered MAC for the rig's own side of a port (not a peer's)."""
	return f"02:00:5e:10:{first_byte_low:02x}:{int(port[-1]):02x}"


class Capture:
	def __init__(self, namespace, iface, expression, path):
		self.path = path
		# Immediate mode: frames reach the file at once, not when a ring block times out, so
		# that a capture stopped right after the traffic has all of it.
		command = ["tcpdump", "-i", iface, "-n", "-U", "--immediate-mode", "-w", path,
			*expression]
		self.process = subprocess.Popen(["ip", "netns", "exec", namespace, *command],
			stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
		# tcpdump says "listening on" once its socket is bound; frames before that are lost.
		limit = host_speed.Deadline(10)
		line = b""
		while b"listening on" not in line and not limit.expired():
			line = self.process.stderr.readline()
			if not line:
				break
		if b"listening on" not in line:
			self.process.kill()
			raise RigError(f"tcpdump did not start on {iface}")

	def until(self, done, timeout=30):
		"""Waits until done(the frames so far) holds (tcpdump writes each frame as it
		comes); whether it did within timeout seconds, a bound for a lost frame only."""
		return frames_until(self.path, done, timeout)

	def stop(self):
		"""Stops tcpdump; returns the frames it captured."""
		if self.process.poll() is None:
			self.process.send_signal(signal.SIGINT)
			try:
				self.process.wait(host_speed.seconds(10))
			except subprocess.TimeoutExpired:
				self.process.kill()
				self.process.wait(host_speed.seconds(10))
		self.process.stderr.close()
		return read_pcap(self.path)


def frames_until(path, done, timeout=30):
	"""Waits until done(the frames of the pcap file so far) holds: the board's captures and
	tcpdump's write each frame as it comes. Whether it did within timeout seconds, a bound
	for a frame that never comes only."""
	limit = host_speed.Deadline(timeout)
	while not done(read_pcap(path)):
		if limit.expired():
			return False
		time.sleep(0.05)
	return True


def ipv6_checksum(src, dst, next_header, data):
	"""The Internet checksum of data (an upper-layer message) under the IPv6 pseudo-header
	of packed addresses src and dst: the value to put in the message, or 0 when the message
	already carries a correct one."""
	words = src + dst + struct.pack("!I3xB", len(data), next_header) + data
	if len(words) % 2:
		words += b"\0"
	s = sum(struct.unpack(f"!{len(words) // 2}H", words))
	while s >> 16:
		s = (s & 0xffff) + (s >> 16)
	return ~s & 0xffff


def read_pcap(path):
	"""The frames of a pcap file (either byte order, microsecond or nanosecond stamps)."""
	return [frame for _, frame in read_pcap_stamped(path)]


def read_pcap_stamped(path):
	"""(seconds, frame) of each record of a pcap file; the board's stamps are its virtual
	time."""
	import struct
	with open(path, "rb") as f:
		data = f.read()
	if len(data) < 24:
		return []
	magic = struct.unpack("<I", data[:4])[0]
	order = "<" if magic in (0xa1b2c3d4, 0xa1b23c4d) else ">"
	scale = 1e-9 if magic in (0xa1b23c4d, 0x4d3cb2a1) else 1e-6
	out, at = [], 24
	while at + 16 <= len(data):
		sec, frac, incl, _ = struct.unpack(order + "IIII", data[at:at + 16])
		out.append((sec + frac * scale, data[at + 16:at + 16 + incl]))
		at += 16 + incl
	return out


class Impairment:
	"""Loss and partitions on the rig's TAP, from nftables rules in the rig's namespace (the
	peer's side of the cable), on the netdev ingress and egress hooks so that both directions
	suffer: loss(percent) drops that share of IPv4 frames at random (numgen random; ARP
	passes), partition() drops every IPv4 frame until heal(); drop_from_host() and
	count_from_board() add one-way rules. The table is the rig's own and goes with the
	namespace."""

	TABLE = "vemlo_impair"

	def __init__(self, r, port="eth0"):
		if not shutil.which("nft"):
			skip("nft is missing (tools/setup installs nftables)")
		self.rig = r
		iface = r.host_iface(port)
		self.rig.ns(["nft", "add", "table", "netdev", self.TABLE])
		for chain, hook in (("in", "ingress"), ("out", "egress")):
			self.rig.ns(["nft", "add", "chain", "netdev", self.TABLE, chain,
				f"{{ type filter hook {hook} device {iface} priority 0 ; }}"])

	def _only(self, *match):
		for chain in ("in", "out"):
			self.rig.ns(["nft", "flush", "chain", "netdev", self.TABLE, chain])
			if match:
				self.rig.ns(["nft", "add", "rule", "netdev", self.TABLE, chain,
					"meta", "protocol", "ip", *match, "drop"])

	def loss(self, percent):
		self._only("numgen", "random", "mod", "100", "<", str(percent))

	def partition(self):
		self._only("counter")

	def heal(self):
		self._only()

	def drop_from_host(self, *match):
		"""Also drops the host's IPv4 frames towards the board that match, until heal()."""
		self.rig.ns(["nft", "add", "rule", "netdev", self.TABLE, "out", "meta", "protocol",
			"ip", *match, "drop"])

	def count_from_board(self, name, *match):
		"""Counts the board's IPv4 frames that match in a counter of that name; returns a
		function that reads the count."""
		self.rig.ns(["nft", "add", "counter", "netdev", self.TABLE, name])
		self.rig.ns(["nft", "add", "rule", "netdev", self.TABLE, "in", "meta", "protocol",
			"ip", *match, "counter", "name", name])

		def count():
			out = self.rig.ns(["nft", "list", "counter", "netdev", self.TABLE, name]).stdout
			return int(re.search(r"packets (\d+)", out).group(1))
		return count


# --- delay and jitter: the port's cable through vde ---

class Wire:
	"""The port's cable through vde: the board's socket pair (fd:N), an adapter thread that
	moves each frame to and from vde_plug's byte stream (a 2-byte big-endian length, then
	the frame), vde switch A, a wirefilter, vde switch B and the TAP of B in the rig's
	namespace. delay is wirefilter's syntax ("20+10": 20 ms, varied at random by up to
	10 ms, both directions); reorder lets a later frame overtake an earlier one (-N), else
	the wire keeps the order. set(command) changes the filter while it runs ("delay 100");
	event_when(test) is set once test(frame) held for a frame of the board's."""

	def __init__(self, r, port, delay, reorder=False):
		import tempfile
		self.port = port
		self.sock, self.board_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
		for s in (self.sock, self.board_end):
			s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
			s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
		# Socket paths must stay short (108 bytes), so they live in a directory of /tmp.
		self.dir = tempfile.mkdtemp(prefix=f"vde{os.getpid()}")
		a, b = os.path.join(self.dir, "a"), os.path.join(self.dir, "b")
		self.mgmt = os.path.join(self.dir, "filter")
		self.processes = []
		self.tap = r._host_tap(f"vw{os.getpid() % 100000}{port[-1]}", port,
			f"{HOST_V4}/{PREFIX_V4}")
		self._spawn(["ip", "netns", "exec", r.namespace, "vde_switch", "-s", b, "-t", self.tap])
		self._spawn(["vde_switch", "-s", a])
		self._wait_for(os.path.join(a, "ctl"), os.path.join(b, "ctl"))
		self._spawn(["wirefilter", "-v", f"{a}:{b}", "-d", delay, "-M", self.mgmt,
			*(["-N"] if reorder else [])])
		self.plug = self._spawn(["vde_plug", f"vde://{a}"], stdout=subprocess.PIPE)
		self._wait_for(self.mgmt)
		self.watches = []	# (test, event): the board's frames pass test until it holds
		self.threads = [threading.Thread(target=self._to_vde, daemon=True),
			threading.Thread(target=self._from_vde, daemon=True)]
		for t in self.threads:
			t.start()

	def _spawn(self, command, stdout=subprocess.DEVNULL):
		# Their stdin stays open: at end of input the switch and the filter would leave.
		p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=stdout,
			stderr=subprocess.DEVNULL)
		self.processes.append(p)
		return p

	def _wait_for(self, *paths):
		limit = host_speed.Deadline(10)
		while not all(os.path.exists(p) for p in paths):
			if limit.expired():
				raise RigError(f"vde did not make {paths}")
			time.sleep(0.05)

	def _to_vde(self):
		try:
			while True:
				frame = self.sock.recv(65536)
				if not frame:
					return
				self._watch(frame)
				self.plug.stdin.write(len(frame).to_bytes(2, "big") + frame)
				self.plug.stdin.flush()
		except (OSError, ValueError):
			return

	def event_when(self, test):
		"""An event set once test(frame) holds for a frame the board sends, as it enters the
		wire: no polling lag between the frame and the event."""
		event = threading.Event()
		self.watches.append((test, event))
		return event

	def _watch(self, frame):
		for test, event in self.watches:
			if not event.is_set() and test(frame):
				event.set()

	def _from_vde(self):
		out = self.plug.stdout
		try:
			while True:
				head = out.read(2)
				if len(head) < 2:
					return
				frame = out.read(int.from_bytes(head, "big"))
				self.sock.send(frame)
		except (OSError, ValueError):
			return

	def set(self, command):
		"""One wirefilter management command; its reply."""
		with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
			s.settimeout(host_speed.seconds(5))
			s.connect(self.mgmt)
			s.sendall(command.encode() + b"\n")
			time.sleep(host_speed.seconds(0.2))
			try:
				return s.recv(65536).decode("latin-1")
			except socket.timeout:
				return ""

	def close(self):
		for p in reversed(self.processes):
			if p.poll() is None:
				p.kill()
			p.wait(host_speed.seconds(10))
		for s in (self.sock, self.board_end):
			s.close()
		shutil.rmtree(self.dir, ignore_errors=True)


def ns_python(r, script, args, timeout=120):
	"""Runs a Python script of the tests under the system interpreter in the rig's namespace
	(scapy and the host's sockets); its output, whatever its status."""
	p = r.ns([SYSTEM_PYTHON, script, *map(str, args)], timeout=timeout, check=False)
	return p.stdout + p.stderr


def host_reset_drop_rules(table):
	"""The nft commands, one argument string each, that drop the resets the namespace's own
	stack sends: it knows none of the connections scapy plays, and would reset the board's
	answers. Flushing first makes them safe to run again."""
	return (f"add table inet {table}",
		f"add chain inet {table} out {{ type filter hook output priority 0; }}",
		f"flush chain inet {table} out",
		f"add rule inet {table} out tcp flags & rst == rst drop")


def drop_host_resets(r, table):
	"""Drops the namespace stack's resets (host_reset_drop_rules) for the test's length."""
	for rule in host_reset_drop_rules(table):
		r.ns(["nft", rule])


# --- what tests stopped from outside left behind ---

def sweep():
	"""Removes the namespaces of rigs and runs whose process is gone (a test that ctest
	killed at its time-out, or any SIGKILL, leaves them), with the processes still in
	them; the namespaces of live tests and runs stay. Returns the names removed."""
	out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True,
		timeout=host_speed.seconds(30)).stdout
	removed = []
	for line in out.splitlines():
		name = line.split()[0] if line.strip() else ""
		m = re.fullmatch(r"vemlo-(?:.*-)?(\d+)(?:-[ab])?", name)
		if not m or os.path.exists(f"/proc/{m.group(1)}"):
			continue
		remove_namespace(name)
		removed.append(name)
	return removed


def remove_namespace(name):
	"""Kills the processes still in the network namespace name and deletes it (a
	namespace outlives its name while a process runs in it)."""
	try:
		pids = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True,
			timeout=host_speed.seconds(30)).stdout.split()
		for pid in pids:
			try:
				os.kill(int(pid), signal.SIGKILL)
			except (ProcessLookupError, ValueError):
				pass
		_wait_gone(pids)
		subprocess.run(["ip", "netns", "del", name], capture_output=True,
			timeout=host_speed.seconds(30))
	except subprocess.TimeoutExpired as e:
		print(f"rig: {name} was not removed: {e}", file=sys.stderr)


def _wait_gone(pids):
	"""Waits until each killed process has ended (gone, or a zombie its parent has not
	reaped), bounded at the host's pace: a killed process takes a moment to let go of its
	memory, longer on a busy host."""
	deadline = host_speed.Deadline(10)
	for pid in pids:
		while not deadline.expired():
			try:
				with open(f"/proc/{pid}/stat") as stat:
					if stat.read().split(") ")[-1].startswith("Z"):
						break
			except (FileNotFoundError, ProcessLookupError):
				break
			time.sleep(0.02)


if __name__ == "__main__":
	# rig.py --sweep: ./vemlo test runs it before and after the suite.
	if sys.argv[1:] != ["--sweep"] or os.geteuid() != 0:
		sys.exit(0 if sys.argv[1:] == ["--sweep"] else "usage: rig.py --sweep")
	for name in sweep():
		print(f"rig: removed {name}, left by a test that was stopped from outside")
