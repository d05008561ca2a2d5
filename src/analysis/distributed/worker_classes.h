#pragma once

namespace zandrel {

// Makes the library's distributed workers known to the platform's activation, once for the process. They are no
// classes of the module's class table, which hosts read as the library's interface: a worker is made only by a
// LaunchWorker job, which calls this first.
void RegisterWorkerClasses();

}  // namespace zandrel
