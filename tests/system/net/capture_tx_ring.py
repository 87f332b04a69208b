#!/usr/bin/env python3
"""A packet socket's transmit ring seen from the wire: on the board (FPU profile,
vemlo-tulip-peer.elf) packet_tx_ring fills a mapped version 2 ring on eth0 and sends it
with single calls, bad frames among the good ones; tcpdump on the host's side of the TAP
must see exactly the good frames, in order, byte for byte: 60, 1000 and 1514 bytes in one
send, then 100 bytes sent past a skipped bad frame, then 200 bytes placed at their own
offset. The board's own checks (statuses, errors, poll) must all pass."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TYPE = rig.LOCAL_EXPERIMENTAL_ETHERTYPE
SRC = bytes([0x02, 0, 0, 0, 0, 0x99])
LENGTHS = [60, 1000, 1514, 100, 200]


def expected(serial, length):
	"""The frame packet_tx_ring builds: broadcast, its source, the type, "txring", the serial
	at byte 20, then each byte its own offset."""
	body = bytearray(b"\xff" * 6 + SRC + TYPE.to_bytes(2, "big"))
	for b in range(14, length):
		body.append(b"txring"[b - 14] if b < 20 else serial if b == 20 else b & 0xff)
	return bytes(body)


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	args = ap.parse_args()
	rig.require_host_peer("tcpdump")
	f = Failures()
	with rig.Rig(args.board, "capture_tx_ring") as r:
		sh = r.start_peer_shell(args.kernel, f)
		dump = r.tcpdump("eth0", ["ether", "proto", str(TYPE)])
		out, status = sh.run("packet_tx_ring eth0", timeout=120)
		f.check(status == 0 and re.search(r"^\d+ passed, 0 failed", out, re.M),
			f"packet_tx_ring on eth0 failed:\n{out}")
		sent = [(int(a), int(b)) for a, b in re.findall(r"^sent (\d+): (\d+)", out, re.M)]
		f.check(sent == list(enumerate(LENGTHS)), f"the board reported sending {sent}")
		want = [expected(i, n) for i, n in enumerate(LENGTHS)]
		dump.until(lambda frames: len(frames) >= len(want), 20)
		seen = [x for x in dump.stop() if x[6:12] == SRC]
		f.check(seen == want, "the wire carried "
			f"{[(len(x), x[20] if len(x) > 20 else None) for x in seen]}, not the five "
			f"good frames {[(len(x), x[20]) for x in want]}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
