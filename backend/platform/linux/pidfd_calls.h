#pragma once

// pidfd_open and pidfd_send_signal. glibc 2.36 declares them without C
// linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
