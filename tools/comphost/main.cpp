// comphost: a host that is only a manager. Everything comes from the command
// line, e.g. `comphost --load halmir --create halmir --activate`. A host that
// cannot have what its command line asks for exits with status 1.
#include <rtc/RTC.h>

RTC_HOST_DEFAULT_PORT(2810)

int main(int argc, char** argv) {
    return RTC::runHost(argc, argv, nullptr, RTC::StartFailure::Exit);
}
