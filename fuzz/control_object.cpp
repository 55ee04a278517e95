// The control object of an in-process host, called with any names: every
// operation returns or refuses with RTC::ControlError and one sentence,
// never another exception, and never takes the host down. The input is a
// list of calls, each an operation byte and its NUL-separated names; names
// that are URLs of other hosts are left out, so no call leaves the process.
#include <rtc/RTC.h>
#include <Remote.hh>

#include <algorithm>

#include "control/ControlNames.h"
#include "fuzz_input.h"
#include "halmir.h"
#include "kelda.h"
#include "umbrin.h"

namespace {

RTC::Manager* manager = nullptr;
RTC::Control_var control;

// One call of the control object; `names` are its string arguments.
// `number` is a rate, `count` a queue length, depth or subscription.
void call(std::uint8_t op, const std::vector<std::string>& names, double number,
          CORBA::ULong count) {
    const char* a = names[0].c_str();
    const char* b = names[1].c_str();
    switch (op % 14) {
        case 0:
            delete control->list();
            break;
        case 1:
            delete control->factories();
            break;
        case 2:
            control->load(a);
            break;
        case 3:
            CORBA::string_free(control->create(a));
            break;
        case 4:
            control->delete_component(a);
            break;
        case 5: {
            RTC::ConnectionPolicy policy{};
            policy.queue_length = count;
            control->connect(a, b, policy);
            break;
        }
        case 6:
            control->disconnect(a, b);
            break;
        case 7:
            control->activate(a);
            break;
        case 8:
            control->deactivate(a);
            break;
        case 9:
            control->reset(a);
            break;
        case 10:
            control->set_rate(a, number);
            break;
        case 11:
            CORBA::release(control->service(a, b));
            break;
        case 12: {
            const CORBA::ULong id = control->subscribe(a, count);
            control->unsubscribe(id);
            break;
        }
        case 13: {
            CORBA::ULongLong dropped = 0;
            delete control->pull(count, 0, dropped);
            break;
        }
    }
}

// Every input starts from a host without components (their subscriptions
// go with them), so a crash found replays from its input alone.
void deleteAllComponents() {
    RTC::ComponentStateSeq_var all = control->list();
    for (CORBA::ULong i = 0; i < all->length(); ++i) control->delete_component(all[i].name);
}

// A URL of another host would make the call reach out over the network.
bool staysHere(const std::vector<std::string>& names) {
    std::string key;
    for (const std::string& name : names)
        if (RTC::detail::isUrl(name) && !RTC::detail::isOwnUrl(name, manager->endpointUrl(), &key))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char program[] = "fuzz_control_object", endpoint[] = "--endpoint",
                address[] = "127.0.0.1:0";
    static char* argv[] = {program, endpoint, address, nullptr};
    manager = RTC::Manager::init(3, argv);
    halmirInit(manager);
    keldaInit(manager);
    umbrinInit(manager);
    manager->runManager(true);
    CORBA::Object_var obj =
        manager->getORB()->string_to_object((manager->endpointUrl() + "/manager").c_str());
    control = RTC::Control::_narrow(obj);
    fuzz::require(!CORBA::is_nil(control), "no control object");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        const double number = in.value();
        const CORBA::ULong count = in.byte();
        std::vector<std::string> names = fuzz::split(in.text(), '\0');
        names.resize(std::max<std::size_t>(names.size(), 2));
        if (!staysHere(names)) continue;
        try {
            call(op, names, number, count);
        } catch (const RTC::ControlError& e) {
            const std::string reason = e.reason.in();
            fuzz::require(!reason.empty() && reason.find('\n') == std::string::npos,
                          "a refusal that is not one sentence: " + reason);
        }
    }
    deleteAllComponents();
    return 0;
}
