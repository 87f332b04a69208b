#!/usr/bin/env python3
"""IPv6 reassembly time-out with a scripted peer on a socket pair (unpaced, so the board's
idle minute passes at once): a lone first fragment of an echo request and a lone second
fragment of another both expire after ip6frag_time (60 board seconds). Only the first
draws Time Exceeded code 1 (quoting the fragment, sent between 60 and 61 board seconds
after it came); both count Ip6ReasmTimeout and Ip6ReasmFails; no echo reply leaves. The
fragment memory in /proc/net/sockstat6 is held meanwhile and back to 0 afterwards."""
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
PEER_MAC = "02:00:5e:10:00:f0"
PEER = "2001:db8::1"


def mac_bytes(mac):
	return bytes(int(x, 16) for x in mac.split(":"))


def fragment(board_mac, ident, offset, more, data):
	"""An Ethernet frame from the peer: IPv6, a fragment header, data."""
	src, dst = ipaddress.IPv6Address(PEER).packed, ipaddress.IPv6Address(rig.BOARD_V6).packed
	fh = struct.pack("!BBHI", 58, 0, offset | more, ident)
	ip = struct.pack("!IHBB", 6 << 28, len(fh) + len(data), 44, 64) + src + dst
	return mac_bytes(board_mac) + mac_bytes(PEER_MAC) + b"\x86\xdd" + ip + fh + data


def echo_request(ident):
	src, dst = ipaddress.IPv6Address(PEER).packed, ipaddress.IPv6Address(rig.BOARD_V6).packed
	msg = struct.pack("!BBHHH", 128, 0, 0, ident, 1) + b"e" * 100
	return msg[:2] + struct.pack("!H", rig.ipv6_checksum(src, dst, 58, msg)) + msg[4:]


def snmp6(sh):
	out, _ = sh.run("busybox cat /proc/net/snmp6")
	return {m.group(1): int(m.group(2)) for m in re.finditer(r"^(\w+)\s+(\d+)$", out, re.M)}


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	f = Failures()
	with rig.Rig(args.board, "ipv6_frag_expiry") as r:
		peer = r.fd_peer("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=False)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		mac = sh.run("busybox cat /sys/class/net/eth0/address")[0].strip().splitlines()[-1]
		sh.run("busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0")
		time_out, _ = sh.run("busybox cat /proc/sys/net/ipv6/ip6frag_time")
		f.check(re.search(r"^60$", time_out, re.M), f"ip6frag_time reads {time_out!r}")
		_, status = sh.run(f"ip -6 addr add {rig.BOARD_V6}/64 dev eth0")
		_, linked = sh.run("ip link set eth0 up")
		_, neighbour = sh.run(f"/bin/ip -6 neigh add {PEER} lladdr {PEER_MAC} dev eth0 nud permanent")
		f.check(status == linked == neighbour == 0,
			"the board's address or the peer's neighbour entry failed")
		sh.sleep(1)
		before = snmp6(sh)
		first = echo_request(0x201)
		second = echo_request(0x202)
		peer.send(fragment(mac, 0x201, 0, 1, first[:48]))
		peer.send(fragment(mac, 0x202, 48, 1, second[48:96]))
		sh.sleep(1)
		held, _ = sh.run("busybox cat /proc/net/sockstat6")
		m = re.search(r"^FRAG6: inuse (\d+) memory (\d+)$", held, re.M)
		f.check(m and m.group(1) == "1" and int(m.group(2)) > 0,
			f"sockstat6 while two fragments wait:\n{held}")
		sh.sleep(61)
		after = snmp6(sh)
		freed, _ = sh.run("busybox cat /proc/net/sockstat6")
		f.check(re.search(r"^FRAG6: inuse 0 memory 0$", freed, re.M),
			f"sockstat6 after the expiry:\n{freed}")
		keys = ("Ip6ReasmReqds", "Ip6ReasmOKs", "Ip6ReasmFails", "Ip6ReasmTimeout",
			"Icmp6OutTimeExcds")
		moved = {k: after.get(k, 0) - before.get(k, 0) for k in keys}
		want = {"Ip6ReasmReqds": 2, "Ip6ReasmOKs": 0, "Ip6ReasmFails": 2,
			"Ip6ReasmTimeout": 2, "Icmp6OutTimeExcds": 1}
		f.check(moved == want, f"the expiry moved {moved}, expected {want}")
		b.kill()

		frames = rig.read_pcap_stamped(r.path("eth0.pcap"))
		own = mac_bytes(mac)
		came = [t for t, x in frames if x[6:12] == mac_bytes(PEER_MAC) and x[20] == 44 and
			struct.unpack("!I", x[58:62])[0] == 0x201]
		sent = [(t, x[14:]) for t, x in frames if x[6:12] == own and x[12:14] == b"\x86\xdd"
			and x[20] == 58]
		exceeded = [(t, p) for t, p in sent if p[40] == 3]
		f.check(len(exceeded) == 1, f"{len(exceeded)} Time Exceeded messages")
		if exceeded and came:
			t, p = exceeded[0]
			quoted = p[48:]
			f.check(p[41] == 1 and quoted[6] == 44 and
				struct.unpack("!I", quoted[44:48])[0] == 0x201 and 60 <= t - came[0] <= 61,
				f"the Time Exceeded: code {p[41]}, {t - came[0]:.2f} s after the "
				f"fragment, quoting {quoted[:48].hex()}")
		f.check(not [p for _, p in sent if p[40] == 129], "an echo reply left")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
