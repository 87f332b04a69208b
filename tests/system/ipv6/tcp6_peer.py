#!/usr/bin/env python3
"""TCP over IPv6 with the host's own stack and scapy as the peer: the board (FPU profile)
holds 192.0.2.2/24 and 2001:db8::2/64 next to a TAP holding 192.0.2.1/24 and 2001:db8::1/64;
the board's end is usr/tests/ipv6tcp/tcp6_echo.

Rows:
  echo     a server on [::] with IPV6_V6ONLY 0 echoes the host's connections over IPv6
           (global, and link-local with the TAP's scope id) and over IPv4, getpeername
           showing the host's address (v4-mapped for IPv4); with IPV6_V6ONLY 1 the IPv4
           connection is refused and IPv6 still served; the board's clients reach the
           host's dual-stack server natively and through ::ffff:192.0.2.1
  addrform IPV6_ADDRFORM turns the board's TCP and UDP sockets connected to
           ::ffff:192.0.2.1 into IPv4 ones: IPv4 names, the sockstat6 counts dropping,
           IPv4 options answering, the host's echo still arriving; unconnected, corked,
           native-peer and raw sockets refused (the program's own verdicts)
  pktopts  IPV6_PKTOPTIONS on a board listener asking for hop limits, hop-by-hop headers
           and traffic classes and reflecting flow labels: the accepted child reads the
           host's SYN (hop limit 33, class 0x48, the host's PadN header), then its later
           segment (hop limit 44); asked for packet information only it reads what it
           learnt (eth0, the host's address, 44); a hop-by-hop header set through the
           option leaves on "reply" and not on "done"; the SYN-ACK and the child's segments
           carry the host's flow label; datagram sockets, unknown messages and lengths
           above 65536 refused
  listing  /proc/net/tcp6 shows the header and the listener's line exactly
  resets   a SYN to a closed port is answered by RST with sequence 0 and ack = SYN + 1;
           a RST to a closed port gets nothing back; a bad checksum and a data offset of
           4 are dropped without an answer (their counters: the in-kernel tcp6 suite)
  cookies  with net.ipv4.tcp_syncookies 1, a SYN flood from scapy fills the listener's
           queue and turns it to cookies, and a real connection from the host still
           completes with the table MSS 1220 for the host's advertised 1400 (TCP_MAXSEG
           on the board)"""
import argparse
import ipaddress
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
HOST_MAC = rig.HOST_MACS["eth0"]
HEADER = ("  sl  local_address                         remote_address                        "
	"st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode")

# A host client: connects to argv[1] (an address, %scope allowed) port argv[2], sends
# argv[3], half-closes and prints what came back, or the error's name.
CLIENT = rig.LIMIT_PRELUDE + """
import socket, sys
host, port, text = sys.argv[1], int(sys.argv[2]), sys.argv[3]
fam = socket.AF_INET6 if ':' in host else socket.AF_INET
try:
	info = socket.getaddrinfo(host, port, fam, socket.SOCK_STREAM)[0]
	s = socket.socket(fam, socket.SOCK_STREAM)
	s.settimeout(limit(20))
	s.connect(info[4])
	s.sendall(text.encode())
	s.shutdown(socket.SHUT_WR)
	got = b''
	while True:
		b = s.recv(4096)
		if not b:
			break
		got += b
	print('echo ' + got.decode())
except Exception as e:
	print('error ' + type(e).__name__)
"""

# A dual-stack host server on [::]:argv[1] echoing argv[2] connections.
SERVER = rig.LIMIT_PRELUDE + """
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind(('::', int(sys.argv[1])))
s.listen(4)
s.settimeout(limit(60))
print('ready', flush=True)
for _ in range(int(sys.argv[2])):
	c, peer = s.accept()
	while True:
		b = c.recv(4096)
		if not b:
			break
		c.sendall(b)
	c.close()
	print('served ' + peer[0], flush=True)
"""


# One datagram echoed back on a dual-stack host port argv[1].
UDP_ECHO = rig.LIMIT_PRELUDE + """
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind(('::', int(sys.argv[1])))
s.settimeout(limit(60))
print('ready', flush=True)
data, peer = s.recvfrom(4096)
s.sendto(data, peer)
print('echoed ' + peer[0], flush=True)
"""


# The host's side of the IPV6_PKTOPTIONS row: a PadN hop-by-hop header on every segment,
# hop limit 33 and class 0x48 for the handshake, then hop limit 44.
PKTOPT_CLIENT = rig.LIMIT_PRELUDE + """
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_HOPOPTS, bytes([0, 0, 1, 4, 0, 0, 0, 0]))
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_UNICAST_HOPS, 33)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_TCLASS, 0x48)
s.settimeout(limit(30))
s.connect((sys.argv[1], int(sys.argv[2])))
def need(n):
	got = b''
	while len(got) < n:
		b = s.recv(n - len(got))
		if not b:
			break
		got += b
	return got.decode()
print('got ' + need(2), flush=True)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_UNICAST_HOPS, 44)
s.sendall(b'first')
print('got ' + need(4), flush=True)
s.sendall(b'second')
print('got ' + need(9), flush=True)
s.close()
"""


def hexaddr(text):
	return "".join(f"{b:02x}" for b in ipaddress.IPv6Address(text).packed)


def host_client(r, host, port, text):
	p = r.ns([rig.SYSTEM_PYTHON, "-c", CLIENT, host, str(port), text], timeout=60, check=False)
	return (p.stdout + p.stderr).strip()


def board_file(sh, path):
	out, _ = sh.run(f"busybox cat {path}; echo")
	return out


def serve(f, sh, port, v6only, count, name):
	sh.run(f"tests/tcp6_echo serve {port} {v6only} {count} > /tmp/{name} 2>&1 & true")
	_, out = sh.until(lambda now, out: re.search(r"listening|error|not found", out),
		f"busybox cat /tmp/{name}")
	f.check("listening" in out, f"the server on port {port} did not start: {out}")


def row_echo(f, r, sh, linklocal):
	tap = r.taps["eth0"]
	serve(f, sh, 7001, 0, 3, "s0")
	for host, peer in ((rig.BOARD_V6, rig.HOST_V6),
			   (f"{linklocal}%{tap}", HOST_LL[0]),
			   (rig.BOARD_V4, f"::ffff:{rig.HOST_V4}")):
		out = host_client(r, host, 7001, f"hello {host}")
		f.check(out == f"echo hello {host}", f"echo through {host}: {out}")
		listing = board_file(sh, "/tmp/s0")
		f.check(f"peer {hexaddr(peer)} " in listing,
			f"getpeername after the connection from {peer}: {listing}")
	serve(f, sh, 7002, 1, 1, "s1")
	out = host_client(r, rig.BOARD_V4, 7002, "v4")
	f.check(out == "error ConnectionRefusedError", f"IPv4 to an IPv6-only server: {out}")
	out = host_client(r, rig.BOARD_V6, 7002, "v6 only")
	f.check(out == "echo v6 only", f"IPv6 to an IPv6-only server: {out}")

	server = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON, "-c",
		SERVER, "7003", "2"], stdout=subprocess.PIPE, text=True)
	try:
		f.check(server.stdout.readline().strip() == "ready", "the host's server did not start")
		for dest in (rig.HOST_V6, f"::ffff:{rig.HOST_V4}"):
			out, _ = sh.run(f"tests/tcp6_echo connect {hexaddr(dest)} 7003 0 to-{dest} "
				"> /tmp/c 2>&1", timeout=60)
			out = board_file(sh, "/tmp/c")
			f.check(f"echo to-{dest}" in out, f"the board's client to {dest}: {out}")
	finally:
		server.kill()
		server.wait(rig.host_speed.seconds(10))


def host_server(r, script, *argv):
	p = subprocess.Popen(["ip", "netns", "exec", r.namespace, rig.SYSTEM_PYTHON, "-c",
		script, *argv], stdout=subprocess.PIPE, text=True)
	return p, p.stdout.readline().strip() == "ready"


def row_addrform(f, r, sh):
	tcp, tcp_ready = host_server(r, SERVER, "7006", "1")
	udp, udp_ready = host_server(r, UDP_ECHO, "7007")
	try:
		f.check(tcp_ready and udp_ready, "the host's ADDRFORM servers did not start")
		mapped = hexaddr(f"::ffff:{rig.HOST_V4}")
		sh.run(f"tests/tcp6_echo addrform {mapped} 7006 7007 {hexaddr(rig.HOST_V6)} "
			"> /tmp/af 2>&1", timeout=60)
		out = board_file(sh, "/tmp/af")
		f.check(" 0 failed" in out and "FAIL" not in out, f"tcp6_echo addrform:\n{out}")
		udp.wait(rig.host_speed.seconds(20))
		echoed = udp.stdout.read()
		f.check(f"echoed ::ffff:{rig.BOARD_V4}" in echoed,
			f"the host's UDP echo saw: {echoed!r}")
	finally:
		for p in (tcp, udp):
			p.kill()
			p.wait(rig.host_speed.seconds(10))


def tcp6_segments(frames, port):
	"""(from the board, IPv6 next header, flow label, TCP flags, payload) of each TCP segment
	of the port's connection; the hop-by-hop header, when there is one, is skipped."""
	out = []
	for x in frames:
		if x[12:14] != b"\x86\xdd":
			continue
		ip = x[14:]
		nh, at = ip[6], 40
		first = nh
		if nh == 0:
			nh, at = ip[40], 40 + (ip[41] + 1) * 8
		if nh != 6:
			continue
		tcp = ip[at:40 + int.from_bytes(ip[4:6], "big")]
		sport, dport = int.from_bytes(tcp[0:2], "big"), int.from_bytes(tcp[2:4], "big")
		if port not in (sport, dport):
			continue
		label = int.from_bytes(ip[1:4], "big") & 0xfffff
		out.append((sport == port, first, label, tcp[13], tcp[(tcp[12] >> 4) * 4:]))
	return out


def row_pktoptions(f, r, sh):
	sh.run("busybox sysctl -w net.ipv6.flowlabel_consistency=0")
	sh.run("tests/tcp6_echo pktoptions 7008 1 > /tmp/po 2>&1 & true")
	_, out = sh.until(lambda now, out: re.search(r"listening|error|not found", out),
		"busybox cat /tmp/po")
	f.check("listening" in out and "reflect 0" in out, f"the pktoptions server: {out}")
	p = r.ns([rig.SYSTEM_PYTHON, "-c", PKTOPT_CLIENT, rig.BOARD_V6, "7008"], timeout=60,
		check=False)
	f.check(p.stdout.split() == ["got", "go", "got", "next", "got", "replydone"],
		f"the host's pktoptions client: {p.stdout!r} {p.stderr!r}")
	_, out = sh.until(lambda now, out: re.search(r"too long", out), "busybox cat /tmp/po")
	host = hexaddr(rig.HOST_V6)
	ifindex = board_file(sh, "/sys/class/net/eth0/ifindex").strip().splitlines()[-1]
	for want in ("syn 52 hoplimit 33 tclass 72 hopopts 0600010400000000",
		     "data 52 hoplimit 44 tclass 72 hopopts 0600010400000000",
		     f"learnt 48 pktinfo {ifindex} {host} hoplimit 44",
		     "sticky 0 8", "removed 0 0", "udp get -99",
		     "bad type -22", "too long -22"):
		f.check(want in out, f"IPV6_PKTOPTIONS: {want!r} missing in:\n{out}")
	segs = tcp6_segments(r.pcap_frames(), 7008)
	syn = [s for s in segs if not s[0] and s[3] & 0x02]
	synack = [s for s in segs if s[0] and s[3] & 0x12 == 0x12]
	f.check(syn and synack and syn[0][2] != 0 and synack[0][2] == syn[0][2],
		f"the SYN-ACK does not reflect the SYN's flow label: {syn} {synack}")
	board = [s for s in segs if s[0] and s[4]]
	host_labels = {s[2] for s in segs if not s[0]}
	f.check(board and all(s[2] in host_labels for s in board),
		f"the child's segments do not reflect the host's label {host_labels}: {board}")
	hbh = {s[4]: s[1] for s in board}
	f.check(hbh.get(b"reply") == 0 and hbh.get(b"done") == 6,
		f"the sticky hop-by-hop header: next headers {hbh}")


def row_listing(f, sh):
	serve(f, sh, 7004, 1, 1, "s2")
	out = board_file(sh, "/proc/net/tcp6")
	lines = out.splitlines()
	f.check(HEADER in lines, f"the /proc/net/tcp6 header: {lines[:2]}")
	want = re.compile(r"^ +\d+: 0{32}:1B5C 0{32}:0000 0A 00000000:00000000 00:00000000 "
		r"00000000 +0 +0 \d+ \d+ [0-9a-f]+ \d+ \d+ \d+ \d+ -?\d+$")
	f.check(any(want.match(l) for l in lines), f"no listener line for [::]:7004 in:\n{out}")


RESET_SCRIPT = """
syn = IPv6(src=HOST, dst=BOARD)/TCP(sport=40001, dport=7999, flags='S', seq=1000)
a = sr1(syn, iface=IFACE, timeout=limit(5))
print('syn', a[TCP].flags if a else None, a[TCP].seq if a else None, a[TCP].ack if a else None)
rst = IPv6(src=HOST, dst=BOARD)/TCP(sport=40002, dport=7999, flags='R', seq=5)
b = sr1(rst, iface=IFACE, timeout=3)
print('rst', b is not None)
bad = IPv6(src=HOST, dst=BOARD)/TCP(sport=40003, dport=7004, flags='S', seq=7, chksum=0x1234)
c = sr1(bad, iface=IFACE, timeout=3)
print('csum', c is not None)
short = raw(IPv6(src=HOST, dst=BOARD)/TCP(sport=40004, dport=7004, flags='S', seq=9))
pkt = IPv6(short)
pkt[TCP].dataofs = 4
del pkt[TCP].chksum
d = sr1(pkt, iface=IFACE, timeout=3)
print('offset', d is not None)
"""


def row_resets(f, r, sh):
	out = r.scapy(f"HOST = '{rig.HOST_V6}'\nBOARD = '{rig.BOARD_V6}'\n"
		f"IFACE = '{r.taps['eth0']}'\n{RESET_SCRIPT}", timeout=60)
	f.check("syn RA 0 1001" in out, f"the answer to a SYN on a closed port: {out}")
	f.check("rst False" in out, f"a RST was answered: {out}")
	f.check("csum False" in out and "offset False" in out,
		f"a bad checksum or offset was answered: {out}")


# The flood, then at once the host's connection, from one process: on the wire the SYNs come
# first, and the connection's comes while their requests still fill the queue (the board
# drops old requests of a full queue early, within seconds of its time, which a host slow
# to start a client of its own would let pass).
FLOOD_SCRIPT = """
import sys
frames = [Ether(src=HOST_MAC, dst=BOARD_MAC)/IPv6(src='2001:db8::%x' % (0x100 + i), dst=BOARD)/
	TCP(sport=20000 + i, dport=7005, flags='S', seq=i, options=[('MSS', 1400)])
	for i in range(64)]
sendp(frames, iface=IFACE)
print('flooded')
sys.argv = ['client', BOARD, '7005', 'through the flood']
""" + CLIENT


def row_cookies(f, r, sh, mac):
	sh.run("busybox sysctl -w net.ipv4.tcp_syncookies=1")
	serve(f, sh, 7005, 1, 1, "s3")
	# The host advertises 1400: a cookie carries the table's 1220 at most.
	r.ns(["ip", "-6", "route", "replace", f"{rig.BOARD_V6}/128", "dev", r.taps["eth0"],
		"advmss", "1400"])
	out = r.scapy(f"BOARD = '{rig.BOARD_V6}'\nIFACE = '{r.taps['eth0']}'\n"
		f"HOST_MAC = '{HOST_MAC}'\nBOARD_MAC = '{mac}'\n{FLOOD_SCRIPT}", timeout=60)
	f.check("flooded" in out, f"the flood did not go out: {out}")
	out = out[out.find("flooded") + len("flooded"):].strip()
	f.check(out == "echo through the flood", f"the host's connection during the flood: {out}")
	listing = board_file(sh, "/tmp/s3")
	m = re.search(r"^peer \w+ \d+ family 10 mss (\d+)$", listing, re.M)
	f.check(m is not None and 1180 <= int(m.group(1)) <= 1220,
		f"the cookie connection's MSS (the table's 1220 at most): {listing}")
	f.check("Possible SYN flooding on port 7005. Sending cookies." in sh.board.text,
		"the full queue did not turn to cookies")


HOST_LL = [None]


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--kernel", required=True, help="vemlo-tulip-peer.elf")
	args = parser.parse_args()
	rig.require_host_peer()
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "ipv6_tcp") as r:
		r.tap("eth0", v6=f"{rig.HOST_V6}/{rig.PREFIX_V6}")
		sh = r.start_shell(args.kernel, f, timeout=TIMEOUT)
		mac = sh.run("busybox cat /sys/class/net/eth0/address")[0].strip().splitlines()[-1]
		sh.run("busybox sysctl -w net.ipv6.conf.eth0.dad_transmits=0")
		sh.run(f"ip -6 addr add {rig.BOARD_V6}/64 dev eth0")
		sh.sleep(1)
		out, _ = sh.run("ip -6 addr show dev eth0")
		m = re.search(r"inet6 (fe80::[0-9a-f:]+)/64", out)
		f.check(m is not None, f"no link-local address on the board: {out}")
		host = r.ns(["ip", "-6", "addr", "show", "dev", r.taps["eth0"]]).stdout
		hm = re.search(r"inet6 (fe80::[0-9a-f:]+)/64", host)
		f.check(hm is not None, f"no link-local address on the TAP: {host}")
		if m and hm:
			HOST_LL[0] = hm.group(1)
			row_echo(f, r, sh, m.group(1))
		row_addrform(f, r, sh)
		row_pktoptions(f, r, sh)
		row_listing(f, sh)
		row_resets(f, r, sh)
		row_cookies(f, r, sh, mac)
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
