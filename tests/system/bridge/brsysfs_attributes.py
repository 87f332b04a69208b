#!/usr/bin/env python3
"""The bridge's and its ports' files under /sys, read and written with the board's shell
(vemlo-tulip-peer.elf, the rig's router form: eth0 and eth1 cabled to peer namespaces).

br0 is made with ip link and eth0 and eth1 join it. Every file of
/sys/class/net/br0/bridge and /sys/class/net/eth0/brport is listed with its mode and read
against its default and format, the bridge's hello timer while br0 is still down. Writes
of good values are read back; junk, signs, overflowing numbers and rejected values give
EINVAL, out-of-range spanning-tree values ERANGE, read-only files refuse writes. An ageing
time beyond what the tick comparisons hold is refused (forward delay is free while STP
is off). brforward is read whole and at
record offsets (equal to the whole read from that record), at a partial offset (EINVAL)
and with a 64-byte buffer (four records). The "brif" links follow a port rename and a
detach; "brport/bridge" leads back to the bridge. A hairpin write sends a link message to
a bridge monitor, an isolate write does not."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 120
BR = "/sys/class/net/br0/bridge"
ID = r"[0-9a-f]{4}\.[0-9a-f]{12}"

# name, mode, default (a regular expression of the whole text before the newline)
BRIDGE_FILES = [
	("forward_delay", "644", "1500"), ("hello_time", "644", "200"),
	("max_age", "644", "2000"), ("ageing_time", "644", "30000"),
	("stp_state", "644", "0"), ("group_fwd_mask", "644", "0x0"),
	("priority", "644", "32768"), ("bridge_id", "444", "8000\\.[0-9a-f]{12}"),
	("root_id", "444", "8000\\.[0-9a-f]{12}"), ("root_path_cost", "444", "0"),
	("root_port", "444", "0"), ("topology_change", "444", "0"),
	("topology_change_detected", "444", "0"), ("hello_timer", "444", "\\d+"),
	("tcn_timer", "444", "0"), ("topology_change_timer", "444", "0"),
	("gc_timer", "444", "\\d+"), ("group_addr", "644", "1:80:c2:0:0:0"),
	("flush", "200", None), ("multicast_router", "644", "1"),
	("multicast_snooping", "644", "1"), ("multicast_querier", "644", "0"),
	("multicast_query_use_ifaddr", "644", "0"), ("hash_elasticity", "644", "4"),
	("hash_max", "644", "512"), ("multicast_last_member_count", "644", "2"),
	("multicast_startup_query_count", "644", "2"),
	("multicast_last_member_interval", "644", "100"),
	("multicast_membership_interval", "644", "26000"),
	("multicast_querier_interval", "644", "25500"),
	("multicast_query_interval", "644", "12500"),
	("multicast_query_response_interval", "644", "1000"),
	("multicast_startup_query_interval", "644", "3125"),
	("nf_call_iptables", "644", "0"), ("nf_call_ip6tables", "644", "0"),
	("nf_call_arptables", "644", "0"),
]

PORT_FILES = [
	("path_cost", "644", "19"), ("priority", "644", "32"),
	("port_id", "444", "0x80[0-9a-f]{2}"), ("port_no", "444", "0x[12]"),
	("designated_root", "444", ID), ("designated_bridge", "444", ID),
	("designated_port", "444", "\\d+"), ("designated_cost", "444", "0"),
	("state", "444", "3"), ("change_ack", "444", "0"), ("config_pending", "444", "0"),
	("message_age_timer", "444", "0"), ("forward_delay_timer", "444", "\\d+"),
	("hold_timer", "444", "\\d+"), ("flush", "200", None), ("hairpin_mode", "644", "0"),
	("bpdu_guard", "644", "0"), ("root_block", "644", "0"), ("learning", "644", "1"),
	("unicast_flood", "644", "1"), ("multicast_router", "644", "1"),
	("multicast_fast_leave", "644", "0"), ("multicast_to_unicast", "644", "0"),
	("isolate_mode", "644", "0"), ("learning_limit", "644", "1024"),
	("learning_skipped", "444", "0"),
]

INVALID = "Invalid argument"
RANGE = "(?i)range|representable"

# file, written text, expected: ("ok", text read back) or ("err", message pattern)
BRIDGE_WRITES = [
	("ageing_time", "2147483647", ("ok", "2147483647")),
	("ageing_time", "2147483648", ("err", INVALID)),
	("ageing_time", "4294967295", ("err", INVALID)),
	("ageing_time", "0x80000000", ("err", INVALID)),
	("ageing_time", "30000", ("ok", "30000")),
	("forward_delay", "1000", ("ok", "1000")),
	("forward_delay", "100", ("ok", "100")),
	("forward_delay", "1500", ("ok", "1500")),
	("max_age", "500", ("err", RANGE)),
	("hello_time", "5000", ("err", RANGE)),
	("group_fwd_mask", "0x10", ("ok", "0x10")),
	("group_fwd_mask", "0x1", ("err", INVALID)),
	("group_fwd_mask", "0x4000", ("err", INVALID)),
	("group_fwd_mask", "junk", ("err", INVALID)),
	("group_addr", "01:80:c2:00:00:0e", ("ok", "1:80:c2:0:0:e")),
	("group_addr", "01:80:c2:00:00:02", ("err", INVALID)),
	("group_addr", "01:80:c2:00:01:00", ("err", INVALID)),
	("group_addr", "01:80:c2:00:00", ("err", INVALID)),
	("group_addr", "01:80:c2:00:00:00", ("ok", "1:80:c2:0:0:0")),
	("priority", "0x1000", ("ok", "4096")),
	("hash_max", "300", ("err", INVALID)),
	("hash_max", "0", ("err", INVALID)),
	("hash_max", "1024", ("ok", "1024")),
	("multicast_router", "3", ("err", INVALID)),
	("multicast_router", "2", ("ok", "2")),
	("multicast_snooping", "0", ("ok", "0")),
	("multicast_snooping", "1", ("ok", "1")),
	("multicast_querier", "7", ("ok", "1")),
	("multicast_query_use_ifaddr", "5", ("ok", "1")),
	("nf_call_iptables", "9", ("ok", "1")),
	("hash_elasticity", "12abc", ("ok", "12")),
	("multicast_last_member_count", "010", ("ok", "8")),
	("multicast_startup_query_interval", "0x40", ("ok", "64")),
	("multicast_query_interval", "-1", ("err", INVALID)),
	("multicast_query_interval", "+5", ("err", INVALID)),
	("multicast_query_interval", "99999999999999999999", ("err", INVALID)),
	("multicast_query_interval", "4294967296", ("err", INVALID)),
	("multicast_query_interval", "12500", ("ok", "12500")),
	("stp_state", "junk", ("err", INVALID)),
	("stp_state", "0", ("ok", "0")),
]

PORT_WRITES = [
	("path_cost", "100", ("ok", "100")),
	("path_cost", "0", ("err", RANGE)),
	("priority", "63", ("ok", "63")),
	("priority", "64", ("err", RANGE)),
	("priority", "x", ("err", INVALID)),
	("learning", "0", ("ok", "0")),
	("learning", "1", ("ok", "1")),
	("multicast_router", "3", ("err", INVALID)),
	("multicast_router", "2", ("ok", "2")),
	("multicast_fast_leave", "1", ("ok", "1")),
	("bpdu_guard", "-1", ("err", INVALID)),
	("learning_limit", "0", ("ok", "0")),
	("learning_limit", "4294967295", ("ok", "4294967295")),
	("learning_limit", "4294967296", ("err", INVALID)),
	("learning_limit", "1024", ("ok", "1024")),
]

READ_ONLY = [f"{BR}/bridge_id", f"{BR}/root_port", "/sys/class/net/eth0/brport/port_no",
	     "/sys/class/net/eth0/brport/state"]


def run(sh, command):
	"""A command's own output, without the console's echo of the typed line: the markers
	are computed by the shell, so they appear only in what it prints."""
	out, status = sh.run(f"echo '<'$((6*7))'<'; {command}; s=$?; echo '>'$((6*7))'>'; (exit $s)")
	# Kernel messages share the console and can start anywhere in a line, even right
	# after a marker; they are not the command's output.
	out = re.sub(r"\[ *\d+\.\d+\] [^\n]*\n", "", out)
	m = re.search(r"<42<\r?\n(.*?)>42>", out, re.S)
	return (m.group(1) if m else out).replace("\r", ""), status


def listing(sh, directory):
	out, _ = run(sh, f"busybox stat -c '%a %n' {directory}/*")
	return {os.path.basename(n): m for m, n in re.findall(r"^(\d+) (\S+)$", out, re.M)}


def read(sh, path):
	out, status = run(sh, f"busybox cat {path}")
	return out.strip() if status == 0 else None


def check_files(f, sh, directory, table):
	modes = listing(sh, directory)
	names = [name for name, _, _ in table]
	f.check(sorted(modes) == sorted(names),
		f"{directory}: files {sorted(modes)}, expected {sorted(names)}")
	for name, mode, default in table:
		f.check(modes.get(name) == mode, f"{directory}/{name}: mode {modes.get(name)}, not {mode}")
		out, status = run(sh, f"busybox cat {directory}/{name} 2>/dev/null")
		if default is None:
			f.check(status != 0 and not out, f"{name}: a write-only file was read: {out!r}")
			continue
		f.check(re.fullmatch(default + "\n", out) is not None,
			f"{directory}/{name}: {out!r}, expected {default}")


def check_writes(f, sh, directory, table):
	for name, text, (kind, expect) in table:
		out, status = run(sh, f"echo '{text}' > {directory}/{name}")
		if kind == "ok":
			value = read(sh, f"{directory}/{name}")
			f.check(status == 0 and value == expect,
				f"{name} <- {text}: status {status}, reads {value!r}, expected {expect}\n{out}")
		else:
			f.check(status != 0 and re.search(expect, out) is not None,
				f"{name} <- {text}: status {status}, expected {expect}\n{out}")


def check_read_only(f, sh):
	for path in READ_ONLY:
		before = read(sh, path)
		out, status = run(sh, f"echo 1 > {path}")
		f.check(status != 0 and read(sh, path) == before, f"{path}: written: {status} {out}")
	out, status = sh.run(f"echo 1 > {BR}/flush")
	f.check(status == 0, f"flush: status {status}\n{out}")


def hexdump(sh, command):
	out, status = run(sh, f"{command} | busybox od -An -tx1 -v")
	return "".join(out.split()) if status == 0 else None, status, out


def without_ages(records):
	"""The records' hex with each entry's ageing timer (bytes 8-11) blanked: a learned
	entry ages between two reads."""
	if records is None:
		return None
	return "".join(records[i:i + 16] + "-" * 8 + records[i + 24:i + 32]
		for i in range(0, len(records), 32))


def check_brforward(f, sh):
	# The table must hold still between the reads: nothing is learned from the host's
	# frames meanwhile, and what was learned before goes.
	for port in ("eth0", "eth1"):
		rig.run_ok(f, sh, f"echo 0 > /sys/class/net/{port}/brport/learning")
	rig.run_ok(f, sh, f"echo 1 > {BR}/flush")
	for i in range(4):
		rig.run_ok(f, sh, f"bridge fdb add 02:00:5e:10:00:0{i} dev eth0 master static")
	path = "/sys/class/net/br0/brforward"
	whole, _, out = hexdump(sh, f"busybox cat {path}")
	records = len(whole) // 32 if whole else 0
	f.check(whole is not None and records >= 6 and len(whole) % 32 == 0,
		f"brforward: {records} records\n{out}")
	for mac in ("02005e100000", "02005e100003"):
		f.check(whole is not None and mac in whole, f"brforward lacks {mac}: {whole}")
	for n in (1, 2, 5):
		part, _, out = hexdump(sh, f"busybox dd if={path} bs=16 skip={n} 2>/dev/null")
		f.check(whole is not None and without_ages(part) == without_ages(whole[32 * n:]),
			f"brforward from record {n}: {part}\nexpected {whole and whole[32 * n:]}")
	part, _, out = hexdump(sh, f"busybox dd if={path} bs=64 count=1 2>/dev/null")
	f.check(whole is not None and without_ages(part) == without_ages(whole[:128]),
		f"brforward 64 bytes: {part}")
	out, status = run(sh, f"busybox dd if={path} bs=8 skip=1 count=1 of=/dev/null")
	f.check(status != 0 and INVALID in out, f"brforward at offset 8: {status}\n{out}")
	end, _, out = hexdump(sh, f"busybox dd if={path} bs=16 skip={records} 2>/dev/null")
	f.check(end == "", f"brforward past the end: {end!r}")
	for port in ("eth0", "eth1"):
		rig.run_ok(f, sh, f"echo 1 > /sys/class/net/{port}/brport/learning")


def check_links(f, sh):
	out, _ = run(sh, "busybox ls /sys/class/net/br0/brif")
	f.check(sorted(out.split()) == ["eth0", "eth1"], f"brif: {out!r}")
	f.check(read(sh, "/sys/class/net/br0/brif/eth0/port_no") ==
		read(sh, "/sys/class/net/eth0/brport/port_no"), "brif/eth0 is not eth0's brport")
	f.check(read(sh, "/sys/class/net/eth1/brport/bridge/bridge/bridge_id") ==
		read(sh, f"{BR}/bridge_id"), "brport/bridge does not lead to br0")
	for command in ("ip link set eth1 down", "ip link set eth1 name wan1",
			"ip link set wan1 up"):
		rig.run_ok(f, sh, command)
	out, _ = run(sh, "busybox ls /sys/class/net/br0/brif")
	f.check(sorted(out.split()) == ["eth0", "wan1"], f"brif after the rename: {out!r}")
	f.check(read(sh, "/sys/class/net/br0/brif/wan1/port_no") ==
		read(sh, "/sys/class/net/wan1/brport/port_no") is not None, "brif/wan1 is dangling")
	rig.run_ok(f, sh, "ip link set wan1 nomaster")
	out, _ = run(sh, "busybox ls /sys/class/net/br0/brif; busybox ls -d /sys/class/net/wan1/brport 2>&1")
	f.check(out.split("\n", 1)[0].split() == ["eth0"] and "No such file" in out,
		f"detached port still listed: {out!r}")


def check_notifications(f, sh):
	rig.run_ok(f, sh, "bridge monitor link > /tmp/mon 2>&1 & echo $! > /tmp/mon.pid")
	sh.run("busybox sleep 1")
	rig.run_ok(f, sh, "echo 1 > /sys/class/net/eth0/brport/isolate_mode")
	sh.run("busybox sleep 1")
	quiet, _ = run(sh, "busybox cat /tmp/mon")
	rig.run_ok(f, sh, "echo 1 > /sys/class/net/eth0/brport/hairpin_mode")
	sh.run("busybox sleep 1")
	loud, _ = run(sh, "busybox cat /tmp/mon; busybox kill $(busybox cat /tmp/mon.pid)")
	f.check("eth0" not in quiet, f"isolate_mode sent a link message: {quiet!r}")
	f.check(re.search(r"eth0.*master br0", loud) is not None,
		f"hairpin_mode sent no link message: {loud!r}")
	f.check(read(sh, "/sys/class/net/eth0/brport/isolate_mode") == "1" and
		read(sh, "/sys/class/net/eth0/brport/hairpin_mode") == "1", "flags not set")
	out, _ = run(sh, "bridge -d link show dev eth0")
	f.check("hairpin on" in out, f"bridge link does not show hairpin: {out!r}")


def main():
	args = rig.peer_args(__doc__)
	f = Failures()
	with rig.Rig(args.board, "brsysfs_attributes") as r:
		r.router()
		board = r.start(["--elf", args.kernel, "--cpu", "24kf", "--ram", "64",
			"--max-instructions", "400000000000"], realtime=True)
		board.expect(r"^tulip-peer: shell", TIMEOUT)
		sh = rig.Shell(board, TIMEOUT)
		for command in ("ip link add br0 type bridge", "ip link set eth0 master br0",
				"ip link set eth1 master br0", "ip link set eth0 up",
				"ip link set eth1 up"):
			rig.run_ok(f, sh, command)
		f.check(read(sh, f"{BR}/hello_timer") == "0", "hello_timer runs while br0 is down")
		rig.run_ok(f, sh, "ip link set br0 up")
		sh.until(lambda now, out: out.count("state forwarding") == 2, "bridge link show")
		check_files(f, sh, BR, BRIDGE_FILES)
		check_files(f, sh, "/sys/class/net/eth0/brport", PORT_FILES + [("bridge", "777", None)])
		check_writes(f, sh, BR, BRIDGE_WRITES)
		check_writes(f, sh, "/sys/class/net/eth0/brport", PORT_WRITES)
		check_read_only(f, sh)
		check_brforward(f, sh)
		check_notifications(f, sh)
		check_links(f, sh)
		board.kill()
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
