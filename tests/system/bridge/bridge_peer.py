#!/usr/bin/env python3
"""The board as a learning bridge between two host peers (the rig's router form, paced,
vemlo-tulip-peer.elf on the FPU profile): br0 made with ip link joins eth0 (peer A,
192.0.2.1) and eth1 (peer B, 192.0.2.3), with the board itself at 192.0.2.2 on br0.

Learning: A and B ping each other and the board through br0, and bridge fdb show lists A
behind eth0, B behind eth1 and the ports' own addresses as permanent. A frame from A to an
unknown station reaches B; once that station has spoken from A's side, frames to it stay on
A's side (dropped unless eth0 is in hairpin mode, when eth0 sends them back), and with
ageing time 0 they flood again.

Input rules, each judged by B's capture up to a broadcast marker sent after it: a multicast
source is dropped; 01:80:C2:00:00:00 is flooded while STP is off; 01:80:C2:00:00:01 and :0E
never pass; a frame with eth0's own address as source leaves the console message.

Path cost follows the negotiated speed: 19 at 100 Mbit/s, 100 once the board's control
sets eth1's partner to 10 Mbit/s, and a cost set by hand stays over a renegotiation.

Configuration table: brctl addbr/addif/delif/delbr and ip link with the Parts' errors (a
port of another bridge, loopback, a bridge as port, deleting an up bridge, a non-bridge,
an unknown name, an ageing time the tick counter cannot hold); bridge link set cost,
priority and hairpin with the range error; bridge fdb add and del with permanent and
static entries, the default table's "self" entries in eth0's own address lists and its
refusal of non-static ones; bridge-port set and delete requests and the link messages group
1 gets for them (the bridge's own for port attributes, and one more for every request that
succeeds). Detaching a port drops its entries and moves the bridge address to the lowest
remaining port address."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
A, B, BOARD = rig.HOST_V4, "192.0.2.3", rig.BOARD_V4
MAC_A, MAC_B = rig.HOST_MACS["eth0"], rig.HOST_MACS["eth1"]
STATION = "02:00:5e:77:77:77"
MARKER = 0x88B5


def received(ping_output):
	m = re.search(r"(\d+) received", ping_output)
	return int(m.group(1)) if m else -1


def mac_of(sh, dev):
	out, _ = sh.run(f"cat /sys/class/net/{dev}/address")
	m = re.search(r"([0-9a-f]{2}(:[0-9a-f]{2}){5})", out)
	return m.group(1) if m else None


def board_setup(f, sh):
	for command in ("ip link set lo up", "ip link add br0 type bridge",
			"ip link set eth0 master br0", "ip link set eth1 master br0",
			"ip link set eth0 up", "ip link set eth1 up", "ip link set br0 up",
			f"ip addr add {BOARD}/24 dev br0"):
		rig.run_ok(f, sh, command)
	# Both ports forward once their carrier is seen (STP off: at once).
	sh.until(lambda now, out: out.count("state forwarding") == 2, "bridge link show")


def probe_reaches(a, b, frames_script, name):
	"""Sends the scapy frames (an expression) from A's side, then a broadcast marker;
	returns the frames B captured before the marker."""
	dump = b.tcpdump([], name=f"b-{name}.pcap")
	a.scapy(f"""
for p in {frames_script}:
	sendp(p, iface="peer0")
sendp(Ether(src="{MAC_A}", dst="ff:ff:ff:ff:ff:ff", type={MARKER})/Raw(b"marker"), iface="peer0")
""")
	dump.until(lambda frames: any(x[12:14] == MARKER.to_bytes(2, "big") for x in frames))
	frames = dump.stop()
	out = []
	for x in frames:
		if x[12:14] == MARKER.to_bytes(2, "big"):
			break
		out.append(x)
	return out


def tagged(frames, text):
	return [x for x in frames if text.encode() in x]


def check_learning(f, sh, a, b):
	out = a.run(["ping", "-c", "3", "-i", "0.3", "-W", "3", B], check=False).stdout
	f.check(received(out) == 3, f"A's ping to B through br0:\n{out}")
	out = a.run(["ping", "-c", "2", "-W", "3", BOARD], check=False).stdout
	f.check(received(out) == 2, f"A's ping to the board's br0:\n{out}")
	fdb = rig.run_ok(f, sh, "bridge fdb show br br0")
	eth0, eth1 = mac_of(sh, "eth0"), mac_of(sh, "eth1")
	for mac, dev, state in ((MAC_A, "eth0", ""), (MAC_B, "eth1", ""),
				(eth0, "eth0", " permanent"), (eth1, "eth1", " permanent")):
		f.check(re.search(rf"^{mac} dev {dev} master br0{state}\s*$", fdb, re.M),
			f"bridge fdb show lacks {mac} on {dev}{state}:\n{fdb}")


def check_unknown_and_learned(f, sh, r, a, b):
	unknown = f'[Ether(src="{MAC_A}", dst="{STATION}")/Raw(b"to-unknown")]'
	f.check(tagged(probe_reaches(a, b, unknown, "unknown"), "to-unknown"),
		"a frame to an unknown station did not flood to B")
	# The station speaks from A's side: learned behind eth0.
	a.scapy(f'sendp(Ether(src="{STATION}", dst="ff:ff:ff:ff:ff:ff")/Raw(b"hello"), iface="peer0")')
	sh.until(lambda now, out: STATION in out, "bridge fdb show br br0")
	known = f'[Ether(src="{MAC_A}", dst="{STATION}")/Raw(b"to-known")]'
	f.check(not tagged(probe_reaches(a, b, known, "known"), "to-known"),
		"a frame to a station learned behind its own port reached B")
	before = len(tagged(r.pcap_frames("eth0"), "to-known"))
	f.check(before == 1, f"eth0's capture has the frame {before} times without hairpin")
	rig.run_ok(f, sh, "bridge link set dev eth0 hairpin on")
	hair = f'[Ether(src="{MAC_A}", dst="{STATION}")/Raw(b"to-hairpin")]'
	probe_reaches(a, b, hair, "hairpin")
	# In and back out of eth0: twice in the board's capture of the port.
	rig.frames_until(r.path("eth0.pcap"), lambda fr: len(tagged(fr, "to-hairpin")) >= 2, 10)
	f.check(len(tagged(r.pcap_frames("eth0"), "to-hairpin")) == 2,
		"hairpin mode did not send the frame back out of eth0")
	rig.run_ok(f, sh, "bridge link set dev eth0 hairpin off")
	legacy(f, sh, "11 0", 0)
	aged = f'[Ether(src="{MAC_A}", dst="{STATION}")/Raw(b"ageing-zero")]'
	f.check(tagged(probe_reaches(a, b, aged, "ageing0"), "ageing-zero"),
		"with ageing time 0 a unicast frame to a known station did not flood")
	legacy(f, sh, "11 30000", 0)


def check_input_rules(f, sh, board, a, b):
	rows = [
		("multicast-source", f'Ether(src="03:00:5e:00:00:01", dst="ff:ff:ff:ff:ff:ff")', False),
		("stp-group", f'Ether(src="{MAC_A}", dst="01:80:c2:00:00:00", type={MARKER + 1})', True),
		("pause", f'Ether(src="{MAC_A}", dst="01:80:c2:00:00:01", type={MARKER + 1})', False),
		("group-0e", f'Ether(src="{MAC_A}", dst="01:80:c2:00:00:0e", type={MARKER + 1})', False),
	]
	frames = "[" + ", ".join(f'{head}/Raw(b"{name}")' for name, head, _ in rows) + "]"
	seen = probe_reaches(a, b, frames, "input-rules")
	for name, _, passes in rows:
		f.check(bool(tagged(seen, name)) == passes,
			f"input rule {name}: {'dropped' if passes else 'forwarded'}")
	fdb, _ = sh.run("bridge fdb show br br0")
	f.check("03:00:5e:00:00:01" not in fdb, f"a multicast source was learned:\n{fdb}")
	own = mac_of(sh, "eth0")
	a.scapy(f'sendp(Ether(src="{own}", dst="ff:ff:ff:ff:ff:ff")/Raw(b"own"), iface="peer0")')
	board.expect(r"br0: received packet on eth0 with own address as source address", TIMEOUT)


def port_cost(sh, dev):
	out, _ = sh.run(f"bridge link show dev {dev}")
	m = re.search(r" cost (\d+)", out)
	return int(m.group(1)) if m else None


def check_path_cost(f, sh, board):
	f.check(port_cost(sh, "eth1") == 19, f"eth1 at 100 Mbit/s: cost {port_cost(sh, 'eth1')}")
	board.control("eth1 partner 10 half")
	sh.until(lambda now, out: " cost 100 " in out and "forwarding" in out,
		"bridge link show dev eth1")
	board.control("eth1 partner 100 full")
	sh.until(lambda now, out: " cost 19 " in out and "forwarding" in out,
		"bridge link show dev eth1")
	rig.run_ok(f, sh, "bridge link set dev eth1 cost 7")
	board.control("eth1 partner 10 full")
	sh.until(lambda now, out: "forwarding" in out, "bridge link show dev eth1")
	f.check(port_cost(sh, "eth1") == 7, "a cost set by hand changed with the link speed")


def legacy(f, sh, arguments, result):
	out = rig.run_ok(f, sh, f"br_tool dev br0 {arguments}")
	f.check(f"result {result}\n" in out, f"legacy command {arguments}: wanted {result}:\n{out}")
	return out


def refused(f, sh, command, error):
	out, status = sh.run(command)
	f.check(status != 0 and error in out, f"{command}: wanted {error!r}, got {status}:\n{out}")


def check_configuration(f, sh):
	rig.run_ok(f, sh, "brctl addbr br1")
	rig.run_ok(f, sh, "ip link add br2 type bridge")
	refused(f, sh, "brctl addif br1 eth0", "Device or resource busy")
	refused(f, sh, "brctl addif br1 lo", "Invalid argument")
	refused(f, sh, "brctl addif br1 br2", "Too many levels of symbolic links")
	refused(f, sh, "ip link set br2 master br1", "Too many levels of symbolic links")
	refused(f, sh, "brctl delbr eth0", "Operation not permitted")
	refused(f, sh, "brctl delbr nosuch0", "No such device or address")
	rig.run_ok(f, sh, "ip link set br1 up")
	refused(f, sh, "brctl delbr br1", "Device or resource busy")
	rig.run_ok(f, sh, "ip link set br1 down")
	rig.run_ok(f, sh, "brctl delbr br1")
	rig.run_ok(f, sh, "ip link del br2")
	# Ageing times in ticks up to 2^31 - 1: beyond, the wrapping tick comparison breaks.
	legacy(f, sh, "11 2147483647", 0)
	legacy(f, sh, "11 2147483648", -22)
	legacy(f, sh, "11 30000", 0)
	legacy(f, sh, "12", -122)
	out = rig.run_ok(f, sh, "br_tool sock 0")
	f.check("result 1" in out, f"legacy version:\n{out}")
	out = rig.run_ok(f, sh, "br_tool sock 1 buf 2048")
	f.check("result -12" in out, f"listing 2048 bridges:\n{out}")
	for index, length, error, message in (
			(0, 6, -22, "PF_BRIDGE: RTM_NEWNEIGH with invalid ifindex"),
			(999, 6, -19, "PF_BRIDGE: RTM_NEWNEIGH with unknown ifindex"),
			(2, 5, -22, "PF_BRIDGE: RTM_NEWNEIGH with invalid address")):
		out = rig.run_ok(f, sh, f"br_tool neigh {index} {length}")
		f.check(f"result {error}" in out, f"RTM_NEWNEIGH index {index}, {length} bytes:\n{out}")
		dmesg, _ = sh.run("busybox dmesg | busybox tail -n 3")
		f.check(message in dmesg, f"no {message!r}:\n{dmesg}")

	rig.run_ok(f, sh, "bridge link set dev eth0 cost 11 priority 3")
	out = rig.run_ok(f, sh, "bridge -d link show dev eth0")
	f.check("priority 3 cost 11" in out and "hairpin off" in out,
		f"bridge link set cost and priority:\n{out}")
	refused(f, sh, "bridge link set dev eth0 priority 64", "Numerical result out of range")

	rig.run_ok(f, sh, "bridge fdb add 02:00:5e:55:55:01 dev eth0 master permanent")
	rig.run_ok(f, sh, "bridge fdb add 02:00:5e:55:55:02 dev eth1 master static")
	rig.run_ok(f, sh, "bridge fdb replace 02:00:5e:55:55:03 dev eth1 master dynamic")
	refused(f, sh, "bridge fdb add 02:00:5e:55:55:02 dev eth1 master static", "File exists")
	fdb = rig.run_ok(f, sh, "bridge fdb show br br0")
	for line in ("02:00:5e:55:55:01 dev eth0 master br0 permanent",
			"02:00:5e:55:55:02 dev eth1 master br0 static",
			"02:00:5e:55:55:03 dev eth1 master br0"):
		f.check(re.search(rf"^{line}\s*$", fdb, re.M), f"bridge fdb show lacks {line!r}:\n{fdb}")
	refused(f, sh, "bridge fdb add 02:00:5e:55:55:04 dev eth0 self dynamic", "Invalid argument")
	rig.run_ok(f, sh, "bridge fdb del 02:00:5e:55:55:02 dev eth1 master")
	refused(f, sh, "bridge fdb del 02:00:5e:55:55:02 dev eth1 master", "No such file or directory")
	out, _ = sh.run("busybox dmesg")
	f.check("eth0: FDB only supports static addresses" in out,
		"the default table did not refuse a non-static entry")
	check_default_fdb(f, sh)
	check_port_link_notices(f, sh)


def check_default_fdb(f, sh):
	"""eth0 has no table of its own: "self" entries live in its unicast and multicast lists."""
	rig.run_ok(f, sh, "bridge fdb add 02:00:5e:55:55:05 dev eth0 self permanent")
	rig.run_ok(f, sh, "bridge fdb add 01:00:5e:55:55:06 dev eth0 self permanent")
	fdb = rig.run_ok(f, sh, "bridge fdb show dev eth0")
	# Shown for one device, the lines leave out the device.
	for line in ("02:00:5e:55:55:05 self permanent", "01:00:5e:55:55:06 self permanent"):
		f.check(re.search(rf"^{line}\s*$", fdb, re.M), f"bridge fdb show lacks {line!r}:\n{fdb}")
	for addr in ("02:00:5e:55:55:05", "01:00:5e:55:55:06"):
		rig.run_ok(f, sh, f"bridge fdb del {addr} dev eth0 self permanent")
		refused(f, sh, f"bridge fdb del {addr} dev eth0 self permanent",
			"No such file or directory")
	fdb = rig.run_ok(f, sh, "bridge fdb show dev eth0")
	f.check("55:55:05" not in fdb and "55:55:06" not in fdb, f"self entries stayed:\n{fdb}")


def check_port_link_notices(f, sh):
	out, _ = sh.run("busybox cat /sys/class/net/eth0/ifindex")
	index = int(re.search(r"^(\d+)$", out, re.M).group(1))
	# Flags 1 (master) with the family attribute: the bridge tells of the port, and routing
	# netlink tells again; without the attribute only routing netlink; 2 (self) goes to
	# eth0, which has no port settings, and 3 fails there after the bridge's part was done.
	for args, result, notices in ((f"set {index} 1", 0, 2), (f"set {index}", 0, 1),
			(f"del {index}", 0, 1), (f"del {index} 1", 0, 1),
			(f"set {index} 2", -122, 0), (f"del {index} 2", -122, 0),
			(f"set {index} 3", -122, 1), ("set 999", -19, 0)):
		out = rig.run_ok(f, sh, f"br_tool portlink {args}")
		got = re.findall(r"^notify (\d+) (-?\d+)$", out, re.M)
		f.check(f"result {result}\n" in out and got == [("16", str(index))] * notices,
			f"portlink {args}: wanted result {result} and {notices} notices:\n{out}")


def check_detach(f, sh):
	eth0, eth1 = mac_of(sh, "eth0"), mac_of(sh, "eth1")
	low, high = sorted([("eth0", eth0), ("eth1", eth1)], key=lambda x: x[1])
	f.check(mac_of(sh, "br0") == low[1], f"br0 does not have the lowest port address {low}")
	rig.run_ok(f, sh, f"ip link set {low[0]} nomaster")
	f.check(mac_of(sh, "br0") == high[1],
		f"after detaching {low[0]}, br0 has {mac_of(sh, 'br0')}, not {high[1]}")
	# The dump lists every device's own address lists too ("self"): only the bridge's
	# entries of the port must be gone.
	fdb = rig.run_ok(f, sh, "bridge fdb show br br0")
	f.check(f"dev {low[0]} master br0" not in fdb,
		f"entries of the detached {low[0]} stayed:\n{fdb}")
	rig.run_ok(f, sh, f"brctl addif br0 {low[0]}")
	f.check(mac_of(sh, "br0") == low[1], "br0 did not take the lowest address back")


def main():
	args = rig.peer_args(__doc__)
	rig.require_host_peer("tcpdump", "ping")
	rig.require_scapy()
	f = Failures()
	with rig.Rig(args.board, "bridge_peer") as r:
		a, b = r.router()
		b.run(["ip", "addr", "flush", "dev", "peer0"])
		b.run(["ip", "addr", "add", f"{B}/24", "dev", "peer0"])
		# The rig's own bridges between TAPs and peers act as hubs, so that every frame
		# a peer sends reaches the board whatever they learned.
		for port in ("eth0", "eth1"):
			r.ns(["ip", "link", "set", f"{r.taps[port]}br", "type", "bridge", "ageing_time", "0"])
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		board.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		board_setup(f, sh)
		check_learning(f, sh, a, b)
		check_unknown_and_learned(f, sh, r, a, b)
		check_input_rules(f, sh, board, a, b)
		check_path_cost(f, sh, board)
		check_configuration(f, sh)
		check_detach(f, sh)
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
