#!/usr/bin/env python3
"""TIME-WAIT with the host's own stack as the peer (the board unpaced, so its minute passes
in virtual time): the board connects and shuts its side first, so it ends in TIME-WAIT.

  listing  /proc/net/tcp shows the pair in state 06 after the close and no longer once the
           board's clock has moved on 61 s
  reuse    with ip_local_port_range a single port, a second connect to the same host port
           fails with EADDRNOTAVAIL (126 on this board) while tcp_tw_reuse is 0, and succeeds, taking the
           pair over, once tcp_tw_reuse is 1 and the pair's last time stamp is over 1 s old"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
PORT = 7100
LOCAL_PORT = 40000

# Accepts connections one after another, reads each to its end, then closes it: the board's
# FIN comes first, so the board's side is the one left in TIME-WAIT.
DRAIN = """
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1])))
s.listen(8)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    while c.recv(65536):
        pass
    c.close()
"""


def time_wait_lines(sh):
	"""The /proc/net/tcp lines in state 06 towards the host's port."""
	out, _ = sh.run("busybox cat /proc/net/tcp")
	peer = f"010200C0:{PORT:04X}"	# 192.0.2.1 as the listing prints it
	return [line for line in out.splitlines()
		if len(line.split()) > 3 and line.split()[2] == peer and line.split()[3] == "06"]


def connect(sh):
	# Through a file: kernel messages on the console do not split the tool's lines.
	sh.run(f"tcp_tool connect {rig.HOST_V4} {PORT} 0 1 > /tmp/tw.out 2>&1", timeout=60)
	out, _ = sh.run("busybox cat /tmp/tw.out; echo")
	return out


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = ap.parse_args()
	rig.require_host_peer()
	f = Failures()
	with rig.Rig(args.board, "tcp_time_wait") as r:
		sh = r.start_peer_shell(args.kernel, f, realtime=False, timeout=TIMEOUT)
		sh.run("busybox mount -t proc proc /proc 2>/dev/null; busybox true")
		host = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON, "-c",
			DRAIN, str(PORT)], stdout=subprocess.PIPE, text=True)
		host.stdout.readline()
		try:
			out = connect(sh)
			f.check("connected 1" in out, f"the first connect failed:\n{out}")
			listed = time_wait_lines(sh)
			f.check(len(listed) == 1, f"no single TIME-WAIT (06) line after the close: {listed}")
			sh.run("busybox sleep 61", timeout=TIMEOUT)
			listed = time_wait_lines(sh)
			f.check(not listed, f"TIME-WAIT still listed after 61 s: {listed}")

			sh.run(f"echo '{LOCAL_PORT} {LOCAL_PORT}' > /proc/sys/net/ipv4/ip_local_port_range")
			sh.run("echo 0 > /proc/sys/net/ipv4/tcp_tw_reuse")
			out = connect(sh)
			f.check("connected 1" in out, f"a connect from the single port failed:\n{out}")
			f.check(len(time_wait_lines(sh)) == 1, "the single port's pair is not in TIME-WAIT")
			out = connect(sh)
			f.check("error connect -126" in out,
				f"tcp_tw_reuse 0: a connect took the TIME-WAIT pair:\n{out}")
			sh.run("echo 1 > /proc/sys/net/ipv4/tcp_tw_reuse")
			sh.run("busybox sleep 2")
			out = connect(sh)
			f.check("connected 1" in out,
				f"tcp_tw_reuse 1: a connect did not take the TIME-WAIT pair over:\n{out}")
		finally:
			host.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
