#!/usr/bin/env python3
"""The rig on its own, with no kernel driver: a bare-metal echo program on eth0 behind a TAP
in the rig's namespace. A frame the host sends with scapy comes back with the addresses
swapped (tcpdump on the TAP and the board's own capture both see the two); a frame that the
control channel marked with a CRC error reaches the program with that status and is
dropped; the run ends when the host sends the quit frame."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

BOARD_MAC = "02:00:5e:10:00:01"
TYPE = rig.LOCAL_EXPERIMENTAL_ETHERTYPE


def send_script(tap, payload, answer):
	"""Sends one frame to the board; with answer, waits for the board's frame and prints its
	payload in hexadecimal (or "none")."""
	return f"""
import threading
got = []
listening = threading.Event()
sniffer = AsyncSniffer(iface={tap!r}, count=1, timeout=limit(10),
	lfilter=lambda p: Ether in p and p[Ether].src == {BOARD_MAC!r} and p[Ether].type == {TYPE},
	started_callback=listening.set)
if {answer}:
	sniffer.start()
	listening.wait(limit(10))
sendp(Ether(src={rig.HOST_MACS["eth0"]!r}, dst={BOARD_MAC!r}, type={TYPE}) / Raw({payload!r}), iface={tap!r})
if {answer}:
	sniffer.join()
	frames = sniffer.results or []
	print(bytes(frames[0][Ether].payload).hex() if frames else "none")
"""


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--echo", required=True, help="the bare-metal echo program")
	args = parser.parse_args()
	rig.require_host_peer("tcpdump")
	rig.require_scapy()
	f = Failures()
	hello = b"hello from the host".ljust(46, b".")
	with rig.Rig(args.board, "rig_smoke") as r:
		tap = r.tap("eth0")
		dump = r.tcpdump("eth0", ["ether", "proto", str(TYPE)])
		board = r.start(["--elf", args.echo, "--max-instructions", "20000000000"])
		board.expect(r"^echo: ready$", 30)

		reply = r.scapy(send_script(tap, hello, True)).strip()
		f.check(reply == hello.hex(), f"the echo came back as {reply}, not {hello.hex()}")

		reply = board.control("eth0 rx-fault 0x0002")
		f.check(reply == "ok eth0 rx-fault 0x0002 queued, 1 pending", f"control reply {reply!r}")
		r.scapy(send_script(tap, b"damaged".ljust(46, b"."), False))
		board.expect(r"^echo: rx status 00400302$", 20)

		r.scapy(send_script(tap, b"quit".ljust(46, b"."), False))
		status = board.wait(60)
		f.check(status == 0, f"board status {status}: {board.stderr()}")
		f.check("echo: 1 echoed, 1 dropped" in board.text, f"console:\n{board.text}")

		host_mac = rig.HOST_MACS["eth0"]
		seen = dump.stop()
		mac = bytes.fromhex(BOARD_MAC.replace(":", ""))
		from_board = [x for x in seen if x[6:12] == mac]
		f.check(len(from_board) == 1 and from_board[0][14:14 + len(hello)] == hello and
			from_board[0][:6] == bytes.fromhex(host_mac.replace(":", "")),
			f"tcpdump on the TAP saw {len(from_board)} frames from the board")
		# The board's capture: the hello in, the echo out, the damaged frame and the quit in.
		kept = r.pcap_frames("eth0")
		f.check([x[:6] == mac for x in kept] == [True, False, True, True],
			f"the board's capture holds {len(kept)} frames: {[x[:14].hex() for x in kept]}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
