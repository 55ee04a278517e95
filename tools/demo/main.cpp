// armdemo: closes the loop
//   simulator -> forward kinematics -> (transform) -> frame control -> solver -> simulator
// in this process, or over host processes with --processes, and moves the
// tool through references relative to its home frame (demo_run.h).
#include <rtc/RTC.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "demo_keys.h"
#include "demo_run.h"
#include "local_loop.h"
#include "process_loop.h"
#include "reference_arg.h"

namespace {

// Printed by --help. The options are compared one by one in main, so a new one has to be added in
// both places.
const char* USAGE =
    "usage: armdemo [options] [runtime options]\n"
    "  --ref NAME:DX,DY,DZ[,RX,RY,RZ]  a reference relative to the home tool frame: offset in mm,\n"
    "                                  rotation vector in rad (repeatable; replaces the default\n"
    "                                  sequence; end with a zero offset to come back home;\n"
    "                                  offsets within +-10000 mm, rotations within +-1000 rad)\n"
    "  --via-transform                 put the coordinate transform into the loop, with a\n"
    "                                  transform of 30 deg about z and an offset\n"
    "  --processes                     run the loop over host processes on this machine, as\n"
    "                                  the wiring file lays it out: briskoComp where it names\n"
    "                                  brisko0, comphost for its other hosts, each at the file's\n"
    "                                  HOST:PORT; wired like `compctl apply`, stopped like\n"
    "                                  `compctl stop`; the hosts end with the demo\n"
    "  --wiring PATH                   the wiring file for --processes (default: loop.wiring\n"
    "                                  next to this program)\n"
    "  --host-alias NAME=H:P           with --processes: run the file's host NAME at H:P\n"
    "                                  instead of its address there (repeatable)\n"
    "  --secure                        with --processes: mutual TLS everywhere, with a keys\n"
    "                                  folder made afresh beside the trace (armdemo-keys/:\n"
    "                                  the authority, a host key per host line, the demo's)\n"
    "  --csv PATH                      where the trace goes (default demo-out/trace.csv)\n"
    "  --plot PATH                     where the plot goes (default demo-out/demo.png)\n"
    "  --quiet                         no progress lines\n"
    "  --help                          this text\n"
    "Runtime options (--rate, --module-dir, --endpoint, -ORB...) go to the manager.\n";

// Set from the signal handler and handed by reference to makeProcessLoop and runDemo. The handler
// does nothing but this store, since little else is allowed in a signal handler.
std::atomic<bool> g_interrupted{false};

// The folder of this program, where the host programs are.
std::string programDir() {
    char path[PATH_MAX];
    // readlink adds no terminating zero, hence the string built from n. For /opt/demo/armdemo the
    // result is /opt/demo; if the link cannot be read, the current folder is used.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    const std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
    DemoSettings settings;
    bool viaTransform = false, quiet = false, haveEndpoint = false, processes = false,
         secure = false;
    std::string wiringPath;
    compctl::HostAliases hostAliases;
    std::vector<std::string> runtimeArgs = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i on to it, so the loop's own ++i steps past both.
        // With --csv at 1 and its path at 2, i is 2 after the call and 3 in the next round. A
        // missing value ends the program with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "armdemo: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "--ref") {
            RelativeReference r;
            std::string error;
            if (!parseReference(value(), &r, &error)) {
                std::fprintf(stderr, "armdemo: --ref %s\n", error.c_str());
                return 2;
            }
            // Repeated --ref options add up in the order given, whereas for --csv, --plot and
            // --wiring the last one wins.
            settings.references.push_back(r);
        } else if (a == "--via-transform") {
            viaTransform = true;
        } else if (a == "--processes") {
            processes = true;
        } else if (a == "--secure") {
            secure = true;
        } else if (a == "--wiring") {
            wiringPath = value();
        } else if (a == "--host-alias") {
            std::string error;
            if (!compctl::addHostAlias(value(), &hostAliases, &error)) {
                std::fprintf(stderr, "armdemo: --host-alias: %s\n", error.c_str());
                return 2;
            }
        } else if (a == "--csv") {
            settings.csvPath = value();
        } else if (a == "--plot") {
            settings.pngPath = value();
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            // An argument not known here is passed on as it is. The value of --endpoint comes
            // round as an argument of its own and lands right behind the option.
            if (a == "--endpoint") haveEndpoint = true;
            runtimeArgs.push_back(a);
        }
    }
    // makeProcessLoop has no setting for the transform, so the flag would be dropped silently
    // without this check. These checks wait until the whole command line is read, so the order of
    // the options does not matter.
    if (processes && viaTransform) {
        std::fprintf(stderr, "armdemo: --via-transform works in one process only\n");
        return 2;
    }
    if (!processes && !wiringPath.empty()) {
        std::fprintf(stderr, "armdemo: --wiring goes with --processes\n");
        return 2;
    }
    if (!processes && !hostAliases.empty()) {
        std::fprintf(stderr, "armdemo: --host-alias goes with --processes\n");
        return 2;
    }
    if (!processes && secure) {
        std::fprintf(stderr, "armdemo: --secure goes with --processes\n");
        return 2;
    }
    // The hosts' logs and the secure run's keys go beside the trace.
    const auto slash = settings.csvPath.rfind('/');
    // demo-out/trace.csv gives demo-out, and a bare trace.csv gives the current folder.
    const std::string outDir = slash == std::string::npos ? "." : settings.csvPath.substr(0, slash);
    const std::string dir = programDir();
    if (wiringPath.empty()) wiringPath = dir + "/loop.wiring";
    std::string keysDir;
    if (secure) {
        compctl::Wiring wiring;
        std::string error;
        char absolute[PATH_MAX];
        // The order of the three calls matters: the keys are made from the parsed wiring, and
        // realpath needs a folder that already exists.
        if (!compctl::loadWiring(wiringPath, hostAliases, &wiring, &error) ||
            !makeDemoKeys(outDir + "/" + DEMO_KEYS_FOLDER, wiring, &error) ||
            !realpath((outDir + "/" + DEMO_KEYS_FOLDER).c_str(), absolute)) {
            std::fprintf(stderr, "armdemo: %s\n", error.c_str());
            return 2;
        }
        keysDir = absolute;
        // The demo's own key goes to the manager as runtime options, since the calls to the hosts
        // go out through the manager's ORB.
        runtimeArgs.insert(runtimeArgs.end(), {"--keys", keysDir, "--as", DEMO_OPERATOR});
    }
    // A single --ref is enough to replace the whole built-in sequence.
    if (settings.references.empty()) settings.references = defaultReferences();
    // Port 0 lets the system choose a free port, and the loopback address keeps the endpoint on
    // this machine.
    if (!haveEndpoint) runtimeArgs.insert(runtimeArgs.end(), {"--endpoint", "127.0.0.1:0"});
    std::vector<char*> rargv;
    // These point into the strings of runtimeArgs, which must not grow or change from here on.
    for (auto& a : runtimeArgs) rargv.push_back(&a[0]);

    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(rargv.size()), rargv.data());
    manager->setSignalHandler([](int) { g_interrupted = true; });
    manager->activateManager();
    // With true the call returns and the manager works in the background, so main can go on to
    // build the loop.
    manager->runManager(true);
    RTC::Manager& m = *manager;

    std::string error;
    std::unique_ptr<DemoLoop> loop;
    if (processes) {
        loop = makeProcessLoop(
            m,
            {dir, wiringPath, hostAliases, outDir + "/hosts", keysDir, secure ? DEMO_OPERATOR : ""},
            g_interrupted, &error);
    } else {
        loop = makeLocalLoop(m, viaTransform, &error);
    }
    if (!loop) {
        // A null loop with an empty message means the start was interrupted, which ends with
        // status 0 instead of 1.
        const bool interrupted = error.empty();
        if (interrupted)
            std::printf("\narmdemo: interrupted while starting\n");
        else
            std::fprintf(stderr, "armdemo: %s\n", error.c_str());
        m.shutdown();
        return interrupted ? 0 : 1;
    }
    loop->driver().setQuiet(quiet);
    std::printf("armdemo: %s\n", loop->describe().c_str());
    std::fflush(stdout);

    const int status = runDemo(*loop, settings, g_interrupted);
    // The loop goes before the manager: the destructor of a process loop still uses the ORB to
    // shut its hosts down, and both kinds of loop hold a reference to the manager.
    loop.reset();
    m.shutdown();
    return status;
}
