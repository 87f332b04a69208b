#!/usr/bin/env python3
"""IPv4 receive and options from the outside: the host's scapy sends echo requests to the
board (FPU profile, vemlo-tulip-peer.elf, 192.0.2.2/24 on eth0) that are broken one way
each, and reads what comes back.

Dropped without a reply: version 5, header length 4, total length below the header or
beyond the frame, a bad header checksum. Answered: a frame padded beyond its total length
(trimmed). Parameter Problem with the pointer at the offending byte: an option of length 0
or running past the header (20), a second record route (its first byte), a record-route
pointer past its room (22, its pointer byte). Protocol Unreachable for protocol 253, which no
raw socket takes. A loose source route naming the board is dropped while
net.ipv4.conf.all.accept_source_route is 0 and answered once it is 1."""
import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120

# Each row: name, how to break the request, what must come back ("echo", "none", or
# "param N" / "unreach").
ROWS = [
	("good", "", "echo"),
	("version 5", "version=5", "none"),
	("header length 4", "ihl=4", "none"),
	("total length below the header", "len=16", "none"),
	("total length beyond the frame", "len=200", "none"),
	("bad checksum", "chksum=0x1234", "none"),
	("padded beyond the total length", "pad=30", "echo"),
	("option length 0", "opts=44000000", "param 20"),
	("option past the header", "opts=070b0400", "param 20"),
	("two record routes", "opts=0703040703040000", "param 23"),
	("record-route pointer past its room", "opts=0707050000000000", "param 22"),
	("unknown protocol", "proto=253", "unreach"),
	("source route, not accepted", "lsrr", "none"),
]

SCAPY = r'''
import json, struct, sys, time
rows = ROWS_JSON
board_mac, iface = BOARD_MAC, IFACE
results = {}

def csum(b):
	s = sum(int.from_bytes(b[k:k + 2], "big") for k in range(0, len(b), 2))
	while s >> 16:
		s = (s & 0xffff) + (s >> 16)
	return ~s & 0xffff

# The header is built by hand: scapy would refuse to carry the broken options.
def build(i, how):
	fields = {}
	for part in how.split():
		k, _, v = part.partition("=")
		fields[k] = v
	opts = b""
	if "opts" in fields:
		v = fields["opts"]
		opts = bytes.fromhex(v.ljust((len(v) + 7) // 8 * 8, "0"))
	if "lsrr" in fields:
		opts = bytes([131, 7, 4, 192, 0, 2, 2, 0])
	icmp = bytes(ICMP(type=8, id=0x4300 + i, seq=1) / (b"ip4core" * 4))
	ihl = int(fields.get("ihl", 5 + len(opts) // 4))
	version = int(fields.get("version", 4))
	total = int(fields.get("len", 20 + len(opts) + len(icmp)))
	proto = int(fields.get("proto", 1))
	hdr = bytearray(struct.pack("!BBHHHBBH4s4s", version << 4 | ihl, 0, total, 0x100 + i, 0,
		64, proto, 0, bytes([192, 0, 2, 1]), bytes([192, 0, 2, 2]))) + opts
	hdr[10:12] = struct.pack("!H", int(fields["chksum"], 0) if "chksum" in fields else csum(hdr))
	pad = b"\0" * int(fields.get("pad", 0))
	return Ether(dst=board_mac, src="02:00:5e:10:00:f0", type=0x0800) / Raw(bytes(hdr) + icmp + pad)

def echo_id(p):
	if ICMP not in p:
		return None
	ic = p[ICMP]
	if ic.type == 0:
		return ic.id
	inner = bytes(ic.payload)
	if len(inner) >= 28:
		ihl = (inner[0] & 15) * 4
		if len(inner) >= ihl + 8:
			return int.from_bytes(inner[ihl + 4:ihl + 6], "big")
	return None

import threading
ready, got = threading.Event(), []
sn = AsyncSniffer(iface=iface, filter="icmp and src host 192.0.2.2", store=False,
	prn=got.append, started_callback=ready.set)
sn.start()
ready.wait(limit(60))
for i, (name, how) in enumerate(rows):
	sendp(build(i, how), iface=iface)
	time.sleep(0.3)

def answered():
	return len({echo_id(p) for p in list(got)} & set(range(0x4300, 0x4300 + len(rows))))

# A board on a loaded host answers late: wait for every answer the table expects, then a
# little longer for any it should not give.
deadline = time.monotonic() + limit(60)
while answered() < EXPECTED_ANSWERS and time.monotonic() < deadline:
	time.sleep(0.2)
time.sleep(2)
sn.stop()
for p in got:
	i = echo_id(p)
	if i is None or not 0x4300 <= i < 0x4300 + len(rows):
		continue
	ic = p[ICMP]
	if ic.type == 0:
		what = "echo"
	elif ic.type == 12:
		what = "param %d" % (bytes(ic)[4])
	elif ic.type == 3 and ic.code == 2:
		what = "unreach"
	else:
		what = "icmp %d/%d" % (ic.type, ic.code)
	results.setdefault(rows[i - 0x4300][0], []).append(what)
print("RESULTS " + json.dumps(results))
'''


def send_rows(r, tap, board_mac, rows):
	script = (SCAPY.replace("ROWS_JSON", json.dumps([[n, h] for n, h, _ in rows]))
		.replace("BOARD_MAC", repr(board_mac)).replace("IFACE", repr(tap))
		.replace("EXPECTED_ANSWERS", str(sum(want != "none" for _, _, want in rows))))
	out = r.scapy(script, timeout=90)
	m = re.search(r"^RESULTS (.*)$", out, re.M)
	return json.loads(m.group(1)) if m else {}


def check_rows(f, rows, results):
	for name, _, want in rows:
		got = results.get(name, [])
		expected = [] if want == "none" else [want]
		f.check(got == expected, f"{name}: the board answered {got}, expected {expected}")


def main():
	ap = argparse.ArgumentParser(description=__doc__)
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	args = ap.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ip4_rx_options") as r:
		tap = r.tap("eth0")
		b = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		b.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		for command in ("/bin/ip link set eth0 up",
				f"/bin/ip addr add {rig.BOARD_V4}/{rig.PREFIX_V4} dev eth0",
				# The limits of ICMP errors have cases of their own.
				"echo 0 > /proc/sys/net/ipv4/icmp_ratemask"):
			out, status = sh.run(command)
			f.check(status == 0, f"{command} failed:\n{out}")
		r.ns(["ping", "-c", "1", "-W", "5", rig.BOARD_V4], check=False, timeout=30)
		neigh = r.ns(["ip", "neigh", "show", rig.BOARD_V4]).stdout
		m = re.search(r"lladdr ([0-9a-f:]{17})", neigh)
		f.check(m is not None, f"the host did not learn the board's address: {neigh!r}")
		if m:
			check_rows(f, ROWS, send_rows(r, tap, m.group(1), ROWS))
			_, status = sh.run("echo 1 > /proc/sys/net/ipv4/conf/all/accept_source_route")
			f.check(status == 0, "accept_source_route could not be set")
			accepted = [("source route, accepted", "lsrr", "echo")]
			check_rows(f, accepted, send_rows(r, tap, m.group(1), accepted))
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
