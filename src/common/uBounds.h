#pragma once
// The bounds on what a peer or a file can make the program hold (port records, device properties,
// unfinished lines and blocks, file sizes) are written QUARVEL_BOUND(normal, small).
//
// Every build the program ships and tests uses the normal figure. The fuzz build defines
// QUARVEL_SMALL_BOUNDS and gets the small one, so that inputs of a few kilobytes reach each bound
// and the code that holds it, and a single input never fills thousands of records.

#ifdef QUARVEL_SMALL_BOUNDS
#define QUARVEL_BOUND(normal, small) (small)
#else
#define QUARVEL_BOUND(normal, small) (normal)
#endif
