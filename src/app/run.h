#pragma once

namespace parlivo {

// The whole start-up of the tray application; ends the process from the event loop.
[[noreturn]] void run();

}  // namespace parlivo
