// The machine's pictures on the host: the window that shows them and feeds the keys typed into
// it to the machine's keyboard.
#pragma once
#include <memory>

#include "pc/host/screen.h"
#include "pc/machine.h"

namespace pc {

// A window titled with the machine's title (the program's own name when it has none) whose keys
// reach the machine's keyboard; once it is closed, Esc is pressed every 100 ms until the program
// ends. The window itself opens with the first picture. Null when no window can be opened.
std::unique_ptr<Presenter> openMachineWindow(Machine& m);

} // namespace pc
