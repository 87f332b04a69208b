#!/usr/bin/env python3
"""Route decisions seen from the host (board paced, vemlo-tulip-peer.elf on the FPU
profile, two TAPs: eth0 192.0.2.0/24, eth1 198.51.100.0/24, where 203.0.113.0/24 lies
behind 198.51.100.1).

On the board, `ip route get` shows device and source of output routes, the local route of
a packet from an interface, the error of an unreachable destination and the refusal of a
martian source. From the host, scapy sends echo requests from martian sources (127/8, 0/8,
multicast, broadcast) and to martian destinations (0/8, 127/8): none is answered, each is
logged with log_martians (sources with their link header) and none without it. Then
echo requests from 203.0.113.9 arrive on eth0 while the way back is eth1: rp_filter 0 and
2 answer them through eth1, rp_filter 1 drops them."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
HOST1_V4 = "198.51.100.1"
BOARD1_V4 = "198.51.100.2"
FAR = "203.0.113.9"


def echo_script(tap, board_mac, rows):
	"""A scapy script sending one echo request per (source, destination) row from tap."""
	lines = [f"for s, d in {rows!r}:",
		f"\tsendp(Ether(dst={board_mac!r}, src={rig.HOST_MACS['eth0']!r}) /"
		" IP(src=s, dst=d, ttl=64) / ICMP(id=0x4242, seq=1), iface=" + repr(tap) + ")",
		"\ttime.sleep(0.05)"]
	return "import time\n" + "\n".join(lines) + "\n"


def echo_replies(frames, to):
	"""Echo replies (IPv4, ICMP type 0) addressed to `to` among captured frames."""
	want = bytes(int(x) for x in to.split("."))
	return [f for f in frames if len(f) >= 34 and f[12:14] == b"\x08\x00" and f[23] == 1
		and f[30:34] == want and f[34] == 0]


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ip4route") as r:
		tap0 = r.tap("eth0")
		tap1 = r.tap("eth1", v4=f"{HOST1_V4}/24")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		for command in ("ip link set lo up",
				"ip link set eth0 up", "ip link set eth1 up",
				f"ip addr add {rig.BOARD_V4}/24 dev eth0",
				f"ip addr add {BOARD1_V4}/24 dev eth1",
				f"ip route add 203.0.113.0/24 via {HOST1_V4} dev eth1"):
			out, status = sh.run(command)
			f.check(status == 0, f"{command}: {out}")

		# `ip route get`: output routes, an input route, errors.
		gets = [
			(f"ip route get {rig.HOST_V4}",
			 rf"{rig.HOST_V4} dev eth0 +src {rig.BOARD_V4}"),
			("ip route get 203.0.113.5",
			 rf"203.0.113.5 via {HOST1_V4} dev eth1 +src {BOARD1_V4}"),
			("ip route get 127.0.0.1", r"local 127.0.0.1 dev lo +src 127.0.0.1"),
			(f"ip route get {rig.BOARD_V4} from {rig.HOST_V4} iif eth0",
			 rf"local {rig.BOARD_V4} from {rig.HOST_V4} dev lo"),
		]
		for command, expect in gets:
			out, status = sh.run(command)
			f.check(status == 0 and re.search(expect, out), f"{command}: {status} {out!r}")
		for command, error in (("ip route get 10.9.9.9", "Network is unreachable"),
				(f"ip route get {rig.BOARD_V4} from 127.0.0.1 iif eth0",
				 "Invalid argument")):
			out, status = sh.run(command)
			f.check(status != 0 and error in out, f"{command}: {status} {out!r}")

		out, _ = sh.run("cat /sys/class/net/eth0/address")
		board_mac = re.search(r"([0-9a-f]{2}(:[0-9a-f]{2}){5})", out).group(1)
		conf = "/proc/sys/net/ipv4/conf"

		# Martians: refused in silence, then refused and logged.
		martians = [
			("127.0.0.1", rig.BOARD_V4, f"martian source {rig.BOARD_V4} from 127.0.0.1, on dev eth0"),
			("0.0.0.7", rig.BOARD_V4, f"martian source {rig.BOARD_V4} from 0.0.0.7, on dev eth0"),
			("224.0.0.9", rig.BOARD_V4, f"martian source {rig.BOARD_V4} from 224.0.0.9, on dev eth0"),
			("255.255.255.255", rig.BOARD_V4,
			 f"martian source {rig.BOARD_V4} from 255.255.255.255, on dev eth0"),
			(rig.HOST_V4, "0.1.2.3", f"martian destination 0.1.2.3 from {rig.HOST_V4}, dev eth0"),
			(rig.HOST_V4, "127.0.0.1",
			 f"martian destination 127.0.0.1 from {rig.HOST_V4}, dev eth0"),
		]
		rows = [(s, d) for s, d, _ in martians]
		mark = len(b.text)
		r.scapy(echo_script(tap0, board_mac, rows))
		sh.run("sleep 1")
		f.check("martian" not in b.text[mark:], f"logged without log_martians:\n{b.text[mark:]}")
		sh.run(f"echo 1 > {conf}/all/log_martians")
		sh.run("sleep 6")	# a fresh interval of the network rate limit, in board time
		mark = len(b.text)
		r.scapy(echo_script(tap0, board_mac, rows))
		sh.run("sleep 1")
		logged = b.text[mark:]
		for _, _, message in martians:
			f.check(f"IPv4: {message}" in logged, f"not logged: {message}\n{logged}")
		f.check(logged.count("ll header: 00000000:") >= 4,
			f"the link headers of martian sources are not dumped:\n{logged}")
		sh.run(f"echo 0 > {conf}/all/log_martians")
		replies = [x for x in r.pcap_frames("eth0") if len(x) > 34 and x[23] == 1 and x[34] == 0]
		f.check(not replies, f"{len(replies)} echo replies to martians")

		# Reverse-path filtering over the asymmetric path: in on eth0, back out of eth1.
		results = {}
		for mode in (0, 1, 2):
			sh.run(f"echo {mode} > {conf}/all/rp_filter; echo {mode} > {conf}/eth0/rp_filter")
			before = len(echo_replies(r.pcap_frames("eth1"), FAR))
			r.scapy(echo_script(tap0, board_mac, [(FAR, rig.BOARD_V4)] * 3))
			sh.run("sleep 1")
			results[mode] = len(echo_replies(r.pcap_frames("eth1"), FAR)) - before
		f.check(results[0] >= 1 and results[2] >= 1 and results[1] == 0,
			f"echo replies through eth1 by rp_filter: {results}")
		b.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
