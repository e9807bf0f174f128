// A barrier across every thread of the process.
#pragma once

// Makes every other thread of the process pass a full memory barrier before it returns, so
// that a thread which only stores and loads plain words can be synchronised with: each of
// its stores before the call is seen, each of its loads after it sees ours.
void FlushProcessWriteBuffers();
