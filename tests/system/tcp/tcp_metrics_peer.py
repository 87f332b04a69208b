#!/usr/bin/env python3
"""The TCP metrics cache seen with Debian's `ip tcp_metrics` on the board (FPU profile,
paced), the host's own stack as the peer: the board connects to the host, sends BYTES and
shuts its side first, so it ends in TIME-WAIT and saves what the connection measured.
One data segment of the first connection is dropped on the cable, so it leaves slow start.

Rows, in order (each starts from what the rows before it left):
  saved      `ip tcp_metrics show` lists the host with rtt, rttvar, ssthresh and
             cwnd, and the source 192.0.2.2
  seeded     the next connection starts (TCP_INFO right after connect) with that ssthresh
  delete     `ip tcp_metrics delete 192.0.2.1` removes it; deleting it again fails with
             "No such process" (ESRCH)
  flush      after two connections, `ip tcp_metrics flush` leaves nothing to show
  nosave     with tcp_no_metrics_save 1 a connection saves no values (its start still
             makes the entry)"""
import argparse
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

PORT = 7200
BYTES = 2 << 20
INFO = re.compile(r"^info 0 rto_us (\d+) rtt_us (\d+) rttvar_us (\d+) ssthresh (\d+) "
	r"cwnd (\d+)$", re.M)


def connect(sh, drop_one=None):
	"""One connection of BYTES; TCP_INFO at its start as a dict, or None."""
	if drop_one:
		drop_one()
	sh.run(f"tcp_tool connect {rig.HOST_V4} {PORT} {BYTES} 1 info > /tmp/m.out 2>&1",
		timeout=300)
	out, _ = sh.run("busybox cat /tmp/m.out; echo")
	m = INFO.search(out)
	if not m or "conn 0 sent" not in out:
		return None, out
	keys = ("rto_us", "rtt_us", "rttvar_us", "ssthresh", "cwnd")
	return dict(zip(keys, map(int, m.groups()))), out


def run(sh, command):
	"""The command's output without the echo of the typed line."""
	out, status = sh.run(command)
	lines = out.replace("\r", "").split("\n")
	return "\n".join(x for x in lines if "echo @@" not in x), status


def show(sh):
	"""The entries `ip -j tcp_metrics show` lists (its JSON: the text form prints the
	64-bit RTT fields wrongly on this 32-bit board, and an address selector switches JSON
	off), and the command's output."""
	out, _ = run(sh, "/bin/ip -j tcp_metrics show")
	for line in out.split("\n"):
		if line.startswith("["):
			try:
				return json.loads(line), out
			except ValueError:
				break
	return None, out


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = ap.parse_args()
	rig.require_host_peer("nft")
	f = Failures()
	with rig.Rig(args.board, "tcp_metrics") as r:
		sh = r.start_peer_shell(args.kernel, f, realtime=True)
		sh.run("busybox mount -t proc proc /proc 2>/dev/null; busybox true")
		imp = rig.Impairment(r)

		def drop_one():
			# The 300th data segment towards the host's port, once: the connection has
			# to recover and goes on in congestion avoidance.
			imp._only("ip", "protocol", "tcp", "tcp", "dport", str(PORT), "numgen", "inc",
				"mod", "1000000", "==", "300")

		host = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON,
			os.path.join(HERE, "stream_peer.py"), "drain", str(PORT)],
			stdout=subprocess.PIPE, text=True)
		host.stdout.readline()
		try:
			# saved
			_, out = connect(sh, drop_one)
			imp.heal()
			f.check("conn 0 sent" in out, f"the first connection failed:\n{out}")
			entries, listed = show(sh)
			entry = entries[0] if entries and len(entries) == 1 else {}
			f.check(entry.get("dst") == rig.HOST_V4 and entry.get("source") == rig.BOARD_V4
				and all(entry.get(k) for k in ("rtt", "rttvar", "ssthresh", "cwnd")),
				f"saved: no rtt, rttvar, ssthresh and cwnd for {rig.HOST_V4}:\n{listed}")
			# seeded
			start, out = connect(sh)
			f.check(start is not None and entry.get("ssthresh") and
				start["ssthresh"] == entry["ssthresh"],
				f"seeded: the next connection does not start from ssthresh "
				f"{entry.get('ssthresh')}: {start}\n{out}")
			# delete
			out, status = run(sh, f"/bin/ip tcp_metrics delete {rig.HOST_V4}")
			f.check(status == 0, f"delete failed:\n{out}")
			entries, listed = show(sh)
			f.check(entries == [], f"delete: still listed:\n{listed}")
			out, status = run(sh, f"/bin/ip tcp_metrics delete {rig.HOST_V4}")
			f.check(status != 0 and "No such process" in out,
				f"delete of an absent entry: expected ESRCH (No such process):\n{out}")
			# flush
			connect(sh)
			connect(sh)
			entries, listed = show(sh)
			f.check(entries and entries[0].get("rtt"), f"flush: nothing to flush:\n{listed}")
			out, status = run(sh, "/bin/ip tcp_metrics flush")
			f.check(status == 0, f"flush failed:\n{out}")
			entries, listed = show(sh)
			f.check(entries == [], f"flush: entries left:\n{listed}")
			# nosave
			sh.run("echo 1 > /proc/sys/net/ipv4/tcp_no_metrics_save")
			_, out = connect(sh)
			f.check("conn 0 sent" in out, f"nosave: the connection failed:\n{out}")
			# The connection's start still makes the entry; nothing is saved into it.
			entries, listed = show(sh)
			f.check(entries is not None and not any(e.get(k) for e in entries
				for k in ("rtt", "rttvar", "ssthresh", "cwnd")),
				f"tcp_no_metrics_save 1: something was saved:\n{listed}")
		finally:
			host.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
