#!/usr/bin/env python3
"""The time limits of the tests, from the outside.

A test that runs past its whole limit (VEMLO_TEST_LIMIT, which ctest hands on) is ended
with SIGTERM and still removes what it made: a rig whose board and peer run in its
namespace, stopped at a limit of 2 s, exits non-zero saying why, and leaves neither the
namespace nor the board nor the peer behind; one that takes no notice of the SIGTERM is
ended a grace later all the same, saying where its threads stood. A namespace whose test was killed outright (SIGKILL, as ctest's own limit
does) is removed by the sweep ./vemlo test runs, with what still ran in it; a live test's
stays. And a limit is spent at the pace of the host: with a factor of 3 a limit of 1 s on
an idle host lasts 3 s, and the factor of each moment counts (a clock moved by hand)."""
import argparse
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

# The child: a rig with a TAP, the board and a peer process in its namespace, then a wait
# past any limit; a deaf one takes no notice of SIGTERM, as a main thread blocked where the
# signal does not reach it.
CHILD = """
import signal, subprocess, sys, time
sys.path[:0] = {paths!r}
import host_speed, rig
host_speed.GRACE_AFTER_SIGTERM = 2
with rig.Rig({board!r}, "limits_child", keep_dir={workdir!r}) as r:
	r.tap("eth0")
	r.start(["--elf", {echo!r}])
	peer = subprocess.Popen(["ip", "netns", "exec", r.namespace, "sleep", "600"])
	# ip enters the namespace after it starts: the parent counts the peer only once there.
	while str(peer.pid) not in subprocess.run(["ip", "netns", "pids", r.namespace],
			capture_output=True, text=True).stdout.split():
		time.sleep(0.01)
	print("namespace", r.namespace, flush=True)
	if {deaf!r}:
		signal.signal(signal.SIGTERM, lambda signum, frame: None)
	time.sleep(600)
"""


def namespaces():
	out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True,
		timeout=host_speed.seconds(30)).stdout
	return {line.split()[0] for line in out.splitlines() if line.strip()}


def child(args, workdir, limit=None, deaf=False):
	paths = [os.path.dirname(os.path.abspath(__file__)),
		os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")]
	env = dict(os.environ)
	env.pop("VEMLO_TEST_LIMIT", None)
	if limit:
		env["VEMLO_TEST_LIMIT"] = str(limit)
	p = subprocess.Popen([sys.executable, "-c", CHILD.format(paths=paths, board=args.board,
		workdir=workdir, echo=args.echo, deaf=deaf)], stdout=subprocess.PIPE,
		stderr=subprocess.PIPE, text=True, env=env)
	line = p.stdout.readline()
	return p, line.split()[1] if line.startswith("namespace ") else None


def board_pids(namespace):
	out = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True, text=True,
		timeout=host_speed.seconds(30)).stdout
	return [int(x) for x in out.split()]


def running(pid):
	"""Whether the process runs (a zombie whose parent has not reaped it has ended)."""
	try:
		with open(f"/proc/{pid}/stat") as stat:
			return not stat.read().split(") ")[-1].startswith("Z")
	except FileNotFoundError:
		return False


def stopped_at_its_limit(f, args, workdir):
	"""A child that leaves on its SIGTERM, and a deaf one, which is ended a grace later
	saying where it stood: each removes its namespace, its board and its peer."""
	for deaf, said in ((False, "limit of 2 s on an idle host is spent"),
			(True, "did not leave within 2 s of its SIGTERM")):
		p, namespace = child(args, workdir, limit=2, deaf=deaf)
		if not f.check(namespace, "the child made no namespace"):
			p.kill()
			return
		pids = board_pids(namespace)
		try:
			_, err = p.communicate(timeout=host_speed.seconds(120))
		except subprocess.TimeoutExpired:
			p.kill()
			_, err = p.communicate()
		f.check(p.returncode not in (0, None) and said in err,
			f"the child (deaf: {deaf}) ended with {p.returncode}: {err[-500:]}")
		f.check(not deaf or re.search(r"^Thread .*\n.* in <module>$", err, re.M),
			f"the deaf child did not say where its main thread stood: {err[-500:]}")
		f.check(namespace not in namespaces(), f"{namespace} is left behind (deaf: {deaf})")
		f.check(len(pids) == 2 and not any(map(running, pids)),
			f"the board and the peer ({pids}) are left running (deaf: {deaf})")


def swept_when_killed(f, args, workdir):
	live, live_ns = child(args, workdir)
	killed, killed_ns = child(args, workdir)
	try:
		if not f.check(live_ns and killed_ns, "the children made no namespaces"):
			return
		pids = board_pids(killed_ns)
		killed.send_signal(signal.SIGKILL)
		killed.wait(host_speed.seconds(30))
		removed = rig.sweep()
		f.check(killed_ns in removed and killed_ns not in namespaces(),
			f"the sweep removed {removed}, not {killed_ns}")
		f.check(not any(map(running, pids)), f"the killed test's board ({pids}) still runs")
		f.check(live_ns in namespaces(), f"the sweep removed the live test's {live_ns}")
	finally:
		for p in (live, killed):
			if p.poll() is None:
				p.terminate()
				p.communicate(timeout=host_speed.seconds(60))


class StoppedClock:
	"""The clock host_speed reads, moved by hand."""
	now = 0.0

	def monotonic(self):
		return self.now

	def __getattr__(self, name):
		return getattr(time, name)


def spent_at_the_host_pace(f):
	"""A Deadline of 1 s with the factor held at 3 lasts 3 s of wall time; when the factor
	falls to 1 the rest is spent at 1."""
	saved = host_speed.factor, host_speed.time
	clock = host_speed.time = StoppedClock()
	pace = [3.0]
	host_speed.factor = lambda fresh=False: pace[0]
	try:
		limit = host_speed.Deadline(1)
		clock.now = 2.9
		f.check(not limit.expired() and abs(limit.left() - 0.1) < 1e-6,
			f"after 2.9 s at a factor of 3: {limit.left():.3f} s left, not 0.1")
		clock.now = 3.0
		f.check(limit.expired(), "the limit of 1 s at a factor of 3 outlasted 3 s")
		limit = host_speed.Deadline(1)
		clock.now = 4.5		# half the limit, at 3
		limit.left()
		pace[0] = 1.0
		clock.now = 5.5		# a third more at 3; the factor is read again after a second
		limit.left()
		clock.now = 5.6		# the rest at 1: a tenth spent, a fifteenth left
		f.check(abs(limit.left() - 1 / 15) < 1e-6,
			f"after the factor fell to 1: {limit.left():.3f} s left, not 0.067")
		clock.now = 5.7
		f.check(limit.expired(), "the limit outlasted its last stretch at a factor of 1")
	finally:
		host_speed.factor, host_speed.time = saved


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--echo", required=True, help="tulip_echo.elf")
	args = parser.parse_args()
	host_speed.use(args.board)
	f = Failures()
	spent_at_the_host_pace(f)
	rig.require_host_peer()
	import tempfile
	with tempfile.TemporaryDirectory(prefix="rig-limits.") as workdir:
		stopped_at_its_limit(f, args, workdir)
		swept_when_killed(f, args, workdir)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
