// sorvatComp: a host program for the joint-space Jacobian component. The
// command line goes to the manager unchanged. A further module or component
// that cannot be had leaves the host running with the components that exist.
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
    return RTC::runHost(argc, argv, MyModuleInit, RTC::StartFailure::KeepRunning);
}
