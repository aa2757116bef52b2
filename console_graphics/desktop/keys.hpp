// The desktop's one key source (platform.hpp): the keys of the controlling
// terminal and of every open view, and the views' close requests, behind
// kbhit and getch; here what the views and the terminal view hand it.
#pragma once

#include "platform.hpp"

namespace cg::keys {

// The views' keys, from any thread. A key pressed in a view (a lone
// modifier is not a key), or 0 for its close request (its close button, or
// its display gone away).
void send(unsigned char key);
// A view starts (true) or stops (false) handing keys: getch waits on the
// views' keys only while at least one view hands them.
void hold(bool held);

// While a view has the terminal report the mouse (SGR mouse mode), the
// reports that arrive among the keys go to on_pointer (the cell, counted
// from 1) and are not keys; null: no reports are expected. Called on the
// thread that asks for keys, so it must be quick.
void set_pointer(void (*on_pointer)(int row, int col));

// take() waits with the terminal in raw mode; Ctrl-Z still suspends.

}  // namespace cg::keys
