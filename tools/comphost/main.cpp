// comphost: a host that is only a manager. Everything comes from the command
// line, e.g. `comphost --load halmir --create halmir --activate`.
#include <rtc/RTC.h>

RTC_HOST_DEFAULT_PORT(2810)

int main(int argc, char** argv) {
    RTC::Manager* manager = RTC::Manager::init(argc, argv);
    const bool ok = manager->activateManager();
    if (!ok) {
        manager->shutdown();
        return 1;
    }
    manager->runManager(false);
    return 0;
}
