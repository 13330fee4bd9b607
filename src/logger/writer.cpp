#include "logger/writer.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/sys_error.h"

namespace tl::logger {

Result<size_t> FdWriter::Write(std::string_view data) {
  size_t done = 0;
  // Normally one call; the loop only covers interrupts and short writes.
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", errno));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

std::shared_ptr<Writer> Stdout() {
  static const auto w = std::make_shared<FdWriter>(STDOUT_FILENO);
  return w;
}

std::shared_ptr<Writer> Stderr() {
  static const auto w = std::make_shared<FdWriter>(STDERR_FILENO);
  return w;
}

namespace {
bool IsStripped(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 && b != '\n' && b != '\r';
}
}  // namespace

Result<size_t> ControlStripper::Write(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && !IsStripped(data[i])) ++i;
  if (i == data.size()) return next_->Write(data);  // common case: no copy
  std::string clean(data);
  for (; i < clean.size(); ++i) {
    if (IsStripped(clean[i])) clean[i] = ' ';
  }
  return next_->Write(clean);
}

Result<size_t> SwitchWriter::Write(std::string_view data) {
  if (idx_.load(std::memory_order_acquire) == 1) {
    // Holding our own reference keeps the writer alive for this whole write
    // even if a switch replaces it meanwhile.
    if (auto w = second_.load()) return w->Write(data);
  }
  return first_->Write(data);
}

bool SwitchWriter::Switch(std::shared_ptr<Writer> w) {
  if (!w) {
    idx_.store(0, std::memory_order_release);
    return true;
  }
  int32_t expected = 0;
  if (!idx_.compare_exchange_strong(expected, 2, std::memory_order_acq_rel)) return false;
  second_.store(std::move(w));
  idx_.store(1, std::memory_order_release);
  return true;
}

}  // namespace tl::logger
