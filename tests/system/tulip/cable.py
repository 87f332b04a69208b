#!/usr/bin/env python3
"""A pulled and reconnected cable from the outside: eth0's cable is a socket pair to a
scripted peer, eth1 has none, and the board's control channel pulls and restores eth0's.
On the board (FPU profile, vemlo-tulip-peer.elf) the link watcher, a routing-netlink
listener, reports each link message with the interface flags, in the board's time; Debian's
ip and sysfs show the state between the steps.

  none         eth1, up, has no carrier: NO-CARRIER, state DOWN, carrier 0, not running;
               its cable cannot come on;
  off          eth0's cable pulled while idle: one change to lower layer down (operstate 2,
               not running), then ip shows NO-CARRIER and state DOWN;
  on           back in: one change to lower layer up (operstate 6, running), LOWER_UP;
  transfer     pulled while the watcher sends a frame every 10 ms: the carrier goes within
               a media tick and link watch's hold (3 + 1 s of board time) of the last
               frame that got through, no frame sent before the carrier is back reaches
               the peer, frames flow again after it, the frames in between count as
               carrier errors, and the transmit watchdog never fires."""
import argparse
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
MEDIA_TICK_MS = 3000		# the driver looks at the link this often
LINK_WATCH_MS = 1000		# link watch may hold a change back this long
EVENT = re.compile(r"^link_watch: (\d+) ms newlink lower_up (\d) running (\d) operstate (\d+) "
	r"carrier (-?\d+), ioctl running (\d)\n", re.M)


class Collector:
	"""Every frame of the watcher's transfer the peer gets: (serial, board send time)."""

	def __init__(self, peer):
		self.peer = peer
		self.frames = []
		self.lock = threading.Lock()
		self.running = True
		self.thread = threading.Thread(target=self._run, daemon=True)
		self.thread.start()

	def _run(self):
		while self.running:
			got = self.peer.recv(0.2)
			if got and len(got) >= 23 and got[12:15] == b"\x88\xb5c":
				with self.lock:
					self.frames.append((int.from_bytes(got[15:19], "big"),
						int.from_bytes(got[19:23], "big")))

	def count(self):
		with self.lock:
			return len(self.frames)

	def stop(self):
		self.running = False
		self.thread.join()
		return list(self.frames)


def watch(b, f, line, steps):
	"""Runs the link watcher; steps is a list of (control command, wanted lower_up): each
	command is sent once the watcher is ready (or saw the step before), and the watcher must
	then report a message whose lower layer is as wanted. Returns the console text of the run
	and the (time, lower_up, running, operstate) of each change."""
	start = len(b.text)
	b.type(line + "\n")
	ready = b.expect(r"^link_watch: ready at (\d+) ms", TIMEOUT)
	changes = []
	for command, want in steps:
		if command:
			f.check(b.control(command).startswith("ok"), f"{command} refused")
		m = b.expect(rf"^link_watch: \d+ ms newlink lower_up {want} .*\n", TIMEOUT)
		e = EVENT.match(m.group(0))
		changes.append((int(e.group(1)), int(e.group(2)), int(e.group(3)), int(e.group(4))))
	done = b.expect(r"^link_watch: done, (\d+) messages, (\d+) changes", TIMEOUT)
	f.check(int(done.group(2)) == len(steps),
		f"{line}: {done.group(2)} changes, not {len(steps)}:\n{b.text[start:]}")
	return b.text[start:done.end()], int(ready.group(1)), changes


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	args = ap.parse_args()
	f = Failures()
	with rig.Rig(args.board, "tulip_cable") as r:
		peer = r.fd_peer("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		_, status = sh.run("/bin/ip link set eth0 up && /bin/ip link set eth1 up")
		f.check(status == 0, "ip link set up failed")

		# none: a port with no back-end has no carrier, and a cable cannot bring one.
		out, _ = sh.run("/bin/ip link show eth1; cat /sys/class/net/eth1/carrier "
			"/sys/class/net/eth1/operstate")
		f.check("NO-CARRIER" in out and "state DOWN" in out and "LOWER_UP" not in out and
			re.search(r"^0\n+down$", out, re.M),
			f"eth1 without a cable:\n{out}")
		f.check(b.control("eth1 cable on") == "ok eth1 cable on, no link",
			"a cable on eth1 without a back-end gave a link")

		out, _ = sh.run("/bin/ip link show eth0")
		f.check("state UP" in out and "LOWER_UP" in out, f"eth0 with its cable:\n{out}")

		# off, then on, with the port idle.
		_, _, changes = watch(b, f, "link_watch eth0 30 1", [("eth0 cable off", 0)])
		f.check(changes[:1] and changes[0][1:] == (0, 0, 2),
			f"the change at cable off was {changes}")
		out, _ = sh.run("/bin/ip link show eth0; cat /sys/class/net/eth0/carrier "
			"/sys/class/net/eth0/operstate")
		f.check("NO-CARRIER" in out and "state DOWN" in out and re.search(r"^0\n+down$", out,
			re.M), f"eth0 with its cable pulled:\n{out}")
		_, _, changes = watch(b, f, "link_watch eth0 30 1", [("eth0 cable on", 1)])
		f.check(changes[:1] and changes[0][1:] == (1, 1, 6),
			f"the change at cable on was {changes}")
		out, _ = sh.run("/bin/ip link show eth0; cat /sys/class/net/eth0/carrier "
			"/sys/class/net/eth0/operstate")
		f.check("state UP" in out and "LOWER_UP" in out and re.search(r"^1\n+up$", out, re.M),
			f"eth0 with its cable back:\n{out}")

		# transfer: the cable pulled and put back while frames flow.
		before, _ = sh.run("/bin/ip -s link show eth0")
		collector = Collector(peer)
		start = len(b.text)
		b.type("link_watch eth0 60 2 send\n")
		b.expect(r"^link_watch: ready at", TIMEOUT)
		limit = rig.host_speed.Deadline(60)
		while collector.count() < 20 and not limit.expired():
			time.sleep(0.1)
		f.check(collector.count() >= 20, "the transfer did not reach the peer")
		b.control("eth0 cable off")
		off = b.expect(r"^link_watch: (\d+) ms newlink lower_up 0 .*\n", TIMEOUT)
		b.control("eth0 cable on")
		on = b.expect(r"^link_watch: (\d+) ms newlink lower_up 1 .*\n", TIMEOUT)
		done = b.expect(r"^link_watch: done, (\d+) messages, (\d+) changes, (\d+) sent", TIMEOUT)
		frames = collector.stop()
		t_off, t_on = int(off.group(1)), int(on.group(1))
		before_cut = [t for _, t in frames if t < t_off]
		after_cut = [t for _, t in frames if t >= t_off]
		last = max(before_cut) if before_cut else None
		f.check(last is not None and 0 < t_off - last <= MEDIA_TICK_MS + LINK_WATCH_MS + 100,
			f"the carrier went {t_off - last if last else None} ms (board time) after the "
			f"last frame through")
		f.check(after_cut and min(after_cut) >= t_on,
			f"a frame sent at {min(after_cut) if after_cut else None} ms, before the carrier "
			f"was back at {t_on} ms, reached the peer")
		f.check(len(after_cut) >= 50, f"only {len(after_cut)} frames came after the cable was "
			"back")
		print(f"transfer: carrier off at {t_off} ms, {t_off - last if last else None} ms after "
			f"the last frame through; on at {t_on} ms; {len(after_cut)} frames after")
		serials = [s for s, _ in frames]
		f.check(serials == sorted(serials), "the frames came out of order")
		f.check(done.group(2) == "2", f"the transfer saw {done.group(2)} changes")
		after, _ = sh.run("/bin/ip -s link show eth0")

		def tx_carrier(text):
			m = re.search(r"TX:.*carrier.*\n\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)", text)
			return int(m.group(5)) if m else None
		f.check(tx_carrier(before) is not None and tx_carrier(after) > tx_carrier(before),
			f"no carrier errors counted for the frames sent into the pulled cable:\n{after}")
		run = b.text[start:]
		f.check("NETDEV WATCHDOG" not in run and "Transmit timed out" not in run,
			f"the transmit watchdog fired:\n{run[-3000:]}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
