#!/usr/bin/env python3
"""Path-MTU probing against the host's TCP: with tcp_mtu_probing 2 the board starts sending
segments sized for the 552-byte search floor and probes with twice that, so that a stream of
BYTES to the host ends in 1024-byte segments (the next probe, 2048, would exceed the link).
Through a link that drops every frame longer than 1000 bytes (nftables in the namespace, a
path-MTU black hole that sends no ICMP) the one probe is lost, the search stops probing
above it, and every byte still arrives."""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, HERE)
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402
from tcp_peer import Streams, tcp_segments  # noqa: E402

TIMEOUT = 120
HOLE = 1000		# the largest IPv4 packet the black hole passes


def board_payloads(r, port):
	"""The payload lengths of the board's data segments to port, in sending order."""
	return [x[7] for x in tcp_segments(r.pcap_frames("eth0"))
		if x[0] == rig.BOARD_V4 and x[3] == port and x[7] > 0]


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	ap.add_argument("--bytes", type=int, default=2 << 20)
	args = ap.parse_args()
	rig.require_host_peer()
	f = Failures()
	with rig.Rig(args.board, "tcp_mtu_probe") as r:
		sh = r.start_peer_shell(args.kernel, f, timeout=TIMEOUT)
		out, status = sh.run("echo 2 > /proc/sys/net/ipv4/tcp_mtu_probing")
		f.check(status == 0, f"tcp_mtu_probing could not be set:\n{out}")
		s = Streams(r, sh, f, args.bytes)

		s.board_connects("probing up")
		sizes = board_payloads(r, s.port)
		f.check(sizes and sizes[0] == 512 and max(sizes) == 1024 and sizes[-2] == 1024,
			f"segment sizes from 512 up to 1024 expected, got first "
			f"{sizes[:3]}, largest {max(sizes, default=0)}, last {sizes[-3:]}")

		r.ns(["nft", "add table inet hole"])
		r.ns(["nft", "add chain inet hole in { type filter hook prerouting priority -300; }"])
		r.ns(["nft", f"add rule inet hole in ip length > {HOLE} drop"])
		s.board_connects("probing into a black hole")
		sizes = board_payloads(r, s.port)
		over = [n for n in sizes if n > HOLE - 52]
		# One probe of 1024 (twice the floor's MSS), lost in the hole: its loss lowers the
		# search's top below it, so no second one follows, and nothing else exceeds the hole.
		f.check(over == [1024],
			f"one lost 1024-byte probe and nothing else above the hole's {HOLE - 52}-byte "
			f"payload expected, got {over[:8]} of {len(sizes)} segments")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
