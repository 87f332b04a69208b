#!/usr/bin/env python3
"""TCP's timers seen from the wire: the board runs unpaced (minutes of virtual time pass in
seconds) and the times come from the board's own capture, whose stamps are virtual time.

Rows (--rows, comma-separated):
  syn_backoff  a connect to a blackholed peer (every IPv4 frame dropped in the namespace,
               ARP still answered) sends its SYN at 0 s and again
               at 1, 3, 7, 15, 31 and 63 s, with the same options each time, and fails
               with ETIMEDOUT at 127 s"""
import argparse
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 300
PORT = 5009


def stamped_tcp_frames(path):
	"""(seconds, flags, dport, options) of each IPv4 TCP frame of a pcap file."""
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
		frame = data[at + 16:at + 16 + incl]
		at += 16 + incl
		if len(frame) < 54 or frame[12:14] != b"\x08\x00" or frame[23] != 6:
			continue
		t = 14 + (frame[14] & 15) * 4
		dport = struct.unpack(">H", frame[t + 2:t + 4])[0]
		off = (frame[t + 12] >> 4) * 4
		out.append((sec + frac * scale, frame[t + 13], dport, bytes(frame[t + 20:t + off])))
	return out


def syn_backoff(r, sh, f):
	imp = rig.Impairment(r)
	imp.partition()
	out, status = sh.run(f"busybox date +%s; busybox nc {rig.HOST_V4} {PORT} </dev/null; "
		"busybox date +%s", timeout=TIMEOUT)
	imp.heal()
	f.check("timed out" in out, f"the connect did not time out:\n{out}")
	clock = [int(x) for x in re.findall(r"^(\d+)$", out, re.M)]
	if len(clock) == 2:
		f.check(126 <= clock[1] - clock[0] <= 128,
			f"the connect failed after {clock[1] - clock[0]} s, not 127 s")
	else:
		f.check(False, f"no virtual clock readings around the connect:\n{out}")
	syns = [(t, o) for t, flags, dport, o in stamped_tcp_frames(r.path("eth0.pcap"))
		if dport == PORT and flags & 0x12 == 0x02]
	times = [round(t - syns[0][0], 2) for t, _ in syns] if syns else []
	want = [0, 1, 3, 7, 15, 31, 63]
	# Ticks are 10 ms, and the unpaced board's tick clock may trail the capture's clock
	# by a fraction of a percent.
	f.check(len(times) == len(want) and
		all(abs(a - b) <= 0.05 + 0.005 * b for a, b in zip(times, want)),
		f"SYNs at {times} s, not at {want} s")
	f.check(all(o[:4] == syns[0][1][:4] and len(o) == len(syns[0][1]) for _, o in syns),
		"the retransmitted SYNs changed their options")


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	ap.add_argument("--rows", default="syn_backoff")
	args = ap.parse_args()
	rows = args.rows.split(",")
	rig.require_host_peer("nft")
	f = Failures()
	with rig.Rig(args.board, "tcp_timers_" + "_".join(rows)) as r:
		r.tap("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "4000000000000"], realtime=False)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		out, status = sh.run(f"ip addr add {rig.BOARD_V4}/24 dev eth0 && ip link set eth0 up")
		f.check(status == 0, f"ip addr add failed:\n{out}")
		r.ns(["ping", "-c", "1", "-W", "3", rig.BOARD_V4], check=False)
		sh.run("busybox test -e /dev/null || busybox mknod -m 666 /dev/null c 1 3")
		if "syn_backoff" in rows:
			syn_backoff(r, sh, f)
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
