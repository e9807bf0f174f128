// The desktop session bus's address, settled once for the whole process before any library
// that may open the bus starts (SDL's subsystems, the sound libraries, the GUI thread's Qt).
// Without an address the bus library launches a bus of its own: it forks this process,
// which has many threads by then, and a child forked while another thread held a lock (the
// allocator's) waits on that lock for good, and with it whoever waits for the child.
#pragma once

namespace host {

// Once per process: an address the process was started with stays; else the session's
// own bus socket ($XDG_RUNTIME_DIR/bus) when there is one, else "disabled:", which the bus
// libraries answer with an error at once. Called by every start-up that may reach the bus,
// before it starts threads of its own.
void SettleSessionBus();

} // namespace host
