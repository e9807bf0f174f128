// Test hook beside GetProcessAffinityMask (kernel.h): the processors the process is told
// it has.
#pragma once

#include "host/types.h"

// The process mask GetProcessAffinityMask reports, whatever the threads may run on (0: the
// real one), so that code sized by the processor count can be run with more threads than
// the machine has processors.
void HostSetReportedAffinityMask(DWORD_PTR mask);
