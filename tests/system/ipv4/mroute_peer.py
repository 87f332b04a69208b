#!/usr/bin/env python3
"""Multicast routing through the board (the rig's router form, paced, vemlo-tulip-peer.elf on
the FPU profile): peer A on eth0's link sends multicast with scapy, the board's own test
daemon (mr_daemon) drives the tables, and the board's capture of eth1 shows what B's link
gets.

- "mr_daemon table": the MRT_* error table (other sockets, MRT_INIT twice, lengths, vif
  indices, flags, missing devices, unicast groups), vif removal and the new end, thresholds
  kept only on vifs that exist with 1 to 254, the counter ioctls, MRT_VERSION's bytes, a
  negative length refused, and the close that takes the daemon's vifs.
- Forwarding by threshold: entries (A,G1) and (A,G2) from vif 0 with thresholds 1 and 64 on
  vif 1; TTLs 2 and 65 to G1 both leave on eth1 one less, only TTL 65 to G2; TTL 1 and a
  group of 224.0.0.0/24 never leave.
- The unknown (A,G3): one NOCACHE upcall whose 28 bytes are checked in full (the tail
  zeroed), four of six packets queued and forwarded in order once the daemon adds the
  entry; ten unresolved entries at most, listed in /proc/net/ip_mr_cache and gone after
  10 s of the board's time.
- With MRT_ASSERT, packets of (A,G1) arriving on vif 1 count as wrong-interface and draw one
  WRONGVIF upcall per 3 s; ip mroute show, /proc/net/ip_mr_vif and the counter ioctls show
  the entry and its counts.
- Route queries (RTM_GETROUTE for (A,G) arriving on eth0): the resolved (A,G1) is answered at
  once as a multicast route from eth0 out of eth1; an unknown flow draws an upcall and, never
  resolved, NLMSG_ERROR -ETIMEDOUT when its entry expires 10 s of board time later (the
  daemon's own clock stamps the query and the answer).
- Policy rules of the multicast family with Debian's ip: ip mrule show lists the default rule
  to table 253; after ip mrule add iif eth0 table 10, a daemon of table 10 alone forwards
  (A,G1) from eth0, and ip mroute show table 10 lists its entry; once the rule is deleted,
  the same packets go by table 253, which has no vifs, and stay."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
A, B = rig.HOST_V4, rig.PEER_B_V4
BOARD_A, BOARD_B = rig.BOARD_V4, rig.BOARD_B_V4
G1, G2, G3 = "239.3.0.1", "239.3.0.2", "239.3.0.3"
PORT = 6000

SENDER = r'''
import time
def mac_of(dst):
	o = [int(x) for x in dst.split(".")]
	return "01:00:5e:%02x:%02x:%02x" % (o[1] & 0x7f, o[2], o[3])
def send(group, ttl, payload, src=SRC):
	sendp(Ether(src=MAC, dst=mac_of(group)) / IP(src=src, dst=group, ttl=ttl) /
		UDP(sport=5999, dport=PORT) / Raw(payload.encode()), iface=IFACE)
	time.sleep(0.05)
'''


def ip4(text):
	return bytes(int(x) for x in text.split("."))


def sender(peer, body, src=None):
	script = (SENDER.replace("SRC", repr(src or peer.address)).replace("MAC", repr(peer.mac))
		.replace("IFACE", repr(peer.iface)).replace("PORT", str(PORT)))
	return peer.scapy(script + body, timeout=60)


def forwarded(r, since=0.0):
	"""(payload, TTL) of every UDP datagram the board sent on eth1 from board time since."""
	out = []
	peer_mac = bytes.fromhex(rig.HOST_MACS["eth1"].replace(":", ""))
	for t, frame in rig.read_pcap_stamped(r.path("eth1.pcap")):
		if t < since or frame[6:12] == peer_mac or frame[12:14] != b"\x08\x00" or frame[23] != 17:
			continue
		ip = frame[14:]
		ihl = (ip[0] & 15) * 4
		udp = ip[ihl:int.from_bytes(ip[2:4], "big")]
		out.append((udp[8:].decode("latin-1"), ip[8]))
	return out


def capture_mark(r):
	frames = rig.read_pcap_stamped(r.path("eth1.pcap"))
	return frames[-1][0] + 1e-6 if frames else 0.0



def upcalls(r, mark):
	return re.findall(r"upcall ([0-9a-f]+)", r.board.text[mark:])


def board_wait(sh, seconds):
	start = sh.board_time()
	sh.until(lambda now: now > start + seconds)


def check_thresholds(f, r, sh, a):
	since = capture_mark(r)
	sender(a, f"send('{G1}', 2, 'g1-2')\nsend('{G1}', 65, 'g1-65')\nsend('{G2}', 2, 'g2-2')\n"
		f"send('{G2}', 65, 'g2-65')\nsend('{G1}', 1, 'g1-1')\nsend('224.0.0.9', 64, 'local')\n")
	board_wait(sh, 1)
	got = sorted(forwarded(r, since))
	want = sorted([("g1-2", 1), ("g1-65", 64), ("g2-65", 64)])
	f.check(got == want, f"forwarded on eth1: {got}, expected {want}")


def check_unresolved(f, r, sh, a, mark):
	since = capture_mark(r)
	sender(a, "".join(f"send('{G3}', 8, 'g3-{n}')\n" for n in range(6)))
	board_wait(sh, 1)
	calls = upcalls(r, mark)
	f.check(len(calls) == 1, f"{len(calls)} upcalls for the unknown (S,G), expected 1: {calls}")
	if calls:
		msg = bytes.fromhex(calls[0])
		f.check(len(msg) == 28, f"the upcall is {len(msg)} bytes, expected 28")
		f.check(msg[0] == 0x45 and msg[2:4] == b"\x00\x1c", f"upcall header: {msg[:4].hex()}")
		f.check(msg[8:11] == b"\x01\x00\x00", f"kind, zero, vif: {msg[8:11].hex()}")
		f.check(msg[12:16] == ip4(A) and msg[16:20] == ip4(G3), f"addresses: {msg[12:20].hex()}")
		f.check(msg[20:28] == b"\x01\x00" + bytes(6), f"the tail: {msg[20:28].hex()}")
	f.check(not forwarded(r, since), "a packet of the unresolved flow left")
	cache, _ = sh.run("busybox cat /proc/net/ip_mr_cache")
	f.check(re.search(r"^030003EF 010200C0 -1 \s+0\s+0\s+0$", cache, re.M) is not None,
		f"ip_mr_cache has no unresolved line:\n{cache}")
	sh.run("busybox touch /tmp/resolve")
	r.board.text_once(mark, r"resolved 0")
	board_wait(sh, 1)
	got = [p for p, _ in forwarded(r, since)]
	f.check(got == [f"g3-{n}" for n in range(4)], f"the queued packets left as {got}")


def check_unresolved_limit(f, r, sh, a, mark):
	before = len(upcalls(r, mark))
	sender(a, "".join(f"send('239.4.0.{n}', 8, 'u{n}')\n" for n in range(1, 12)))
	board_wait(sh, 1)
	f.check(len(upcalls(r, mark)) - before == 10,
		f"{len(upcalls(r, mark)) - before} upcalls for 11 new flows, expected 10")
	cache, _ = sh.run("busybox cat /proc/net/ip_mr_cache")
	n = len(re.findall(r"^\S+0004EF 010200C0 -1 ", cache, re.M))
	f.check(n == 10, f"{n} unresolved entries listed, expected 10:\n{cache}")
	board_wait(sh, 11)
	cache, _ = sh.run("busybox cat /proc/net/ip_mr_cache")
	f.check(" -1 " not in cache, f"unresolved entries outlived 10 s:\n{cache}")


def check_assert(f, r, sh, b, mark):
	sh.run("busybox touch /tmp/assert")
	r.board.text_once(mark, r"assert 0")
	since = capture_mark(r)
	before = len(upcalls(r, mark))
	sender(b, "".join(f"send('{G1}', 5, 'wrong{n}')\n" for n in range(3)), src=A)
	board_wait(sh, 1)
	calls = upcalls(r, mark)[before:]
	f.check(len(calls) == 1 and bytes.fromhex(calls[0])[8:11] == b"\x02\x00\x01",
		f"WRONGVIF upcalls for three packets within 3 s: {calls}")
	f.check(not any(p.startswith("wrong") for p, _ in forwarded(r, since)),
		"a packet from the wrong vif was forwarded")


def check_route_query(f, r, sh):
	index = {}
	for port in ("eth0", "eth1"):
		out, _ = sh.run(f"busybox cat /sys/class/net/{port}/ifindex")
		index[port] = int(re.search(r"^(\d+)$", out, re.M).group(1))
	mark = len(r.board.text)
	sh.run(f"busybox echo {G1} > /tmp/query")
	out = r.board.text_once(mark, r"answered \d+\n")
	f.check(f"rtnl route 5 {index['eth0']} {index['eth1']}" in out,
		f"the route query of the resolved (A,G1): {out[-300:]}")
	g4 = "239.5.0.1"
	mark = len(r.board.text)
	sh.run(f"busybox echo {g4} > /tmp/query")
	# The daemon stamps the query and its answer with the board's clock: a loaded host's
	# slow polling is no part of the time measured.
	sh.until(lambda now: re.search(r"answered \d+\n", r.board.text[mark:]))
	out = r.board.text[mark:]
	queried = re.search(r"queried \d+ (\d+)", out)
	answered = re.search(r"answered (\d+)", out)
	took = (int(answered.group(1)) - int(queried.group(1))) / 1000 if queried else -1
	calls = [bytes.fromhex(c) for c in upcalls(r, mark)]
	f.check(any(c[12:16] == ip4(A) and c[16:20] == ip4(g4) for c in calls),
		f"no upcall for the queried (A,{g4}): {calls}")
	f.check("rtnl error -145" in out and 10 <= took <= 13,
		f"the query never resolved: {took:.2f} s of board time, {out[-300:]}")


def check_rules(f, r, sh, a):
	shown = rig.run_ok(f, sh, "/bin/ip mrule show")
	f.check(re.search(r"^32767:\s+from all lookup default\s*$", shown, re.M) is not None,
		f"ip mrule show, the default rule:\n{shown}")
	rig.run_ok(f, sh, "/bin/ip mrule add iif eth0 table 10")
	shown = rig.run_ok(f, sh, "/bin/ip mrule show")
	f.check(re.search(r"^0:\s+from all iif eth0 lookup 10\s*$", shown, re.M) is not None and
		"32767:" in shown, f"ip mrule show after the add:\n{shown}")
	sh.run("busybox rm -f /tmp/stop /tmp/resolve /tmp/assert /tmp/query")
	mark = len(r.board.text)
	sh.run(f"/tests/mr_daemon route {BOARD_A} {BOARD_B} {A} {G1} {G2} {G3} 10 & true")
	out = r.board.text_once(mark, r"ready 0 0 0 0 0")
	f.check("table 0\n" in out, f"MRT_TABLE 10: {out[-200:]}")
	since = capture_mark(r)
	sender(a, f"send('{G1}', 2, 'rule-10')\n")
	board_wait(sh, 1)
	got = forwarded(r, since)
	f.check(got == [("rule-10", 1)], f"by the rule to table 10, eth1 got {got}")
	shown = rig.run_ok(f, sh, "/bin/ip mroute show table 10")
	f.check(re.search(rf"\({re.escape(A)},\s*{re.escape(G1)}\)\s+Iif: eth0\s+Oifs: eth1", shown)
		is not None, f"ip mroute show table 10:\n{shown}")
	rig.run_ok(f, sh, "/bin/ip mrule del iif eth0 table 10")
	since = capture_mark(r)
	sender(a, f"send('{G1}', 2, 'rule-253')\n")
	board_wait(sh, 1)
	got = forwarded(r, since)
	f.check(not got, f"without the rule, table 253 forwarded {got}")
	sh.run("busybox touch /tmp/stop")
	r.board.text_once(mark, r"done$")


def main():
	args = rig.peer_args(__doc__)
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "mroute") as r:
		a, b = r.router()
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "4000000000000"], realtime=True)
		board.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		for command in ("ip link set lo up", "ip link set eth0 up", "ip link set eth1 up",
				f"ip addr add {BOARD_A}/24 dev eth0", f"ip addr add {BOARD_B}/24 dev eth1",
				"busybox test -e /dev/null || busybox mknod -m 666 /dev/null c 1 3"):
			out, status = sh.run(command)
			f.check(status == 0, f"{command}: {out}")
		out, status = sh.run(f"/tests/mr_daemon table {BOARD_A} {BOARD_B}", 60)
		f.check(status == 0 and " 0 failed" in out, f"mr_daemon table:\n{out}")

		mark = len(board.text)
		sh.run(f"/tests/mr_daemon route {BOARD_A} {BOARD_B} {A} {G1} {G2} {G3} & true")
		r.board.text_once(mark, r"ready 0 0 0 0 0")
		check_thresholds(f, r, sh, a)
		check_unresolved(f, r, sh, a, mark)
		check_unresolved_limit(f, r, sh, a, mark)
		check_assert(f, r, sh, b, mark)
		check_route_query(f, r, sh)

		shown, _ = sh.run("/bin/ip mroute show")
		f.check(re.search(rf"\({re.escape(A)},\s*{re.escape(G1)}\)\s+Iif: eth0\s+Oifs: eth1", shown)
			is not None, f"ip mroute show:\n{shown}")
		vifs, _ = sh.run("busybox cat /proc/net/ip_mr_vif")
		f.check("Interface      BytesIn  PktsIn  BytesOut PktsOut Flags Local    Remote" in vifs and
			re.search(r"^ 0 eth0 .* 00000 0202000C0? ", vifs, re.M) is None and
			re.search(r"^ 1 eth1\s+\d+\s+\d+\s+\d+\s+[1-9]\d* 00000 ", vifs, re.M) is not None,
			f"ip_mr_vif:\n{vifs}")
		sh.run("busybox touch /tmp/stop")
		out = r.board.text_once(mark, r"done$")
		m = re.search(r"sg 0 (\d+) (\d+) (\d+)", out)
		f.check(m is not None and int(m.group(3)) == 3 and int(m.group(1)) == 6,
			f"(A,G1) counts: {m.group(0) if m else out}")
		check_rules(f, r, sh, a)
		f.check("Oops" not in board.text, "the kernel complained")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
