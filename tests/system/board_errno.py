"""The board's error numbers (MIPS numbering, which differs from the host's), read from the
kernel's include/uapi/errno.h, so that a host script and the kernel share one definition:
`from board_errno import EINVAL`."""
import pathlib
import re

_HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "uapi" / "errno.h"
NUMBERS = {m.group(1): int(m.group(2))
	   for m in re.finditer(r"\bX\((E[A-Z0-9_]+), (\d+)\)", _HEADER.read_text())}
globals().update(NUMBERS)
