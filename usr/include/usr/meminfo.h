// Lines of /proc/meminfo, for programs that watch what memory their work takes.
#pragma once

namespace usr {

// The value of the line starting with label (such as "MemFree:") in the meminfo file at
// path, in kB, or -1 when the file cannot be read or has no such line.
long meminfo_kib(const char *path, const char *label);

} // namespace usr
