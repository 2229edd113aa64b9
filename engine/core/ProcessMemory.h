// How the process's heap treats memory that is freed and allocated again at a high rate.
//
// A software graphics driver (Mesa's lavapipe) allocates and frees its vertex and binning
// buffers for every draw and every pass, tens of megabytes a frame, on its own threads. With
// the C library's defaults, blocks of 128 KiB and more come from fresh mappings that are
// unmapped when freed, and the free space at the top of a thread's heap is handed back to the
// kernel; every frame then faults those pages in again, each cleared by the kernel, which cost
// such a driver's one front-end thread up to half of a frame here. keepFreedMemory makes the
// heap keep what it has once held: blocks up to 32 MiB come from the heap, and the heap's top
// is never trimmed. The process then keeps its peak heap size until it ends.
//
// Where the C library has no such settings (other than glibc) it does nothing. Call it from
// the main thread before the threads that allocate start; calling it again changes nothing.
#pragma once

// True when the settings took effect.
bool keepFreedMemory();
