// The kernel's release and the banner it prints at boot.
#pragma once

namespace kernel {

extern const char version_release[];
extern const char version_banner[];

} // namespace kernel
