#!/usr/bin/env python3
"""The forwarding database under a flood of source addresses, with scripted peers on socket
pairs as the ports' partners (board unpaced; every time is the board's).

20 000 frames from random source MACs arrive on eth0. The port learns no more than its
learning_limit (1 024 by default): past it the sources are not learned but counted in
learning_skipped, the table stays at its bound, memory stays bounded, and the bridge keeps
forwarding: a station behind eth1 still reaches a station learned on eth0, and a frame for a
source it could not learn is flooded to eth0. A limit set through sysfs takes effect on the
next frames. Lowering ageing_time to 10 s ages the learned stations out within a second of
the board's time, not when the timer set for the old 300 s runs, and the port learns again
afterwards."""
import os
import random
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
FRAMES = 20000
BATCH = 100
LIMIT = 1024
STATION0 = bytes.fromhex("02005e400000")	# behind eth0
STATION1 = bytes.fromhex("02005e400001")	# behind eth1
SYSFS = "/sys/class/net/eth0/brport"


def frame(dst, src, text=b"flood"):
	return dst + src + struct.pack("!H", rig.LOCAL_EXPERIMENTAL_ETHERTYPE) + text.ljust(46, b"\0")


def counter(sh, path):
	out, _ = sh.run(f"busybox cat {path}")
	m = re.search(r"^(\d+)$", out, re.M)
	return int(m.group(1)) if m else -1


def learned_on(sh, port):
	"""The addresses the bridge learned behind port (neither its own nor permanent)."""
	out, _ = sh.run(f"bridge fdb show br br0 brport {port}")
	return [line for line in out.splitlines() if re.match(r"^[0-9a-f]{2}(:[0-9a-f]{2}){5} ", line)
		and "permanent" not in line]


def memory_free(sh):
	out, _ = sh.run("busybox cat /proc/meminfo")
	m = re.search(r"^MemFree:\s+(\d+) kB$", out, re.M)
	return int(m.group(1)) if m else 0


def flood(sh, peer, count, rnd):
	"""Frames from count new sources to STATION0, in batches the receive ring holds, each
	once the port has counted the one before (or 10 of the board's seconds passed)."""
	path = "/sys/class/net/eth0/statistics/rx_packets"
	start = counter(sh, path)
	for sent in range(BATCH, count + 1, BATCH):
		for _ in range(BATCH):
			peer.send(frame(STATION0, bytes([0x02]) + rnd.randbytes(5)))
		began = sh.board_time()
		want = start + sent
		sh.until(lambda now, out: int(re.search(r"^(\d+)$", out, re.M).group(1)) >= want or
			now > began + 10, f"busybox cat {path}")
	return counter(sh, path) - start


def drain(peer):
	while peer.recv(0.001) is not None:
		pass


def arrives(peer, dst, src, text):
	"""Whether the board sent the frame dst <- src with text to the peer: looked for as the
	frames come, since an idle unpaced board's clock runs ahead while the host waits."""
	for _ in range(64):
		got = peer.recv(rig.host_speed.seconds(3))
		if got is None:
			return False
		if got[:12] == dst + src and got[14:14 + len(text)] == text:
			return True
	return False


def check_forwarding(f, sh, peer0, peer1):
	drain(peer0)
	peer1.send(frame(STATION0, STATION1, b"to a learned station"))
	f.check(arrives(peer0, STATION0, STATION1, b"to a learned station"),
		"a frame for the station learned on eth0 was not forwarded after the flood")
	stranger = bytes.fromhex("02005e4000ff")
	peer0.send(frame(STATION1, stranger, b"from a stranger"))
	drain(peer0)
	peer1.send(frame(stranger, STATION1, b"to a stranger"))
	f.check(arrives(peer0, stranger, STATION1, b"to a stranger"),
		"a frame for a source eth0 could not learn was not flooded to eth0")


def check_ageing(f, sh, peer0):
	"""A lower ageing time ages the learned stations at once; the port learns again. The
	table is read one second of the board's time after the change, by the board itself."""
	sh.sleep(11)
	out = rig.run_ok(f, sh, "echo 1000 > /sys/class/net/br0/bridge/ageing_time; "
		"busybox sleep 1; bridge fdb show br br0 brport eth0")
	left = [line for line in out.splitlines() if re.match(r"^[0-9a-f]{2}:", line) and
		"permanent" not in line]
	f.check(not left, f"{len(left)} stations a second after ageing_time went to 10 s")
	peer0.send(frame(STATION1, bytes.fromhex("02005e400002"), b"after ageing"))
	sh.sleep(0.5)
	f.check(len(learned_on(sh, "eth0")) == 1, "eth0 learned nothing after its stations aged")


def main():
	args = rig.peer_args(__doc__)
	f = Failures()
	with rig.Rig(args.board, "bridge_fdb_flood") as r:
		peer0, peer1 = r.fd_peer("eth0"), r.fd_peer("eth1")
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "4000000000000"], realtime=False, capture=False)
		board.expect(r"tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		for command in ("ip link set lo up", "ip link add br0 type bridge",
				"brctl addif br0 eth0", "brctl addif br0 eth1", "ip link set eth0 up",
				"ip link set eth1 up", "ip link set br0 up"):
			rig.run_ok(f, sh, command)
		sh.until(lambda now, out: out.count("state forwarding") == 2, "bridge link show")
		peer0.send(frame(STATION1, STATION0, b"hello"))
		peer1.send(frame(STATION0, STATION1, b"hello"))
		sh.sleep(0.5)
		free_before = memory_free(sh)
		rnd = random.Random(85)
		taken = flood(sh, peer0, FRAMES, rnd)
		f.check(taken >= FRAMES * 9 // 10, f"eth0 took {taken} of {FRAMES} frames")
		learned = len(learned_on(sh, "eth0"))
		skipped = counter(sh, f"{SYSFS}/learning_skipped")
		f.check(learned == LIMIT, f"eth0 holds {learned} learned stations, not {LIMIT}")
		f.check(skipped >= taken - LIMIT, f"{skipped} sources counted as not learned "
			f"of {taken - LIMIT} past the limit")
		used = free_before - memory_free(sh)
		f.check(used < 1024, f"the flood took {used} kB of memory")
		check_forwarding(f, sh, peer0, peer1)
		# A lower limit learns nothing more; no limit learns again.
		rig.run_ok(f, sh, f"echo 10 > {SYSFS}/learning_limit")
		flood(sh, peer0, BATCH, rnd)
		held = len(learned_on(sh, "eth0"))
		f.check(held == LIMIT, f"eth0 holds {held} stations after a lower limit, not {LIMIT}")
		rig.run_ok(f, sh, f"echo 0 > {SYSFS}/learning_limit")
		flood(sh, peer0, BATCH, rnd)
		held = len(learned_on(sh, "eth0"))
		f.check(held == LIMIT + BATCH,
			f"eth0 holds {held} stations without a limit, not {LIMIT + BATCH}")
		check_ageing(f, sh, peer0)
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
