#!/usr/bin/env python3
"""UDP with the host's own stack as the peer: the board (FPU profile, paced) gets
192.0.2.2/24 on eth0, the host is 192.0.2.1; the board's side is tests/udp_tool (Debian's
busybox nc has no UDP mode).

Host to board: scapy sends datagrams to the board's listener, some of them broken (a bad
checksum on a long datagram, whose check waits for the copy; a bad checksum on a short one;
a UDP length of 7; a length past the data); the listener must get exactly the good payloads,
every byte as sent. Board to host: datagrams of 1 to 8000 bytes (the long ones leave in
fragments) reach a socket of the host's stack, which checks every checksum, each byte as
sent. /proc/net/udp lists the board's listener. A datagram to a closed port draws Port
Unreachable; one to the subnet broadcast draws nothing."""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
GOOD = [bytes((i * 7 + n) & 0xff for i in range(size)) for n, size in ((1, 1200), (2, 40), (3, 1472))]
SIZES = [1, 100, 1472, 1473, 4000, 8000]

RECEIVER = r'''
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 7001))
s.settimeout(limit(15))
print("ready", flush=True)
try:
	for n in range(COUNT):
		data, _ = s.recvfrom(65536)
		print("dgram", len(data), fnv1a(data), flush=True)
except socket.timeout:
	pass
'''


def fnv1a(data):
	h = 2166136261
	for b in data:
		h = ((h ^ b) * 16777619) & 0xffffffff
	return h


SCAPY = r'''
import time
board, iface = BOARD, IFACE
good = GOOD
ether = Ether(src=HOST_MAC, dst=getmacbyip(board))
def dgram(payload, **udp):
	return ether / IP(src="192.0.2.1", dst=board) / UDP(sport=4444, dport=7000, **udp) / Raw(payload)
def spoiled(p):
	p = p.__class__(bytes(p))
	p[UDP].chksum ^= 0x0101
	return p
'''

# The sending starts on its cue, once the board's listener is open: the listener waits
# five of the board's seconds for the first datagram, less than scapy's loading may take.
SCAPY_SEND = r'''
rows = [dgram(good[0]), spoiled(dgram(b"B" * 300)), spoiled(dgram(b"b" * 20)),
	dgram(good[1]), dgram(b"s" * 20, len=7), dgram(b"l" * 20, len=60), dgram(good[2])]
for p in rows:
	sendp(p, iface=iface)
	time.sleep(0.3)
import threading
seen = []
listening = threading.Event()
sn = AsyncSniffer(iface=iface, filter="icmp and src host " + board, store=True, prn=seen.append,
	started_callback=listening.set)
sn.start()
listening.wait(limit(10))
sendp(ether / IP(src="192.0.2.1", dst=board) / UDP(sport=4445, dport=7999) / Raw(b"x" * 8), iface=iface)
sendp(Ether(src=HOST_MAC, dst="ff:ff:ff:ff:ff:ff") / IP(src="192.0.2.1", dst="192.0.2.255") /
	UDP(sport=4446, dport=7999) / Raw(b"x" * 8), iface=iface)
# The Port Unreachable comes once the board has taken both datagrams in; the broadcast's
# answer, if any, would follow it at once.
deadline = time.monotonic() + limit(60)
while time.monotonic() < deadline and not any(ICMP in p for p in seen):
	time.sleep(0.1)
time.sleep(1)
sn.stop()
for p in sn.results:
	if ICMP in p and p[ICMP].type == 3:
		inner = bytes(p[ICMP].payload)
		print("unreach", p[ICMP].code, int.from_bytes(inner[22:24], "big"))
print("done")
'''


def filled(script, tap):
	return (script.replace("BOARD", repr(rig.BOARD_V4)).replace("IFACE", repr(tap))
		.replace("HOST_MAC", repr(rig.HOST_MACS["eth0"])).replace("GOOD", repr(GOOD)))


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = ap.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ipv4_udp") as r:
		sh = r.start_peer_shell(args.kernel, f, max_instructions=400000000000, timeout=TIMEOUT)
		tap = r.taps["eth0"]

		# Host to board, through the receive checks.
		sender = r.scapy_cued(filled(SCAPY_SEND, tap), setup=filled(SCAPY, tap))
		sh.run("udp_tool recv 7000 3 > /tmp/in & echo $! > /tmp/tool.pid")
		listener = re.compile(r"^ +88: 00000000:1B58 00000000:0000 07 ", re.M)
		start = sh.board_time()
		_, listing = sh.until(lambda now, out: listener.search(out) or now > start + 10,
			"busybox cat /proc/net/udp")
		f.check(listener.search(listing) is not None,
			f"/proc/net/udp does not list the listener on port 7000:\n{listing}")
		sender.go()
		out = sender.result(120)
		start = sh.board_time()
		_, got = sh.until(lambda now, out: len(re.findall(r"^dgram ", out, re.M)) >= 3 or
			now > start + 10, "busybox cat /tmp/in")
		lines = re.findall(r"^dgram (\d+) (\d+) (\S+)$", got, re.M)
		want = [(str(len(g)), str(fnv1a(g)), "192.0.2.1:4444") for g in GOOD]
		f.check(lines == want, f"the listener got {lines}, not the good payloads {want}")
		unreach = re.findall(r"^unreach (\d+) (\d+)$", out, re.M)
		f.check(unreach == [("3", "7999")],
			f"expected one Port Unreachable about port 7999 (none for the broadcast): {unreach}")

		# Board to host, checked by the host's stack.
		receiver = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON, "-c",
			"def fnv1a(data):\n\th = 2166136261\n\tfor b in data:\n\t\th = ((h ^ b) * 16777619)"
			" & 0xffffffff\n\treturn h\n" + rig.LIMIT_PRELUDE + RECEIVER.replace("COUNT", str(len(SIZES)))],
			stdout=subprocess.PIPE, text=True)
		ready = receiver.stdout.readline()
		out, status = sh.run(f"udp_tool send {rig.HOST_V4} 7001 {','.join(map(str, SIZES))}")
		f.check(status == 0 and ready.startswith("ready"), f"the board's sends failed:\n{out}")
		try:
			text, _ = receiver.communicate(timeout=rig.host_speed.seconds(30))
		except subprocess.TimeoutExpired:
			receiver.kill()
			text, _ = receiver.communicate()
		got = re.findall(r"^dgram (\d+) (\d+)$", text, re.M)
		want = [(str(size), str(fnv1a(bytes((7 * i + n) & 0xff for i in range(size)))))
			for n, size in enumerate(SIZES)]
		f.check(got == want, f"the host received {got}, not {want}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
