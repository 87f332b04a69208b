#!/usr/bin/env python3
"""The MLD listener from the outside: the board (FPU profile, paced, Debian's ip, eth0 up
next to a TAP) runs the project's mc6_member program while the host's scapy plays the
querier. Every wire check reads the board's own capture, with the board's time stamps.

- "mc6_member table": the group options' refusals and limits (unicast group, short
  requests, foreign families, the 65th blocked source, MCAST_MSFILTER with 65 sources, a
  read with room for 2 of 5 sources) and the leave an empty INCLUDE filter makes.
- A join of G: two MLDv2 reports to ff02::16 with one CHANGE_TO_EXCLUDE record without
  sources, hop limit 1, the Router Alert hop-by-hop header, a link-local source and good
  checksums, at most 1 s (plus 2 ticks) apart; /proc/net/igmp6's line; the leave: two
  CHANGE_TO_INCLUDE records. A source join: ALLOW {S1}, its leave BLOCK {S1}.
- A general query with a 1 s maximum response is answered within it by MODE_IS_EXCLUDE for
  G and never mentions ff02::1; a group-and-source query for {S1, S2} on an INCLUDE
  {S1, S3} group is answered by MODE_IS_INCLUDE {S1}.
- 80 groups more: the answer to a general query is split over packets no longer than the
  MTU and names every group.
- Ignored: queries from a global source, with hop limit 2, without Router Alert, truncated,
  25-27 bytes, with a source count past the packet, a unicast group or a general query with
  sources; each is counted as received and draws nothing.
- An MLDv1 query is answered with type 131 reports; joins then report with type 131 too.
- With --fallback, unpaced: still MLDv1 255 s after an MLDv1 query, MLDv2 after 261 s."""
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
TICK = 0.01
# A report's timer runs in the timer softirq, which the rig's own commands on the board (the
# clock polls above all) can hold off for a few ticks: upper bounds allow that much.
LATE = 5 * TICK
G, G2, G3 = "ff0e::1:1", "ff0e::1:2", "ff0e::1:3"
S1, S2, S3 = "2001:db8::11", "2001:db8::12", "2001:db8::13"
HOPOPTS = bytes([58, 0, 5, 2, 0, 0, 1, 0])
MANY = 80

QUERIER = r'''
import struct, ipaddress
iface, host_mac, src_ll = IFACE, HOST_MAC, SRC_LL
def a6(text):
	return ipaddress.IPv6Address(text).packed
def csum(src, dst, msg):
	data = a6(src) + a6(dst) + struct.pack("!I3xB", len(msg), 58) + msg
	if len(data) % 2:
		data += b"\0"
	s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
	while s >> 16:
		s = (s & 0xffff) + (s >> 16)
	return (~s) & 0xffff
def v1_query(group="::", delay=1000):
	return struct.pack("!BBHHH16s", 130, 0, 0, delay, 0, a6(group))
def v2_query(group="::", code=1000, sources=(), count=None, qrv=2):
	n = len(sources) if count is None else count
	body = struct.pack("!BBHHH16sBBH", 130, 0, 0, code, 0, a6(group), qrv, 125, n)
	return body + b"".join(a6(s) for s in sources)
def mac_of(dst):
	b = a6(dst)
	return "33:33:%02x:%02x:%02x:%02x" % tuple(b[12:16])
def send_mld(body, dst="ff02::1", src=None, hlim=1, alert=True, fix=True):
	src = src or src_ll
	if fix:
		body = body[:2] + struct.pack("!H", csum(src, dst, body)) + body[4:]
	if alert:
		p = IPv6(src=src, dst=dst, hlim=hlim, nh=0) / Raw(bytes([58, 0, 5, 2, 0, 0, 1, 0]) + body)
	else:
		p = IPv6(src=src, dst=dst, hlim=hlim, nh=58) / Raw(body)
	sendp(Ether(src=host_mac, dst=mac_of(dst)) / p, iface=iface)
'''


def link_local(mac):
	b = bytes(int(x, 16) for x in mac.split(":"))
	eui = bytes([b[0] ^ 2]) + b[1:3] + b"\xff\xfe" + b[3:6]
	return str(ipaddress.IPv6Address(b"\xfe\x80" + bytes(6) + eui))


def hexaddr(text):
	return ipaddress.IPv6Address(text).packed.hex()


def mld_frames(r, since, mac):
	"""(time, ipv6 header, hop-by-hop bytes, message, frame length) of every MLD message the
	board sent from board time since on."""
	own = bytes(int(x, 16) for x in mac.split(":"))
	out = []
	for t, x in rig.read_pcap_stamped(r.path("eth0.pcap")):
		if t < since or x[6:12] != own or x[12:14] != b"\x86\xdd" or len(x) < 62:
			continue
		ip = x[14:]
		plen = int.from_bytes(ip[4:6], "big")
		if ip[6] != 0 or ip[40] != 58:
			continue
		out.append((t, ip[:40], ip[40:48], ip[48:40 + plen], 40 + plen))
	return out


def records(msg):
	"""[(type, group, [sources])] of an MLDv2 report."""
	recs, at = [], 8
	for _ in range(int.from_bytes(msg[6:8], "big")):
		rtype, n = msg[at], int.from_bytes(msg[at + 2:at + 4], "big")
		group = str(ipaddress.IPv6Address(msg[at + 4:at + 20]))
		sources = [str(ipaddress.IPv6Address(msg[at + 20 + 16 * i:at + 36 + 16 * i]))
			for i in range(n)]
		recs.append((rtype, group, sources))
		at += 20 + 16 * n
	return recs


def check_header(f, what, ip, hbh, msg, ll):
	f.check(ip[7] == 1, f"{what}: hop limit {ip[7]}")
	f.check(hbh == HOPOPTS, f"{what}: hop-by-hop header {hbh.hex()}")
	f.check(ip[8:24] == ipaddress.IPv6Address(ll).packed, f"{what}: source {ip[8:24].hex()}")
	f.check(rig.ipv6_checksum(ip[8:24], ip[24:40], 58, msg) == 0, f"{what}: bad checksum")


def reports(r, since, mac, kinds=(143,)):
	return [x for x in mld_frames(r, since, mac) if x[3] and x[3][0] in kinds]


def capture_mark(r):
	frames = rig.read_pcap_stamped(r.path("eth0.pcap"))
	return frames[-1][0] + 1e-6 if frames else 0.0


def wait_reports(sh, r, mac, since, count, seconds, kinds=(143,)):
	start = sh.board_time()
	sh.until(lambda now: len(reports(r, since, mac, kinds)) >= count or now > start + seconds)
	return reports(r, since, mac, kinds)



class Board:
	def __init__(self, r, sh, mac, ifindex):
		self.r, self.sh, self.mac, self.ifindex = r, sh, mac, ifindex
		self.ll = link_local(mac)
		self.querier = (QUERIER.replace("IFACE", repr(r.tap_name))
			.replace("HOST_MAC", repr(HOST_MAC)).replace("SRC_LL", repr(link_local(HOST_MAC))))

	def hold(self, group, *sources, at=None):
		"""Joins group (with sources) in the background; at a board time, when given, by
		the board's own clock."""
		self.sh.run("busybox rm -f /tmp/leave")
		mark = len(self.r.board.text)
		args = " ".join(hexaddr(x) for x in (group, *sources))
		wait = "" if at is None else rig.board_time_wait(at) + "; "
		self.sh.run(f"{wait}/tests/mc6_member hold {self.ifindex} {args} & true",
			TIMEOUT + (at - self.sh.board_time() if at else 0))
		self.r.board.text_once(mark, r"joined 0")

	def many(self, n):
		self.sh.run("busybox rm -f /tmp/leave")
		mark = len(self.r.board.text)
		self.sh.run(f"/tests/mc6_member many {self.ifindex} {n} & true")
		self.r.board.text_once(mark, r"joined 0")

	def leave(self):
		mark = len(self.r.board.text)
		self.sh.run("busybox touch /tmp/leave")
		return self.r.board.text_once(mark, r"left -?\d+")

	def settle(self, seconds=3):
		self.sh.sleep(seconds)

	def ask(self, script, count, seconds, kinds=(143,)):
		"""Sends the querier's script; once its query is in the board's capture, waits for
		count reports after it or seconds. (query time, reports)."""
		since = capture_mark(self.r)
		self.r.scapy(self.querier + script)
		start = self.sh.board_time()
		self.sh.until(lambda now: self.query_time(since) is not None or now > start + 5)
		asked = self.query_time(since)
		if asked is None:
			return None, []
		return asked, wait_reports(self.sh, self.r, self.mac, asked, count, seconds, kinds)

	def query_time(self, since):
		own = bytes(int(x, 16) for x in self.mac.split(":"))
		times = [t for t, x in rig.read_pcap_stamped(self.r.path("eth0.pcap"))
			if t >= since and x[6:12] != own and x[12:14] == b"\x86\xdd" and len(x) > 62
			and 130 in (x[62], x[54])]
		return times[-1] if times else None


def join_and_leave(f, b):
	b.settle()
	start = capture_mark(b.r)
	b.hold(G)
	got = wait_reports(b.sh, b.r, b.mac, start, 2, 5)
	f.check(len(got) == 2, f"join: {len(got)} reports, expected 2")
	for n, (t, ip, hbh, msg, _) in enumerate(got[:2]):
		check_header(f, f"join report {n + 1}", ip, hbh, msg, b.ll)
		f.check(ip[24:40] == ipaddress.IPv6Address("ff02::16").packed,
			f"join report {n + 1} to {ip[24:40].hex()}")
		f.check(records(msg) == [(4, G, [])], f"join report {n + 1}: {records(msg)}")
	if len(got) >= 2:
		gap = got[1][0] - got[0][0]
		f.check(gap <= 1.0 + LATE + 1e-6, f"the second join report came {gap:.3f} s later")
	text, _ = b.sh.run("busybox cat /proc/net/igmp6")
	want = rf"^{b.ifindex:<4d} eth0            {hexaddr(G)}     1 0000000[46] 0$"
	f.check(re.search(want, text, re.M) is not None, f"/proc/net/igmp6 lacks G:\n{text}")
	f.check(re.search(rf"^{b.ifindex:<4d} eth0            ff020000000000000000000000000001     1 0000000C 0$",
		text, re.M) is not None, f"/proc/net/igmp6 lacks ff02::1:\n{text}")
	left_at = capture_mark(b.r)
	out = b.leave()
	f.check("left 0" in out, f"the leave failed:\n{out}")
	got = wait_reports(b.sh, b.r, b.mac, left_at, 2, 5)
	f.check([records(x[3]) for x in got] == [[(3, G, [])]] * 2,
		f"leave: {[records(x[3]) for x in got]}, expected two CHANGE_TO_INCLUDE")

	b.settle(2)
	start = capture_mark(b.r)
	b.hold(G2, S1)
	got = wait_reports(b.sh, b.r, b.mac, start, 2, 5)
	f.check(len(got) == 2 and all((5, G2, [S1]) in records(x[3]) for x in got),
		f"source join: {[records(x[3]) for x in got]}, expected ALLOW {{S1}} twice")
	mcf, _ = b.sh.run("busybox cat /proc/net/mcfilter6")
	header = "%3s %6s %32s %32s %6s %6s\n" % ("Idx", "Device", "Multicast Address",
		"Source Address", "INC", "EXC")
	f.check(header in mcf, f"mcfilter6 header:\n{mcf}")
	f.check(re.search(rf"^\s*{b.ifindex}   eth0 {hexaddr(G2)} {hexaddr(S1)}      1      0$", mcf, re.M)
		is not None, f"mcfilter6 lacks S1:\n{mcf}")
	left_at = capture_mark(b.r)
	b.leave()
	got = wait_reports(b.sh, b.r, b.mac, left_at, 2, 5)
	f.check(len(got) == 2 and all(records(x[3]) == [(6, G2, [S1])] for x in got),
		f"source leave: {[records(x[3]) for x in got]}, expected BLOCK {{S1}} twice")


def queries(f, b):
	b.hold(G)
	b.settle(3)
	for code, limit in ((1000, 1.0), (100, 0.1)):
		asked, got = b.ask(f"send_mld(v2_query('::', {code}))\n", 1, limit + 3)
		f.check(asked is not None and got, f"code {code}: no answer to a general query")
		if asked is None or not got:
			continue
		delay = got[0][0] - asked
		f.check(delay <= limit + LATE + 1e-3, f"code {code}: answered after {delay:.3f} s")
		recs = [rec for x in got for rec in records(x[3])]
		f.check((2, G, []) in recs, f"code {code}: no MODE_IS_EXCLUDE for G in {recs}")
		f.check(all(g != "ff02::1" for _, g, _ in recs), f"code {code}: ff02::1 reported")
	b.leave()
	b.hold(G3, S1, S3)
	b.settle(3)
	for sources, want in (([S1, S2], [(1, G3, [S1])]), ([S2], [])):
		asked, got = b.ask(f"send_mld(v2_query({G3!r}, 500, {sources!r}), dst={G3!r})\n", 1, 3)
		recs = [rec for x in got for rec in records(x[3])]
		f.check(asked is not None and recs == want,
			f"group-and-source query for {sources}: {recs}, expected {want}")
	b.leave()


def many_groups(f, b):
	b.many(MANY)
	b.settle(4)
	mtu = int(b.sh.run("busybox cat /proc/sys/net/ipv6/conf/eth0/mtu")[0].split()[-1])
	asked, got = b.ask("send_mld(v2_query('::', 1000))\n", 2, 4)
	f.check(len(got) >= 2, f"{len(got)} packets answer {MANY} groups")
	f.check(all(x[4] <= mtu for x in got), f"packets of {[x[4] for x in got]} bytes, MTU {mtu}")
	named = {g for x in got for _, g, _ in records(x[3])}
	wanted = {str(ipaddress.IPv6Address(f"ff0e::3:{i:x}")) for i in range(MANY)}
	f.check(wanted <= named, f"{len(wanted - named)} of the groups missing from the answer")
	b.leave()


def snmp6(sh, name):
	out, _ = sh.run("busybox cat /proc/net/snmp6")
	m = re.search(rf"^{name}\s+(\d+)$", out, re.M)
	return int(m.group(1)) if m else -1


def ignored(f, b):
	b.hold(G)
	b.settle(3)
	before = snmp6(b.sh, "Icmp6InGroupMembQueries")
	since = capture_mark(b.r)
	b.r.scapy(b.querier + r'''
send_mld(v2_query(), src="2001:db8::1")
send_mld(v2_query(), hlim=2)
send_mld(v2_query(), alert=False)
send_mld(v2_query()[:20])
send_mld(v2_query()[:26])
send_mld(v2_query(G3, count=3, sources=[]), dst=G3)
send_mld(v2_query("2001:db8::99"))
send_mld(v2_query("::", sources=["2001:db8::5"]))
send_mld(v1_query("2001:db8::99"))
'''.replace("G3", repr(G)))
	b.settle(2)
	after = snmp6(b.sh, "Icmp6InGroupMembQueries")
	f.check(after - before == 9, f"Icmp6InGroupMembQueries went from {before} to {after}")
	got = reports(b.r, since, b.mac, (131, 143))
	f.check(not got, f"ignored queries drew {[x[3][0] for x in got]}")
	b.leave()


def version_one(f, b):
	b.settle(2)
	asked, got = b.ask("send_mld(v1_query('::', 1000))\n", 1, 3, (131,))
	f.check(got and all(x[3][0] == 131 and len(x[3]) == 24 for x in got),
		f"no MLDv1 report after an MLDv1 query: {[x[3][:1] for x in got]}")
	since = capture_mark(b.r)
	b.hold(G2)
	got = wait_reports(b.sh, b.r, b.mac, since, 1, 3, (131, 143))
	f.check(got and got[0][3][0] == 131 and got[0][1][24:40] == ipaddress.IPv6Address(G2).packed,
		f"a join under MLDv1: {[(x[3][0], x[1][24:40].hex()) for x in got]}")
	b.leave()


def fallback(f, b):
	asked, got = b.ask("send_mld(v1_query('::', 1000))\n", 1, 3, (131,))
	f.check(asked is not None and got, "no MLDv1 report to the MLDv1 query")
	if asked is None:
		return
	for at, group, kind in ((255, G, 131), (261, G2, 143)):
		# The join is timed by the board's clock: an unpaced one runs ahead while the host
		# is slow to type the next command.
		since = capture_mark(b.r)
		b.hold(group, at=asked + at)
		got = wait_reports(b.sh, b.r, b.mac, since, 1, 3, (131, 143))
		f.check(got and got[0][3][0] == kind,
			f"a join {at} s after the MLDv1 query: {[x[3][0] for x in got]}, expected {kind}")
		b.leave()


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	ap.add_argument("--fallback", action="store_true", help="only the unpaced 260 s fallback")
	args = ap.parse_args()
	rig.require_host_peer("tcpdump")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "mld6_fallback" if args.fallback else "mld6") as r:
		r.tap_name = r.tap("eth0", v4=None, v6=f"{rig.HOST_V6}/{rig.PREFIX_V6}")
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "4000000000000"], realtime=not args.fallback)
		board.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		sh.run("busybox test -e /dev/null || busybox mknod -m 666 /dev/null c 1 3")
		mac = sh.run("busybox cat /sys/class/net/eth0/address")[0].strip().splitlines()[-1]
		sh.run("ip link set eth0 up")
		out, _ = sh.run("ip -o link show eth0")
		m = re.search(r"^(\d+): eth0", out, re.M)
		f.check(m is not None, f"no index for eth0:\n{out}")
		b = Board(r, sh, mac, int(m.group(1)) if m else 2)
		sh.sleep(3)
		if args.fallback:
			fallback(f, b)
		else:
			out, status = sh.run(f"/tests/mc6_member table {b.ifindex}", 60)
			f.check(status == 0 and " 0 failed" in out, f"mc6_member table:\n{out}")
			join_and_leave(f, b)
			queries(f, b)
			many_groups(f, b)
			ignored(f, b)
			version_one(f, b)
		f.check("Oops" not in board.text and "BUG" not in board.text, "the kernel complained")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
