// A log sink that keeps what it is given, for tests that read what a logger
// wrote (hand it to a logger::PlainLogger or a facility logger).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "logger/writer.h"

namespace tl::testing {

class CaptureWriter final : public logger::Writer {
 public:
  Result<size_t> Write(std::string_view d) override {
    std::lock_guard lk(mu_);
    text_ += d;
    return d.size();
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return text_;
  }
  size_t Count(std::string_view needle) const {
    std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace tl::testing
