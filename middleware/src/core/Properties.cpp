/*
 * Keeps key and value pairs in the order they were first set, one per key, and finds them by
 * linear search.
 */
#include <rtc/Properties.h>

namespace RTC {

Properties::Properties(const char** table, long count) {
    if (!table) return;
    // count is the number of strings, not pairs: with 5, the pairs at 0 and 2 are read and the
    // last string is ignored. A null or empty key ends the table early.
    for (long i = 0; i + 1 < count; i += 2) {
        const char* key = table[i];
        if (!key || key[0] == '\0') break;
        const char* value = table[i + 1];
        setProperty(key, value ? value : "");
    }
}

// May return a reference to fallback itself, so a temporary passed there must not be used after
// the calling statement.
const std::string& Properties::getProperty(const std::string& key,
                                           const std::string& fallback) const {
    for (const auto& pair : m_pairs)
        if (pair.first == key) return pair.second;
    return fallback;
}

std::string Properties::getProperty(const std::string& key) const {
    static const std::string empty;
    return getProperty(key, empty);
}

bool Properties::hasKey(const std::string& key) const {
    for (const auto& pair : m_pairs)
        if (pair.first == key) return true;
    return false;
}

void Properties::setProperty(const std::string& key, const std::string& value) {
    for (auto& pair : m_pairs) {
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    }
    m_pairs.emplace_back(key, value);
}

}  // namespace RTC
