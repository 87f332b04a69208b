#!/usr/bin/env python3
"""Debian's tcpdump on the board (FPU profile, vemlo-tulip-peer.elf) captures eth0 through
a mapped ring with a compiled filter: the host sends a mix of frames over the TAP (of the
local experimental type and of others, interleaved), and `tcpdump -i eth0 -c 4 ether proto
0x88b5` must print exactly the four frames of that type, in the host's order (their
serials), and then stop by itself."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TYPE = rig.LOCAL_EXPERIMENTAL_ETHERTYPE
OTHER = 0x88B6
TIMEOUT = 120

# Interleaved: the type's frames carry serials 0-3 in their first payload byte.
SEND = f"""
import sys
mac = get_if_hwaddr("{{tap}}")
frames = []
for i in range(4):
	frames.append(Ether(dst="ff:ff:ff:ff:ff:ff", src=mac, type={OTHER}) / (bytes([0x40 + i]) * 50))
	frames.append(Ether(dst="ff:ff:ff:ff:ff:ff", src=mac, type={TYPE}) / (bytes([i]) + b"cap" * 20))
frames.append(Ether(dst="ff:ff:ff:ff:ff:ff", src=mac, type={OTHER}) / (b"tail" * 20))
sendp(frames, iface="{{tap}}", inter=0.05)
"""


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	args = ap.parse_args()
	rig.require_host_peer("scapy")
	f = Failures()
	with rig.Rig(args.board, "capture_tcpdump") as r:
		sh = r.start_peer_shell(args.kernel, f)
		# tcpdump drops its privileges to a user it looks up by name.
		sh.run("busybox mkdir -p /etc; echo root:x:0:0:root:/:/bin/sh > /etc/passwd; "
			"echo root:x:0: > /etc/group")
		started = sh.start("tcpdump -i eth0 -n -e -x -c 4 -Z root ether proto 0x88b5 2>&1")
		r.board.expect(r"listening on eth0", TIMEOUT)
		r.scapy(SEND.replace("{tap}", r.taps["eth0"]))
		out, status = sh.finish(started, TIMEOUT)
		f.check(status == 0, f"tcpdump ended with status {status}:\n{out}")
		lines = re.findall(r"^\S+ \S+ > ff:ff:ff:ff:ff:ff, ethertype (\S+) \((0x[0-9a-f]+)\)",
			out, re.M)
		f.check([t for _, t in lines] == ["0x88b5"] * 4,
			f"tcpdump printed the types {lines}, not four of 0x88b5:\n{out}")
		serials = re.findall(r"^\s+0x0000:\s+([0-9a-f]{2})", out, re.M)
		f.check(serials == ["00", "01", "02", "03"],
			f"the captured payloads start {serials}, not the serials 0-3:\n{out}")
		f.check(re.search(r"^4 packets captured", out, re.M),
			f"tcpdump's count line is missing:\n{out}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
