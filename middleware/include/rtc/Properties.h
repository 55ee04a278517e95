// Properties: an ordered list of key/value strings, as read from a component's
// profile table (key, value, key, value, ..., "" terminates).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace RTC {

class Properties {
  public:
    Properties() = default;
    // Reads pairs from `table` until an empty key or until `count` strings have
    // been read (pass 2147483647 to read up to the terminator). A key without
    // its value at the end of `count` is ignored.
    Properties(const char** table, long count);

    // The value of `key`, or `fallback` if absent.
    const std::string& getProperty(const std::string& key, const std::string& fallback) const;
    std::string getProperty(const std::string& key) const;
    bool hasKey(const std::string& key) const;
    // Sets `key` (replacing an existing value, else appending).
    void setProperty(const std::string& key, const std::string& value);

    std::size_t size() const { return m_pairs.size(); }
    const std::vector<std::pair<std::string, std::string>>& pairs() const { return m_pairs; }

  private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

}  // namespace RTC
