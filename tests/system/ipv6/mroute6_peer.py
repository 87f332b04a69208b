#!/usr/bin/env python3
"""IPv6 multicast routing through the board (the rig's router form, board paced,
vemlo-tulip-peer.elf on the FPU profile): peer A on eth0's link sends multicast with scapy,
the board's own test daemon (mr6_daemon) drives the table, and the board's capture of eth1
shows what B's link gets.

- "mr6_daemon table": the MRT6_* error table (other sockets, MRT6_INIT twice, lengths, mif
  indexes out of range or twice, register mifs, missing devices, unicast groups), every
  refusal leaving the listings empty, mif removal and the new end, thresholds kept only on
  mifs that exist, the counter ioctls, MRT6_VERSION's bytes, a negative length refused, a
  privileged socket's static entry that outlives MRT6_DONE while the mifs do not.
- Forwarding: (A,ff0e::1:2) from mif 0 out of mif 1; hop limit 5 leaves on eth1 as 4,
  hop limit 1 (not above the threshold 1) never leaves.
- The unknown (A,ff0e::1:3): one NOCACHE upcall whose 40 bytes are checked in full, an
  unresolved line in /proc/net/ip6_mr_cache, four of six packets queued and forwarded in
  order once the daemon adds the entry.
- Eleven new flows: ten upcalls and ten unresolved entries, gone 10 s of the board's time
  later.
- Route queries (RTM_GETROUTE for (A,G) arriving on eth0): a resolved flow is answered
  at once as a multicast route from eth0 out of eth1; an unknown one draws an upcall and
  its answer comes once the daemon adds the entry; one never resolved is answered with
  NLMSG_ERROR -ETIMEDOUT when its entry expires, 10 s of board time later.
- The counter ioctls against the capture, and MRT6_DONE taking the mifs."""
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
A = "2001:db8:a::1"
BOARD_A, BOARD_B = "2001:db8:a::2", "2001:db8:b::2"
G1, G3 = "ff0e::1:2", "ff0e::1:3"
PORT = 6000

SENDER = r'''
import time
def mac_of(dst):
	b = inet_pton(socket.AF_INET6, dst)
	return "33:33:" + ":".join("%02x" % x for x in b[12:])
def send(group, hlim, payload):
	sendp(Ether(src=MAC, dst=mac_of(group)) / IPv6(src=SRC, dst=group, hlim=hlim) /
		UDP(sport=5999, dport=PORT) / Raw(payload.encode()), iface=IFACE)
	time.sleep(0.05)
'''


def packed(text):
	return ipaddress.IPv6Address(text).packed


def sender(peer, body):
	script = (SENDER.replace("SRC", repr(A)).replace("MAC", repr(peer.mac))
		.replace("IFACE", repr(peer.iface)).replace("PORT", str(PORT)))
	return peer.scapy("import socket\nfrom socket import inet_pton\n" + script + body, timeout=60)


def forwarded(r, since=0.0):
	"""(payload, hop limit) of every UDP datagram over IPv6 the board sent on eth1 from
	board time since."""
	out = []
	peer_mac = bytes.fromhex(rig.HOST_MACS["eth1"].replace(":", ""))
	for t, frame in rig.read_pcap_stamped(r.path("eth1.pcap")):
		if t < since or frame[6:12] == peer_mac or frame[12:14] != b"\x86\xdd" or frame[20] != 17:
			continue
		ip = frame[14:]
		udp = ip[40:40 + int.from_bytes(ip[4:6], "big")]
		out.append((udp[8:].decode("latin-1"), ip[7]))
	return out


def capture_mark(r):
	frames = rig.read_pcap_stamped(r.path("eth1.pcap"))
	return frames[-1][0] + 1e-6 if frames else 0.0



# A whole line of the program's route answer: the console may bring it in pieces.
RTNL_LINE = r"rtnl [^\n]*\n"


def upcalls(r, mark):
	return re.findall(r"upcall ([0-9a-f]+)", r.board.text[mark:])


def unresolved_lines(cache):
	return re.findall(r"^(\S+) (\S+) -1 \s+0\s+0\s+0$", cache, re.M)


def full(text):
	return ipaddress.IPv6Address(text).exploded


def check_forwarding(f, r, sh, a):
	since = capture_mark(r)
	sender(a, f"send('{G1}', 5, 'g1-5')\nsend('{G1}', 1, 'g1-1')\n")
	sh.sleep(1)
	got = forwarded(r, since)
	f.check(got == [("g1-5", 4)], f"forwarded on eth1: {got}, expected hop limit 5 as 4 only")


def check_unresolved(f, r, sh, a, mark):
	since = capture_mark(r)
	sender(a, "".join(f"send('{G3}', 8, 'g3-{n}')\n" for n in range(6)))
	sh.sleep(1)
	calls = upcalls(r, mark)
	f.check(len(calls) == 1, f"{len(calls)} upcalls for the unknown (S,G), expected 1: {calls}")
	if calls:
		msg = bytes.fromhex(calls[0])
		want = b"\x00\x01" + (0).to_bytes(2, "little") + bytes(4) + packed(A) + packed(G3)
		f.check(msg == want, f"the upcall: {msg.hex()}, expected {want.hex()}")
	f.check(not forwarded(r, since), "a packet of the unresolved flow left")
	cache, _ = sh.run("busybox cat /proc/net/ip6_mr_cache")
	f.check(unresolved_lines(cache) == [(full(G3), full(A))],
		f"ip6_mr_cache has no unresolved line for (A,G3):\n{cache}")
	sh.run(f"busybox echo {packed(G3).hex()} > /tmp/resolve")
	r.board.text_once(mark, r"resolved 0")
	sh.sleep(1)
	got = forwarded(r, since)
	f.check(got == [(f"g3-{n}", 7) for n in range(4)], f"the queued packets left as {got}")
	cache, _ = sh.run("busybox cat /proc/net/ip6_mr_cache")
	f.check(not unresolved_lines(cache), f"the resolved entry is still unresolved:\n{cache}")


def check_unresolved_limit(f, r, sh, a, mark):
	before = len(upcalls(r, mark))
	start = sh.board_time()
	sender(a, "".join(f"send('ff0e::4:{n:x}', 8, 'u{n}')\n" for n in range(1, 12)))
	sh.sleep(0.5)
	cache, _ = sh.run("busybox cat /proc/net/ip6_mr_cache")
	# The entries were made between start and this listing: how long the host took to send
	# is not the board's to answer for.
	listed = sh.board_time()
	f.check(len(upcalls(r, mark)) - before == 10,
		f"{len(upcalls(r, mark)) - before} upcalls for 11 new flows, expected 10")
	n = len(unresolved_lines(cache))
	f.check(n == 10, f"{n} unresolved entries listed, expected 10:\n{cache}")
	gone, cache = sh.until(lambda now, out: not unresolved_lines(out),
		"busybox cat /proc/net/ip6_mr_cache")
	f.check(gone - start >= 10 and gone - listed <= 13,
		f"the unresolved entries went {gone - start:.2f} s of board time after the first "
		f"was sent, {gone - listed:.2f} s after all were listed")


def check_route_query(f, r, sh, index):
	route = f"rtnl route 5 {index['eth0']} {index['eth1']}"
	mark = len(r.board.text)
	sh.run(f"busybox echo {packed(G1).hex()} > /tmp/query")
	out = r.board.text_once(mark, RTNL_LINE)
	f.check(route in out, f"the query of the resolved (A,G1): {out[-300:]}")

	g5 = "ff0e::1:5"
	mark = len(r.board.text)
	sh.run(f"busybox echo {packed(g5).hex()} > /tmp/query")
	r.board.text_once(mark, r"queried \d+")
	sh.sleep(1)
	f.check("rtnl " not in r.board.text[mark:],
		f"the query of the unknown (A,{g5}) was answered at once: {r.board.text[mark:]}")
	calls = [bytes.fromhex(c) for c in upcalls(r, mark)]
	f.check(any(c[8:24] == packed(A) and c[24:40] == packed(g5) for c in calls),
		f"no upcall for the queried (A,{g5}): {calls}")
	sh.run(f"busybox echo {packed(g5).hex()} > /tmp/resolve")
	out = r.board.text_once(mark, RTNL_LINE)
	f.check(route in out, f"the held query once (A,{g5}) resolved: {out[-300:]}")

	g6 = "ff0e::1:6"
	mark = len(r.board.text)
	start = sh.board_time()
	sh.run(f"busybox echo {packed(g6).hex()} > /tmp/query")
	answered = sh.until(lambda now: re.search(r"rtnl ", r.board.text[mark:], re.M))
	out = r.board.text[mark:]
	f.check("rtnl error -145" in out and 10 <= answered - start <= 13,
		f"the query never resolved: {answered - start:.2f} s of board time, {out[-300:]}")


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "mroute6") as r:
		a, _ = r.router()
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "4000000000000"], realtime=True)
		board.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		for command in ("/bin/ip link set lo up",
				"busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0",
				"busybox sysctl -w net.ipv6.conf.eth1.dad_transmits=0",
				"/bin/ip link set eth0 up", "/bin/ip link set eth1 up",
				f"/bin/ip -6 addr add {BOARD_A}/64 dev eth0",
				f"/bin/ip -6 addr add {BOARD_B}/64 dev eth1",
				"busybox test -e /dev/null || busybox mknod -m 666 /dev/null c 1 3"):
			out, status = sh.run(command)
			f.check(status == 0, f"{command}: {out}")
		index = {}
		for port in ("eth0", "eth1"):
			out, _ = sh.run(f"busybox cat /sys/class/net/{port}/ifindex")
			index[port] = int(re.search(r"^(\d+)$", out, re.M).group(1))
		out, status = sh.run(f"/tests/mr6_daemon table {index['eth0']} {index['eth1']}", 60)
		f.check(status == 0 and " 0 failed" in out, f"mr6_daemon table:\n{out}")

		mark = len(board.text)
		sh.run(f"/tests/mr6_daemon route {index['eth0']} {index['eth1']} {packed(A).hex()} "
			f"{packed(G1).hex()} & true")
		r.board.text_once(mark, r"ready 0 0 0 0")
		check_forwarding(f, r, sh, a)
		check_unresolved(f, r, sh, a, mark)
		check_unresolved_limit(f, r, sh, a, mark)
		check_route_query(f, r, sh, index)

		sent = len(forwarded(r))
		sh.run("busybox touch /tmp/stop")
		out = r.board.text_once(mark, r"^done -?\d+")
		sg = re.search(r"sg (-?\d+) (\d+) (\d+) (\d+)$", out, re.M)
		f.check(sg is not None and sg.groups()[:2] == ("0", "2") and sg.group(4) == "0",
			f"(A,G1) counts (2 packets, no wrong interface): {sg.group(0) if sg else out}")
		mif1 = re.search(r"^mif 1 0 (\d+) (\d+) ", out, re.M)
		f.check(mif1 is not None and int(mif1.group(2)) == sent and int(mif1.group(1)) == 0,
			f"mif 1 sent {mif1.group(2) if mif1 else out}, the capture shows {sent}")
		f.check(re.search(r"^done 0$", out, re.M) is not None, f"MRT6_DONE: {out}")
		vifs, _ = sh.run("busybox cat /proc/net/ip6_mr_vif")
		f.check("eth" not in vifs, f"mifs outlived MRT6_DONE:\n{vifs}")
		f.check("Oops" not in board.text, "the kernel complained")
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
