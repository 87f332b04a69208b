#!/usr/bin/env python3
"""IPv6 fragments with the host's own stack and scapy as the peer: the board (FPU profile,
paced) holds 2001:db8::2/64 next to a TAP holding 2001:db8::1/64.

Main road: two 4000-byte UDP datagrams from the board (tests/udp6_send) leave in fragments
at offsets 0, 1448 and 2896, each datagram with its own identification, and the host
reassembles both; the host's ping -6 -s 3000 arrives in fragments, is reassembled and answered;
the board's replies leave in fragments whose data offsets are multiples of 8 (the first
one's data 1448 bytes on the 1500-byte link), one identification per reply and a new one
for the next. Crafted table (scapy): each case moves the snmp6 counters it names and no
other reassembly counter, and is answered (or not) as it says: three fragments in reverse
order; an overlap (the datagram dropped, a later complete set starts afresh); a non-last
fragment whose length is no multiple of 8 (Parameter Problem pointer 4); an atomic
fragment; Not-ECT mixed with CE; a reassembled packet holding another fragment header
(Parameter Problem at it); a fragment ending past 65535 (Parameter Problem at the offset
field)."""
import argparse
import ipaddress
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
HOST_MAC = rig.HOST_MACS["eth0"]
REASM = ("Ip6ReasmReqds", "Ip6ReasmOKs", "Ip6ReasmFails", "Ip6InHdrErrors")

# Scapy fragments of one echo request (identifier IDENT, 100 data bytes: ICMP bytes 0-48,
# 48-96, 96-108). frag(o, data, m, tc) is one frame; PIECES are the three right ones.
PRELUDE = """
req = IPv6(src=HOST, dst=BOARD)/ICMPv6EchoRequest(id=IDENT, seq=1, data=b'f' * 100)
icmp = raw(IPv6(raw(req))[ICMPv6EchoRequest])
def frag(o, data, m, tc=0, fid=IDENT, nh=58):
	return (Ether(src=HOST_MAC, dst=BOARD_MAC)/IPv6(src=HOST, dst=BOARD, tc=tc)/
		IPv6ExtHdrFragment(nh=nh, offset=o // 8, m=m, id=fid)/Raw(data))
NESTED = raw(IPv6ExtHdrFragment(nh=58, offset=0, m=0, id=IDENT + 1)) + icmp
PIECES = [frag(0, icmp[:48], 1), frag(48, icmp[48:96], 1), frag(96, icmp[96:], 0)]
"""

# (name, identifier, scapy list of frames, snmp6 deltas, reply expected, ICMPv6 error
# (type, code, pointer) expected)
CASES = [
	("three fragments in reverse order", 0x101, "PIECES[::-1]",
		{"Ip6ReasmReqds": 3, "Ip6ReasmOKs": 1}, True, None),
	("an overlap, then the whole set afresh", 0x102,
		"[frag(0, icmp[:48], 1), frag(40, icmp[40:88], 1)] + PIECES",
		{"Ip6ReasmReqds": 5, "Ip6ReasmFails": 1, "Ip6ReasmOKs": 1}, True, None),
	("a non-last fragment of 44 bytes", 0x103, "[frag(0, icmp[:44], 1)]",
		{"Ip6ReasmReqds": 1, "Ip6InHdrErrors": 1}, False, (4, 0, 4)),
	("an atomic fragment", 0x104, "[frag(0, icmp, 0)]",
		{"Ip6ReasmReqds": 1, "Ip6ReasmOKs": 1}, True, None),
	("Not-ECT mixed with CE", 0x105,
		"[frag(0, icmp[:48], 1, 0), frag(48, icmp[48:96], 1, 3), frag(96, icmp[96:], 0, 3)]",
		{"Ip6ReasmReqds": 3, "Ip6ReasmFails": 1}, False, None),
	("a fragment header inside a reassembled packet", 0x107,
		"[frag(0, NESTED[:48], 1, nh=44), frag(48, NESTED[48:], 0, nh=44)]",
		{"Ip6ReasmReqds": 2, "Ip6ReasmOKs": 1, "Ip6InHdrErrors": 1}, False, (4, 0, 40)),
	("a fragment ending past 65535", 0x106, "[frag(65512, icmp[:48], 1)]",
		{"Ip6ReasmReqds": 1, "Ip6InHdrErrors": 1}, False, (4, 0, 42)),
]


def snmp6(sh):
	out, _ = sh.run("busybox cat /proc/net/snmp6")
	return {m.group(1): int(m.group(2))
		for m in re.finditer(r"^(\w+)\s+(\d+)$", out, re.M)}


def board_ipv6(frames, mac):
	"""(time, IPv6 packet bytes) of what the board sent."""
	own = bytes(int(x, 16) for x in mac.split(":"))
	return [(t, x[14:]) for t, x in frames if x[6:12] == own and x[12:14] == b"\x86\xdd"]


def fragments(packets):
	"""(identification, offset, more, data length, next header) of the board's fragments
	(fragment header right behind the fixed header)."""
	out = []
	for _, p in packets:
		if p[6] != 44:
			continue
		field, ident = struct.unpack("!HI", p[42:48])
		out.append((ident, field & 0xfff8, field & 1, len(p) - 48, p[40]))
	return out


def icmp_messages(packets):
	"""(type, code, word 4-8, identifier) of unfragmented ICMPv6 messages the board sent."""
	out = []
	for _, p in packets:
		if p[6] == 58 and len(p) >= 48:
			out.append((p[40], p[41], struct.unpack("!I", p[44:48])[0],
				struct.unpack("!H", p[44:46])[0]))
	return out


def check_ping(f, r, sh, tap, mac):
	before = snmp6(sh)
	out = r.ns(["ping", "-6", "-c", "2", "-i", "0.5", "-W", "5", "-s", "3000",
		rig.BOARD_V6], check=False, timeout=60).stdout
	f.check(" 2 received" in out, f"ping -6 -s 3000:\n{out}")
	after = snmp6(sh)
	moved = {k: after.get(k, 0) - before.get(k, 0) for k in
		("Ip6ReasmOKs", "Ip6FragOKs", "Ip6FragCreates", "Ip6FragFails")}
	f.check(moved == {"Ip6ReasmOKs": 2, "Ip6FragOKs": 2, "Ip6FragCreates": 6,
		"Ip6FragFails": 0}, f"ping -6 -s 3000 moved {moved}")


def host_snmp6(r):
	out = r.ns(["cat", "/proc/net/snmp6"]).stdout
	return {m.group(1): int(m.group(2)) for m in re.finditer(r"^(\w+)\s+(\d+)$", out, re.M)}


def check_udp(f, r, sh):
	before = host_snmp6(r)
	host = "".join(f"{b:02x}" for b in ipaddress.IPv6Address(rig.HOST_V6).packed)
	out, status = sh.run(f"tests/udp6_send {host} 9 4000 2")
	f.check(status == 0 and out.count("sent 4000") == 2, f"udp6_send:\n{out}")
	sh.sleep(0.5)
	after = host_snmp6(r)
	moved = {k: after.get(k, 0) - before.get(k, 0) for k in
		("Ip6ReasmOKs", "Ip6ReasmFails", "Udp6NoPorts", "Udp6InErrors")}
	f.check(moved == {"Ip6ReasmOKs": 2, "Ip6ReasmFails": 0, "Udp6NoPorts": 2,
		"Udp6InErrors": 0}, f"the host's counters for the two datagrams: {moved}")


def check_fragments(f, packets, nexthdr, size, what):
	"""Two datagrams of size bytes behind next header nexthdr, each in three fragments."""
	by_id = {}
	for ident, offset, more, length, nh in fragments(packets):
		if nh == nexthdr:
			by_id.setdefault(ident, []).append((offset, more, length))
	sets = [v for v in by_id.values() if len(v) == 3]
	f.check(len(sets) == 2 == len(by_id), f"the board's fragmented {what}: {by_id}")
	for pieces in sets:
		pieces.sort()
		f.check([(o, m) for o, m, _ in pieces] == [(0, 1), (1448, 1), (2896, 0)] and
			all(l % 8 == 0 for _, m, l in pieces if m) and
			sum(l for _, _, l in pieces) == size,
			f"the fragments of {what} (offset, more, length): {pieces}")


def crafted(f, r, sh, mac):
	for name, ident, frames, deltas, reply, error in CASES:
		before = snmp6(sh)
		script = (f"HOST = '{rig.HOST_V6}'\nBOARD = '{rig.BOARD_V6}'\nIDENT = {ident}\n"
			f"HOST_MAC = '{HOST_MAC}'\nBOARD_MAC = '{mac}'\n{PRELUDE}\n"
			f"sendp({frames}, iface='{r.taps['eth0']}')\nprint('sent')\n")
		out = r.scapy(script)
		f.check("sent" in out, f"{name}: the script failed: {out}")
		sh.sleep(0.5)
		after = snmp6(sh)
		moved = {k: after.get(k, 0) - before.get(k, 0) for k in REASM}
		want = {k: deltas.get(k, 0) for k in REASM}
		f.check(moved == want, f"{name}: counters moved {moved}, expected {want}")
	return [(name, ident, reply, error) for name, ident, _, _, reply, error in CASES]


def check_crafted_answers(f, packets, expected):
	messages = icmp_messages(packets)
	for name, ident, reply, error in expected:
		got = any(t == 129 and i == ident for t, _, _, i in messages)
		f.check(got == reply, f"{name}: {'no' if reply else 'an'} echo reply")
	for name, ident, reply, error in expected:
		if error:
			t, c, pointer = error
			f.check(any(m[:3] == (t, c, pointer) for m in messages),
				f"{name}: no ICMPv6 {t}/{c} pointing at {pointer}: {messages}")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer("ping")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ipv6_frag") as r:
		tap = r.tap("eth0", v4=None, v6=f"{rig.HOST_V6}/{rig.PREFIX_V6}")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		mac = sh.run("busybox cat /sys/class/net/eth0/address")[0].strip().splitlines()[-1]
		sh.run("busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0")
		sh.run(f"ip -6 addr add {rig.BOARD_V6}/64 dev eth0 && ip link set eth0 up")
		sh.sleep(1)
		check_udp(f, r, sh)
		check_ping(f, r, sh, tap, mac)
		expected = crafted(f, r, sh, mac)
		b.kill()
		packets = board_ipv6(rig.read_pcap_stamped(r.path("eth0.pcap")), mac)
		check_fragments(f, packets, 17, 4008, "UDP datagrams")
		check_fragments(f, packets, 58, 3008, "echo replies")
		check_crafted_answers(f, packets, expected)
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
