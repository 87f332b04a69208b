// Names of the pseudo-terminals a test program opens.
#pragma once

namespace usr {

// Writes "<pts>/<n>", the name of slave n under the devpts mount pts, to buf: buf.
const char *slave_path(char *buf, const char *pts, int n);

} // namespace usr
