// A file name in the test's temporary folder, removed with the object.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace recording {

class TempFile {
  public:
    explicit TempFile(const std::string& name)
        : m_path(std::string(::testing::TempDir()) + name + "_" + std::to_string(::getpid()) +
                 ".mcap") {}
    ~TempFile() { std::remove(m_path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

}  // namespace recording
