#include "host/ModuleLoader.h"

#include <rtc/ExceptionWords.h>
#include <rtc/Printable.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

namespace RTC {
namespace detail {

namespace {
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "dir/libfoo.so" -> "foo": the stem of the module's init function.
std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.resize(name.size() - 3);
    if (name.rfind("lib", 0) == 0 && name.size() > 3) name = name.substr(3);
    return name;
}
// The loader's message about `path` without the path itself (which names
// the host's folders): "DIR/x.so: undefined symbol: y" -> "x.so: undefined
// symbol: y".
std::string withoutPath(const std::string& why, const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return why;
    std::string text = why;
    for (auto at = text.find(path); at != std::string::npos; at = text.find(path, at))
        text.replace(at, slash + 1, "");
    return text;
}
}  // namespace

bool ModuleLoader::load(const std::string& module, const std::vector<std::string>& dirs,
                        Manager* manager, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "cannot load module '" + quotedInput(module) + "': " + why;
        return false;
    };
    std::string path;
    if (module.find('/') != std::string::npos) {
        if (!fileExists(module)) return fail("no such file");
        path = module;
    } else {
        for (const auto& dir : dirs) {
            const std::string candidate = dir + "/" + module + ".so";
            if (fileExists(candidate)) {
                path = candidate;
                break;
            }
        }
        // The folders are the host's own business: a remote caller is not
        // told where they are (the host's --help and command line say it).
        if (path.empty()) return fail("not found in the host's module folders");
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(withoutPath(why ? why : "dlopen failed", path));
    }
    const std::string symbol = baseName(path) + "Init";
    auto init = reinterpret_cast<ModuleInitProc>(dlsym(handle, symbol.c_str()));
    {
        // A module opened again gets the same handle: it is kept once, and
        // the loader's extra reference is given back, so that loading the
        // same module over and over costs nothing.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_handles.begin(), m_handles.end(), handle) == m_handles.end())
            m_handles.push_back(handle);
        else
            dlclose(handle);
    }
    if (!init) return fail("it has no function " + symbol);
    try {
        init(manager);
    } catch (...) {
        return fail(symbol + " raised " + describeCurrentException());
    }
    const std::string name = baseName(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_loaded.begin(), m_loaded.end(), name) == m_loaded.end())
        m_loaded.push_back(name);
    return true;
}

std::vector<std::string> ModuleLoader::loaded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loaded;
}

}  // namespace detail
}  // namespace RTC
