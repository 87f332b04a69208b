#!/usr/bin/env python3
"""The neighbour cache's probes on the wire: the in-kernel case neigh_eth0 resolves an
address nobody answers over eth0; tcpdump on the TAP behind eth0 sees its three broadcast
probes of the local experimental Ethernet type, from eth0's address and carrying the key
192.0.2.99, and the kernel reports them one second of its time apart before the entry fails."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TYPE = rig.LOCAL_EXPERIMENTAL_ETHERTYPE
KEY = bytes([192, 0, 2, 99])
PROBE_LINE = r"tulip_platform \(.*\) at MMIO 0x11a00000 ([0-9a-f:]{17}), IRQ 7$"


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="the test image")
	args = parser.parse_args()
	rig.require_host_peer("tcpdump")
	f = Failures()
	with rig.Rig(args.board, "neigh_probes") as r:
		r.tap("eth0")
		dump = r.tcpdump("eth0", ["ether", "proto", str(TYPE)])
		board = r.start(["--elf", args.kernel, "--append", "ktest=neigh_eth0",
			"--max-instructions", "4000000000"])
		mac = board.expect(PROBE_LINE, 60).group(1)
		spacing = board.expect(r"neigh_eth0: probes at \+0 \+(\d+) \+(\d+) jiffies$", 120)
		board.expect(r"(ok|FAIL) neigh_eth0\.unanswered_entry_probes_through_eth0_then_fails$",
			10)
		f.check(spacing.groups() == ("100", "200"),
			f"the kernel sent its probes at +0 +{spacing.group(1)} +{spacing.group(2)}")
		f.check("ok neigh_eth0.unanswered_entry_probes_through_eth0_then_fails" in board.text,
			f"the in-kernel case failed:\n{board.text[-3000:]}")
		board.kill()
		seen = dump.stop()
		ours = bytes.fromhex(mac.replace(":", ""))
		probes = [x for x in seen if x[6:12] == ours]
		f.check(len(probes) == 3, f"the TAP saw {len(probes)} probes from {mac}, not 3")
		f.check(all(x[:6] == b"\xff" * 6 and x[14:18] == KEY for x in probes),
			f"the probes are not broadcasts carrying the key: {[x[:18].hex() for x in probes]}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
