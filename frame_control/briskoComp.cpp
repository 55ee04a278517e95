// briskoComp: a host program for the frame-control component. The command
// line goes to the manager unchanged, so the runtime's options (endpoint,
// further modules to load and create, activation) work here too. A further
// module or component that cannot be had leaves the host running with the
// components that exist.
#include <rtc/RTC.h>

#include "brisko.h"

RTC_HOST_DEFAULT_PORT(2811)

namespace {
void MyModuleInit(RTC::Manager* manager) {
    briskoInit(manager);
    manager->createComponent("brisko");
}
}  // namespace

int main(int argc, char** argv) {
    return RTC::runHost(argc, argv, MyModuleInit, RTC::StartFailure::KeepRunning);
}
