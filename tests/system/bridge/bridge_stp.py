#!/usr/bin/env python3
"""The spanning tree and FDB ageing against scripted peers on socket pairs (board unpaced,
so minutes of the board's time pass in seconds; every time is the board's: its console
stamps and its captures).

With STP off, the ports forward at once and no BPDU leaves. With kernel STP (busybox has no
/sbin/bridge-stp, so the helper fails), each port goes listening, learning 15 s later and
forwarding 15 s after that, and the root bridge says "topology change detected,
propagating". Each port sends 35-byte configuration BPDUs (LLC 42 42 03, protocol 0,
version 0, root and bridge identifier 8000.<br0's address>, cost 0, port 0x8000 | number,
times 20/2/15 s as 5120/512/3840 in 1/256 s) every hello time of 2 s.

A TCN from the peer on eth0 is acknowledged (flag 0x80) and sets the topology-change flag;
a station learned on eth0 then ages out after the forward delay rather than the ageing
time. A superior BPDU on eth1 (priority 0x1000) makes eth1 the root port: the board stops
sending BPDUs there and relays the peer's root with the cost of eth1 on eth0. Bad BPDUs
(shorter than 4 or 35 bytes, version 2, a foreign destination) change nothing. With STP off
again, a learned station lasts 300 s and is gone once they passed, by the board's own times
of its entry's notifications. With /sbin/bridge-stp
exiting 0 the states are user space's to set; exiting 1, the kernel runs the tree and a
netlink state change is refused with EBUSY."""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
GROUP = bytes.fromhex("0180c2000000")
PEER0, PEER1 = bytes.fromhex("02005e200000"), bytes.fromhex("02005e200001")
STATION = "02:00:5e:33:33:33"
ROOT_ID = bytes.fromhex("1000") + bytes.fromhex("02005e000001")


def llc_frame(dst, src, payload):
	body = b"\x42\x42\x03" + payload
	frame = dst + src + struct.pack("!H", len(body)) + body
	return frame + b"\0" * max(0, 60 - len(frame))


def config_bpdu(root, cost, bridge, port, flags=0, age=0, version=0):
	return (struct.pack("!HBBB", 0, version, 0, flags) + root + struct.pack("!I", cost) + bridge +
		struct.pack("!HHHHH", port, age * 256, 20 * 256, 2 * 256, 15 * 256))


def bpdus(r, port):
	"""(board time, BPDU bytes) of the BPDUs the board sent on a port, from its capture."""
	out = []
	for stamp, x in rig.read_pcap_stamped(r.path(f"{port}.pcap")):
		if x[:6] == GROUP and x[14:17] == b"\x42\x42\x03" and x[6:12] != PEER0 and \
				x[6:12] != PEER1:
			length = struct.unpack("!H", x[12:14])[0]
			out.append((stamp, x[17:14 + length]))
	return out


def state_times(text, port, dev):
	"""{state: console time} of the port's state messages, the last of each."""
	times = {}
	for m in re.finditer(rf"\[\s*(\d+\.\d+)\] br0: port {port}\({dev}\) entered (\w+) state",
			text, re.M):
		times[m.group(2)] = float(m.group(1))
	return times


def mac_bytes(sh, dev):
	out, _ = sh.run(f"cat /sys/class/net/{dev}/address")
	return bytes.fromhex(re.search(r"([0-9a-f]{2}(:[0-9a-f]{2}){5})", out).group(1).replace(":", ""))


def fdb_has(sh, mac):
	out, _ = sh.run("bridge fdb show br br0")
	return mac in out


def learn(peer, mac):
	src = bytes.fromhex(mac.replace(":", ""))
	peer.send(b"\xff" * 6 + src + b"\x88\xb5" + b"learn".ljust(46, b"\0"))


def check_stp_off(f, r, sh, board):
	start = sh.board_time()
	sh.sleep(5)
	f.check(not bpdus(r, "eth0") and not bpdus(r, "eth1"), "BPDUs left with STP off")
	text = board.text
	f.check(state_times(text, 1, "eth0").get("forwarding") is not None,
		"eth0 did not forward at once with STP off")
	return start


def check_kernel_stp(f, r, sh, board, br_mac):
	# Ports already forwarding keep their state; enabled again, they go the long way.
	rig.run_ok(f, sh, "ip link set br0 down")
	rig.run_ok(f, sh, "br_tool dev br0 14 1")
	on = sh.board_time()
	rig.run_ok(f, sh, "ip link set br0 up")
	sh.sleep(35, since=on)
	text = board.text
	for port, dev in ((1, "eth0"), (2, "eth1")):
		t = state_times(text, port, dev)
		ok = all(s in t for s in ("listening", "learning", "forwarding"))
		f.check(ok and abs(t["learning"] - t["listening"] - 15) < 0.2 and
			abs(t["forwarding"] - t["learning"] - 15) < 0.2,
			f"{dev}'s states are not 15 s apart: {t}")
	f.check("br0: topology change detected, propagating" in text,
		"the root bridge did not propagate the topology change")
	sent = [(t, b) for t, b in bpdus(r, "eth0") if t >= on]
	f.check(len(sent) >= 10, f"only {len(sent)} BPDUs on eth0 in 35 s")
	if sent:
		want = config_bpdu(b"\x80\x00" + br_mac, 0, b"\x80\x00" + br_mac, 0x8001)
		_, first = sent[0]
		f.check(len(first) == 35 and first[:4] == b"\0\0\0\0" and first[5:] == want[5:],
			f"the configuration BPDU:\n{first.hex()}\nwanted\n{want.hex()}")
		gaps = [round(b[0] - a[0], 2) for a, b in zip(sent[2:], sent[3:])]
		f.check(gaps and all(abs(g - 2) < 0.05 for g in gaps), f"hello gaps {gaps}")
	port2 = [b for t, b in bpdus(r, "eth1") if t >= on]
	f.check(port2 and port2[0][25:27] == b"\x80\x02", "eth1's BPDUs do not carry port 0x8002")


def check_tcn(f, r, sh, board, peer0):
	learn(peer0, STATION)
	sh.until(lambda now, out: STATION in out, "bridge fdb show br br0")
	learned = sh.board_time()
	peer0.send(llc_frame(GROUP, PEER0, b"\0\0\0\x80"))
	board.expect(r"br0: port 1\(eth0\) received tcn bpdu", TIMEOUT)
	after = sh.board_time()
	sh.sleep(3, since=after)
	acks = [b for t, b in bpdus(r, "eth0") if t >= after - 0.5 and b[4] & 0x80]
	f.check(acks, "the TCN was not acknowledged on eth0")
	changes = [b for t, b in bpdus(r, "eth0") if t >= after and b[4] & 0x01]
	f.check(changes, "BPDUs after the TCN do not carry the topology-change flag")
	# Held for the forward delay (15 s), not the ageing time, while the change lasts (it
	# lasts 35 s from the TCN): the legacy FDB listing skips expired entries. The board
	# waits by its own clock, which runs ahead of a host that is slow to look.
	station = bytes.fromhex(STATION.replace(":", ""))
	sh.sleep(17, since=learned)
	out = rig.run_ok(f, sh, "br_tool dev br0 18 buf 64 0")
	f.check(station not in legacy_macs(out),
		"a learned station outlived the topology change's hold time (17 s)")


def legacy_macs(out):
	"""The addresses of the legacy FDB records br_tool printed."""
	words = [int(w) for w in re.findall(r"^word \d+ (\d+)", out, re.M)]
	return [struct.pack("<II", words[i], words[i + 1])[:6] for i in range(0, len(words) - 3, 4)]


def check_bad_bpdus(f, r, sh, board, peer1):
	before = sh.run("br_tool dev br0 6 buf")[0]
	mark = len(board.text)
	for frame in (llc_frame(GROUP, PEER1, b"\0\0\0"),
			llc_frame(GROUP, PEER1, config_bpdu(ROOT_ID, 0, ROOT_ID, 0x8001)[:34]),
			llc_frame(GROUP, PEER1, config_bpdu(ROOT_ID, 0, ROOT_ID, 0x8001, version=2)),
			llc_frame(bytes.fromhex("0180c2000021"), PEER1,
				  config_bpdu(ROOT_ID, 0, ROOT_ID, 0x8001))):
		peer1.send(frame)
	sh.sleep(1)
	after = sh.run("br_tool dev br0 6 buf")[0]
	root = lambda out: re.findall(r"^word [01] (\d+)", out, re.M)  # noqa: E731
	f.check(root(before) == root(after), f"a bad BPDU changed the root:\n{before}\n{after}")
	# Not even for a moment: a port that took one would report its neighbour lost.
	said = re.findall(r"br0: port 2\(eth1\).*", board.text[mark:])
	f.check(not said, f"bad BPDUs moved eth1: {said}")


def check_superior(f, r, sh, peer1, br_mac):
	before = sh.board_time()
	peer1.send(llc_frame(GROUP, PEER1, config_bpdu(ROOT_ID, 0, ROOT_ID, 0x8001)))
	at = sh.board_time()
	sh.sleep(1.5, since=at)
	out = rig.run_ok(f, sh, "br_tool dev br0 6 buf")
	words = dict((int(a), int(b)) for a, b in re.findall(r"^word (\d+) (\d+)", out, re.M))
	root = struct.pack("<II", words.get(0, 0), words.get(1, 0))
	f.check(root == ROOT_ID, f"the designated root is {root.hex()}, not the peer's")
	f.check((words.get(11, 0) >> 16) & 0xff == 2, f"the root port is not 2 (eth1):\n{out}")
	relayed = [b for t, b in bpdus(r, "eth0") if t >= before and b[5:13] == ROOT_ID]
	f.check(relayed and relayed[0][13:17] == struct.pack("!I", 19) and
		relayed[0][17:25] == b"\x80\x00" + br_mac,
		f"eth0 does not relay the peer's root with cost 19: {relayed[:1]}")
	late = [b for t, b in bpdus(r, "eth1") if t > at + 0.5]
	f.check(not [b for b in late if len(b) == 35],
		"the board still sends configuration BPDUs on its root port")
	# The topology change it detected before goes to the new root as TCNs.
	tcns = [b for t, b in bpdus(r, "eth1") if t >= before and b == b"\0\0\0\x80"]
	f.check(tcns, "no TCN on the new root port")


def notification_times(log, mac):
	"""The board's clock times (seconds of the day) of the RTM_NEWNEIGH and RTM_DELNEIGH
	notifications for mac in a bridge -timestamp monitor log."""
	added, deleted, stamp = [], [], None
	for line in log.splitlines():
		m = re.match(r"Timestamp: \w+ \w+ +\d+ (\d+):(\d+):(\d+) \d+ (\d+) usec", line)
		if m:
			h, mi, sec, usec = (int(x) for x in m.groups())
			stamp = h * 3600 + mi * 60 + sec + usec / 1e6
		elif stamp is not None and line.startswith(f"Deleted {mac} "):
			deleted.append(stamp)
		elif stamp is not None and line.startswith(f"{mac} "):
			added.append(stamp)
	return added, deleted


def check_ageing(f, sh, board, peer0):
	"""A station lasts the ageing time, judged by the times of the board's own notifications
	of its entry's addition and deletion, however late the host looks."""
	station = "02:00:5e:44:44:44"
	rig.run_ok(f, sh, "br_tool dev br0 14 0")
	sh.until(lambda now, out: out.count("state forwarding") == 2, "bridge link show")
	rig.run_ok(f, sh, "bridge -timestamp monitor fdb > /tmp/fdb.log 2>&1 & echo $! > /tmp/fdb.pid")
	sh.sleep(0.5)
	learn(peer0, station)
	sh.until(lambda now, out: station in out, "bridge fdb show br br0")
	learned = sh.board_time()
	sh.until(lambda now, out: station not in out or now > learned + 320, "bridge fdb show br br0")
	log = rig.run_ok(f, sh, "busybox kill $(busybox cat /tmp/fdb.pid); busybox cat /tmp/fdb.log")
	added, deleted = notification_times(log, station)
	lasted = deleted[0] - added[0] if added and deleted else -1
	f.check(300 <= lasted <= 301.5,
		f"a station lasted {lasted:.2f} s, not the ageing time of 300 s:\n{log}")


def check_user_stp(f, sh, board):
	"""/sbin/bridge-stp (the image's stand-in daemon) exiting 0 leaves the port states to
	user space; exiting 1 makes the kernel run the tree, and netlink may not set states."""
	rig.run_ok(f, sh, "echo 0 > /tmp/bridge-stp.status")
	rig.run_ok(f, sh, "br_tool dev br0 14 1")
	rig.run_ok(f, sh, "bridge link set dev eth0 state 2")
	out = rig.run_ok(f, sh, "bridge link show dev eth0")
	f.check("state learning" in out, f"user-space STP could not set eth0 learning:\n{out}")
	mark = len(board.text)
	rig.run_ok(f, sh, "br_tool dev br0 14 0")
	f.check("br0: userspace STP stopped, return code 0" in board.text[mark:],
		"stopping user-space STP was not reported with the helper's code")
	rig.run_ok(f, sh, "rm /tmp/bridge-stp.status")
	rig.run_ok(f, sh, "br_tool dev br0 14 1")
	out, status = sh.run("bridge link set dev eth0 state 3")
	f.check(status != 0 and "Device or resource busy" in out,
		f"netlink set a port state under kernel STP:\n{out}")
	log = rig.run_ok(f, sh, "cat /tmp/bridge-stp.log")
	f.check(re.findall(r"^br0 (start|stop)$", log, re.M)[-3:] == ["start", "stop", "start"],
		f"the helper's calls:\n{log}")
	rig.run_ok(f, sh, "br_tool dev br0 14 0")


def main():
	args = rig.peer_args(__doc__)
	f = Failures()
	with rig.Rig(args.board, "bridge_stp") as r:
		peer0, peer1 = r.fd_peer("eth0"), r.fd_peer("eth1")
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "4000000000000"], realtime=False)
		board.expect(r"tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		for command in ("busybox test -e /dev/null || busybox mknod -m 666 /dev/null c 1 3",
				"ip link set lo up", "ip link add br0 type bridge",
				"brctl addif br0 eth0", "brctl addif br0 eth1", "ip link set eth0 up",
				"ip link set eth1 up", "ip link set br0 up"):
			rig.run_ok(f, sh, command)
		sh.until(lambda now, out: out.count("state forwarding") == 2, "bridge link show")
		br_mac = mac_bytes(sh, "br0")
		check_stp_off(f, r, sh, board)
		check_kernel_stp(f, r, sh, board, br_mac)
		check_tcn(f, r, sh, board, peer0)
		check_bad_bpdus(f, r, sh, board, peer1)
		check_superior(f, r, sh, peer1, br_mac)
		check_ageing(f, sh, board, peer0)
		check_user_stp(f, sh, board)
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
