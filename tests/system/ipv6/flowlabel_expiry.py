#!/usr/bin/env python3
"""Flow labels lingering after their last user, with a scripted peer on a socket pair
(unpaced, so the board's idle seconds pass at once). The board's sock6_options flowexpiry
makes an exclusive label with a hop-by-hop header and a shared one, sends one datagram
under the first to the peer (which receives it with that label and header), and closes its
socket: the exclusive label's header goes at once, both labels stay listed in
/proc/net/ip6_flowlabel 5 board seconds later and are collected by 8 (the least linger is
6 s), after which the label is unknown and can be made afresh; the program's own
verdicts."""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
PEER_MAC = "02:00:5e:10:00:f0"
PEER = "2001:db8::1"
PADN = bytes([17, 0, 1, 4, 0, 0, 0, 0])


def labelled_datagrams(frames):
	"""(flow label, hop-by-hop header, payload) of the IPv6 UDP datagrams to port 9 that
	carry a hop-by-hop header."""
	out = []
	for x in frames:
		ip = x[14:]
		if x[12:14] != b"\x86\xdd" or ip[6] != 0 or ip[40] != 17:
			continue
		hbh = ip[40:40 + (ip[41] + 1) * 8]
		udp = ip[40 + len(hbh):]
		if int.from_bytes(udp[2:4], "big") == 9:
			out.append((int.from_bytes(ip[1:4], "big") & 0xfffff, hbh,
				    udp[8:int.from_bytes(udp[4:6], "big")]))
	return out


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	f = Failures()
	with rig.Rig(args.board, "ipv6_flowlabel_expiry") as r:
		peer = r.fd_peer("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=False)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		sh.run("busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0")
		_, status = sh.run(f"ip -6 addr add {rig.BOARD_V6}/64 dev eth0")
		_, linked = sh.run("ip link set eth0 up")
		_, neighbour = sh.run(f"/bin/ip -6 neigh add {PEER} lladdr {PEER_MAC} dev eth0 "
			"nud permanent")
		f.check(status == linked == neighbour == 0,
			"the board's address or the peer's neighbour entry failed")
		sh.sleep(1)
		out, status = sh.run("/tests/sock6_options flowexpiry", 90)
		f.check(status == 0 and " 0 failed" in out, f"sock6_options flowexpiry:\n{out}")
		m = re.search(r"^expirylabel ([0-9a-f]{5})$", out, re.M)
		label = int(m.group(1), 16) if m else None
		# What the board sent waits in the socket pair: taken up to the labelled datagram.
		got = labelled_datagrams(peer.recv_until(
			lambda x: any(d[2] == b"expiry" for d in labelled_datagrams([x])), 30))
		b.kill()
		f.check(label is not None and (label, PADN, b"expiry") in got,
			f"the datagram under label {label} with the label's header: {got}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
