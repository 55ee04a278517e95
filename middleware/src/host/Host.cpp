#include <rtc/Host.h>

namespace RTC {

int runHost(int argc, char** argv, ModuleInitProc init, StartFailure onFailure) {
    Manager* manager = Manager::init(argc, argv);
    manager->setModuleInitProc(init);
    // A start-up cut short by a shutdown is no failure: the host ends with 0.
    const bool failed = !manager->startComponents() && !manager->isShuttingDown();
    const bool giveUp = failed && onFailure == StartFailure::Exit;
    if (giveUp)
        manager->shutdown();
    else
        manager->announceReady();  // prints nothing once shutdown has begun
    // Returns once torn down, on this thread or on the one that got there first.
    manager->runManager(false);
    return giveUp ? 1 : 0;
}

}  // namespace RTC
