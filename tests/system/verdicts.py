"""The verdict of a system-test driver: each failed check prints one line, and the driver
exits non-zero when any failed."""


class Failures:
	def __init__(self):
		self.count = 0

	def check(self, ok, what):
		if not ok:
			self.count += 1
			print(f"FAIL: {what}")
		return ok
