#!/usr/bin/env python3
"""The run command with a network, as root: `--net` makes a namespace with a TAP per port,
the host's side 192.0.2.1/24 and the board 192.0.2.2; the host pings the board and fetches
a file from busybox httpd on it (./vemlo shell runs the ping there, as the run's banner
says); Ctrl-A x ends the run with status 0. Afterwards nothing it made is left: the
namespace, the TAPs, its processes, its temporary files.

The same holds for the ends that are not Ctrl-A x, one run each: with --dhcp the board's
udhcpc reports the lease of 192.0.2.2 from the host's dnsmasq, then the run gets SIGTERM;
with --net=here (TAPs in this namespace) the run gets SIGHUP while the kernel boots; and
with --net the board program is killed (SIGKILL) under the run."""
import argparse
import os
import re
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
import rig  # noqa: E402
import host_speed  # noqa: E402
from front_door import (SHELL_READY, Run, fpu_options, link_exists,  # noqa: E402
	namespace_exists, namespace_pids, processes_alive)
from verdicts import Failures  # noqa: E402

TIMEOUT = 240
PAYLOAD = "vemlo front door 4f1c"
NETWORK = r"^vemlo: network (vemlo-\d+|of this shell): eth0 is TAP (\S+) with the host at " \
	r"192\.0\.2\.1/24, " \
	r"eth1 is TAP (\S+) without an address\.$"


class Made:
	"""What one run made on the host, read from its messages and while it runs."""

	def __init__(self, run):
		m = run.expect(NETWORK, 60)
		self.namespace = None if m.group(1) == "of this shell" else m.group(1)
		self.taps = [m.group(2), m.group(3)]
		self.pids = []

	def note_processes(self):
		if self.namespace:
			self.pids = namespace_pids(self.namespace)

	def check_gone(self, f, when, tmpdir):
		if self.namespace:
			f.check(not namespace_exists(self.namespace),
				f"{when}: namespace {self.namespace} is still there")
		else:
			left = [t for t in self.taps if link_exists(t)]
			f.check(not left, f"{when}: TAPs {left} are still there")
		alive = processes_alive(self.pids)
		f.check(not alive, f"{when}: processes {alive} of the run are still alive")
		left = os.listdir(tmpdir)
		f.check(not left, f"{when}: {left} left in the temporary directory")


def in_ns(namespace, command, timeout=60):
	return host_speed.run(["ip", "netns", "exec", namespace, *command], timeout,
		capture_output=True, text=True)


FETCH = rig.LIMIT_PRELUDE + ("import urllib.request\n"
	"sys.stdout.write(urllib.request.urlopen('http://192.0.2.2/index.html', "
	"timeout=limit(20)).read().decode())\n")


def reach_the_board(f, args, tmpdir):
	with Run(args.run_board, args.board, args.flash_image, [*args.fpu, "--net"],
			tmpdir) as run:
		run.expect(r"^vemlo: the FPU profile", 60)
		made = Made(run)
		ns = made.namespace
		run.expect(r"Ctrl-A x quits\.$", 60)
		for command in ("ping 192.0.2.2", "telnet 192.0.2.2", "ssh root@192.0.2.2"):
			f.check(f"./vemlo shell {command}" in run.text,
				f"the run does not say how to {command.split()[0]} the board")
		f.check(f"ip netns exec {ns} $SHELL" in run.text, "the run does not name its namespace")
		run.expect(r"^Vemlo: .*eth0: 192\.0\.2\.2/24\.$", TIMEOUT)
		run.expect(SHELL_READY, TIMEOUT)
		made.note_processes()
		f.check(made.pids, "no process of the run in its namespace")
		# The banner's command (another suite's run may be going: this one is named).
		ping = host_speed.run([args.vemlo, "shell", "--run", ns[len("vemlo-"):], "ping", "-c",
			"3", "-i", "0.3", "-W", "5", "192.0.2.2"], 60, capture_output=True,
			text=True).stdout
		f.check(" 3 received" in ping, f"the host's ping of the board:\n{ping}")
		gone = host_speed.run([args.vemlo, "shell", "--run", "1", "true"], 60,
			capture_output=True, text=True)
		f.check(gone.returncode == 2 and "no ./vemlo run --net with process id 1" in
			gone.stderr, f"./vemlo shell for no run: {gone.returncode} {gone.stderr!r}")
		out, status = run.run(f"mkdir -p /tmp/www && echo '{PAYLOAD}' > /tmp/www/index.html"
			" && busybox httpd -p 80 -h /tmp/www")
		f.check(status == 0, f"busybox httpd did not start:\n{out}")
		got = in_ns(ns, [rig.SYSTEM_PYTHON, "-c", FETCH])
		f.check(got.stdout == PAYLOAD + "\n",
			f"the host fetched {got.stdout!r} from httpd, not the file\n{got.stderr}")
		status = run.quit()
		f.check(status == 0, f"Ctrl-A x ended the run with status {status}")
	made.check_gone(f, "after Ctrl-A x", tmpdir)


def kill_run(run, made):
	run.expect(r"udhcpc: lease of 192\.0\.2\.2 obtained from 192\.0\.2\.1", TIMEOUT)
	made.note_processes()
	os.kill(run.pid, signal.SIGTERM)
	return -signal.SIGTERM


def hang_up_run(run, made):
	run.expect(r"^\[ *\d+\.\d+\] Vemlo version ", TIMEOUT)
	board = host_speed.run(["pgrep", "-P", str(run.pid)], 30, capture_output=True,
		text=True).stdout.split()
	made.pids = [int(p) for p in board]
	os.kill(run.pid, signal.SIGHUP)
	return -signal.SIGHUP


def kill_board(run, made):
	run.expect(r"^\[ *\d+\.\d+\] Vemlo version ", TIMEOUT)
	made.note_processes()
	for pid in made.pids:
		os.kill(pid, signal.SIGKILL)
	return -signal.SIGKILL


# options, and how the run ends (returning the status it should end with)
ENDS = (
	(["--net", "--dhcp"], kill_run),
	(["--net=here"], hang_up_run),
	(["--net"], kill_board),
)


def other_ends(f, args, tmpdir):
	for options, end in ENDS:
		when = f"{' '.join(options)}, {end.__name__}"
		with Run(args.run_board, args.board, args.flash_image, [*args.fpu, *options],
				tmpdir) as run:
			made = Made(run)
			if made.namespace is None:
				f.check(all(link_exists(t) for t in made.taps),
					f"{when}: the TAPs are not in this namespace")
			expected = end(run, made)
			f.check(made.pids, f"{when}: no process of the run found")
			status = run.wait(120)
			if end is kill_board:
				f.check(status != 0, f"{when}: the run ended with status 0")
			else:
				f.check(status == expected, f"{when}: the run ended with {status}")
		made.check_gone(f, when, tmpdir)


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--run-board", required=True)
	parser.add_argument("--board", required=True)
	parser.add_argument("--flash-image", required=True)
	parser.add_argument("--fpu-image", help="the FPU profile's image, used when it exists")
	parser.add_argument("--vemlo", required=True, help="the front door script")
	args = parser.parse_args()
	host_speed.use(args.board)
	args.fpu = fpu_options(args.fpu_image)
	rig.require_host_peer("ping", "dnsmasq")
	f = Failures()
	with tempfile.TemporaryDirectory(prefix="frontdoor-net.") as tmpdir:
		reach_the_board(f, args, tmpdir)
		other_ends(f, args, tmpdir)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
