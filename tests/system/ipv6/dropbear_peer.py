#!/usr/bin/env python3
"""Debian's dropbear on the board (FPU profile, vemlo-tulip-peer.elf) serves the host's ssh
client over both families. The board has lo up, 192.0.2.2/24 and 2001:db8::2/64 on eth0;
dropbear starts as a router's start-up script starts it ("-p 22"), so the C library's
getaddrinfo sorts its two wildcard answers by connecting one IPv6 UDP socket to each in
turn, the IPv4 one after an AF_UNSPEC disconnect, and asserts that getsockname then gives
a v4-mapped address. dropbear must come up listening on port 22 in both families (its
log and /proc/net/tcp and tcp6 say so), and the host's ssh must log in as root with its
key over IPv4 and over IPv6 and run a command, whose output comes back."""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
HOST_KEY = "/etc/dropbear/dropbear_ed25519_host_key"

# The accounts and files dropbear and its shell need; the image has none of them.
SETUP = [
	"busybox mkdir -p /etc/dropbear /root/.ssh /var/run /dev",
	"busybox ln -sf /bin/busybox /bin/sh",
	"busybox test -e /dev/urandom || busybox mknod -m 444 /dev/urandom c 1 9",
	"echo root:x:0:0:root:/root:/bin/sh > /etc/passwd",
	"echo 'root:*:19000:0:99999:7:::' > /etc/shadow",
	"echo root:x:0: > /etc/group",
	"printf 'passwd: files\\ngroup: files\\nshadow: files\\nhosts: files\\n' > /etc/nsswitch.conf",
	"busybox chmod 700 /root /root/.ssh",
]


def ssh(r, key, address, command):
	"""The host's ssh client logging in to the board as root with key: (status, output)."""
	p = r.ns(["ssh", "-i", key, "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
		"-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=60",
		"-o", "LogLevel=ERROR", f"root@{address}", command], timeout=TIMEOUT, check=False)
	return p.returncode, p.stdout + p.stderr


def listening_on_22(sh, table):
	"""Whether /proc/net/<table> holds a listening socket (state 0A) on port 22 (0016)."""
	out, _ = sh.run(f"busybox cat /proc/net/{table}")
	return re.search(r"^\s*\d+: [0-9A-F]+:0016 [0-9A-F]+:0000 0A ", out, re.M) is not None


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	args = ap.parse_args()
	rig.require_host_peer("ssh", "ssh-keygen")
	f = Failures()
	with rig.Rig(args.board, "dropbear_peer") as r:
		r.tap("eth0", v6=f"{rig.HOST_V6}/{rig.PREFIX_V6}")
		key = r.path("id_ed25519")
		rig.host_speed.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], 60,
			check=True, capture_output=True)
		with open(key + ".pub") as pub:
			public = pub.read().strip()
		sh = r.start_shell(args.kernel, f)
		for command in SETUP + [f"echo '{public}' > /root/.ssh/authorized_keys",
				"busybox chmod 600 /root/.ssh/authorized_keys",
				"busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0",
				"ip link set lo up",
				f"ip -6 addr add {rig.BOARD_V6}/{rig.PREFIX_V6} dev eth0",
				f"dropbearkey -t ed25519 -f {HOST_KEY} > /dev/null 2>&1"]:
			rig.run_ok(f, sh, command)
		sh.run(f"(dropbear -F -E -p 22 -r {HOST_KEY} -P /var/run/dropbear.pid "
			"> /tmp/dropbear.log 2>&1 &)")
		# Up once both listeners are there, or gone: bounded by the board's clock.
		start = sh.board_time()
		_, out = sh.until(lambda now, out: re.search(r"^(up|gone)$", out, re.M) or
			now > start + 60,
			"busybox grep -q ':0016 0*:0000 0A ' /proc/net/tcp6 && echo u''p; "
			"busybox pgrep dropbear > /dev/null || echo g''one")
		log, _ = sh.run("busybox cat /tmp/dropbear.log")
		f.check(re.search(r"^up$", out, re.M) and "Assertion" not in log,
			f"dropbear did not come up:\n{log}")
		f.check(listening_on_22(sh, "tcp"), f"no IPv4 listener on port 22:\n{log}")
		f.check(listening_on_22(sh, "tcp6"), f"no IPv6 listener on port 22:\n{log}")
		for address, word in ((rig.BOARD_V4, "over-ipv4"), (rig.BOARD_V6, "over-ipv6")):
			status, out = ssh(r, key, address, f"echo logged in {word}; id -u")
			f.check(status == 0 and re.search(rf"^logged in {word}\n0$", out, re.M),
				f"ssh root@{address}: status {status}\n{out}")
		log, _ = sh.run("busybox cat /tmp/dropbear.log")
		f.check(re.search(r"Pubkey auth succeeded for 'root'", log) is not None,
			f"dropbear's log shows no key login:\n{log}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
