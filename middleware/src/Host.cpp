/*
 * Runs a component program from start-up to shutdown, returning 1 if start-up fails under
 * StartFailure::Exit and 0 otherwise.
 */
#include <rtc/Host.h>

namespace RTC {

int runHost(int argc, char** argv, ModuleInitProc init, StartFailure onFailure) {
    Manager* manager = Manager::init(argc, argv);
    manager->setModuleInitProc(init);
    if (!manager->startComponents() && onFailure == StartFailure::Exit) {
        manager->shutdown();
        return 1;
    }
    manager->announceReady();
    manager->runManager(false);
    return 0;
}

}  // namespace RTC
