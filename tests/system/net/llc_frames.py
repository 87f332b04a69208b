#!/usr/bin/env python3
"""802.2 frames from the host's scapy over the TAP reach their users on the board: the
in-kernel case llc_eth0 registers an 802.2 client for SAP 0x60, a SNAP client for
00:00:0C:20:00 and a default spanning-tree protocol, and reports each frame it gets.
Among the host's frames, one whose length field (2) is shorter than its LLC header, one to
DSAP 0 and one with an unknown SNAP identifier must be dropped; the UI frame to SAP 0x60
arrives cut to its length field (4 bytes, padding gone), the SNAP frame without its
identifier, the BPDU to 01:80:C2:00:00:00 at the STP protocol, and the last frame ends
the case."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

SEND = """
tap = "{tap}"
bcast = "ff:ff:ff:ff:ff:ff"
frames = [
	Dot3(dst=bcast) / LLC(dsap=0x60, ssap=0x60, ctrl=3) / b"\\xa1\\xa2\\xa3\\xa4",
	Dot3(dst=bcast, len=2) / LLC(dsap=0x60, ssap=0x60, ctrl=3) / b"\\xb1\\xb2\\xb3\\xb4",
	Dot3(dst=bcast) / LLC(dsap=0x00, ssap=0x60, ctrl=3) / b"\\xc1\\xc2",
	Dot3(dst=bcast) / LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0x0C, code=0x2000) / b"\\xd1\\xd2",
	Dot3(dst=bcast) / LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0x0C, code=0x2001) / b"\\xd9",
	Dot3(dst="01:80:c2:00:00:00") / LLC(dsap=0x42, ssap=0x42, ctrl=3) / (b"\\x00\\x00\\x00\\x80" + bytes(31)),
	Dot3(dst=bcast) / LLC(dsap=0x60, ssap=0x60, ctrl=3) / b"\\xee",
]
sendp([f.__class__(bytes(f).ljust(60, b"\\0")) for f in frames], iface=tap, inter=0.05)
"""

WANT = [
	"sap 60 len 4 first a1",
	"snap len 2 first d1 type 0005",
	"stp len 35 on eth0",
	"sap 60 len 1 first ee",
]


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="the test image")
	args = ap.parse_args()
	rig.require_host_peer("scapy")
	f = Failures()
	with rig.Rig(args.board, "llc_frames") as r:
		r.tap("eth0")
		board = r.start(["--elf", args.kernel, "--append", "ktest=llc_eth0",
			"--max-instructions", "4000000000"])
		board.expect(r"llc_eth0: ready$", 60)
		r.scapy(SEND.replace("{tap}", r.taps["eth0"]))
		board.expect(r"llc_eth0: (done|no last frame)$", 60)
		got = re.findall(r"llc_eth0: ((?:sap|snap|stp) .*)$", board.text, re.M)
		got = [g.rstrip("\r") for g in got]
		f.check(got == WANT, f"the board's clients got {got}, not {WANT}")
		board.expect(r"(ok|FAIL) llc_eth0\.frames_from_the_wire_reach_their_clients", 30)
		f.check("ok llc_eth0.frames_from_the_wire_reach_their_clients" in board.text,
			f"the in-kernel case failed:\n{board.text[-3000:]}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
