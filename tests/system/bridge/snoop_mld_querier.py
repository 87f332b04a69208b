#!/usr/bin/env python3
"""The bridge as querier, MLD snooping and the snooping database over netlink, on the
board's bridge between two host peers (the rig's router form, vemlo-tulip-peer.elf): br0
joins eth0 (peer A) and eth1 (peer B). The peers' stacks have IPv6 off, so only the frames
scapy crafts speak MLD.

Querier: with shortened intervals (3 start-up queries 2 s apart, then one each 5 s, a
querier interval of 6 s) and multicast_querier 1, the board's capture of eth0 shows its
IGMP queries (46 bytes from 0.0.0.0 to 224.0.0.1, TTL 1, router alert, response code 10)
and MLD queries (from its link-local address, hop limit 1, router alert) at those board
times. B's general queries silence it; the port they came in on becomes a router port and
gets unknown groups; 6 s after B's last query the bridge queries again.

MLD: with the bridge as querier an unknown IPv6 group goes nowhere but ff02::1 floods; A's
MLDv1 report and MLDv2 report (CHANGE_TO_EXCLUDE, no sources) bring their groups to A
only; a done with fast leave ends a group at once; reports with a wrong checksum, for a
unicast address, with records past the frame or cut short, and a general query to
ff02::2, teach nothing and are counted as dropped. With multicast_to_unicast on eth0 the group frame
reaches A addressed to A's MAC.

MDB (Debian's bridge program): the learned groups are listed; a permanent entry added on
eth1 brings its group to B, twice is EEXIST; a non-multicast or link-local group, state
errors and a port of another bridge are refused; a delete while another IGMP querier is
present is EBUSY, an IPv6 one is not; bridge monitor sees the add and the delete. hash_max
1024 rebuilds the live table and snooping switched off and on again rebuilds it: the
groups stay."""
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
SLACK = 0.3


def group_mac(group):
	if ":" in group:
		import ipaddress
		b = ipaddress.IPv6Address(group).packed
		return "33:33:%02x:%02x:%02x:%02x" % tuple(b[12:16])
	o = [int(x) for x in group.split(".")]
	return "01:00:5e:%02x:%02x:%02x" % (o[1] & 0x7F, o[2], o[3])


def probe_frames(sender, receiver, groups, name):
	"""Sends a UDP frame to each group from sender; (group, frame) of what receiver saw."""
	dump = receiver.tcpdump([], name=f"{name}.pcap")
	sender.scapy(probe_script(sender, groups))
	return probe_seen(dump)


def probe_script(sender, groups):
	"""The scapy lines that send a UDP frame to each group from sender, then the marker."""
	lines = []
	for g in groups:
		if ":" in g:
			lines.append(f'sendp(Ether(src="{sender.mac}", dst="{group_mac(g)}")/IPv6(src='
				     f'"fe80::{sender.port[-1]}:1", dst="{g}", hlim=4)/UDP(sport=4000, '
				     f'dport=4000)/Raw(b"probe"), iface="peer0")\n')
		else:
			lines.append(f'sendp(Ether(src="{sender.mac}", dst="{group_mac(g)}")/IP(src='
				     f'"{sender.address}", dst="{g}", ttl=4)/UDP(sport=4000, dport=4000)'
				     f'/Raw(b"probe"), iface="peer0")\n')
	return "".join(lines) + (f'sendp(Ether(src="{sender.mac}", dst="ff:ff:ff:ff:ff:ff", '
		f'type={MARKER})/Raw(b"marker"), iface="peer0")\n')


def probe_seen(dump):
	"""(group, frame) of the UDP frames the receiver's dump holds before the marker, once
	the marker came."""
	import ipaddress
	mark = MARKER.to_bytes(2, "big")
	dump.until(lambda got: any(x[12:14] == mark for x in got))
	seen = []
	for x in dump.stop():
		if x[12:14] == mark:
			break
		if x[12:14] == b"\x08\x00" and x[23] == 17:
			seen.append((".".join(str(b) for b in x[30:34]), x))
		elif x[12:14] == b"\x86\xdd" and x[20] == 17:
			seen.append((str(ipaddress.IPv6Address(x[38:54])), x))
	return seen


def probe(sender, receiver, groups, name):
	return {g for g, _ in probe_frames(sender, receiver, groups, name)}


def check(f, got, want, missing, what):
	f.check(want <= got and not (missing & got), f"{what}: saw {sorted(got)}, "
		f"expected {sorted(want)} and none of {sorted(missing)}")


def igmp_query(peer):
	peer.scapy(igmp_query_script(peer))


def igmp_query_script(peer):
	return f"""
from scapy.contrib.igmp import IGMP
p = Ether(src="{peer.mac}")/IP(src="{peer.address}", ttl=1, options=[IPOption_Router_Alert()])/IGMP(type=0x11, mrcode=1, gaddr="0.0.0.0")
p[IGMP].igmpize()
sendp(p, iface="peer0")
"""


def mld(peer, body, dst="ff02::16", src=None, extra=""):
	"""Sends an MLD message (scapy expression body) from the peer with a hop-by-hop router
	alert; extra runs on the built packet p first."""
	peer.scapy(mld_script(peer, body, dst, src, extra))


def mld_script(peer, body, dst="ff02::16", src=None, extra=""):
	src = src or f"fe80::{peer.port[-1]}:1"
	return f"""
p = Ether(src="{peer.mac}")/IPv6(src="{src}", dst="{dst}", hlim=1)/IPv6ExtHdrHopByHop(options=[RouterAlert(value=0)])/{body}
{extra}
sendp(p, iface="peer0")
"""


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


def own_queries(r, port, since=0.0):
	"""(board time, kind) of the board's own queries in its capture of port."""
	out = []
	for t, x in rig.read_pcap_stamped(r.path(f"{port}.pcap")):
		if t < since or x[6:12] in (bytes.fromhex(MAC_A.replace(":", "")),
					     bytes.fromhex(MAC_B.replace(":", ""))):
			continue
		if x[12:14] == b"\x08\x00" and len(x) >= 46 and x[23] == 2 and x[38] == 0x11:
			out.append((t, "igmp", x))
		elif x[12:14] == b"\x86\xdd" and len(x) >= 86 and x[20] == 0 and x[62] == 130:
			out.append((t, "mld", x))
	return out


def check_query_formats(f, queries):
	igmp = [x for _, k, x in queries if k == "igmp"]
	mldq = [x for _, k, x in queries if k == "mld"]
	f.check(bool(igmp) and bool(mldq), f"queries seen: {len(igmp)} IGMP, {len(mldq)} MLD")
	if igmp:
		x = igmp[0]
		f.check(x[14] == 0x46 and x[15] == 0xC0 and x[22] == 1 and x[26:30] == bytes(4) and
			x[30:34] == bytes([224, 0, 0, 1]) and x[34:38] == bytes([0x94, 4, 0, 0]) and
			x[39] == 10 and x[42:46] == bytes(4) and x[:6] == bytes.fromhex("01005e000001"),
			f"IGMP query bytes: {x[:46].hex()}")
	if mldq:
		x = mldq[0]
		f.check(x[21] == 1 and x[22:24] == b"\xfe\x80" and
			x[38:54] == bytes.fromhex("ff020000000000000000000000000001") and
			x[54:62] == bytes([58, 0, 5, 2, 0, 0, 0, 0]) and x[66:68] == (1000).to_bytes(2, "big")
			and x[70:86] == bytes(16) and x[:6] == bytes.fromhex("333300000001"),
			f"MLD query bytes: {x[:86].hex()}")


def check_gaps(f, times, want, what):
	gaps = [round(b - a, 2) for a, b in zip(times, times[1:])]
	ok = len(gaps) >= len(want) and all(abs(g - w) <= SLACK for g, w in zip(gaps, want))
	f.check(ok, f"{what}: gaps {gaps}, expected {want} first")


def querier(f, r, sh, a, b):
	for command in (f"echo 3 > {BR}/multicast_startup_query_count",
			f"echo 200 > {BR}/multicast_startup_query_interval",
			f"echo 500 > {BR}/multicast_query_interval",
			f"echo 100 > {BR}/multicast_query_response_interval",
			f"echo 600 > {BR}/multicast_querier_interval"):
		rig.run_ok(f, sh, command)
	start = sh.board_time()
	rig.run_ok(f, sh, f"echo 1 > {BR}/multicast_querier")
	sh.sleep(10.5, since=start)
	queries = own_queries(r, "eth0", start)
	check_query_formats(f, queries)
	for kind in ("igmp", "mld"):
		check_gaps(f, [t for t, k, _ in queries if k == kind], [2, 2, 5],
			   f"{kind} start-up and general queries")
	# Without another querier nothing is a router port: an unknown group goes nowhere.
	check(f, probe(a, b, ["239.9.9.9", "ff0e::9:9"], "no-router"), set(),
	      {"239.9.9.9", "ff0e::9:9"}, "unknown groups with the bridge as querier")

	mac_b = bytes.fromhex(MAC_B.replace(":", ""))
	mac_a = bytes.fromhex(MAC_A.replace(":", ""))
	mark = MARKER.to_bytes(2, "big")

	def heard(frames, since):
		"""Board times of B's IGMP and MLD queries in the board's capture of eth1."""
		got = {}
		for t, x in frames:
			if t < since or x[6:12] != mac_b:
				continue
			if x[12:14] == b"\x08\x00" and x[23] == 2:
				got.setdefault("igmp", t)
			elif x[12:14] == b"\x86\xdd" and len(x) > 62 and x[62] == 130:
				got.setdefault("mld", t)
		return got

	def marker_arrival(since):
		"""Board time A's last probe marker came in on eth0, or None."""
		times = [t for t, x in rig.read_pcap_stamped(r.path("eth0.pcap"))
			 if t >= since and x[6:12] == mac_a and x[12:14] == mark]
		return times[-1] if times else None

	# B's queries make eth1 a router port for one querier interval (6 s of board time). On
	# a loaded host A's probe may come later than that; the board is then right to send it
	# nowhere, so B queries again and A probes again (a few times at most). Both scripts
	# and B's capture start first: a loaded host takes seconds to start each of them.
	path = r.path("eth1.pcap")
	for _ in range(3):
		queries = b.scapy_cued(igmp_query_script(b) +
			mld_script(b, 'ICMPv6MLQuery(mrd=100)', dst="ff02::1", src="fe80::1"))
		probes = a.scapy_cued(probe_script(a, ["239.9.9.9", "ff0e::9:9"]))
		dump = b.tcpdump([], name="router-port.pcap")
		since = sh.board_time()
		queries.go()
		queries.result()
		rig.frames_until(path, lambda _: len(heard(rig.read_pcap_stamped(path), since)) == 2,
				 10)
		seen = heard(rig.read_pcap_stamped(path), since)
		f.check(len(seen) == 2, f"B's queries not in the board's capture: {seen}")
		if len(seen) == 2:
			sh.sleep(0.3, since=max(seen.values()))
		probes.go()
		got = {g for g, _ in probe_seen(dump)}
		probes.result()
		if len(seen) < 2:
			return
		arrived = marker_arrival(max(seen.values()))
		if arrived is not None and arrived < min(seen.values()) + 6 - SLACK:
			break
	check(f, got, {"239.9.9.9", "ff0e::9:9"}, set(),
	      "unknown groups toward the port B's queries came from")
	sh.sleep(7.5, since=max(seen.values()))
	after = own_queries(r, "eth0", min(seen.values()))
	for kind, at in seen.items():
		times = [t - at for t, k, _ in after if k == kind and t > at + 0.05]
		f.check(bool(times) and abs(times[0] - 6) <= SLACK,
			f"{kind} queries after B's: {[round(x, 2) for x in times]} s, expected the "
			"first at 6 s")


def mld_snooping(f, sh, a, b):
	check(f, probe(b, a, ["ff0e::1:1", "ff02::1"], "v6-unknown"), {"ff02::1"}, {"ff0e::1:1"},
	      "unknown IPv6 group")
	mld(a, 'ICMPv6MLReport(mladdr="ff0e::1:1")', dst="ff0e::1:1")
	mld(a, 'ICMPv6MLReport2(records=[ICMPv6MLDMultAddrRec(rtype=4, dst="ff0e::1:2")])')
	check(f, probe(b, a, ["ff0e::1:1", "ff0e::1:2", "ff0e::1:3"], "v6-joined"),
	      {"ff0e::1:1", "ff0e::1:2"}, {"ff0e::1:3"}, "after A's MLD reports")
	check(f, probe(a, b, ["ff0e::1:1"], "v6-not-b"), set(), {"ff0e::1:1"},
	      "A's group toward B")

	rig.run_ok(f, sh, "echo 1 > /sys/class/net/eth0/brport/multicast_fast_leave")
	mld(a, 'ICMPv6MLDone(mladdr="ff0e::1:1")', dst="ff02::2")
	check(f, probe(b, a, ["ff0e::1:1", "ff0e::1:2"], "v6-done"), {"ff0e::1:2"}, {"ff0e::1:1"},
	      "after a done with fast leave")
	rig.run_ok(f, sh, "echo 0 > /sys/class/net/eth0/brport/multicast_fast_leave")

	before = dropped(sh)
	mld(a, 'ICMPv6MLReport(mladdr="ff0e::1:4", cksum=0x1234)', dst="ff0e::1:4")
	after = dropped_reaches(sh, before + 1)
	f.check(after == before + 1, f"a bad MLD report not counted: {before} -> {after}")
	check(f, probe(b, a, ["ff0e::1:4"], "v6-bad"), set(), {"ff0e::1:4"},
	      "after a report with a wrong checksum")

	# A report for a unicast address, an MLDv2 report claiming two records with one, a
	# report cut to 8 bytes (each with a good checksum) and a general query to ff02::2: each
	# dropped and counted, none teaching anything.
	before = dropped(sh)
	a.scapy(f"""
def mld_raw(dst, body):
	p = Ether(src="{a.mac}")/IPv6(src="fe80::0:1", dst=dst, hlim=1)/IPv6ExtHdrHopByHop(nh=58,
		options=[RouterAlert(value=0)])/Raw(body)
	c = in6_chksum(58, p[Raw], bytes(body))
	p[Raw].load = body[:2] + bytes([c >> 8, c & 0xFF]) + body[4:]
	sendp(p, iface="peer0")
import ipaddress
g = lambda a: ipaddress.IPv6Address(a).packed
mld_raw("ff0e::1:6", bytes([131, 0, 0, 0, 0, 0, 0, 0]) + g("2001:db8::6"))
mld_raw("ff02::16", bytes([143, 0, 0, 0, 0, 0, 0, 2, 4, 0, 0, 0]) + g("ff0e::1:7"))
mld_raw("ff0e::1:8", bytes([131, 0, 0, 0, 0, 0, 0, 0]))
""")
	mld(b, 'ICMPv6MLQuery(mrd=100)', dst="ff02::2", src="fe80::1")
	after = dropped_reaches(sh, before + 4)
	f.check(after == before + 4, f"malformed MLD: dropped {before} -> {after}")
	check(f, probe(b, a, ["ff0e::1:7", "ff0e::1:8"], "v6-malformed"), set(),
	      {"ff0e::1:7", "ff0e::1:8"}, "after malformed MLD reports")

	rig.run_ok(f, sh, "echo 1 > /sys/class/net/eth0/brport/multicast_to_unicast")
	mld(a, 'ICMPv6MLReport(mladdr="ff0e::1:5")', dst="ff0e::1:5")
	got = [x for g, x in probe_frames(b, a, ["ff0e::1:5"], "v6-unicast") if g == "ff0e::1:5"]
	want = bytes.fromhex(MAC_A.replace(":", ""))
	f.check(bool(got) and all(x[:6] == want for x in got),
		f"multicast_to_unicast: {[x[:6].hex() for x in got]}")
	rig.run_ok(f, sh, "echo 0 > /sys/class/net/eth0/brport/multicast_to_unicast")


def mdb_show(sh):
	"""The table's own lines: a bridge monitor running in the background may print its
	"Deleted ..." notice on the console in the middle of the listing."""
	out, _ = sh.run("bridge mdb show dev br0")
	return "\n".join(line for line in out.splitlines() if line.startswith("dev "))


def mdb(f, sh, a, b):
	out = mdb_show(sh)
	f.check(re.search(r"dev br0 port eth0 grp ff0e::1:2 temp", out) is not None,
		f"learned group not listed: {out!r}")
	sh.run("busybox test -e /dev/null || busybox mknod -m 666 /dev/null c 1 3")
	# On the console, whose lines it flushes (into a file it would keep them buffered).
	rig.run_ok(f, sh, "bridge monitor mdb & echo $! > /tmp/mon.pid")
	mark = len(sh.board.text)
	sh.sleep(0.5)
	rig.run_ok(f, sh, "bridge mdb add dev br0 port eth1 grp 239.7.7.7 permanent")
	rig.run_ok(f, sh, "bridge mdb add dev br0 port eth1 grp ff0e::7:7 temp")
	out = mdb_show(sh)
	f.check(re.search(r"dev br0 port eth1 grp 239\.7\.7\.7 permanent", out) is not None and
		re.search(r"dev br0 port eth1 grp ff0e::7:7 temp", out) is not None,
		f"added entries not listed: {out!r}")
	check(f, probe(a, b, ["239.7.7.7", "ff0e::7:7", "239.7.7.8"], "mdb-added"),
	      {"239.7.7.7", "ff0e::7:7"}, {"239.7.7.8"}, "groups added by netlink")
	rig.run_ok(f, sh, "ip link add br1 type bridge")
	rig.run_ok(f, sh, "ip link add link eth0 name eth0.5 type vlan id 5")
	rig.run_ok(f, sh, "ip link set eth0.5 master br1")
	for command, error in (
			("port eth1 grp 239.7.7.7 permanent", "File exists"),
			("port eth1 grp 10.1.1.1 permanent", "Invalid argument"),
			("port eth1 grp 224.0.0.5 permanent", "Invalid argument"),
			("port eth1 grp ff02::1 permanent", "Invalid argument"),
			("port eth0.5 grp 239.7.7.9 permanent", "Invalid argument")):
		out, status = sh.run(f"bridge mdb add dev br0 {command}")
		f.check(status != 0 and error in out, f"mdb add {command}: {status} {out!r}")
	f.check("br_mdb_parse() with invalid entry" in sh.board.text,
		"no invalid-entry message on the console")
	igmp_query(b)
	out, status = sh.run("bridge mdb del dev br0 port eth1 grp 239.7.7.7 permanent")
	f.check(status != 0 and "busy" in out, f"delete while B queries: {status} {out!r}")
	rig.run_ok(f, sh, "bridge mdb del dev br0 port eth1 grp ff0e::7:7 temp")
	out = mdb_show(sh)
	f.check("ff0e::7:7" not in out and "239.7.7.7" in out, f"after the delete: {out!r}")
	text = sh.board.text[mark:]
	f.check(re.search(r"dev br0 port eth1 grp 239\.7\.7\.7 permanent", text) is not None and
		re.search(r"Deleted.*dev br0 port eth1 grp ff0e::7:7", text) is not None,
		f"bridge monitor missed the add or the delete: {text!r}")
	rig.run_ok(f, sh, "kill $(busybox cat /tmp/mon.pid)")

	# The live table rebuilt at 1024 buckets, and again when snooping comes back on: the
	# groups stay and keep their ports.
	rig.run_ok(f, sh, f"echo 1024 > {BR}/hash_max")
	rig.run_ok(f, sh, f"echo 0 > {BR}/multicast_snooping")
	rig.run_ok(f, sh, f"echo 1 > {BR}/multicast_snooping")
	out = mdb_show(sh)
	f.check("ff0e::1:2" in out and "239.7.7.7" in out, f"groups lost by the rebuilds: {out!r}")
	check(f, probe(b, a, ["ff0e::1:2", "ff0e::1:3"], "rebuilt"), {"ff0e::1:2"}, {"ff0e::1:3"},
	      "after the rebuilds")


def main():
	args = rig.peer_args(__doc__)
	rig.require_host_peer("tcpdump")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "snoop_mld_querier") as r:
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
		# The MLD queries' source: a link-local address past duplicate detection.
		sh.until(lambda now, out: "fe80::" in out and "tentative" not in out,
			 "ip -6 addr show dev br0")
		querier(f, r, sh, a, b)
		mld_snooping(f, sh, a, b)
		mdb(f, sh, a, b)
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
