#!/usr/bin/env python3
"""Multicast membership and the IGMP host from the outside: the board (FPU profile, paced,
vemlo-tulip-peer.elf, 192.0.2.2/24 on eth0) runs the project's mc_member program while the
host's scapy plays the querier and the multicast sender. Every wire check reads the board's
own capture, with the board's time stamps.

- "mc_member table": the membership options' limits and refusals (unicast group, the 21st
  membership, the 11th source, lengths shorter than the source list, foreign families, TCP)
  and the filter read-back; the program's own verdicts.
- A join of 239.1.2.3 under IGMPv3: two reports to 224.0.0.22, each one CHANGE_TO_EXCLUDE
  record without sources, with TTL 1, TOS 0xC0, DF, the Router Alert option and good
  checksums, the second at most 1 s (plus 2 ticks) after the first; the leave: two
  CHANGE_TO_INCLUDE records; /proc/net/igmp with its exact header and lines.
- General queries with Max Resp Codes 0, 1, 127 and 128: one current-state report within
  the decoded time each; 224.0.0.1 is never reported.
- Source filters: socket 1 includes only S1, socket 2 excludes S2 on one group, a third
  socket (IP_MULTICAST_ALL off) includes S1 and S3 on another. Datagrams from S1, S2 and S3
  to the first group reach each socket exactly per its filter, the third none; a general query is answered with the merged filters (EXCLUDE {S2}
  and INCLUDE {S1, S3}); group-and-source queries are answered for listed sources only;
  /proc/net/mcfilter lists every source with its counts.
- Malformed IGMP (short, bad checksum, sources past the length, 9 to 11 bytes, a v3 general
  query with sources) changes nothing and draws nothing.
- A v2 query switches the device to V2 and draws a Version 2 report; a v1 query to V1 and a
  Version 1 report; under V1 a leave sends nothing.
- With --fallback, on an unpaced board: V2 still 390 s after a v2 query, V3 after 400 s."""
import argparse
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
BOARD = rig.BOARD_V4
GROUP = "239.1.2.3"
FILTER_GROUP, FILTER_GROUP3 = "239.2.0.1", "239.2.0.2"
S1, S2, S3 = "192.0.2.11", "192.0.2.12", "192.0.2.13"
PORT = 5500
HOST_MAC = rig.HOST_MACS["eth0"]
TICK = 0.01
# A report's timer runs in the timer softirq, which the rig's own commands on the board (the
# clock polls above all) can hold off for a few ticks: upper bounds allow that much.
LATE = 5 * TICK

QUERIER = r'''
import time
iface, host_mac = IFACE, HOST_MAC
def csum(data):
	if len(data) % 2:
		data += b"\0"
	s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
	while s >> 16:
		s = (s & 0xffff) + (s >> 16)
	return (~s) & 0xffff
def igmp(body, fix=True):
	if fix:
		c = csum(body)
		body = body[:2] + struct.pack("!H", c) + body[4:]
	return body
def mac_of(dst):
	o = [int(x) for x in dst.split(".")]
	return "01:00:5e:%02x:%02x:%02x" % (o[1] & 0x7f, o[2], o[3])
def send_igmp(dst, body, src="192.0.2.1"):
	p = Ether(src=host_mac, dst=mac_of(dst)) / IP(src=src, dst=dst, ttl=1, proto=2,
		options=[IPOption_Router_Alert()]) / Raw(body)
	sendp(p, iface=iface)
def v3_query(group, code, sources=(), qrv=2, count=None):
	n = len(sources) if count is None else count
	body = struct.pack("!BBH4sBBH", 0x11, code, 0, inet_aton(group), qrv, 125, n)
	body += b"".join(inet_aton(s) for s in sources)
	return igmp(body)
def old_query(code, group="0.0.0.0"):
	return igmp(struct.pack("!BBH4s", 0x11, code, 0, inet_aton(group)))
import struct
from socket import inet_aton
'''


def ip4(text):
	return bytes(int(x) for x in text.split("."))


def ones_sum_ok(data):
	if len(data) % 2:
		data += b"\0"
	s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
	while s >> 16:
		s = (s & 0xffff) + (s >> 16)
	return s == 0xffff


def igmp_messages(r, since=0.0):
	"""(time, ip header, igmp bytes, sent by the board) of every IGMP frame of the board's
	capture from board time since on."""
	out = []
	for t, frame in rig.read_pcap_stamped(r.path("eth0.pcap")):
		if t < since or frame[12:14] != b"\x08\x00" or len(frame) < 34 or frame[23] != 2:
			continue
		ip = frame[14:]
		ihl = (ip[0] & 15) * 4
		total = int.from_bytes(ip[2:4], "big")
		out.append((t, ip[:ihl], ip[ihl:total], frame[6:12] != bytes.fromhex(HOST_MAC.replace(":", "")),
			frame[:6]))
	return out


def v3_records(igmp):
	"""[(type, group, [sources])] of a Version 3 report."""
	records, at = [], 8
	for _ in range(int.from_bytes(igmp[6:8], "big")):
		rtype, aux, n = igmp[at], igmp[at + 1], int.from_bytes(igmp[at + 2:at + 4], "big")
		group = ".".join(str(b) for b in igmp[at + 4:at + 8])
		sources = [".".join(str(b) for b in igmp[at + 8 + 4 * i:at + 12 + 4 * i]) for i in range(n)]
		records.append((rtype, group, sources))
		at += 8 + 4 * aux + 4 * n
	return records


def check_header(f, what, iph, igmp, dst_mac):
	f.check(iph[0] == 0x46, f"{what}: header length 24 expected, version/IHL {iph[0]:#x}")
	f.check(iph[1] == 0xc0, f"{what}: TOS {iph[1]:#x}, expected 0xc0")
	f.check(iph[8] == 1, f"{what}: TTL {iph[8]}, expected 1")
	f.check(int.from_bytes(iph[6:8], "big") & 0x4000, f"{what}: DF not set")
	f.check(iph[20:24] == b"\x94\x04\x00\x00", f"{what}: no Router Alert option: {iph[20:].hex()}")
	f.check(ones_sum_ok(iph), f"{what}: bad IP header checksum")
	f.check(ones_sum_ok(igmp), f"{what}: bad IGMP checksum")
	want_mac = bytes([1, 0, 0x5e, iph[17] & 0x7f, iph[18], iph[19]])
	f.check(dst_mac == want_mac, f"{what}: destination MAC {dst_mac.hex()}")


def board_reports(r, since, kinds=(0x22,)):
	return [(t, iph, g, mac) for t, iph, g, ours, mac in igmp_messages(r, since)
		if ours and g and g[0] in kinds]


def wait_reports(sh, r, since, count, seconds, kinds=(0x22,)):
	"""Waits (board time) until count reports from the board are in its capture or seconds
	have passed since since; the reports."""
	start = sh.board_time()
	sh.until(lambda now: len(board_reports(r, since, kinds)) >= count or now > start + seconds)
	return board_reports(r, since, kinds)


def capture_mark(r):
	"""The board time of the capture's last frame: later frames are the ones to look at."""
	frames = rig.read_pcap_stamped(r.path("eth0.pcap"))
	return frames[-1][0] + 1e-6 if frames else 0.0


def ask(sh, r, script, count, seconds, kinds=(0x22,)):
	"""Sends the querier's script; once its query shows in the board's capture, waits (in
	board time) for count reports after it or seconds. (query time, reports)."""
	since = capture_mark(r)
	r.scapy(QUERIER.replace("IFACE", repr(r.tap_name)).replace("HOST_MAC", repr(HOST_MAC)) + script)
	start = sh.board_time()
	sh.until(lambda now: last_query_time(r, since) is not None or now > start + 5)
	asked = last_query_time(r, since)
	if asked is None:
		return None, []
	reports = wait_reports(sh, r, asked, count, seconds, kinds)
	return asked, reports


def last_query_time(r, since):
	times = [t for t, iph, g, ours, mac in igmp_messages(r, since) if not ours and g and g[0] == 0x11]
	return times[-1] if times else None



def hold(r, sh):
	"""Starts a member of GROUP in the background, once it has joined."""
	sh.run("busybox rm -f /tmp/leave")
	mark = len(r.board.text)
	sh.run(f"/tests/mc_member hold {BOARD} {GROUP} & true")
	r.board.text_once(mark, r"joined 0")


def leave(r, sh):
	mark = len(r.board.text)
	sh.run("busybox touch /tmp/leave")
	return r.board.text_once(mark, r"left -?\d+")


def join_and_leave(f, r, sh):
	# The table's own leaves report for a second or two.
	now = sh.board_time()
	sh.until(lambda t: t > now + 3)
	start = capture_mark(r)
	hold(r, sh)
	reports = wait_reports(sh, r, start, 2, 5)
	f.check(len(reports) >= 2, f"join: {len(reports)} v3 reports, expected 2")
	for n, (t, iph, g, mac) in enumerate(reports[:2]):
		check_header(f, f"join report {n + 1}", iph, g, mac)
		f.check(iph[16:20] == ip4("224.0.0.22"), f"join report {n + 1} to {iph[16:20].hex()}")
		f.check(v3_records(g) == [(4, GROUP, [])], f"join report {n + 1}: {v3_records(g)}")
	if len(reports) >= 2:
		gap = reports[1][0] - reports[0][0]
		f.check(gap <= 1.0 + LATE + 1e-6, f"the second join report came {gap:.3f} s after the first")
	igmp_text, _ = sh.run("busybox cat /proc/net/igmp")
	f.check("Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter" in igmp_text,
		f"/proc/net/igmp header:\n{igmp_text!r}")
	f.check(re.search(r"^\d+\teth0      :     2      V3$", igmp_text, re.M) is not None,
		f"/proc/net/igmp device line:\n{igmp_text!r}")
	for group in ("030201EF", "010000E0"):
		f.check(re.search(rf"^\t\t\t\t{group}     1 0:00000000\t\t[01]$", igmp_text, re.M) is not None,
			f"/proc/net/igmp has no idle line for {group}:\n{igmp_text!r}")
	left_at = capture_mark(r)
	out = leave(r, sh)
	f.check("left 0" in out, f"the leave failed:\n{out}")
	reports = wait_reports(sh, r, left_at, 2, 5)
	f.check(len(reports) == 2 and all(v3_records(g) == [(3, GROUP, [])] for _, _, g, _ in reports),
		f"leave: {[v3_records(g) for _, _, g, _ in reports]}, expected two CHANGE_TO_INCLUDE")


def max_resp_table(f, r, sh):
	hold(r, sh)
	start = sh.board_time()
	sh.until(lambda now: now > start + 3)
	for code, limit in ((0, 0.01), (1, 0.1), (127, 12.7), (128, 12.8)):
		asked, reports = ask(sh, r, f"send_igmp('224.0.0.1', v3_query('0.0.0.0', {code}))\n",
			1, limit + 5)
		f.check(len(reports) == 1 and asked is not None,
			f"code {code}: {len(reports)} reports to a general query")
		if reports and asked is not None:
			delay = reports[0][0] - asked
			f.check(delay <= limit + LATE + 1e-6, f"code {code}: answered after {delay:.3f} s")
			records = v3_records(reports[0][2])
			f.check(records == [(2, GROUP, [])], f"code {code}: records {records}")
	leave(r, sh)


def source_filters(f, r, sh):
	sh.run("busybox rm -f /tmp/stop")
	mark = len(r.board.text)
	sh.run(f"/tests/mc_member filters {BOARD} {FILTER_GROUP} {PORT} {S1} {S2} {S3} & true")
	r.board.text_once(mark, r"ready 0 0 0 0 0")
	start = sh.board_time()
	sh.until(lambda now: now > start + 3)
	querier = QUERIER.replace("IFACE", repr(r.tap_name)).replace("HOST_MAC", repr(HOST_MAC))
	senders = "".join(
		f"sendp(Ether(src=host_mac, dst=mac_of('{FILTER_GROUP}')) / IP(src='{s}', dst='{FILTER_GROUP}') /"
		f" UDP(sport=4000, dport={PORT}) / Raw(b'from-{n}'), iface=iface)\n"
		for n, s in ((1, S1), (2, S2), (3, S3)))
	r.scapy(querier + senders)
	_, reports = ask(sh, r, "send_igmp('224.0.0.1', v3_query('0.0.0.0', 10))\n", 1, 3)
	merged = sorted(rec for _, _, g, _ in reports for rec in v3_records(g))
	f.check(merged == [(1, FILTER_GROUP3, [S1, S3]), (2, FILTER_GROUP, [S2])],
		f"the merged filters on the wire: {merged}")
	for sources, want in (([S3, "192.0.2.99"], [(1, FILTER_GROUP3, [S3])]), (["192.0.2.99"], [])):
		_, reports = ask(sh, r,
			f"send_igmp('{FILTER_GROUP3}', v3_query('{FILTER_GROUP3}', 10, {sources!r}))\n", 1, 3)
		got = [rec for _, _, g, _ in reports for rec in v3_records(g)]
		f.check(got == want, f"group-and-source query for {sources}: {got}, expected {want}")
	mcfilter, _ = sh.run("busybox cat /proc/net/mcfilter")
	f.check("Idx Device        MCA        SRC    INC    EXC\n" in mcfilter,
		f"mcfilter header:\n{mcfilter!r}")
	for group, source, inc, exc in ((FILTER_GROUP, S1, 1, 0), (FILTER_GROUP, S2, 0, 1),
					(FILTER_GROUP3, S1, 1, 0), (FILTER_GROUP3, S3, 1, 0)):
		g = "0x" + ip4(group).hex()
		s = "0x" + ip4(source).hex()
		f.check(re.search(rf"^\s*\d+   eth0 {g} {s} {inc:6d} {exc:6d}$", mcfilter, re.M) is not None,
			f"mcfilter has no line for {group} {source} {inc} {exc}:\n{mcfilter!r}")
	sh.run("busybox touch /tmp/stop")
	out = r.board.text_once(mark, r"done$")
	# The sockets' leaves report for up to a second more.
	start = sh.board_time()
	sh.until(lambda now: now > start + 2)
	got = sorted(re.findall(r"(s\d) from (\S+) (\S+)$", out, re.M))
	want = sorted([("s1", S1, "from-1"), ("s2", S1, "from-1"), ("s2", S3, "from-3")])
	f.check(got == want, f"deliveries {got}, expected {want}")


def bad_input(f, r, sh):
	before, _ = sh.run("busybox cat /proc/net/igmp")
	since = capture_mark(r)
	querier = QUERIER.replace("IFACE", repr(r.tap_name)).replace("HOST_MAC", repr(HOST_MAC))
	r.scapy(querier + r'''
send_igmp("224.0.0.1", b"\x11\x00")
send_igmp("224.0.0.1", igmp(struct.pack("!BBH4s", 0x11, 100, 0, inet_aton("0.0.0.0")), fix=False))
send_igmp("224.0.0.1", v3_query("0.0.0.0", 10, ["192.0.2.5"]))
send_igmp("224.0.0.1", v3_query("239.1.2.3", 10, [], count=40))
send_igmp("224.0.0.1", igmp(struct.pack("!BBH4sB", 0x11, 100, 0, inet_aton("0.0.0.0"), 0)))
send_igmp("224.0.0.1", igmp(struct.pack("!BBH4s", 0x16, 0, 0, inet_aton("192.0.2.77"))))
''')
	start = sh.board_time()
	sh.until(lambda now: now > start + 2)
	after, _ = sh.run("busybox cat /proc/net/igmp")
	listing = lambda text: text[text.find("Idx"):]
	f.check("V3" in after and listing(before) == listing(after),
		f"malformed IGMP changed the state:\n{before}\n{after}")
	f.check(not board_reports(r, since, (0x12, 0x16, 0x17, 0x22)), "malformed IGMP drew a report")


def older_versions(f, r, sh):
	querier = QUERIER.replace("IFACE", repr(r.tap_name)).replace("HOST_MAC", repr(HOST_MAC))
	hold(r, sh)
	for code, version, kind in ((100, "V2", 0x16), (0, "V1", 0x12)):
		_, reports = ask(sh, r, f"send_igmp('224.0.0.1', old_query({code}))\n", 1, 12, (kind,))
		f.check(len(reports) >= 1, f"no report of type {kind:#x} after the {version} query")
		if reports:
			t, iph, g, mac = reports[0]
			check_header(f, f"{version} report", iph, g, mac)
			f.check(iph[16:20] == ip4(GROUP) and g[4:8] == ip4(GROUP) and len(g) == 8,
				f"{version} report: {iph[16:20].hex()} {g.hex()}")
		text, _ = sh.run("busybox cat /proc/net/igmp")
		f.check(re.search(rf"^\d+\teth0      :\s+\d+ \s*{version}$", text, re.M) is not None,
			f"/proc/net/igmp does not show {version}:\n{text}")
	since = capture_mark(r)
	leave(r, sh)
	start = sh.board_time()
	sh.until(lambda now: now > start + 2)
	f.check(not board_reports(r, since, (0x12, 0x16, 0x17, 0x22)), "a leave under V1 sent something")


def querier_version(sh):
	text, _ = sh.run("busybox cat /proc/net/igmp")
	m = re.search(r"^\d+\teth0      :\s+\d+\s+(V\d)$", text, re.M)
	return m.group(1) if m else None


def fallback(f, r, sh):
	"""Unpaced: a v2 query holds the device at V2 for 400 s of the board's time, then V3."""
	hold(r, sh)
	asked, reports = ask(sh, r, "send_igmp('224.0.0.1', old_query(100))\n", 1, 12, (0x16,))
	f.check(asked is not None and reports, "no Version 2 report to the v2 query")
	if asked is None:
		return
	now, version = sh.until(lambda t, out: t > asked + 390, "busybox cat /proc/net/igmp")
	f.check(re.search(r"eth0 .*V2", version.replace("\t", " ")) is not None,
		f"not V2 {now - asked:.1f} s after the v2 query:\n{version}")
	sh.until(lambda t: t > asked + 401)
	f.check(querier_version(sh) == "V3", "the device did not fall back to V3 after 400 s")
	leave(r, sh)


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	ap.add_argument("--fallback", action="store_true",
		help="only the unpaced 400 s querier timeout")
	args = ap.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	if args.fallback:
		with rig.Rig(args.board, "igmp_fallback") as r:
			r.tap_name = r.tap("eth0")
			sh = r.start_shell(args.kernel, f, realtime=False)
			fallback(f, r, sh)
			r.verdict(f.count == 0)
		return 1 if f.count else 0
	with rig.Rig(args.board, "igmp") as r:
		r.tap_name = r.tap("eth0")
		sh = r.start_shell(args.kernel, f)
		b = r.board
		out, status = sh.run(f"/tests/mc_member table {BOARD}", 60)
		f.check(status == 0 and " 0 failed" in out, f"mc_member table:\n{out}")
		join_and_leave(f, r, sh)
		max_resp_table(f, r, sh)
		source_filters(f, r, sh)
		bad_input(f, r, sh)
		older_versions(f, r, sh)
		f.check("Oops" not in b.text and "BUG" not in b.text, "the kernel complained")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
