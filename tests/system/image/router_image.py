#!/usr/bin/env python3
"""The router image (vemlo-router.bin) on the FPU profile, checked from a user's side.

--case devices: /dev holds a node for every device the kernel lists in sysfs, of its kind
  and numbers, and the table below (kind, numbers, who may open it); devpts is on /dev/pts;
  busybox's applets a router's user needs are links to it in /bin, and iproute2's ip is
  the program there; busybox's reboot restarts the board.
--case dhcp: with "eth0=dhcp" in /etc/network.conf (set at a first boot), the board boots,
  udhcpc goes to the background, and once dnsmasq starts on the host's side of a TAP the
  board takes a lease from it through the image's udhcpc script: eth0 has the leased
  address, the default route goes through the server's router option, /etc/resolv.conf
  names its DNS server, the lease's line is on the console, dnsmasq lists the lease for
  the board's address, and the host reaches the board there.
--case telnet: while root has no password nothing listens on port 23; once passwd set one
  and telnetd runs, a wrong password is refused, and the right one gives a shell on a
  pseudo-terminal that runs a command. The host's client is telnet_client.py.
The dhcp and telnet cases need root for the network namespace and the TAP, or skip."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
sys.path.insert(0, os.path.join(HERE, ".."))
import rig  # noqa: E402
from board_console import BAD_LINES, run_typed  # noqa: E402
from verdicts import Failures  # noqa: E402

TIMEOUT = 180
FPU = ("--cpu", "24kf", "--ram", "32")
INSTRUCTIONS = "4000000000000"
BOARD_MAC = "02:00:00:00:00:01"
PASSWORD = "Vemlo.Test-7319"
SHELL_UP = r"^Vemlo: root file system from flash; exit restarts the board\.$"

# Node, kind, major, minor and permissions of what every router program may need.
DEVICES = [
	("null", "c", 1, 3, "666"), ("zero", "c", 1, 5, "666"), ("full", "c", 1, 7, "666"),
	("random", "c", 1, 8, "666"), ("urandom", "c", 1, 9, "666"), ("kmsg", "c", 1, 11, "644"),
	("mem", "c", 1, 1, "660"), ("tty", "c", 5, 0, "666"), ("console", "c", 5, 1, "660"),
	("ptmx", "c", 5, 2, "666"), ("ttyS0", "c", 204, 16, "660"), ("mtd0", "c", 90, 0, "660"),
	("mtd2ro", "c", 90, 5, "660"), ("mtdblock1", "b", 31, 1, "660"),
]
APPLETS = ("sh", "ifconfig", "udhcpc", "telnetd", "httpd", "ping", "hostname", "passwd",
	"login", "mdev", "route", "reboot")
KINDS = {"character special file": "c", "block special file": "b", "directory": "d",
	"symbolic link": "l"}


def show(out, lines=40):
	return "\n".join(out.splitlines()[-lines:])


def clean(f, out, what):
	bad = [line for line in out.splitlines() if BAD_LINES.search(line)]
	f.check(not bad, f"{what}: unexpected lines {bad[:5]}")


def case_devices(args, workdir, f):
	flash = os.path.join(workdir, "flash.bin")
	shutil.copyfile(args.flash_image, flash)
	typed = ("for d in /sys/class/*/*/dev /sys/block/*/dev; do "
		"echo \"sysdev $d $(cat $d)\"; done\n"
		"stat -c 'node %n %F %t %T %a' /dev/*\n"
		"stat -f -c 'fs %n %T' /dev/pts\n"
		f"for a in {' '.join(APPLETS)} ip; do echo \"applet $a $(readlink /bin/$a)\"; done\n"
		"reboot\n")
	status, out = run_typed([args.board, "--flash", flash, "--boot-flash", *FPU,
		"--max-instructions", INSTRUCTIONS], typed, TIMEOUT)
	nodes = {}
	for m in re.finditer(r"^(?:# )*node /dev/(\S+) (.+?) ([0-9a-f]+) ([0-9a-f]+) (\d+)$", out,
			     re.M):
		nodes[m.group(1)] = (KINDS.get(m.group(2), m.group(2)), int(m.group(3), 16),
			int(m.group(4), 16), m.group(5))
	registered = {}
	for m in re.finditer(r"^(?:# )*sysdev /sys/(class/(\w+)|block)/([^/]+)/dev (\d+):(\d+)$",
			     out, re.M):
		kind = "b" if m.group(1) == "block" or m.group(2) == "block" else "c"
		registered[m.group(3)] = (kind, int(m.group(4)), int(m.group(5)))
	f.check(len(registered) >= len(DEVICES), f"sysfs lists {len(registered)} devices:\n"
		f"{show(out)}")
	for name, want in sorted(registered.items()):
		have = nodes.get(name)
		f.check(have is not None and have[:3] == want,
			f"/dev/{name}: {have}, the kernel registered {want}")
	for name, kind, major, minor, mode in DEVICES:
		f.check(nodes.get(name) == (kind, major, minor, mode),
			f"/dev/{name}: {nodes.get(name)}, want {(kind, major, minor, mode)}")
	f.check(re.search(r"^(?:# )*fs /dev/pts devpts$", out, re.M),
		f"/dev/pts is not devpts:\n{show(out)}")
	links = dict(re.findall(r"^(?:# )*applet (\S+) ?(\S*)$", out, re.M))
	for applet in APPLETS:
		f.check(links.get(applet) == "/bin/busybox",
			f"/bin/{applet} is not a link to busybox: {links.get(applet)!r}")
	f.check(links.get("ip") == "", f"/bin/ip is a link to {links.get('ip')!r}, not iproute2's")
	# busybox's reboot asks init by a signal, which init must take rather than die of.
	f.check(re.search(r"reboot: Restarting system$", out, re.M),
		f"busybox's reboot did not restart the board:\n{show(out)}")
	f.check(status == 0, f"board status {status}")
	clean(f, out, "devices")


def flash_copy(args, r):
	"""The run's own copy of the image: the board formats and writes "rootfs_data"."""
	flash = r.path("flash.bin")
	shutil.copyfile(args.flash_image, flash)
	return flash


def dnsmasq(r, tap):
	"""dnsmasq on the TAP, as the network's DHCP server; its lease file in the run's files."""
	leases = r.path("dnsmasq.leases")
	log = open(r.path("dnsmasq.log"), "w")
	process = subprocess.Popen(["ip", "netns", "exec", r.namespace, "dnsmasq",
		"--no-daemon", "--conf-file=/dev/null", "--port=0", f"--interface={tap}",
		"--bind-interfaces", "--except-interface=lo", "--user=root", "--pid-file=",
		"--dhcp-range=192.0.2.50,192.0.2.59,255.255.255.0,1h",
		f"--dhcp-option=option:router,{rig.HOST_V4}",
		f"--dhcp-option=option:dns-server,{rig.HOST_V4}",
		f"--dhcp-leasefile={leases}", "--log-dhcp"], stdout=log, stderr=subprocess.STDOUT)
	return process, leases


def case_dhcp(args, workdir, f):
	rig.require_host_peer("dnsmasq", "ping")
	with rig.Rig(args.board, "image_dhcp") as r:
		flash = flash_copy(args, r)
		status, out = run_typed([args.board, "--flash", flash, "--boot-flash", *FPU,
			"--max-instructions", INSTRUCTIONS],
			"echo eth0=dhcp >/etc/network.conf\nsync\nexit\n", TIMEOUT)
		f.check(status == 0 and "eth0: 192.0.2.2/24" in out,
			f"the first boot, with the default setting:\n{show(out)}")
		tap = r.tap("eth0")
		b = r.start(["--flash", flash, "--boot-flash", *FPU,
			"--max-instructions", INSTRUCTIONS])
		# No server until the shell is up, so that udhcpc has gone to the background (the
		# boot waits for it until then), as on a network whose server comes late.
		b.expect(r"udhcpc: no lease, forking to background", TIMEOUT)
		b.expect(SHELL_UP, TIMEOUT)
		server, leases = dnsmasq(r, tap)
		try:
			sh = rig.Shell(b, TIMEOUT)
			# The board waits for its lease in its own time: udhcpc asks again from the
			# background 20 s after its first three tries.
			sh.run("for i in $(seq 120); do ip -4 -o addr show dev eth0 | grep -q inet && "
				"break; sleep 1; done")
			out, _ = sh.run("/bin/ip -4 -o addr show dev eth0")
			addresses = re.findall(r"inet (\S+)", out)
			m = re.fullmatch(r"(192\.0\.2\.5\d)/24", addresses[0]) if len(addresses) == 1 \
				else None
			if not m:
				raise rig.RigError(f"eth0's addresses, not one lease:\n{out}")
			address = m.group(1)
			out, _ = sh.run("/bin/ip route show default")
			f.check(re.search(rf"^default via {re.escape(rig.HOST_V4)} dev eth0", out, re.M),
				f"no default route through the server's router:\n{out}")
			out, _ = sh.run("cat /etc/resolv.conf")
			f.check(re.search(rf"^nameserver {re.escape(rig.HOST_V4)}$", out, re.M),
				f"/etc/resolv.conf:\n{out}")
			with open(leases) as lease_file:
				table = lease_file.read()
			f.check(re.search(rf"^\d+ {BOARD_MAC} {re.escape(address)} ", table, re.M),
				f"dnsmasq's leases:\n{table}")
			p = r.ns(["ping", "-c", "1", "-W", "5", address], check=False)
			f.check(p.returncode == 0, f"the host does not reach {address}:\n{p.stdout}")
			f.check(re.search(rf"udhcpc: eth0 {re.escape(address)}/24 via "
				rf"{re.escape(rig.HOST_V4)}$", b.text, re.M),
				"the default script's lease line is not on the console")
			clean(f, b.text, "dhcp")
		finally:
			server.terminate()
			server.wait(rig.host_speed.seconds(10))
		r.verdict(f.count == 0)


def telnet(r, steps, timeout=60):
	"""The host's client against the board's port 23: its status and transcript."""
	p = r.ns([sys.executable, os.path.join(HERE, "telnet_client.py"), rig.BOARD_V4, "23",
		json.dumps(steps), str(timeout)], timeout=timeout + 30, check=False)
	return p.returncode, p.stdout


def case_telnet(args, workdir, f):
	rig.require_host_peer()
	with rig.Rig(args.board, "image_telnet") as r:
		r.tap("eth0")
		b = r.start(["--flash", flash_copy(args, r), "--boot-flash", *FPU,
			"--max-instructions", INSTRUCTIONS])
		b.expect(r"^Vemlo: root has no password", TIMEOUT)
		b.expect(SHELL_UP, TIMEOUT)
		sh = rig.Shell(b, TIMEOUT)
		sh.run(f"ping -c 1 -W 5 {rig.HOST_V4}")
		status, out = telnet(r, [])
		f.check(status == 3, f"port 23 answers while root has no password:\n{out}")

		b.type("passwd\n")
		for prompt in (r"New password: ?$", r"Retype password: ?$"):
			b.expect(prompt, TIMEOUT)
			b.type(f"{PASSWORD}\n")
		b.expect(r"password for root changed", TIMEOUT)
		out, status = sh.run("telnetd")
		f.check(status == 0, f"telnetd did not start:\n{out}")

		status, out = telnet(r, [[r"login: $", "root\n"], [r"Password: $", "wrong\n"],
			[r"Login incorrect", ""]])
		f.check(status == 0, f"a wrong password was not refused:\n{out}")
		status, out = telnet(r, [[r"login: $", "root\n"], [r"Password: $", f"{PASSWORD}\n"],
			[r"# ", "echo telnet-$((6 * 7)) $(tty) $(id -u)\n"],
			[r"^telnet-42 /dev/pts/\d+ 0$", "exit\n"]])
		f.check(status == 0, f"no shell over telnet:\n{out}")
		clean(f, b.text, "telnet")
		r.verdict(f.count == 0)


def main():
	parser = argparse.ArgumentParser(description=__doc__,
		formatter_class=argparse.RawDescriptionHelpFormatter)
	parser.add_argument("--board", required=True)
	parser.add_argument("--flash-image", required=True, help="vemlo-router.bin")
	cases = {"devices": case_devices, "dhcp": case_dhcp, "telnet": case_telnet}
	parser.add_argument("--case", choices=sorted(cases), required=True)
	args = parser.parse_args()
	f = Failures()
	with tempfile.TemporaryDirectory() as workdir:
		try:
			cases[args.case](args, workdir, f)
		except rig.RigError as e:
			f.check(False, str(e))
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
