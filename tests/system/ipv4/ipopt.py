#!/usr/bin/env python3
"""The IP level of UDP sockets from the outside: the board (FPU profile, vemlo-tulip-peer.elf,
192.0.2.2/24 on eth0) runs the project's ip_options program against the host.

- "ip_options table": the SOL_IP option table with one-byte forms, refused lengths and
  values, negative, zero and huge lengths, bad pointers, IP_OPTIONS beyond 40 bytes,
  malformed send control messages, a 15-byte name, connect and the AF_UNSPEC disconnect;
  the program's own verdicts.
- "ip_options receive": datagrams from the host's scapy (TOS and TTL set, a record-route
  option, a broadcast, and one read with a control buffer too short) come back with the
  control messages IP_PKTINFO, IP_TTL, IP_TOS, IP_RECVOPTS (the record route holding the
  board's address, recorded on arrival), IP_RETOPTS and IP_ORIGDSTADDR, and MSG_CTRUNC for
  the short buffer.
- "ip_options route": a socket connected through a host route sends; the route is deleted
  and the next send fails with ENETUNREACH; the route comes back and the next send leaves,
  which the host's capture sees."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
PORT = 4000
HERE = os.path.dirname(os.path.abspath(__file__))
ERRNO = os.path.join(HERE, "..", "..", "..", "include", "uapi", "errno.h")

SCAPY = r'''
import time
board_mac, iface, port = BOARD_MAC, IFACE, PORT
src = "192.0.2.1"
rr = IPOption(bytes([7, 7, 4, 0, 0, 0, 0, 0]))
frames = [
	Ether(dst=board_mac) / IP(src=src, dst="192.0.2.2", tos=0x10, ttl=33) /
		UDP(sport=5001, dport=port) / b"plain",
	Ether(dst=board_mac) / IP(src=src, dst="192.0.2.2", options=[rr]) /
		UDP(sport=5002, dport=port) / b"opts",
	Ether(dst="ff:ff:ff:ff:ff:ff") / IP(src=src, dst="192.0.2.255") /
		UDP(sport=5003, dport=port) / b"bcast",
	Ether(dst=board_mac) / IP(src=src, dst="192.0.2.2") /
		UDP(sport=5004, dport=port) / b"short",
]
for f in frames:
	sendp(f, iface=iface)
	time.sleep(0.5)
print("SENT")
'''


def errno_value(name):
	with open(ERRNO) as f:
		m = re.search(rf"X\({name}, (\d+)\)", f.read())
	return int(m.group(1))


def check_received(f, out, ifindex):
	lines = [l for l in out.splitlines() if l.startswith("rx ")]
	f.check(len(lines) == 4, f"the board read {len(lines)} datagrams, expected 4:\n{out}")
	if len(lines) != 4:
		return
	plain, opts, bcast, short = lines
	here = f"pktinfo {ifindex} spec 192.0.2.2 addr 192.0.2.2"
	for want in ("rx 5 ", here, "ttl 33/4", "tos 0x10/1", "origdst 192.0.2.2:%d" % PORT,
		     "flags 0x0"):
		f.check(want in plain, f"plain datagram: {want!r} missing in {plain!r}")
	f.check("recvopts" not in plain and "retopts" not in plain,
		f"options reported for a datagram without them: {plain!r}")
	for want in ("rx 4 ", here, "recvopts 070708c000020200", "retopts 0707"):
		f.check(want in opts, f"datagram with options: {want!r} missing in {opts!r}")
	f.check(f"pktinfo {ifindex} spec 192.0.2.2 addr 192.0.2.255" in bcast,
		f"broadcast: its header destination and the reply source expected in {bcast!r}")
	f.check(re.search(r"flags 0x[0-9a-f]*8$", short) is not None,
		f"a short control buffer must set MSG_CTRUNC: {short!r}")


def check_route_change(f, out, frames):
	unreachable = errno_value("ENETUNREACH")
	for want in ("connect: 0", "send 1: 3", "ip route del: 0", f"send 2: -{unreachable}",
		     "ip route add: 0", "send 3: 5"):
		f.check(re.search(rf"^{re.escape(want)}$", out, re.M) is not None,
			f"route change: {want!r} missing:\n{out}")
	payloads = []
	for frame in frames:
		ihl = (frame[14] & 15) * 4
		udp = frame[14 + ihl:]
		payloads.append(udp[8:int.from_bytes(udp[4:6], "big")])
	seen = [name for name in (b"one", b"two", b"three") if name in payloads]
	f.check(seen == [b"one", b"three"], f"the host saw {seen} of the three sends")


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	args = ap.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ip_options") as r:
		tap = r.tap("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		for command in ("/bin/ip link set eth0 up",
				f"/bin/ip addr add {rig.BOARD_V4}/{rig.PREFIX_V4} dev eth0"):
			out, status = sh.run(command)
			f.check(status == 0, f"{command} failed:\n{out}")
		r.ns(["ping", "-c", "1", "-W", "5", rig.BOARD_V4], check=False, timeout=30)

		out, status = sh.run("/tests/ip_options table", 60)
		f.check(status == 0 and " 0 failed" in out, f"ip_options table:\n{out}")

		neigh = r.ns(["ip", "neigh", "show", rig.BOARD_V4]).stdout
		m = re.search(r"lladdr ([0-9a-f:]{17})", neigh)
		f.check(m is not None, f"the host did not learn the board's address: {neigh!r}")
		ifindex, _ = sh.run("cat /sys/class/net/eth0/ifindex")
		ifindex = ifindex.strip().splitlines()[-1] if ifindex.strip() else "?"
		if m:
			# The host sends once the program says its socket is bound.
			script = (SCAPY.replace("BOARD_MAC", repr(m.group(1))).replace("IFACE", repr(tap))
				.replace("PORT", str(PORT)))
			sender = r.scapy_cued(script)
			receiver = sh.start(f"/tests/ip_options receive {PORT} 4")
			b.expect(rf"^receiving on {PORT}", 90)
			sender.go()
			sent = sender.result(60)
			out, _ = sh.finish(receiver, 90)
			f.check("SENT" in sent, f"scapy did not send: {sent!r}")
			check_received(f, out, ifindex)

		_, status = sh.run("/bin/ip route add 198.51.100.7/32 via 192.0.2.1")
		f.check(status == 0, "the host route could not be added")
		capture = r.tcpdump("eth0", ["udp", "and", "dst", "host", "198.51.100.7"])
		out, status = sh.run("/tests/ip_options route 198.51.100.7 9", 60)
		# The last send left before the program ended; the capture shows it once there.
		if "send 3: 5" in out:
			capture.until(lambda frames: any(b"three" in x for x in frames))
		check_route_change(f, out, capture.stop())
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
