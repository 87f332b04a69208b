#!/usr/bin/env python3
"""The board's spanning tree against the host's (paced, vemlo-tulip-peer.elf on the FPU
profile): the host bridges tap A and tap B itself with STP on and a lower priority (4096),
closing a loop through the board's br0 (eth0 and eth1, kernel STP, forward delay 4 s). The
host becomes the root; the board makes one port its root port, forwarding, and blocks the
other. A broadcast the host floods into the loop reaches the board once on each port and
comes back on neither: it does not multiply, as the board's captures show over 3 s of its
time."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120


def run_ok(f, sh, command):
	out, status = sh.run(command)
	f.check(status == 0, f"{command}: status {status}\n{out}")
	return out


def host_loop(r):
	"""The host's bridge over both TAPs, with a veth end of its own to send from."""
	taps = [r.tap(port, v4=None) for port in ("eth0", "eth1")]
	r.ns(["ip", "link", "add", "hbr", "type", "bridge", "stp_state", "1", "priority", "4096",
		"forward_delay", "400", "hello_time", "100"])
	r.ns(["sysctl", "-q", "-w", "net.ipv6.conf.hbr.disable_ipv6=1"], check=False)
	r.ns(["ip", "link", "add", "hv0", "type", "veth", "peer", "name", "hv1"])
	for name in ("hv0", "hv1"):
		r.ns(["sysctl", "-q", "-w", f"net.ipv6.conf.{name}.disable_ipv6=1"], check=False)
	for link in (*taps, "hv0"):
		r.ns(["ip", "link", "set", link, "master", "hbr"])
		r.ns(["ip", "link", "set", link, "up"])
	r.ns(["ip", "link", "set", "hv1", "up"])
	r.ns(["ip", "link", "set", "hbr", "up"])


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "bridge_stp_interop") as r:
		host_loop(r)
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		board.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		for command in ("ip link set lo up", "ip link add br0 type bridge",
				"br_tool dev br0 14 1", "br_tool dev br0 8 400",
				"ip link set eth0 master br0", "ip link set eth1 master br0",
				"ip link set eth0 up", "ip link set eth1 up", "ip link set br0 up"):
			run_ok(f, sh, command)
		_, out = sh.until(lambda now, out: "state forwarding" in out and
				  "state blocking" in out, "bridge link show", stall=60)
		f.check(out.count("state forwarding") == 1 and out.count("state blocking") == 1,
			f"the board does not block exactly one port:\n{out}")
		info = run_ok(f, sh, "br_tool dev br0 6 buf")
		words = dict((int(a), int(b)) for a, b in re.findall(r"^word (\d+) (\d+)", info, re.M))
		f.check(words.get(0, 0) & 0xffff == 0x0010,
			f"the host (priority 4096) is not the root:\n{info}")
		start = sh.board_time()
		r.scapy('sendp(Ether(src="02:00:5e:10:00:aa", dst="ff:ff:ff:ff:ff:ff", '
			'type=0x88b5)/Raw(b"loop-probe"), iface="hv1")')
		sh.sleep(3, since=start)
		copies = sum(1 for port in ("eth0", "eth1") for x in r.pcap_frames(port)
			     if b"loop-probe" in x)
		f.check(copies == 2, f"the broadcast crossed the board's ports {copies} times, not 2")
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
