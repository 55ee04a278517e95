// A fresh folder under /tmp for one test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace keys_test {

class TempFolder {
  public:
    TempFolder() {
        char path[] = "/tmp/armctl-keys-XXXXXX";
        if (!mkdtemp(path)) throw std::runtime_error("mkdtemp failed");
        m_path = path;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

}  // namespace keys_test
