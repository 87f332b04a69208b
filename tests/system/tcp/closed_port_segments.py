#!/usr/bin/env python3
"""Exact segments from scapy in the rig's namespace to the board (192.0.2.2), the answers
read from what scapy sniffs:
  closed port   a SYN to a port nobody listens on gets RST+ACK with seq 0 and
                ack = SYN's seq + 1; a segment with ACK gets a bare RST with seq = its ack
  bad final ACK the handshake's last ACK acknowledging iss + 2 gets a RST with seq iss + 2
  frag needed   while the board sends 256 KiB to the host, frames above 1400 bytes are
                dropped on the host's side and scapy answers the first with Frag Needed
                (MTU 1400): later segments carry at most 1360 bytes and the stream arrives
                whole (the dropped data was resent)
The host's own stack would reset the board's SYN-ACK (scapy's sockets are not its own), so
its outgoing resets are dropped by nftables for the length of the test."""
import argparse
import json
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

sys.path.insert(0, HERE)
import stream_peer  # noqa: E402
from tcp_peer import tcp_segments  # noqa: E402

PEER = os.path.join(HERE, "stream_peer.py")
PMTU_PORT = 7101
PMTU_BYTES = 256 << 10

TIMEOUT = 120
LISTEN_PORT = 7100

SCAPY = r"""
import json
board = BOARD
res = {}
def answer(pkt):
	r = sr1(pkt, iface=IFACE, timeout=limit(5), verbose=0)
	if r is None or TCP not in r:
		return None
	return {"flags": int(r[TCP].flags), "seq": r[TCP].seq, "ack": r[TCP].ack}
res["syn_closed"] = answer(IP(dst=board)/TCP(sport=40001, dport=9, flags="S", seq=1000))
res["ack_closed"] = answer(IP(dst=board)/TCP(sport=40002, dport=9, flags="A", seq=5, ack=777))
sa = answer(IP(dst=board)/TCP(sport=40003, dport=LISTEN, flags="S", seq=2000))
res["synack"] = sa
if sa:
	res["bad_ack"] = answer(IP(dst=board)/TCP(sport=40003, dport=LISTEN, flags="A", seq=2001,
		ack=(sa["seq"] + 2) & 0xffffffff))
print("RESULTS " + json.dumps(res))
"""


# Sniffs the first large board-to-host segment on the TAP (ahead of the host's filter)
# and answers it with Frag Needed, quoting its header and first 8 bytes of TCP.
FRAG_NEEDED = r"""
import struct, threading
listening = threading.Event()
sn = AsyncSniffer(iface=IFACE, timeout=limit(60), count=1, started_callback=listening.set,
	lfilter=lambda p: IP in p and TCP in p and p[IP].src == BOARD and p[IP].len > 1400)
sn.start()
listening.wait(limit(10))
print("ready", flush=True)
sn.join()
big = sn.results
if big:
	q = bytes(big[0][IP])[:28]
	send(IP(dst=BOARD)/ICMP(type=3, code=4, nexthopmtu=1400)/Raw(q), iface=IFACE, verbose=0)
	print("QUOTED %d" % big[0][TCP].seq)
"""


def frag_needed_frame(x):
	"""An ICMP Frag Needed from the host to the board."""
	return (len(x) >= 36 and x[12:14] == b"\x08\x00" and x[23] == 1 and
		x[26:30] == bytes(map(int, rig.HOST_V4.split("."))) and
		x[14 + (x[14] & 15) * 4:16 + (x[14] & 15) * 4] == b"\x03\x04")


def frag_needed_row(r, sh, f, tap):
	r.ns(["nft", "add chain inet exact in { type filter hook input priority 0; }"])
	r.ns(["nft", f"add rule inet exact in ip saddr {rig.BOARD_V4} ip length > 1400 drop"])
	host = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON, PEER,
		"serve", str(PMTU_PORT), str(PMTU_BYTES), "1"], stdout=subprocess.PIPE, text=True)
	host.stdout.readline()
	sniffer = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON, "-c",
		rig.SCAPY_PRELUDE + FRAG_NEEDED.replace("IFACE", repr(tap))
		.replace("BOARD", repr(rig.BOARD_V4))], stdout=subprocess.PIPE, text=True)
	sniffer.stdout.readline()
	out, status = sh.run(f"tcp_tool connect {rig.HOST_V4} {PMTU_PORT} {PMTU_BYTES} 1",
		timeout=300)
	try:
		quoted, _ = sniffer.communicate(timeout=rig.host_speed.seconds(90))
		text, _ = host.communicate(timeout=rig.host_speed.seconds(120))
	except subprocess.TimeoutExpired:
		sniffer.kill()
		host.kill()
		quoted, text = "", ""
	m = re.search(r"QUOTED (\d+)", quoted)
	f.check(m is not None, "no large segment was seen to answer with Frag Needed")
	want = stream_peer.expected_digest(PMTU_BYTES)
	f.check(status == 0 and f"received {PMTU_BYTES} {want}" in text,
		f"the stream did not arrive whole after Frag Needed:\nboard: {out}\nhost: {text}")
	if m:
		# A slow sniffer's Frag Needed may reach the board after its timeout resent the
		# quoted segment at the old size: what counts is what left after the ICMP came.
		frames = r.pcap_frames("eth0")
		came = next((i for i, x in enumerate(frames) if frag_needed_frame(x)), len(frames))
		segs = [x for x in tcp_segments(frames[came:])
			if x[0] == rig.BOARD_V4 and x[3] == PMTU_PORT and x[7] > 0]
		seq = int(m.group(1))
		resent = next((i for i, x in enumerate(segs) if x[5] == seq), None)
		f.check(resent is not None, f"the segment at {seq} that Frag Needed quoted was not "
			"resent after it came")
		if resent is not None:
			big = [x[7] for x in segs[resent:] if x[7] > 1360]
			f.check(not big, f"segments from the resend on carry more than 1360 bytes: {big[:5]}")


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	ap.add_argument("--rows", default="resets,frag", help="resets, frag or both")
	args = ap.parse_args()
	rows = args.rows.split(",")
	rig.require_host_peer("nft")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "tcp_closed_port_" + "_".join(rows)) as r:
		sh = r.start_peer_shell(args.kernel, f, max_instructions=400000000000, timeout=TIMEOUT)
		tap = r.taps["eth0"]
		rig.drop_host_resets(r, "exact")
		if "resets" in rows:
			reset_rows(r, sh, f, tap)
		if "frag" in rows:
			frag_needed_row(r, sh, f, tap)
		r.verdict(f.count == 0)
	return 1 if f.count else 0


def reset_rows(r, sh, f, tap):
	sh.run(f"tcp_tool listen {LISTEN_PORT} 0 > /dev/null 2>&1 & true")
	script = (SCAPY.replace("BOARD", repr(rig.BOARD_V4)).replace("IFACE", repr(tap))
		.replace("LISTEN", str(LISTEN_PORT)))
	m = re.search(r"^RESULTS (.*)$", r.scapy(script, timeout=90), re.M)
	res = json.loads(m.group(1)) if m else {}
	syn = res.get("syn_closed")
	f.check(syn and syn["flags"] == 0x14 and syn["seq"] == 0 and syn["ack"] == 1001,
		f"SYN to a closed port: expected RST+ACK seq 0 ack 1001, got {syn}")
	ack = res.get("ack_closed")
	f.check(ack and ack["flags"] == 0x04 and ack["seq"] == 777,
		f"ACK to a closed port: expected RST seq 777, got {ack}")
	sa = res.get("synack")
	f.check(sa and sa["flags"] == 0x12 and sa["ack"] == 2001,
		f"SYN to a listener: expected SYN-ACK ack 2001, got {sa}")
	bad = res.get("bad_ack")
	f.check(sa and bad and bad["flags"] & 0x04 and
		bad["seq"] == (sa["seq"] + 2) & 0xffffffff,
		f"final ACK of iss + 2: expected RST seq iss + 2, got {bad}")


if __name__ == "__main__":
	sys.exit(main())
