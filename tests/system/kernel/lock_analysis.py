#!/usr/bin/env python3
"""The lock analysis must keep refusing unlocked accesses: holds.cpp, which takes every lock
its accesses need, must build, and forgets.cpp, the same accesses with the lock forgotten or
held where it must not be, must fail with exactly the analysis' error for each of them.

  lock_analysis.py CMAKE CROSS_BUILD_DIR
"""
import re
import subprocess
import sys

# What forgets.cpp must be refused for: a guarded field of the sock and of the device read
# unlocked, a call that requires RTNL made without it, one that takes RTNL made under it.
EXPECTED = (
	"reading variable 'rcvbuf' requires holding sock lock 'sk->lock'",
	"reading variable 'promiscuity' requires holding mutex 'rtnl_mutex'",
	"calling function 'dev_set_promiscuity' requires holding mutex 'rtnl_mutex' exclusively",
	"cannot call function 'unregister_netdev' while mutex 'rtnl_mutex' is held",
)


def build(cmake, build_dir, target):
	out = subprocess.run([cmake, '--build', build_dir, '--target', target],
		capture_output=True, text=True)
	return out.returncode, out.stdout + out.stderr


def main(cmake, build_dir):
	status, log = build(cmake, build_dir, 'lock_analysis_holds')
	if status != 0:
		print(f"holds.cpp, with every lock taken, did not build:\n{log}")
		return 1
	status, log = build(cmake, build_dir, 'lock_analysis_forgets')
	errors = [line for line in log.splitlines() if re.search(r'\berror:', line) and
		'forgets.cpp' in line]
	missing = [e for e in EXPECTED if not any(e in line for line in errors)]
	if status == 0 or missing or len(errors) != len(EXPECTED):
		print("forgets.cpp was not refused for exactly its unlocked accesses:")
		print("\n".join(f"  missing: {e}" for e in missing))
		print(log)
		return 1
	print(f"the analysis refused all {len(EXPECTED)} unlocked accesses and passed the locked "
		"ones")
	return 0


if __name__ == '__main__':
	sys.exit(main(sys.argv[1], sys.argv[2]))
