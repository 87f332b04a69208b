#!/usr/bin/env python3
"""IGMP snooping on the board's bridge between two host peers (the rig's router form,
vemlo-tulip-peer.elf): br0 joins eth0 (peer A) and eth1 (peer B). Each probe sends group
frames from one peer with scapy and a broadcast marker after them; the other peer's
tcpdump shows which groups crossed before the marker.

Without a querier every group floods. Once B's general query (source 198.51.100.1,
response code 1) has been heard, and its response time has passed in the board's clock,
an unknown group goes only to the router port (eth1, where the query came from), so B's
frames stay off A while A's reach B. A's IGMPv2 report for 239.1.1.1 and its IGMPv3
report (CHANGE_TO_EXCLUDE, no sources) for 239.1.1.2 bring those groups to A; 224.0.0.x
always floods. While B queries, a leave changes nothing and B's group query ends the group
after twice its response time. With the bridge's own querier flag on and B silent for the
(shortened) querier interval, a leave with fast leave on eth0 stops the group at once;
without it the group still flows until the last-member time (2 x 3 s) has passed in board
time. Reports with a wrong IGMP checksum, a v3 record count past the frame, a bad IP
header checksum or a unicast group teach nothing and are dropped. The rig's own host bridges
snoop nothing. Switching snooping off floods everything; with snooping on again, 513
groups (the default hash_max of 512) switch it off with the console message."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
MARKER = 0x88B5
MAC_A, MAC_B = rig.HOST_MACS["eth0"], rig.HOST_MACS["eth1"]
BR = "/sys/class/net/br0/bridge"


def group_mac(group):
	o = [int(x) for x in group.split(".")]
	return "01:00:5e:%02x:%02x:%02x" % (o[1] & 0x7F, o[2], o[3])


def probe(sender, receiver, groups, name):
	"""Sends a UDP frame to each group from sender; the groups receiver saw."""
	dump = receiver.tcpdump([], name=f"{name}.pcap")
	frames = "".join(
		f'sendp(Ether(src="{sender.mac}", dst="{group_mac(g)}")/IP(src="{sender.address}", '
		f'dst="{g}", ttl=4)/UDP(sport=4000, dport=4000)/Raw(b"probe"), iface="peer0")\n'
		for g in groups)
	sender.scapy(frames + f'sendp(Ether(src="{sender.mac}", dst="ff:ff:ff:ff:ff:ff", '
		     f'type={MARKER})/Raw(b"marker"), iface="peer0")\n')
	mark = MARKER.to_bytes(2, "big")
	dump.until(lambda got: any(x[12:14] == mark for x in got))
	seen = set()
	for x in dump.stop():
		if x[12:14] == mark:
			break
		if x[12:14] == b"\x08\x00" and x[23] == 17:
			seen.add(".".join(str(b) for b in x[30:34]))
	return seen


def igmp(peer, body):
	"""Sends IGMP built by the scapy expression body (the IP payload) from the peer."""
	peer.scapy(f"""
from scapy.contrib.igmp import IGMP
from scapy.contrib.igmpv3 import IGMPv3, IGMPv3mr, IGMPv3gr, IGMPv3mq
p = Ether(src="{peer.mac}")/IP(src="{peer.address}", ttl=1, options=[IPOption_Router_Alert()])/{body}
if IGMP in p:
	p[IGMP].igmpize()
sendp(p, iface="peer0")
""")


def check(f, got, want, missing, what):
	f.check(want <= got and not (missing & got), f"{what}: saw {sorted(got)}, "
		f"expected {sorted(want)} and none of {sorted(missing)}")


def dropped(sh):
	out, _ = sh.run("busybox cat /sys/class/net/br0/statistics/rx_dropped")
	m = re.findall(r"^(\d+)\r?$", out, re.M)
	return int(m[-1]) if m else -1


def dropped_reaches(sh, want, seconds=3):
	"""The drop count once it reaches want, or after seconds of board time: the frames
	sent last may still be on their way in."""
	start = sh.board_time()
	while True:
		got = dropped(sh)
		if got >= want or sh.board_time() > start + seconds:
			return got


def main():
	args = rig.peer_args(__doc__)
	rig.require_host_peer("tcpdump")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "snoop_igmp") as r:
		a, b = r.router()
		for port in ("eth0", "eth1"):
			r.ns(["ip", "link", "set", f"{r.taps[port]}br", "type", "bridge", "ageing_time", "0",
			      "mcast_snooping", "0"])
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		board.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		for command in ("ip link add br0 type bridge", "ip link set eth0 master br0",
				"ip link set eth1 master br0", "ip link set eth0 up",
				"ip link set eth1 up", "ip link set br0 up"):
			rig.run_ok(f, sh, command)
		sh.until(lambda now, out: out.count("state forwarding") == 2, "bridge link show")

		check(f, probe(b, a, ["239.1.1.1"], "no-querier"), {"239.1.1.1"}, set(),
		      "without a querier")
		igmp(b, 'IGMP(type=0x11, mrcode=1, gaddr="0.0.0.0")')
		sh.sleep(1)
		check(f, probe(b, a, ["239.1.1.1", "224.0.0.251"], "unknown"), {"224.0.0.251"},
		      {"239.1.1.1"}, "unknown group from B")
		check(f, probe(a, b, ["239.9.9.9"], "to-router"), {"239.9.9.9"}, set(),
		      "unknown group toward the router port")

		igmp(a, 'IGMP(type=0x16, gaddr="239.1.1.1")')
		igmp(a, 'IGMPv3(type=0x22)/IGMPv3mr(records=[IGMPv3gr(rtype=4, maddr="239.1.1.2")])')
		check(f, probe(b, a, ["239.1.1.1", "239.1.1.2", "239.1.1.3"], "joined"),
		      {"239.1.1.1", "239.1.1.2"}, {"239.1.1.3"}, "after A's reports")

		# With B as querier a leave changes nothing; B's group query lowers the timers to
		# 2 x its response time (1 s).
		igmp(a, 'IGMP(type=0x17, gaddr="239.1.1.1")')
		check(f, probe(b, a, ["239.1.1.1"], "leave-ignored"), {"239.1.1.1"}, set(),
		      "after a leave while B queries")
		# The query has arrived by the time the send returns: the board's clock then bounds
		# its arrival from above.
		igmp(b, 'IGMP(type=0x11, mrcode=10, gaddr="239.1.1.2")')
		sh.sleep(2.5)
		check(f, probe(b, a, ["239.1.1.1", "239.1.1.2"], "group-query"), {"239.1.1.1"},
		      {"239.1.1.2"}, "after B's group query")

		# The bridge as querier once B falls silent (querier interval 1 s): leaves count.
		for command in (f"echo 100 > {BR}/multicast_querier_interval",
				f"echo 10 > {BR}/multicast_query_response_interval",
				f"echo 1 > {BR}/multicast_querier"):
			rig.run_ok(f, sh, command)
		igmp(b, 'IGMP(type=0x11, mrcode=1, gaddr="0.0.0.0")')
		sh.sleep(1.5)
		rig.run_ok(f, sh, "echo 1 > /sys/class/net/eth0/brport/multicast_fast_leave")
		igmp(a, 'IGMP(type=0x16, gaddr="239.1.1.2")')
		igmp(a, 'IGMP(type=0x17, gaddr="239.1.1.1")')
		check(f, probe(b, a, ["239.1.1.1", "239.1.1.2"], "fast-leave"), {"239.1.1.2"},
		      {"239.1.1.1"}, "after a fast leave")
		rig.run_ok(f, sh, "echo 0 > /sys/class/net/eth0/brport/multicast_fast_leave")
		rig.run_ok(f, sh, f"echo 300 > {BR}/multicast_last_member_interval")
		start = sh.board_time()
		igmp(a, 'IGMP(type=0x17, gaddr="239.1.1.2")')
		sent = sh.board_time()
		seen = probe(b, a, ["239.1.1.2"], "leave-pending")
		if sh.board_time() < start + 6:
			check(f, seen, {"239.1.1.2"}, set(), "before the last-member time")
		sh.sleep(6.5, since=sent)
		check(f, probe(b, a, ["239.1.1.2"], "left"), set(), {"239.1.1.2"},
		      "after the last-member time")

		# Each malformed report is counted as dropped on its own.
		setup = f"""
def igmp_frame(group, payload, ipsum=None):
	return Ether(src="{a.mac}", dst=group)/IP(src="{a.address}", dst="224.0.0.22", ttl=1,
		proto=2, chksum=ipsum)/Raw(payload)
def with_sum(b):
	s = checksum(b)
	return b[:2] + bytes([s >> 8, s & 0xFF]) + b[4:]
"""
		for what, frame in (
				("a v2 report with a wrong checksum",
				 'igmp_frame("01:00:5e:03:03:03", bytes([0x16, 0, 0x12, 0x34, 239, 3, 3, 3]))'),
				("a v3 report claiming two records but carrying one",
				 'igmp_frame("01:00:5e:00:00:16", with_sum(bytes([0x22, 0, 0, 0, 0, 0, 0, 2, '
				 '4, 0, 0, 0, 239, 3, 3, 4])))'),
				("a v2 report in an IP header with a wrong checksum",
				 'igmp_frame("01:00:5e:03:03:05", with_sum(bytes([0x16, 0, 0, 0, 239, 3, 3, 5])), '
				 'ipsum=0x1111)'),
				("a v2 report for a unicast address",
				 'igmp_frame("01:00:5e:03:03:06", with_sum(bytes([0x16, 0, 0, 0, 10, 3, 3, 6])))')):
			before = dropped(sh)
			# Straight into the board's port: the host's bridges may drop a frame whose IP
			# header checksum is wrong.
			r.scapy(setup + f'sendp({frame}, iface="{r.taps["eth0"]}")\n')
			after = dropped_reaches(sh, before + 1)
			f.check(after == before + 1, f"{what}: dropped {before} -> {after}")
		check(f, probe(b, a, ["239.3.3.3", "239.3.3.4", "239.3.3.5"], "bad"), set(),
		      {"239.3.3.3", "239.3.3.4", "239.3.3.5"}, "after malformed reports")

		rig.run_ok(f, sh, f"echo 0 > {BR}/multicast_snooping")
		check(f, probe(b, a, ["239.5.5.5"], "off"), {"239.5.5.5"}, set(), "snooping off")
		rig.run_ok(f, sh, f"echo 1 > {BR}/multicast_snooping")
		igmp(b, 'IGMP(type=0x11, mrcode=1, gaddr="0.0.0.0")')
		# Under the default chain limit long chains only ask for new secrets; the table
		# grows to 512 groups and the 513th ends snooping. The reports are sent again
		# until then (joins already made change nothing).
		full = False
		for _ in range(5):
			for chunk in range(3):
				records = ", ".join(f'IGMPv3gr(rtype=2, maddr="239.8.{n // 256}.{n % 256}")'
						    for n in range(chunk * 171, chunk * 171 + 171))
				igmp(a, f"IGMPv3(type=0x22)/IGMPv3mr(records=[{records}])")
			try:
				board.expect(r"br0: Multicast hash table maximum of 512 reached, "
					     r"disabling snooping: eth0", 30)
				full = True
				break
			except rig.RigError:
				pass
		f.check(full, "513 groups never filled the table")
		out, _ = sh.run(f"busybox cat {BR}/multicast_snooping")
		f.check(re.search(r"^0\r?$", out, re.M) is not None, f"snooping still on: {out!r}")
		check(f, probe(b, a, ["239.6.6.6"], "overflow"), {"239.6.6.6"}, set(),
		      "after the table overflowed")
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
