// sorvatComp: a host program for the joint-space Jacobian component. The
// command line goes to the manager unchanged.
#include <rtc/RTC.h>

#include "sorvat.h"

RTC_HOST_DEFAULT_PORT(2812)

namespace {
void MyModuleInit(RTC::Manager* manager) {
    sorvatInit(manager);
    manager->createComponent("sorvat");
}
}  // namespace

int main(int argc, char** argv) {
    RTC::Manager* manager = RTC::Manager::init(argc, argv);
    manager->setModuleInitProc(MyModuleInit);
    manager->activateManager();
    manager->runManager(false);
    return 0;
}
