#!/usr/bin/env python3
"""The driver against a scripted peer on eth1's cable (a socket pair) and the board's fault
controls, with the kernel's "tulip_peer" suite on the other end. Each case of the suite
sends a frame that names it; the peer answers:
  faults  five frames with receive faults (FIFO overflow, CRC, runt, descriptor error, a
          length field of 2), frames of 1518 and 1519 bytes, and its closing frame;
  flood   300 frames at once while the board cannot poll, then the closing frame when
          the board says it polls again;
  seq     (no announcement) 40 frames arrive in order, the short ones padded to 60 bytes;
  wedge   the transmitter wedged: the time-out line, then 40 frames, then the closing frame;
  unplug  the controller unplugged until the kernel asks for it back (the log says why it
          cannot be reset meanwhile); back, the kernel sets it up again and a frame flows;
  storm   the bus-error cause back after every clear: the cut and the timer's restore.
The suite judges counters and deliveries; this script the frames on the wire and the
console."""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TYPE = rig.LOCAL_EXPERIMENTAL_ETHERTYPE
PEER_MAC = bytes.fromhex(rig.HOST_MACS["eth1"].replace(":", ""))
TIMEOUT = 60


def frame(dst, payload, length=60):
	head = dst + PEER_MAC + TYPE.to_bytes(2, "big")
	return (head + payload).ljust(length, b"\0")


def payload(f):
	return f[14:]


def wait_for(peer, text, f):
	"""The board's frame whose payload starts with text; the board's address, or None."""
	for _ in range(200):
		got = peer.recv(rig.host_speed.seconds(TIMEOUT))
		if got is None:
			break
		if payload(got).startswith(text):
			return got[6:12]
	f.check(False, f"no frame {text!r} from the board")
	return None


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	args = ap.parse_args()
	f = Failures()
	with rig.Rig(args.board, "tulip_peer") as r:
		peer = r.fd_peer("eth1")
		b = r.start(["--elf", args.kernel, "--append", "ktest=tulip_peer", "--ram", "32",
			"--max-instructions", "40000000000"], realtime=True)

		board = wait_for(peer, b"ready faults", f)
		if board:
			for fault in ("0x0001", "0x0002", "0x0800", "0x4000", "0 length 2"):
				b.control(f"eth1 rx-fault {fault}")
			for _ in range(5):
				peer.send(frame(board, b"fault"))
			peer.send(frame(board, b"long", 1518))
			peer.send(frame(board, b"too long", 1519))
			peer.send(frame(board, b"end"))

		board = wait_for(peer, b"ready flood", f)
		if board:
			for i in range(300):
				peer.send(frame(board, b"flood" + bytes([i & 0xff])))
			# Not after a pause: on a loaded host a few seconds here are less than the
			# board's second without polls, and the closing frame would be missed.
			if wait_for(peer, b"flood over", f):
				peer.send(frame(board, b"end"))

		seq = [x for x in peer.recv_frames(40, rig.host_speed.seconds(TIMEOUT))]
		order = [payload(x)[3] if payload(x).startswith(b"seq") else None for x in seq]
		f.check(order == list(range(40)), f"the 40 frames came as {order}")
		short = [len(x) for i, x in enumerate(seq) if i % 5 == 0]
		f.check(short == [60] * 8 and all(x[20:60] == bytes(40) for i, x in enumerate(seq)
			if i % 5 == 0), f"short frames came with lengths {short}")
		if seq:
			peer.send(frame(seq[0][6:12], b"end"))

		board = wait_for(peer, b"ready wedge", f)
		if board:
			b.control("eth1 wedge-tx")
			peer.send(frame(board, b"end wedged"))
			# The watchdog's warning names its source from the tree's root and the
			# device's driver; then the driver restarts the transmitter.
			b.expect(r"WARNING: CPU: 0 PID: \d+ at net/sched/sch_activate\.cpp:\d+ .*\n"
				r".*NETDEV WATCHDOG: eth1 \(tulip\): transmit queue 0 timed out$", TIMEOUT)
			b.expect(r"Transmit timed out, status [0-9a-f]{8}, CSR12 [0-9a-f]{8}, "
				r"resetting\.\.\.$", TIMEOUT)
			wedged = peer.recv_frames(40, rig.host_speed.seconds(TIMEOUT))
			serials = [payload(x)[5] for x in wedged if payload(x).startswith(b"wedge")]
			f.check(sorted(serials) == list(range(40)),
				f"after the time-out {len(serials)} of the 40 frames came")
			peer.send(frame(board, b"end done"))

		board = wait_for(peer, b"ready unplug", f)
		if board:
			b.control("eth1 unplug")
			b.expect(r"eth1: the controller does not answer \(its registers read all "
				r"ones\): no carrier, and no reset until it is back$", TIMEOUT)
			b.expect(r"tulip_peer: plug me$", TIMEOUT)
			b.control("eth1 plug")
			b.expect(r"eth1: the controller lost its settings: setting it up again$", TIMEOUT)
			if wait_for(peer, b"after plug", f):
				peer.send(frame(board, b"end"))

		board = wait_for(peer, b"ready storm", f)
		if board:
			b.control("eth1 storm 0x2000 100")
			b.expect(r"Too much work during an interrupt, csr5=0x[0-9a-f]{8}\.", TIMEOUT)
			b.expect(r"Re-enabling interrupts, [0-9a-f]{8}$", TIMEOUT)
			peer.send(frame(board, b"end"))

		b.expect(r"[0-9]+ passed, [0-9]+ failed", TIMEOUT)
		f.check(b.wait(TIMEOUT) == 0, f"the board did not stop cleanly: {b.stderr()}")
		f.check("6 passed, 0 failed" in b.text, "the suite failed:\n" + b.text[-6000:])
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
