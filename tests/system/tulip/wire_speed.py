#!/usr/bin/env python3
"""The wire's speed from the outside: on the board (FPU profile, vemlo-tulip-peer.elf, a
TAP on eth0 negotiated at 100 Mbit/s full duplex) udp_tool blasts datagrams of 1472 bytes
at the host's stack as fast as its socket takes them. In the board's own capture of eth0,
stamped with its virtual time, the datagrams follow each other at the line rate: preamble,
frame, check sequence and gap make 100 Mbit/s within 2%, never more. Every datagram is on
the wire (the full link pushes back on the sender; nothing is dropped on the board), and
the payload rate is what a UDP throughput tool would report at that speed."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
COUNT, SIZE, PORT = 3000, 1472, 9
LINE_RATE = 100e6


def wire_bits(frame):
	"""Bits a captured frame (without check sequence) holds the wire."""
	return (8 + max(len(frame), 60) + 4 + 12) * 8


def blasted(frame, host_mac):
	"""A datagram of the blast: from the board to the host's discard port."""
	return (len(frame) == 14 + 20 + 8 + SIZE and frame[:6] == host_mac and frame[12:14] == b"\x08\x00"
		and frame[23] == 17 and int.from_bytes(frame[36:38], "big") == PORT)


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = ap.parse_args()
	rig.require_host_peer()
	f = Failures()
	with rig.Rig(args.board, "tulip_wire_speed") as r:
		sh = r.start_peer_shell(args.kernel, f, max_instructions=400000000000, timeout=TIMEOUT)
		out, status = sh.run(f"udp_tool blast {rig.HOST_V4} {PORT} {SIZE} {COUNT}", timeout=TIMEOUT)
		f.check(status == 0 and f"blasted {COUNT} 0" in out, f"the blast failed:\n{out}")
		# The last frames leave after the tool's last send: wait for them in the capture.
		sh.run("busybox sleep 1")
		host_mac = bytes.fromhex(rig.HOST_MACS["eth0"].replace(":", ""))
		stamped = rig.read_pcap_stamped(r.path("eth0.pcap"))
		outgoing = [(t, fr) for t, fr in stamped if fr[6:12] != host_mac]
		first = next((i for i, (_, fr) in enumerate(outgoing) if blasted(fr, host_mac)), None)
		last = max((i for i, (_, fr) in enumerate(outgoing) if blasted(fr, host_mac)), default=None)
		if not f.check(first is not None, "no datagram of the blast in the board's capture"):
			r.verdict(False)
			return 1
		window = outgoing[first:last + 1]
		count = sum(blasted(fr, host_mac) for _, fr in window)
		f.check(count == COUNT, f"{count} of {COUNT} datagrams went on the wire")
		# Every frame of the window but the last, against the time from the first's stamp to
		# the last's: the wire was busy throughout when that is the line rate.
		seconds = window[-1][0] - window[0][0]
		bits = sum(wire_bits(fr) for _, fr in window[:-1])
		rate = bits / seconds if seconds > 0 else float("inf")
		goodput = (count - 1) * SIZE * 8 / seconds if seconds > 0 else float("inf")
		print(f"{count} datagrams in {seconds:.6f} s of board time: wire {rate / 1e6:.2f} Mbit/s, "
		      f"UDP payload {goodput / 1e6:.2f} Mbit/s")
		f.check(0.98 * LINE_RATE <= rate <= LINE_RATE * 1.0001,
			f"the wire carried {rate / 1e6:.2f} Mbit/s, not 100 within 2%")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
