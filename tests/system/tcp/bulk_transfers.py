#!/usr/bin/env python3
"""Bulk transfers with the host's own TCP (SACK on) under loss, delay and reordering: the
board connects to stream_peer.py in the namespace and each side sends BYTES, hashing every
byte sent and received (tcp_peer.Streams checks both digests both ways). In the board's
capture, no range the host had SACKed may be resent by the board. In loss1, TCP_INFO, read
once the host has acknowledged everything, counts as retransmissions exactly the segments
the capture shows sent again (SYN and FIN too), and its RTT lies within the RTTs the capture
shows (a segment sent once to the first ACK or SACK covering it).

Rows (--rows, comma-separated):
  loss1    1 % of IPv4 frames dropped each way (nftables on the TAP)
  loss5    5 % dropped each way
  jitter   the cable through a vde wirefilter: 20 ms each way, at random 10 ms more or
           less, in order
  reorder  the same wire with 5 ms +- 4 ms and reordering (frames overtake each other)
  hystart  CUBIC's HyStart by delay alone, over a wire of 20 ms each way: once the board has
           sent 40 kB (the third round of slow start, cwnd near 40) the wire's delay
           becomes 60 ms; the board leaves slow start without a loss within about a round,
           TCP_INFO's ssthresh at most 100 segments (on a steady wire the board's own queue
           ends slow start only near 150)"""
import argparse
import os
import re
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import rig  # noqa: E402
import scripted_peer as sp  # noqa: E402
from tcp_peer import Streams  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
# A SACK the board's NIC has received may still wait in its receive ring while the
# transmissions already decided leave: only SACKs older than this (s) count.
SACK_AGE = 0.02

# HyStart's row runs a board second to HYSTART_SCALE wall seconds: the wire's delays are
# wall time, and a busy host's hiccups then shrink in the board's time beside them.
HYSTART_SCALE = 4
WIRES = {"jitter": ("20+10", False), "reorder": ("5+4", True),
	"hystart": (str(20 * HYSTART_SCALE), False)}
SLOW_START = ("hystart",)
HYSTART_EXIT_MOST = 100
INFINITE_SSTHRESH = 0x7fffffff
LOSS = {"loss1": 1, "loss5": 5}
IMPAIRED = (*LOSS, "reorder")
# Rows whose TCP_INFO is held against the capture.
INFO_CHECKED = ("loss1",)


def check_no_sacked_resent(f, what, segs):
	sacks = sum(1 for s in segs if s.direction == "peer" and s.sack)
	resent = sum(1 for s in sp.retransmissions(segs))
	bad = sp.sacked_ranges_resent(segs, SACK_AGE)
	f.check(not bad, f"{what}: the board resent {len(bad)} of {resent} retransmissions into "
		f"ranges the host had SACKed (of {sacks} ACKs with SACK), the first: {bad[:3]}")
	# Loss and reordering must have reached the board's stream, or the row checks nothing.
	f.check(what not in IMPAIRED or sacks > 0, f"{what}: the host sent no SACK: no loss or "
		"reordering reached the board's stream")
	print(f"{what}: {resent} retransmissions, {sacks} ACKs with SACK", flush=True)


def board_tcp_info(s):
	"""TCP_INFO's fields of the board's connection after its last transfer (tcp_tool info)."""
	m = re.search(r"^info 0 (.*)$", s.board_said, re.M)
	words = m.group(1).split() if m else []
	return {k: int(v) for k, v in zip(words[::2], words[1::2])}


def check_info_agrees(f, what, info, segs):
	"""TCP_INFO counts as retransmissions exactly the board's segments in its capture that
	carry sequence it had sent before, and its smoothed RTT lies among the RTTs the capture
	shows."""
	resent = len(sp.retransmissions(segs, controls=True))
	rtts = sorted(sp.rtt_samples(segs)) or [0.0]
	rtt = info.get("rtt_us", -1) / 1e6
	seen = (f"{len(rtts)} RTT samples {rtts[0] * 1e3:.3f} to {rtts[-1] * 1e3:.3f} ms, "
		f"median {rtts[len(rtts) // 2] * 1e3:.3f} ms")
	f.check(info.get("total_retrans") == resent, f"{what}: TCP_INFO counts "
		f"{info.get('total_retrans')} retransmissions, the board's capture shows {resent}")
	f.check(rtts[0] <= rtt <= rtts[-1] and rtts[-1] > 0, f"{what}: TCP_INFO's RTT "
		f"{rtt * 1e3:.3f} ms lies outside the capture's {seen}")
	print(f"{what}: TCP_INFO {info}; capture: {resent} resent, {seen}", flush=True)


def board_sent(port, nbytes):
	"""A frame test that holds once the board's TCP payload to port reached nbytes."""
	sent = 0

	def test(f):
		nonlocal sent
		if len(f) >= 54 and f[12:14] == b"\x08\x00" and f[23] == 6:
			ihl = (f[14] & 15) * 4
			t = 14 + ihl
			if int.from_bytes(f[t + 2:t + 4], "big") == port:
				sent += int.from_bytes(f[16:18], "big") - ihl - (f[t + 12] >> 4) * 4
		return sent >= nbytes
	return test


def raise_delay_after(wire, port, sent, delay):
	"""A thread that changes the wire's delay once the board has sent that many bytes to
	port: the wire's own adapter sees them, so the change does not lag behind a poll."""
	seen = wire.event_when(board_sent(port, sent))

	def watch():
		if seen.wait(rig.host_speed.seconds(60)):
			wire.set(f"delay {delay}")
	t = threading.Thread(target=watch, daemon=True)
	t.start()
	return t


def hystart_row(r, f, s, wire, row):
	watcher = raise_delay_after(wire, s.port + 1, 40000, 60 * HYSTART_SCALE)
	s.board_connects(row, options="info")
	watcher.join(rig.host_speed.seconds(5))
	info = board_tcp_info(s)
	# TCP_INFO's count takes in a probe of the FIN when the host's ACK of it queues behind
	# the host's own stream on the wire: losses are judged by the data resent.
	segs = sp.capture_connection(r.path("eth0.pcap"), rig.BOARD_V4, s.port)
	resent = sp.retransmissions(segs)
	f.check(not resent, f"{row}: the transfer had losses: {resent[:3]} resent, {info}")
	f.check(info.get("ssthresh", INFINITE_SSTHRESH) <= HYSTART_EXIT_MOST,
		f"the delay rose and the board did not leave slow start soon after: {info}")


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	ap.add_argument("--rows", default="loss1")
	ap.add_argument("--bytes", type=int, default=16 << 20)
	args = ap.parse_args()
	rows = args.rows.split(",")
	wired = [row for row in rows if row in WIRES]
	if len(wired) > 1 or (wired and len(rows) > 1):
		ap.error("a wire row runs alone (the cable is made before the board starts)")
	rig.require_host_peer("nft")
	f = Failures()
	with rig.Rig(args.board, "tcp_bulk_" + "_".join(rows)) as r:
		wire = r.wire("eth0", *WIRES[wired[0]]) if wired else None
		if not wired:
			r.tap("eth0")
		slow_start = set(SLOW_START) & set(rows)
		sh = r.start_shell(args.kernel, f, timeout=TIMEOUT, realtime=HYSTART_SCALE
			if slow_start else True, boot_args="tcp_cubic.hystart_detect=2" if slow_start
			else "")
		s = Streams(r, sh, f, args.bytes)
		imp = rig.Impairment(r) if set(LOSS) & set(rows) else None
		for row in rows:
			if row in SLOW_START:
				hystart_row(r, f, s, wire, row)
				continue
			if row in LOSS:
				imp.loss(LOSS[row])
			started = time.monotonic()
			s.board_connects(row, options="info")
			print(f"{row}: {args.bytes} bytes each way in {time.monotonic() - started:.0f} s",
				flush=True)
			if imp:
				imp.heal()
			segs = sp.capture_connection(r.path("eth0.pcap"), rig.BOARD_V4, s.port)
			f.check(segs, f"{row}: the connection to port {s.port} is not in the board's capture")
			check_no_sacked_resent(f, row, segs)
			if row in INFO_CHECKED:
				check_info_agrees(f, row, board_tcp_info(s), segs)
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
