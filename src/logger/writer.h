// Byte sinks for log output. Each Write call is one line, written whole with
// one write(2), so lines from concurrent writers never mix.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"

namespace tl::logger {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data; returns the count written.
  virtual Result<size_t> Write(std::string_view data) = 0;
};

// Writes to a descriptor it does not own (standard output or error).
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Result<size_t> Write(std::string_view data) override;

 private:
  int fd_;
};

// Swallows everything (LOGGER_DISCARD).
class DiscardWriter final : public Writer {
 public:
  Result<size_t> Write(std::string_view data) override { return data.size(); }
};

// Shared writers over the process's standard output and error.
std::shared_ptr<Writer> Stdout();
std::shared_ptr<Writer> Stderr();

// Turns control bytes other than line feed and carriage return into blanks
// before passing the data on, so logged request data cannot drive the
// terminal. Bytes 0x7F and up pass, which keeps UTF-8 text intact.
class ControlStripper final : public Writer {
 public:
  explicit ControlStripper(std::shared_ptr<Writer> next) : next_(std::move(next)) {}
  Result<size_t> Write(std::string_view data) override;

 private:
  std::shared_ptr<Writer> next_;
};

// Writes to its first writer until another one is switched in. The switch is
// lock-free: a write goes wholly to the writer it started with.
class SwitchWriter final : public Writer {
 public:
  explicit SwitchWriter(std::shared_ptr<Writer> first) : first_(std::move(first)) {}
  Result<size_t> Write(std::string_view data) override;

  // With a writer: false when already switched; otherwise installs it as the
  // second writer, then directs writing to it. With nullptr: back to the
  // first writer; always true.
  bool Switch(std::shared_ptr<Writer> w);

 private:
  // 0 first writer, 1 second writer, 2 a switch is installing the second.
  std::atomic<int32_t> idx_{0};
  std::shared_ptr<Writer> first_;
  std::atomic<std::shared_ptr<Writer>> second_;
};

}  // namespace tl::logger
