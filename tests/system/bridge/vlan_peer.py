#!/usr/bin/env python3
"""VLAN devices against a host peer (the rig's router form, paced, vemlo-tulip-peer.elf on
the FPU profile). The host has no VLAN devices of its own, so peer A's scapy speaks tagged
frames on eth0's link: VLAN 5 (802.1Q) with 203.0.113.1 and VLAN 7 (802.1ad) with
203.0.113.129, against the board's eth0.5 (made by vconfig) and eth0.7 (made by ip link).

Traffic: ARP and ping over both, the answers tagged 0x8100 id 5 and 0x88A8 id 7, and over
VLAN 5 neighbour discovery and an IPv6 echo (2001:db8:5::/64), answered tagged too; an egress
map 0 -> 5 puts priority 5 in the tag of the answers; reorder_hdr off leaves the 4-byte tag
in what a packet socket on eth0.5 reads; /proc/net/vlan/eth0.5 shows the id, flags, counters
and maps.

Configuration: id 4095 (ERANGE), a second VLAN 5 (EEXIST), an MTU above the real device's at
creation (EINVAL) and later (ERANGE), vconfig on a device that is not a VLAN (EINVAL), the
naming types; eth0 going down takes eth0.5 down and up again brings it back; deleting a
bridge removes the VLAN device on it with its statistics file.

A VLAN device as a bridge port: br1 joins eth0 (A), eth1 (B) and eth0.5 (C, tagged on A's
wire); a frame from A to an unknown station reaches B and C; once the station answered from
VLAN 5, A's next frame to it reaches C only. A bridge takes at most 1023 ports: with
1023 VLAN devices of eth1 as ports, the next is refused with EXFULL."""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
MAC_A, MAC_B = rig.HOST_MACS["eth0"], rig.HOST_MACS["eth1"]
HOST5, BOARD5 = "203.0.113.1", "203.0.113.2"
HOST7, BOARD7 = "203.0.113.129", "203.0.113.130"
HOST6, BOARD6 = "2001:db8:5::1", "2001:db8:5::2"
STATION = "02:00:5e:88:88:88"


def refused(f, sh, command, error):
	out, status = sh.run(command)
	f.check(status != 0 and error in out, f"{command}: wanted {error!r}, got {status}:\n{out}")


def tagged_ping(a, tag, vid, src, dst):
	"""ARP and one echo from A's side through a tag of class tag (Dot1Q or Dot1AD); the
	reply's tag protocol and control value, or None."""
	out = a.scapy(f"""
tag = {tag}(vlan={vid})
arp = srp1(Ether(src="{MAC_A}", dst="ff:ff:ff:ff:ff:ff")/tag/ARP(psrc="{src}", hwsrc="{MAC_A}",
	pdst="{dst}"), iface="peer0", timeout=limit(5))
if arp is None:
	print("none")
else:
	mac = arp[ARP].hwsrc
	e = srp1(Ether(src="{MAC_A}", dst=mac)/tag/IP(src="{src}", dst="{dst}")/ICMP(id=7),
		iface="peer0", timeout=limit(5))
	print("reply", bytes(e)[12:16].hex() if e is not None and ICMP in e and e[ICMP].type == 0 else "none")
""", timeout=60)
	m = re.search(r"^reply ([0-9a-f]{8})$", out, re.M)
	if not m:
		return None
	raw = bytes.fromhex(m.group(1))
	return struct.unpack("!HH", raw)


def tagged_ping6(a, vid, src, dst):
	"""Neighbour solicitation and one IPv6 echo from A's side through an 802.1Q tag; the
	tags (protocol, control value) of the advertisement and of the echo reply, or None."""
	out = a.scapy(f"""
tag = Dot1Q(vlan={vid})
group = in6_getnsma(inet_pton(socket.AF_INET6, "{dst}"))
na = srp1(Ether(src="{MAC_A}", dst=in6_getnsmac(group))/tag/
	IPv6(src="{src}", dst=inet_ntop(socket.AF_INET6, group), hlim=255)/
	ICMPv6ND_NS(tgt="{dst}")/ICMPv6NDOptSrcLLAddr(lladdr="{MAC_A}"), iface="peer0", timeout=limit(5))
if na is None or ICMPv6ND_NA not in na or ICMPv6NDOptDstLLAddr not in na:
	print("none")
else:
	mac = na[ICMPv6NDOptDstLLAddr].lladdr
	e = srp1(Ether(src="{MAC_A}", dst=mac)/tag/IPv6(src="{src}", dst="{dst}")/
		ICMPv6EchoRequest(id=7, data=b"over-vlan"), iface="peer0", timeout=limit(5))
	ok = e is not None and ICMPv6EchoReply in e and e[ICMPv6EchoReply].data == b"over-vlan"
	print("reply", bytes(na)[12:16].hex(), bytes(e)[12:16].hex() if ok else "none")
""", timeout=60)
	m = re.search(r"^reply ([0-9a-f]{8}) ([0-9a-f]{8})$", out, re.M)
	if not m:
		return None
	return tuple(struct.unpack("!HH", bytes.fromhex(x)) for x in m.groups())


def check_traffic(f, sh, a):
	for command in ("ip link set eth0 up", "vconfig add eth0 5",
			f"ip addr add {BOARD5}/25 dev eth0.5", "ip link set eth0.5 up",
			"/bin/ip link add link eth0 name eth0.7 type vlan proto 802.1ad id 7",
			f"ip addr add {BOARD7}/25 dev eth0.7", "ip link set eth0.7 up"):
		rig.run_ok(f, sh, command)
	tag = tagged_ping(a, "Dot1Q", 5, HOST5, BOARD5)
	f.check(tag == (0x8100, 5), f"the answer over VLAN 5 carries {tag}")
	tag = tagged_ping(a, "Dot1AD", 7, HOST7, BOARD7)
	f.check(tag == (0x88A8, 7), f"the answer over the 802.1ad VLAN 7 carries {tag}")
	rig.run_ok(f, sh, f"/bin/ip -6 addr add {BOARD6}/64 dev eth0.5 nodad")
	tags = tagged_ping6(a, 5, HOST6, BOARD6)
	f.check(tags == ((0x8100, 5), (0x8100, 5)),
		f"the neighbour advertisement and echo reply over VLAN 5 carry {tags}")
	rig.run_ok(f, sh, "vconfig set_egress_map eth0.5 0 5")
	# busybox takes the frame priority first: tag priority 1 -> frame priority 7.
	rig.run_ok(f, sh, "vconfig set_ingress_map eth0.5 7 1")
	tag = tagged_ping(a, "Dot1Q", 5, HOST5, BOARD5)
	f.check(tag == (0x8100, 5 << 13 | 5), f"with the egress map 0 -> 5 the answer carries {tag}")
	proc = rig.run_ok(f, sh, "cat /proc/net/vlan/eth0.5")
	counters = dict((k.strip(), int(v)) for k, v in
			re.findall(r"^\s*([A-Za-z/ ]+?)\s+(\d+)$", proc, re.M))
	f.check("eth0.5  VID: 5\t REORDER_HDR: 1  dev->priv_flags: 1\n" in proc and
		counters.get("total frames received", 0) >= 4 and
		counters.get("total frames transmitted", 0) >= 4 and "Device: eth0\n" in proc and
		"INGRESS priority mappings: 0:0  1:7  2:0  3:0  4:0  5:0  6:0 7:0\n" in proc and
		" EGRESS priority mappings: 0:5 \n" in proc, f"/proc/net/vlan/eth0.5:\n{proc}")


def packet_length(f, sh, a):
	"""The length of a tagged frame from A as a packet socket on eth0.5 reads it."""
	# Every Ethertype comes to the socket (the board's own ARP and neighbour discovery on
	# eth0.5 too): the test frame is A's, of type 88b5 (8100 with its tag kept). A sends it
	# as many times as the capture takes frames, so the capture ends on them; its long quiet
	# time only covers a peer slow to start on a loaded host.
	started = sh.start("packet_tool capture eth0.5 16 30000")
	sh.board.expect(r"^ready$", TIMEOUT)
	a.scapy(f'sendp(Ether(src="{MAC_A}", dst="ff:ff:ff:ff:ff:ff")/Dot1Q(vlan=5, type=0x88b5)/'
		f'Raw(b"r" * 46), iface="peer0", count=16)')
	out, _ = sh.finish(started)
	m = re.search(rf"^frame (\d+) \d+ (?:88b5|8100) {MAC_A.lower()}$", out, re.M)
	return int(m.group(1)) if m else None


def check_reorder(f, sh, a):
	plain = packet_length(f, sh, a)
	rig.run_ok(f, sh, "vconfig set_flag eth0.5 1 0")
	kept = packet_length(f, sh, a)
	f.check(plain == 60 and kept == 64,
		f"a packet socket read {plain} bytes with reorder_hdr on, {kept} with it off")
	proc = rig.run_ok(f, sh, "cat /proc/net/vlan/eth0.5")
	f.check("REORDER_HDR: 0" in proc, f"reorder_hdr off is not shown:\n{proc}")
	rig.run_ok(f, sh, "vconfig set_flag eth0.5 1 1")


def is_up(sh, dev):
	out, _ = sh.run(f"/bin/ip link show {dev}")
	m = re.search(r"<([A-Z_,-]*)>", out)
	return m is not None and "UP" in m.group(1).split(",")


def check_configuration(f, sh):
	refused(f, sh, "vconfig add eth0 4095", "Numerical result out of range")
	refused(f, sh, "vconfig add eth0 5", "File exists")
	refused(f, sh, "/bin/ip link add link eth0 name eth0.9 mtu 1600 type vlan id 9",
		"Invalid argument")
	refused(f, sh, "ip link set eth0.5 mtu 1501", "Numerical result out of range")
	refused(f, sh, "vconfig rem eth0", "Invalid argument")
	rig.run_ok(f, sh, "vconfig set_name_type VLAN_PLUS_VID")
	rig.run_ok(f, sh, "vconfig add eth0 8")
	f.check(rig.run_ok(f, sh, "ls /proc/net/vlan").split().count("vlan0008") == 1,
		"naming type 0 did not give vlan0008")
	rig.run_ok(f, sh, "vconfig rem vlan0008")
	rig.run_ok(f, sh, "vconfig set_name_type DEV_PLUS_VID_NO_PAD")

	rig.run_ok(f, sh, "ip link set eth0 down")
	f.check(not is_up(sh, "eth0.5"), "eth0.5 stayed up with eth0 down")
	rig.run_ok(f, sh, "ip link set eth0 up")
	f.check(is_up(sh, "eth0.5"), "eth0.5 did not come back up with eth0")
	rig.run_ok(f, sh, "ip link add br9 type bridge")
	rig.run_ok(f, sh, "vconfig add br9 3")
	f.check("br9.3" in rig.run_ok(f, sh, "ls /proc/net/vlan"), "no statistics file for br9.3")
	rig.run_ok(f, sh, "ip link del br9")
	out, status = sh.run("/bin/ip link show br9.3")
	f.check(status != 0, f"br9.3 outlived its real device:\n{out}")
	f.check("br9.3" not in rig.run_ok(f, sh, "ls /proc/net/vlan"), "br9.3's file stayed")


def on_vlan5(x, text):
	"""A frame with text in it, tagged 802.1Q with id 5 (any priority)."""
	return text.encode() in x and x[12:14] == b"\x81\x00" and (x[14] << 8 | x[15]) & 0xfff == 5


def check_bridge_port(f, sh, a, b):
	"""br1 joins eth0 (A untagged), eth1 (B) and eth0.5 (C: A's wire, tagged)."""
	for command in ("ip link set eth1 up", "ip link add br1 type bridge",
			"ip link set eth0 master br1", "ip link set eth1 master br1",
			"ip link set eth0.5 master br1", "ip link set br1 up"):
		rig.run_ok(f, sh, command)
	sh.until(lambda now, out: out.count("state forwarding") == 3, "bridge link show")
	dump_a, dump_b = a.tcpdump([], name="a-bridge-port.pcap"), b.tcpdump([], name="b-bridge-port.pcap")
	a.scapy(f'sendp(Ether(src="{MAC_A}", dst="{STATION}")/Raw(b"to-unknown"), iface="peer0")')
	f.check(dump_a.until(lambda fr: any(on_vlan5(x, "to-unknown") for x in fr)),
		"A's frame to an unknown station did not reach C on VLAN 5")
	f.check(dump_b.until(lambda fr: any(b"to-unknown" in x for x in fr)),
		"A's frame to an unknown station did not reach B")
	a.scapy(f'sendp(Ether(src="{STATION}", dst="{MAC_A}")/Dot1Q(vlan=5)/Raw(b"answer"), '
		'iface="peer0")')
	sh.until(lambda now, out: STATION in out, "bridge fdb show br br1")
	fdb = rig.run_ok(f, sh, "bridge fdb show br br1")
	f.check(re.search(rf"^{STATION} dev eth0.5 master br1", fdb, re.M),
		f"the station is not learned behind eth0.5:\n{fdb}")
	a.scapy(f'sendp(Ether(src="{MAC_A}", dst="{STATION}")/Raw(b"to-known"), iface="peer0")')
	f.check(dump_a.until(lambda fr: any(on_vlan5(x, "to-known") for x in fr)),
		"A's frame to the learned station did not reach it over VLAN 5")
	# B's capture up to a broadcast A sends after it: the known frame is not there.
	a.scapy(f'sendp(Ether(src="{MAC_A}", dst="ff:ff:ff:ff:ff:ff")/Raw(b"marker"), iface="peer0")')
	f.check(dump_b.until(lambda fr: any(b"marker" in x for x in fr)), "B missed the marker")
	frames = dump_b.stop()
	dump_a.stop()
	f.check(not [x for x in frames if b"to-known" in x],
		"A's frame to a station learned on VLAN 5 also reached B")
	rig.run_ok(f, sh, "ip link del br1")


def check_port_limit(f, sh):
	rig.run_ok(f, sh, "ip link add br8 type bridge")
	rig.run_ok(f, sh, "busybox seq 1 1024 | while read i; do "
		"echo \"link add link eth1 name v$i type vlan id $i\"; done > /tmp/vlans")
	rig.run_ok(f, sh, "/bin/ip -batch /tmp/vlans")
	rig.run_ok(f, sh, "busybox seq 1 1023 | while read i; do echo \"link set v$i master br8\"; done"
		" > /tmp/ports")
	rig.run_ok(f, sh, "/bin/ip -batch /tmp/ports")
	out = rig.run_ok(f, sh, "bridge link show | busybox grep -c 'master br8'")
	f.check(out.split()[-1] == "1023", f"br8 has {out.split()[-1]} ports, not 1023")
	refused(f, sh, "brctl addif br8 v1024", "Exchange full")


def main():
	args = rig.peer_args(__doc__)
	rig.require_host_peer("tcpdump")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "vlan_peer") as r:
		a, b = r.router()
		for port in ("eth0", "eth1"):
			r.ns(["ip", "link", "set", f"{r.taps[port]}br", "type", "bridge", "ageing_time", "0"])
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		board.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		rig.run_ok(f, sh, "ip link set lo up")
		check_traffic(f, sh, a)
		check_reorder(f, sh, a)
		check_configuration(f, sh)
		check_bridge_port(f, sh, a, b)
		check_port_limit(f, sh)
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
