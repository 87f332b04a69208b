#!/usr/bin/env python3
"""A router-advertisement flood from an on-link attacker, with a scripted peer on a socket
pair (unpaced): 8 000 advertisements, each from a new link-local router with a new random
/64 prefix (on-link and autonomous, valid 3 600 s, preferred 1 800 s) and a Router
Lifetime of 1 800 s.

The board learns no more than its bounds per interface: at most 16 default routers and 64
on-link prefixes on eth0, and max_addresses (16) addresses; its route entries stay far from
max_size, and its memory use stays bounded. The route installed by hand still answers
(`ip -6 route get` of an address in 2001:db8::/64 names eth0), every learned default route
expires at the time its advertisement gave (not "expires 0sec"), and an echo request from an
on-link host the board has not met before is answered once the board has solicited it."""
import ipaddress
import os
import random
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
ADVERTISEMENTS = 8000
BATCH = 100
ROUTER_LIFETIME = 1800
ROUTERS_MAX = 16
PREFIXES_MAX = 64
ADDRESSES_MAX = 16
HOST = "2001:db8::1"
HOST_MAC = "02:00:5e:10:00:f0"
ALL_NODES = "ff02::1"


def mac_bytes(mac):
	return bytes(int(x, 16) for x in mac.split(":"))


def icmp6(src, dst, msg):
	"""msg with its checksum filled in (the checksum field zero in msg)."""
	return msg[:2] + struct.pack("!H", rig.ipv6_checksum(src, dst, 58, msg)) + msg[4:]


def ipv6_frame(dst_mac, src_mac, src, dst, msg):
	s, d = ipaddress.IPv6Address(src).packed, ipaddress.IPv6Address(dst).packed
	ip = struct.pack("!IHBB", 6 << 28, len(msg), 58, 255) + s + d
	return dst_mac + src_mac + b"\x86\xdd" + ip + icmp6(s, d, msg)


def advertisement(rnd):
	"""One router advertisement from a new router with a new /64 of 2001:db8::/32."""
	mac = bytes([0x02]) + rnd.randbytes(5)
	router = "fe80::" + ":".join(f"{rnd.getrandbits(16):x}" for _ in range(4))
	prefix = bytes.fromhex("20010db8") + rnd.randbytes(4) + bytes(8)
	msg = struct.pack("!BBHBBHII", 134, 0, 0, 64, 0, ROUTER_LIFETIME, 0, 0)
	msg += struct.pack("!BB", 1, 1) + mac
	msg += struct.pack("!BBBBIII", 3, 4, 64, 0xc0, 3600, 1800, 0) + prefix
	return ipv6_frame(bytes.fromhex("333300000001"), mac, router, ALL_NODES, msg)


def snmp6(sh, name):
	out, _ = sh.run("busybox cat /proc/net/snmp6")
	m = re.search(rf"^{name}\s+(\d+)$", out, re.M)
	return int(m.group(1)) if m else -1


def memory_free(sh):
	out, _ = sh.run("busybox cat /proc/meminfo")
	m = re.search(r"^MemFree:\s+(\d+) kB$", out, re.M)
	return int(m.group(1)) if m else 0


def flood(sh, peer):
	"""Sends the advertisements in batches the receive ring holds, each once the board has
	counted the one before (or 10 of its seconds have passed); the number it counted."""
	rnd = random.Random(85)
	counter = re.compile(r"^Icmp6InRouterAdvertisements\s+(\d+)$", re.M)
	taken = lambda out: int(counter.search(out).group(1)) if counter.search(out) else 0  # noqa: E731
	start = snmp6(sh, "Icmp6InRouterAdvertisements")
	for sent in range(BATCH, ADVERTISEMENTS + 1, BATCH):
		for _ in range(BATCH):
			peer.send(advertisement(rnd))
		began = sh.board_time()
		sh.until(lambda now, out: taken(out) >= start + sent or now > began + 10,
			"busybox cat /proc/net/snmp6")
		while peer.recv(0.001) is not None:	# what the board sent meanwhile
			pass
	return snmp6(sh, "Icmp6InRouterAdvertisements") - start


def learned_routes(f, sh):
	"""The default routes and the on-link prefix routes router discovery made on eth0."""
	out = rig.run_ok(f, sh, "/bin/ip -6 route show dev eth0")
	lines = out.splitlines()
	defaults = [line for line in lines if line.startswith("default") and "proto ra" in line]
	prefixes = [line for line in lines if line.startswith("2001:db8:") and "expires" in line]
	return defaults, prefixes


def check_learned(f, sh, start):
	"""The learned routers, prefixes and addresses are within their bounds, and each
	default route expires when its advertisement said."""
	defaults, prefixes = learned_routes(f, sh)
	f.check(len(defaults) == ROUTERS_MAX,
		f"{len(defaults)} default routes learned (at most {ROUTERS_MAX})")
	f.check(len(prefixes) == PREFIXES_MAX,
		f"{len(prefixes)} prefix routes learned (at most {PREFIXES_MAX})")
	now = sh.board_time()
	late = [line for line in defaults if not re.search(r"expires (\d+)sec", line) or not
		ROUTER_LIFETIME - (now - start) - 2 <= int(re.search(r"expires (\d+)sec",
			line).group(1)) <= ROUTER_LIFETIME]
	f.check(not late, f"default routes {now - start:.0f} s into the flood: {late[:3]}")
	addresses = rig.run_ok(f, sh, "/bin/ip -6 addr show dev eth0 scope global")
	count = len(re.findall(r"^\s+inet6 ", addresses, re.M))
	f.check(count <= ADDRESSES_MAX, f"{count} global addresses on eth0:\n{addresses}")
	stats = rig.run_ok(f, sh, "busybox cat /proc/net/rt6_stats")
	m = re.search(r"^(?:[0-9a-f]{4} ){5}([0-9a-f]{4}) [0-9a-f]{4}$", stats, re.M)
	entries = int(m.group(1), 16) if m else -1
	f.check(0 <= entries < 1024, f"{entries} route entries in rt6_stats:\n{stats}")
	return defaults


def check_slots_come_back(f, sh, peer, defaults):
	"""A learned router deleted by hand makes room for the next one advertised."""
	gone = re.search(r"^default via (\S+)", defaults[0]).group(1)
	rig.run_ok(f, sh, f"/bin/ip -6 route del default via {gone} dev eth0")
	rnd = random.Random(86)
	peer.send(advertisement(rnd))
	sh.sleep(1)
	after, _ = learned_routes(f, sh)
	f.check(len(after) == ROUTERS_MAX and gone not in "\n".join(after),
		f"after deleting {gone} and one more advertisement: {len(after)} default routes")


def check_installed_route(f, sh):
	out, status = sh.run(f"/bin/ip -6 route get {HOST}")
	f.check(status == 0 and "dev eth0" in out and "unreachable" not in out,
		f"ip -6 route get {HOST} after the flood:\n{out}")


def echo_from_host(f, peer, board_mac, host_address, host_mac, what):
	"""An echo request from an on-link host the board has not met; the board solicits the
	host (answered) and replies."""
	board = ipaddress.IPv6Address(rig.BOARD_V6).packed
	host = ipaddress.IPv6Address(host_address).packed
	while peer.recv(0.001) is not None:	# what the board sent before
		pass
	request = struct.pack("!BBHHH", 128, 0, 0, 0x85, 1) + b"flood" * 8
	peer.send(ipv6_frame(board_mac, mac_bytes(host_mac), host_address, rig.BOARD_V6, request))
	replied = False
	for _ in range(200):
		frame = peer.recv(rig.host_speed.seconds(5))
		if frame is None:
			break
		if frame[12:14] != b"\x86\xdd" or frame[20] != 58:
			continue
		msg = frame[54:]
		if msg[0] == 135 and msg[8:24] == host:
			answer = struct.pack("!BBHI", 136, 0, 0, 0x60000000) + host
			answer += struct.pack("!BB", 2, 1) + mac_bytes(host_mac)
			peer.send(ipv6_frame(frame[6:12], mac_bytes(host_mac), host_address,
				str(ipaddress.IPv6Address(frame[22:38])), answer))
		elif msg[0] == 129 and frame[38:54] == host and frame[22:38] == board:
			replied = msg[4:] == request[4:]
			break
	f.check(replied, f"the on-link host's echo request was not answered {what}")


def main():
	args = rig.peer_args(__doc__)
	f = Failures()
	with rig.Rig(args.board, "ipv6_ra_flood") as r:
		peer = r.fd_peer("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=False, capture=False)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		mac = mac_bytes(sh.run("busybox cat /sys/class/net/eth0/address")[0].split()[-1])
		rig.run_ok(f, sh, "busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0")
		rig.run_ok(f, sh, f"/bin/ip -6 addr add {rig.BOARD_V6}/64 dev eth0")
		rig.run_ok(f, sh, "/bin/ip link set eth0 up")
		sh.sleep(2)
		free_before = memory_free(sh)
		start = sh.board_time()
		taken = flood(sh, peer)
		f.check(taken >= ADVERTISEMENTS * 9 // 10,
			f"the board took {taken} of {ADVERTISEMENTS} advertisements")
		defaults = check_learned(f, sh, start)
		check_installed_route(f, sh)
		echo_from_host(f, peer, mac, HOST, HOST_MAC, "after the flood")
		used = free_before - memory_free(sh)
		f.check(used < 2048, f"the flood took {used} kB of memory")
		if defaults:
			check_slots_come_back(f, sh, peer, defaults)
		# With the destination cache over its bound, no route entry of a destination's own
		# can be had: the on-link route itself carries the reply to a host whose neighbour
		# entry is known (soliciting one needs an entry of its own).
		rig.run_ok(f, sh, "/bin/ip -6 neigh add 2001:db8::3 lladdr 02:00:5e:10:00:f3 "
			"dev eth0 nud permanent")
		rig.run_ok(f, sh, "busybox sysctl -w net.ipv6.route.gc_thresh=1 "
			"net.ipv6.route.max_size=1")
		echo_from_host(f, peer, mac, "2001:db8::3", "02:00:5e:10:00:f3",
			"with the destination cache full")
		check_installed_route(f, sh)
		b.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
