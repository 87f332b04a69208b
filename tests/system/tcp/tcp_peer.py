#!/usr/bin/env python3
"""TCP with the host's own stack as the peer: the board (FPU profile, paced) gets
192.0.2.2/24 on eth0, the host is 192.0.2.1; the board's end is usr/tests/tcp/tcp_tool, the
host's is stream_peer.py. Every stream carries the same byte pattern and both ends report
the SHA-256 of every byte sent and received, so a byte lost, duplicated or reordered fails.

Rows (--rows, comma-separated):
  handshake  the board connects to the host and the host to the board; the board's capture
             shows the SYN and SYN-ACK options exactly: MSS 1460, SACK-permitted with
             timestamps, window scale, in that order, in a 40-byte header
  bulk       BYTES each way, both directions of opening
  loss       the same with 2 % of frames dropped each way (nftables numgen)
  partition  a 3 s partition (every frame dropped) in the middle of a transfer
  ten        ten connections at once
  closing    a close with unread data resets the host's connection; a half-close
             (shutdown) lets the other side finish its stream
  linger0    SO_LINGER 0 resets the host's connection too, when the board closes after
             the host's whole stream and its own data but before its FIN
  nagle      ten 100-byte writes: ten segments with TCP_NODELAY, one with TCP_CORK,
             fewer than ten but more than one with Nagle while the host's ACKs are held
             back until the board's FIN"""
import argparse
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

sys.path.insert(0, HERE)
import scripted_peer as sp  # noqa: E402
import stream_peer  # noqa: E402

TIMEOUT = 120
PEER = os.path.join(HERE, "stream_peer.py")
LINE = re.compile(r"^conn (\d+) sent (\d+) (\w+) received (\d+) (\w+)$", re.M)


def tcp_segments(frames):
	"""(src, dst, sport, dport, flags, seq, options, payload length, window) of each IPv4
	TCP frame."""
	segs = (sp.Segment(f) for f in frames
		if len(f) >= 34 and f[12:14] == b"\x08\x00" and f[23] == 6)
	return [(s.src, s.dst, s.sport, s.dport, s.flags, s.seq, s.option_bytes, len(s.payload),
		s.window) for s in segs]


def syn_options_ok(options):
	"""MSS 1460, SACK-permitted merged with timestamps, NOP and window scale: 20 bytes."""
	return (len(options) == 20 and options[:4] == b"\x02\x04\x05\xb4" and
		options[4:8] == b"\x04\x02\x08\x0a" and options[16:19] == b"\x01\x03\x03" and
		options[19] <= 14)


class Streams:
	def __init__(self, r, sh, f, total):
		self.r, self.sh, self.f, self.total = r, sh, f, total
		self.want = stream_peer.expected_digest(total)
		self.port = 7000

	def check_lines(self, what, text, count):
		lines = LINE.findall(text)
		ok = len(lines) == count and all(
			int(s) == self.total and int(n) == self.total and a == b == self.want
			for _, s, a, n, b in lines)
		self.f.check(ok, f"{what}: expected {count} streams of {self.total} bytes with "
			f"digest {self.want} each way, got:\n{text}")
		return ok

	def board_connects(self, what, count=1, options=""):
		self.port += 1
		host = subprocess.Popen(["ip", "netns", "exec", self.r.namespace, rig.SYSTEM_PYTHON,
			PEER, "serve", str(self.port), str(self.total), str(count)],
			stdout=subprocess.PIPE, text=True)
		ready = host.stdout.readline()
		out, status = self.sh.run(f"tcp_tool connect {rig.HOST_V4} {self.port} {self.total} "
			f"{count} {options}", timeout=900)
		self.board_said = out
		try:
			text, _ = host.communicate(timeout=rig.host_speed.seconds(120))
		except subprocess.TimeoutExpired:
			host.kill()
			text, _ = host.communicate()
		self.f.check(ready.startswith("ready") and status == 0, f"{what}: the board's end "
			f"failed (status {status}):\n{out}")
		return self.check_lines(f"{what} (board's end)", out, count) and \
			self.check_lines(f"{what} (host's end)", text, count)

	def host_connects(self, what, during=None):
		self.port += 1
		self.sh.run(f"tcp_tool listen {self.port} {self.total} > /tmp/listen.out 2>&1 & true")
		start = self.sh.board_time()
		self.sh.until(lambda now, out: "listening" in out or now > start + 30,
			"busybox cat /tmp/listen.out")
		host = subprocess.Popen(["ip", "netns", "exec", self.r.namespace, rig.SYSTEM_PYTHON,
			PEER, "connect", rig.BOARD_V4, str(self.port), str(self.total)],
			stdout=subprocess.PIPE, text=True)
		if during:
			during()
		try:
			text, _ = host.communicate(timeout=rig.host_speed.seconds(900))
		except subprocess.TimeoutExpired:
			host.kill()
			text, _ = host.communicate()
		start = self.sh.board_time()
		_, out = self.sh.until(lambda now, out: "conn 0" in out or "error" in out or
			now > start + 120, "busybox cat /tmp/listen.out")
		return self.check_lines(f"{what} (board's end)", out, 1) and \
			self.check_lines(f"{what} (host's end)", text, 1)


def handshake_rows(r, s, f):
	s.board_connects("board connects")
	s.host_connects("host connects")
	segs = tcp_segments(r.pcap_frames("eth0"))
	syns = [x for x in segs if x[4] & 0x12 == 0x02 and x[0] == rig.BOARD_V4]
	synacks = [x for x in segs if x[4] & 0x12 == 0x12 and x[0] == rig.BOARD_V4]
	f.check(syns and syn_options_ok(syns[0][6]) and syns[0][8] > 0,
		f"the board's SYN options are not MSS, SACK-permitted+timestamps, window scale: "
		f"{syns[:1]}")
	f.check(synacks and syn_options_ok(synacks[0][6]),
		f"the board's SYN-ACK options are not MSS, SACK-permitted+timestamps, window "
		f"scale: {synacks[:1]}")


def partition_in_the_middle(sh, imp):
	"""Once the host connects: 3 s, then a partition of 3 s, in the board's time (a slow
	host's wall seconds would put it elsewhere in the transfer)."""
	def during():
		sh.sleep(3)
		imp.partition()
		sh.sleep(3)
		imp.heal()
	return during


def reset_rows(r, s, f, sh, options):
	# A reset from the board: the host's reader gets ECONNRESET (a "recv" error).
	for option in options:
		s.port += 1
		host = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON, PEER,
			"serve", str(s.port), str(4 << 20), "1"], stdout=subprocess.PIPE, text=True)
		host.stdout.readline()
		sh.run(f"tcp_tool connect {rig.HOST_V4} {s.port} 1000 1 {option}", timeout=300)
		text, _ = host.communicate(timeout=rig.host_speed.seconds(120))
		segs = tcp_segments(r.pcap_frames("eth0"))
		rst = [x for x in segs if x[4] & 0x04 and x[0] == rig.BOARD_V4 and x[3] == s.port]
		f.check(rst, f"{option}: the board sent no RST to port {s.port}")
		f.check("error" in text, f"{option}: the host's end saw no reset:\n{text}")


def half_close_row(s):
	# Half-close: each side shuts its send side and still reads the other's whole stream;
	# the bulk rows depend on it, and a small stream shows it on its own.
	saved = s.total, s.want
	s.total, s.want = 5000, stream_peer.expected_digest(5000)
	s.board_connects("half-close")
	s.total, s.want = saved


def data_segments(r, port):
	"""The board's data segments to port, each counted once: a retransmission repeats the
	sequence number of a segment sent before."""
	return len({x[5] for x in tcp_segments(r.pcap_frames("eth0"))
		if x[0] == rig.BOARD_V4 and x[3] == port and x[7] > 0})


def hold_acks_until_board_fin(r, port):
	"""Drops the host's segments from port but its SYN-ACK until the board's FIN to port
	went by; returns the thread that then heals the link."""
	imp = rig.Impairment(r)
	fins = imp.count_from_board("board_fin", "tcp", "dport", str(port), "tcp", "flags", "&",
		"fin", "==", "fin")
	imp.drop_from_host("tcp", "sport", str(port), "tcp", "flags", "&", "syn", "!=", "syn")

	def heal_after_fin():
		limit = rig.host_speed.Deadline(120)
		while fins() == 0 and not limit.expired():
			time.sleep(0.01)
		imp.heal()
	t = threading.Thread(target=heal_after_fin, daemon=True)
	t.start()
	return t


def nagle_rows(r, s, f, sh):
	# Autocorking joins writes too while an earlier segment waits for the driver's
	# completion (up to a tick on this board); off, the counts are Nagle's and cork's alone.
	sh.run("echo 0 > /proc/sys/net/ipv4/tcp_autocorking")
	counts = {}
	for option in ("nodelay", "", "cork"):
		s.port += 1
		host = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON, PEER,
			"serve", str(s.port), "0", "1", "delack"], stdout=subprocess.PIPE, text=True)
		host.stdout.readline()
		# The host's stack acknowledges a connection's first small segments at once,
		# TCP_QUICKACK 0 or not, so its ACKs would race the board's next write. Held
		# back until the board's FIN, they leave Nagle the first write to send alone and
		# the nine others to join.
		healer = hold_acks_until_board_fin(r, s.port) if not option else None
		sh.run(f"tcp_tool connect {rig.HOST_V4} {s.port} 1000 1 wsize=100 {option}",
			timeout=300)
		host.communicate(timeout=rig.host_speed.seconds(120))
		if healer:
			healer.join(rig.host_speed.seconds(120))
		counts[option or "nagle"] = data_segments(r, s.port)
	sh.run("echo 1 > /proc/sys/net/ipv4/tcp_autocorking")
	f.check(counts["nodelay"] == 10 and counts["cork"] == 1 and
		1 < counts["nagle"] < 10, f"data segments of ten 100-byte writes: {counts} "
		"(expected 10 with TCP_NODELAY, 1 with TCP_CORK, between with Nagle)")


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	ap.add_argument("--rows", default="handshake,bulk")
	ap.add_argument("--bytes", type=int, default=16 << 20)
	args = ap.parse_args()
	rows = args.rows.split(",")
	rig.require_host_peer()
	f = Failures()
	with rig.Rig(args.board, "tcp_" + "_".join(rows)) as r:
		sh = r.start_peer_shell(args.kernel, f, timeout=TIMEOUT)
		s = Streams(r, sh, f, args.bytes)
		imp = rig.Impairment(r) if {"loss", "partition"} & set(rows) else None
		if "handshake" in rows:
			handshake_rows(r, s, f)
		if "bulk" in rows:
			s.board_connects("bulk, board connects")
			s.host_connects("bulk, host connects")
		if "loss" in rows:
			imp.loss(2)
			s.board_connects("2 % loss, board connects")
			s.host_connects("2 % loss, host connects")
			imp.heal()
		if "partition" in rows:
			s.host_connects("3 s partition", during=partition_in_the_middle(sh, imp))
		if "ten" in rows:
			s.board_connects("ten connections", count=10)
		if "closing" in rows:
			reset_rows(r, s, f, sh, ("noread",))
			half_close_row(s)
		if "linger0" in rows:
			reset_rows(r, s, f, sh, ("linger0 noshutdown",))
		if "nagle" in rows:
			nagle_rows(r, s, f, sh)
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
