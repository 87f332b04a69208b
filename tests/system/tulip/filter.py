#!/usr/bin/env python3
"""The receive filter, transmission and the quiet-link reclaim from the outside: a scripted
peer on eth1's cable (a socket pair) sends exact frames, and on the board (FPU profile,
vemlo-tulip-peer.elf) the packet-socket tool captures what got through, Debian's ip reports
the counters, and the tools send frames back.

Filter cases (what the capture must see, by packet type: 0 host, 1 broadcast, 2 multicast,
3 other host): own unicast and broadcast pass, other unicast and an unjoined group do not;
a joined group passes; promiscuous mode passes other unicast; with 64 groups joined (IPv4's
all-hosts group one of them) the hash holds them and an unjoined group stays out, with 65
every group passes; a 1518-byte frame
passes, a 1519-byte one is a length error. Then: 40 frames from the tool reach the peer in
order, short ones padded to 60 bytes; ten 1400-byte sends from a socket with a 4096-byte
send buffer finish within a second of virtual time with all ten on the wire."""
import argparse
import os
import re
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TYPE = rig.LOCAL_EXPERIMENTAL_ETHERTYPE
PEER = rig.HOST_MACS["eth1"]
TIMEOUT = 120
# IPv4 joins the all-hosts group on every port that is up: one of the hash's groups.
ALL_HOSTS = "01:00:5e:00:00:01"


def mac_bytes(text):
	return bytes.fromhex(text.replace(":", ""))


def hash_bit(mac):
	"""The bit of the controller's 64-bit multicast hash that mac selects."""
	return (~zlib.crc32(mac_bytes(mac)) & 0xffffffff) & 0x3f


def frame(dst, length=60, tag=b"filter"):
	return (mac_bytes(dst) + mac_bytes(PEER) + TYPE.to_bytes(2, "big") + tag).ljust(length, b"\0")


def groups(count):
	return [f"01:00:5e:00:01:{i:02x}" for i in range(count)]


def outside(macs, start=0x100):
	"""A group address whose hash bit none of macs sets."""
	taken = {hash_bit(m) for m in macs}
	for i in range(start, start + 1000):
		mac = f"01:00:5e:00:{i >> 8:02x}:{i & 0xff:02x}"
		if hash_bit(mac) not in taken:
			return mac
	raise RuntimeError("no free hash bit")


def rx_counters(sh):
	out, _ = sh.run("/bin/ip -s -s link show eth1")
	lines = out.replace("\r", "").splitlines()
	counters = {}
	for i, line in enumerate(lines):
		if line.strip().startswith("RX:") and i + 1 < len(lines):
			counters["packets"] = int(lines[i + 1].split()[1])
			counters["errors"] = int(lines[i + 1].split()[2])
		if line.strip().startswith("RX errors:") and i + 1 < len(lines):
			counters["length"] = int(lines[i + 1].split()[0])
	return counters, out


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	args = ap.parse_args()
	f = Failures()
	with rig.Rig(args.board, "tulip_filter") as r:
		peer = r.fd_peer("eth1")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "200000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		# IPv6 stays off on the port: it would speak as the link comes up (DAD, router
		# solicitation) and put its groups into the filter, and the peer and the filter
		# cases count every frame and every group.
		_, status = sh.run("busybox sysctl -w net.ipv6.conf.eth1.disable_ipv6=1")
		f.check(status == 0, "net.ipv6.conf.eth1.disable_ipv6 could not be set")
		_, status = sh.run("/bin/ip link set eth1 up")
		f.check(status == 0, "ip link set eth1 up failed")
		out, _ = sh.run("/bin/ip link show eth1")
		f.check("state UP" in out and "LOWER_UP" in out,
			f"eth1 once up with its cable is not UP with its lower layer up:\n{out}")
		# The driver's parameters have no files under /sys/module.
		out, _ = sh.run("busybox ls /sys/module/tulip/parameters 2>&1")
		f.check("No such file" in out, f"/sys/module shows tulip's parameters:\n{out}")
		out, _ = sh.run("cat /sys/class/net/eth1/address")
		own = re.search(r"^([0-9a-f]{2}(?::[0-9a-f]{2}){5})\r?$", out, re.M).group(1)
		other = "02:00:5e:99:99:99"
		joined = groups(1)[0]
		unjoined = outside([joined, ALL_HOSTS])
		sixty_four = groups(63)
		left_out = outside(sixty_four + [ALL_HOSTS])
		cases = [
			("plain", "", [own, other, "ff:ff:ff:ff:ff:ff", unjoined], ["0", "1"]),
			("joined", f"join {joined}", [joined, unjoined], ["2"]),
			("promiscuous", "promisc", [other], ["3"]),
			("64 groups", "$g63", [left_out, sixty_four[5]], ["2"]),
			("65 groups", "$g64", [left_out], ["2"]),
		]
		# The groups' join options, built on the board: a line of them is too long to type.
		for n in (63, 64):
			sh.run(f'g{n}=""; for i in $(busybox seq 0 {n - 1}); do '
				f'g{n}="$g{n} join 01:00:5e:00:01:$(busybox printf %02x $i)"; done')
		before, _ = rx_counters(sh)
		delivered = 0
		for name, options, dsts, want in cases:
			start = len(b.text)
			b.type(f"packet_tool capture eth1 8 1500 {options}\n")
			b.expect(r"^ready", TIMEOUT)
			for dst in dsts:
				peer.send(frame(dst))
			m = b.expect(r"^captured (\d+) packets", TIMEOUT)
			seen = re.findall(r"^frame \d+ (\d) 88b5 ", b.text[start:m.start()], re.M)
			f.check(seen == want, f"{name}: the capture saw packet types {seen}, not {want}")
			delivered += len(want)
		# The longest frame passes; one byte more is a length error.
		start = len(b.text)
		b.type("packet_tool capture eth1 8 1500\n")
		b.expect(r"^ready", TIMEOUT)
		peer.send(frame(own, 1518))
		peer.send(frame(own, 1519))
		m = b.expect(r"^captured (\d+) packets", TIMEOUT)
		sizes = re.findall(r"^frame (\d+) 0 88b5 ", b.text[start:m.start()], re.M)
		f.check(sizes == ["1518"], f"of 1518 and 1519 bytes the capture saw {sizes}")
		delivered += 1
		after, out = rx_counters(sh)
		f.check(after.get("packets", 0) - before.get("packets", 0) == delivered and
			after.get("errors", 0) - before.get("errors", 0) == 1 and
			after.get("length", 0) - before.get("length", 0) == 1,
			f"ip -s -s counted {before} then {after} for {delivered} frames and one "
			f"length error:\n{out}")

		# Forty frames from a packet socket, in order; two short ones padded.
		_, status = sh.run(f"packet_tool send eth1 40 100 88b5 {PEER}")
		got = peer.recv_frames(40, rig.host_speed.seconds(30))
		serials = [int.from_bytes(x[14:18], "big") for x in got]
		f.check(serials == list(range(40)), f"the 40 frames came as {serials}")
		_, status = sh.run(f"packet_tool send eth1 2 20 88b5 {PEER}")
		short = peer.recv_frames(2, rig.host_speed.seconds(30))
		f.check([len(x) for x in short] == [60, 60] and all(x[20:] == bytes(40) for x in short),
			f"the short frames came as {[x.hex() for x in short]}")

		# A silent peer and a small send buffer: every slot comes back without help.
		out, _ = sh.run("quiet_sender eth1")
		m = re.search(r"^sent (\d+) in (\d+) ms", out, re.M)
		f.check(m and m.group(1) == "10" and int(m.group(2)) < 1000,
			f"the quiet sender reported {out!r}")
		quiet = peer.recv_frames(10, rig.host_speed.seconds(30))
		f.check([len(x) for x in quiet] == [1400] * 10 and [x[14] for x in quiet] ==
			list(range(10)), f"{len(quiet)} of the ten 1400-byte frames reached the peer")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
