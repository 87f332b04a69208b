#!/usr/bin/env python3
"""The IPv6 level of UDP sockets from the outside: the board (FPU profile, paced) holds
2001:db8::2/64 next to a TAP holding 2001:db8::1/64 and runs the project's sock6_options.

- "sock6_options table": the level-41 option table, a send whose packet information names
  an anycast address the board joined leaving from it (a stranger address refused), sticky headers (IPV6_RTHDR refuses any
  routing header, length 0 removes it), the privileged options as an ordinary user,
  malformed send control messages with the sockstat6 and slab counts back at their start,
  one error-queue record for a datagram to the host's closed port (port unreachable, the
  host as offender) and EAGAIN after it, connect to fe80::1 without a scope id; the
  program's own verdicts. The host's capture sees the sends whose control messages set hop
  limit 7 and traffic class 0x20, and the corked sends (UDP_CORK taken off, MSG_MORE) as
  one datagram each; what was corked when the socket closed never leaves.
- "sock6_options ping": a ping socket (SOCK_DGRAM, protocol 58) is refused outside
  ping_group_range; bound to port 1000 its refused sends, then one Echo Request the host
  sees with identifier 1000 (the user wrote 0x4242) and whose reply comes back; the
  socket's /proc/net/icmp6 line.
- "sock6_options raw": its /proc/net/raw6 line, IPV6_CHECKSUM (odd offsets refused, level 41 refused on ICMPv6
  sockets), ICMP6_FILTER (an Echo Reply reaches the open socket, not the filtering one),
  and a protocol-89 datagram whose checksum at offset 2 the host verifies (the host's
  Parameter Problem about it reaches the socket's error queue); busybox ping6
  (a raw ICMPv6 socket) gets the host's replies.
- "sock6_options flowlabel": labels created with a random label written back, the share
  table with a second socket and an ordinary user's process (exclusive, process, user,
  any), the refused requests, the 33rd label of an ordinary socket refused with 32 or
  more in the table, the /proc/net/ip6_flowlabel header and line, and a datagram whose
  flow label the host's capture shows; a label created with a hop-by-hop header puts that
  header (and itself) on the datagram sent under it; a TCP connect names only a held
  label, and its SYN carries it.
- "sock6_options receive": datagrams from the host's scapy with hop limit and traffic class
  set come back with IPV6_PKTINFO (the board's address, eth0), IPV6_HOPLIMIT and
  IPV6_TCLASS holding what scapy sent."""
import argparse
import ipaddress
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
PORT = 4006

SCAPY = r'''
import time
frames = [
	Ether(dst=BOARD_MAC) / IPv6(src=HOST, dst=BOARD, hlim=33, tc=0x48) /
		UDP(sport=5001, dport=PORT) / b"first",
	Ether(dst=BOARD_MAC) / IPv6(src=HOST, dst=BOARD, hlim=5, tc=0) /
		UDP(sport=5002, dport=PORT) / b"second",
]
for f in frames:
	sendp(f, iface=IFACE)
	time.sleep(0.5)
print("SENT")
'''


def board_udp6(frames, mac):
	"""(hop limit, traffic class, payload) of the board's UDP datagrams to port 9."""
	own = bytes(int(x, 16) for x in mac.split(":"))
	out = []
	for _, x in frames:
		if x[6:12] != own or x[12:14] != b"\x86\xdd" or x[14 + 6] != 17:
			continue
		ip = x[14:]
		udp = ip[40:]
		if int.from_bytes(udp[2:4], "big") != 9:
			continue
		tclass = ((ip[0] & 15) << 4) | (ip[1] >> 4)
		out.append((ip[7], tclass, udp[8:int.from_bytes(udp[4:6], "big")]))
	return out


def echo_identifiers(frames, mac):
	"""The identifiers of the ping socket's Echo Requests (their data bytes 8 to 63)."""
	own = bytes(int(x, 16) for x in mac.split(":"))
	return [int.from_bytes(x[14 + 44:14 + 46], "big") for _, x in frames
		if x[6:12] == own and x[12:14] == b"\x86\xdd" and x[14 + 6] == 58 and
		x[14 + 40] == 128 and x[14 + 48:] == bytes(range(8, 64))]


def board_flows(frames, mac):
	"""(flow label, payload) of the board's UDP datagrams to port 9."""
	own = bytes(int(x, 16) for x in mac.split(":"))
	out = []
	for _, x in frames:
		ip = x[14:]
		if x[6:12] != own or x[12:14] != b"\x86\xdd" or ip[6] != 17:
			continue
		udp = ip[40:]
		if int.from_bytes(udp[2:4], "big") == 9:
			out.append((int.from_bytes(ip[1:4], "big") & 0xfffff,
				    udp[8:int.from_bytes(udp[4:6], "big")]))
	return out


def board_hbh_udp(frames, mac):
	"""(flow label, hop-by-hop header, payload) of the board's UDP datagrams to port 9 that
	carry a hop-by-hop header."""
	own = bytes(int(x, 16) for x in mac.split(":"))
	out = []
	for _, x in frames:
		ip = x[14:]
		if x[6:12] != own or x[12:14] != b"\x86\xdd" or ip[6] != 0 or ip[40] != 17:
			continue
		hbh = ip[40:40 + (ip[41] + 1) * 8]
		udp = ip[40 + len(hbh):]
		if int.from_bytes(udp[2:4], "big") == 9:
			out.append((int.from_bytes(ip[1:4], "big") & 0xfffff, hbh,
				    udp[8:int.from_bytes(udp[4:6], "big")]))
	return out


def board_syn_labels(frames, mac):
	"""The flow labels of the board's TCP SYNs to port 9."""
	own = bytes(int(x, 16) for x in mac.split(":"))
	return [int.from_bytes(x[14 + 1:14 + 4], "big") & 0xfffff for _, x in frames
		if x[6:12] == own and x[12:14] == b"\x86\xdd" and x[14 + 6] == 6 and
		int.from_bytes(x[14 + 42:14 + 44], "big") == 9 and x[14 + 53] & 0x02]


def check_raw_checksum(f, frames, mac):
	"""The protocol-89 datagram carries a correct checksum at offset 2."""
	own = bytes(int(x, 16) for x in mac.split(":"))
	found = [x[14:] for _, x in frames
		 if x[6:12] == own and x[12:14] == b"\x86\xdd" and x[14 + 6] == 89]
	f.check(len(found) == 1, f"{len(found)} protocol-89 packets left the board, expected 1")
	if len(found) != 1:
		return
	ip = found[0]
	payload = ip[40:40 + int.from_bytes(ip[4:6], "big")]
	pseudo = ip[8:40] + len(payload).to_bytes(4, "big") + b"\0\0\0" + bytes([89])
	data = pseudo + payload + (b"\0" if len(payload) & 1 else b"")
	total = sum(int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2))
	while total >> 16:
		total = (total & 0xffff) + (total >> 16)
	f.check(total == 0xffff and payload[2:4] != b"\xee\xee",
		f"the checksum at offset 2 does not add up: {payload.hex()}")
	f.check(payload[:2] == b"\x30\x31" and payload[4:] == bytes(range(0x34, 0x40)),
		f"the data around the checksum changed: {payload.hex()}")


def check_ping(f, sh):
	"""A ping socket needs the caller's group in ping_group_range; its Echo Request to the
	host carries the bound port, and the host's reply comes back to it."""
	out, _ = sh.run("/tests/sock6_options pingsock")
	f.check("pingsock -13" in out, f"a ping socket outside ping_group_range:\n{out}")
	sh.run("busybox sysctl -w 'net.ipv4.ping_group_range=0 0'")
	out, status = sh.run("/tests/sock6_options ping 1000", 60)
	f.check(status == 0 and " 0 failed" in out and "reply 1000 1 64" in out,
		f"sock6_options ping:\n{out}")


def check_received(f, out, ifindex):
	lines = [l for l in out.splitlines() if l.startswith("rx ")]
	f.check(len(lines) == 2, f"the board read {len(lines)} datagrams, expected 2:\n{out}")
	if len(lines) != 2:
		return
	board = ipaddress.IPv6Address(rig.BOARD_V6).packed.hex()
	for line, hlim, tclass, size in ((lines[0], 33, 0x48, 5), (lines[1], 5, 0, 6)):
		for want in (f"rx {size} ", f"pktinfo {ifindex} {board}", f"hoplimit {hlim}",
			     f"tclass {tclass}", "flags 0x0"):
			f.check(want in line, f"received datagram: {want!r} missing in {line!r}")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "sock6_options") as r:
		tap = r.tap("eth0", v4=None, v6=f"{rig.HOST_V6}/{rig.PREFIX_V6}")
		# Every datagram of the table to the closed port draws its own port unreachable.
		r.ns(["sysctl", "-qw", "net.ipv6.icmp.ratelimit=0"], check=False)
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		mac = sh.run("busybox cat /sys/class/net/eth0/address")[0].strip().splitlines()[-1]
		sh.run("busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0")
		sh.run(f"ip -6 addr add {rig.BOARD_V6}/64 dev eth0 && ip link set eth0 up")
		sh.sleep(1)
		r.ns(["ping", "-6", "-c", "1", "-W", "5", rig.BOARD_V6], check=False, timeout=30)

		out, status = sh.run("/tests/sock6_options table", 90)
		f.check(status == 0 and " 0 failed" in out, f"sock6_options table:\n{out}")

		ifindex = sh.run("busybox cat /sys/class/net/eth0/ifindex")[0].strip().splitlines()[-1]
		script = (SCAPY.replace("BOARD_MAC", repr(mac)).replace("IFACE", repr(tap))
			.replace("PORT", str(PORT)).replace("HOST", repr(rig.HOST_V6))
			.replace("BOARD", repr(rig.BOARD_V6)))
		sender = r.scapy_cued(script)
		receiver = sh.start(f"/tests/sock6_options receive {PORT} 2")
		b.expect(rf"^receiving on {PORT}", 90)
		sender.go()
		sent = sender.result(60)
		out, _ = sh.finish(receiver, 90)
		f.check("SENT" in sent, f"scapy did not send: {sent!r}")
		check_received(f, out, ifindex)
		check_ping(f, sh)
		out, status = sh.run("/tests/sock6_options raw", 60)
		f.check(status == 0 and " 0 failed" in out, f"sock6_options raw:\n{out}")
		out, status = sh.run("/tests/sock6_options flowlabel", 60)
		f.check(status == 0 and " 0 failed" in out, f"sock6_options flowlabel:\n{out}")
		m = re.search(r"^label ([0-9a-f]{5})$", out, re.M)
		label = int(m.group(1), 16) if m else None
		m = re.search(r"^optlabel ([0-9a-f]{5})$", out, re.M)
		optlabel = int(m.group(1), 16) if m else None
		m = re.search(r"^tcplabel ([0-9a-f]{5})$", out, re.M)
		tcplabel = int(m.group(1), 16) if m else None
		out, status = sh.run(f"busybox ping6 -c 2 -W 5 {rig.HOST_V6}", 60)
		f.check(status == 0 and "2 packets received" in out,
			f"busybox ping6 to the host:\n{out}")
		b.kill()

		frames = rig.read_pcap_stamped(r.path("eth0.pcap"))
		ids = echo_identifiers(frames, mac)
		f.check(ids == [1000], f"the board's Echo Requests carried identifiers {ids}, "
			"expected the bound port 1000 once")
		check_raw_checksum(f, frames, mac)
		labels = [flow for flow, p in board_flows(frames, mac) if p == b"flow"]
		f.check(label is not None and labels == [label],
			f"the datagram sent with label {label} carried {labels}")
		hbh = board_hbh_udp(frames, mac)
		f.check(optlabel is not None and
			(optlabel, bytes([17, 0, 1, 4, 0, 0, 0, 0]), b"flowopt") in hbh,
			f"the datagram under label {optlabel} with its header: {hbh}")
		syns = board_syn_labels(frames, mac)
		f.check(tcplabel is not None and syns and all(l == tcplabel for l in syns),
			f"the TCP SYNs under label {tcplabel} carried {syns}")
		anycast = ipaddress.IPv6Address("2001:db8::99").packed
		f.check(any(x[14 + 8:14 + 24] == anycast and x[14 + 6] == 17 and
			    x[14 + 48:14 + 55] == b"anycast" for _, x in frames),
			"no datagram left from the anycast source 2001:db8::99")
		sends = board_udp6(frames, mac)
		f.check(any(h == 7 and p == b"x" for h, _, p in sends),
			f"no datagram left with the hop limit 7 of its control message: {sends}")
		f.check(any(t == 0x20 and p == b"x" for _, t, p in sends),
			f"no datagram left with the traffic class 0x20 of its control message: {sends}")
		f.check(any(h == 64 and t == 0 and p == b"x" for h, t, p in sends),
			f"IPV6_HOPLIMIT -1 should leave with the default 64: {sends}")
		f.check(any(p == b"probe" for _, _, p in sends), f"the probe never left: {sends}")
		payloads = [p for _, _, p in sends]
		f.check(b"cork" in payloads and b"more" in payloads,
			f"corked sends should leave joined as b'cork' and b'more': {payloads}")
		f.check(not any(p in payloads for p in (b"co", b"rk", b"mo", b"re", b"lost")),
			f"a corked piece left alone: {payloads}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
