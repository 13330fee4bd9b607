/*
 * Builds an empty batch collector, reserving its vectors' capacity for n devices up front.
 */
#include "devicepolicy/group_batch.h"

namespace tl::devicepolicy {

std::shared_ptr<groupBatchAccumulator> newGroupBatchAccumulator(std::size_t n) {
  auto acc = std::make_shared<groupBatchAccumulator>();
  acc->restrictions.reserve(2 * n);
  acc->network.reserve(n);
  acc->quotas.reserve(n);
  return acc;
}

}  // namespace tl::devicepolicy
