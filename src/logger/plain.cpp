#include "logger/plain.h"

namespace tl::logger {

void PlainLogger::Print(std::string_view text) {
  std::lock_guard lock(mu_);
  (void)line_.Output(text, std::source_location::current());  // no file in the header
}

PlainLogger& Plain() {
  // Never destroyed: threads may still print while the process exits.
  static union Holder {
    Holder() : value(Stderr()) {}
    ~Holder() {}
    PlainLogger value;
  } holder;
  return holder.value;
}

}  // namespace tl::logger
