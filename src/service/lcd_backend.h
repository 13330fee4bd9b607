// The display-feed area's backend (lcdServiceBackend): an adapter over the
// service back end that hands the feeds what they read.
#pragma once

#include "modules/lcd/backend.h"
#include "modules/lcd/feeds.h"

namespace tl::service {

class ServiceBackend;

class LcdServiceBackend final : public lcd::Backend {
 public:
  explicit LcdServiceBackend(lcd::FeedInputs in) : in_(std::move(in)) {}

  Result<lcd::LcdSt7789Response> GetLCDST7789(const Context& ctx, bool with_disks) override {
    return lcd::LcdSt7789(ctx, with_disks, in_);
  }
  Result<lcd::LcdSimpleResponse> GetLcdSimple(const Context& ctx, bool with_disks) override {
    return lcd::LcdSimple(ctx, with_disks, in_);
  }

 private:
  const lcd::FeedInputs in_;
};

// The feeds' inputs over the back end (which outlives them): the system
// area's combined status, the network status and the foreign-site check of
// the back end's online checkers, the WAN sampler's slots, the disk status
// list, the block-location script, the process check and statfs("/").
lcd::FeedInputs DefaultLcdFeedInputs(const ServiceBackend& b);

}  // namespace tl::service
