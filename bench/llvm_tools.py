"""The LLVM tools the benchmark scripts read the images with, under their plain names or
the versioned ones a distribution installs."""
import shutil
import sys


def llvm_tool(name):
	for candidate in (name, f"{name}-19", f"{name}-14"):
		path = shutil.which(candidate)
		if path:
			return path
	sys.exit(f"{name} not found")
