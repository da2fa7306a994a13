#pragma once

#include <stop_token>

#include "core/pricing/price_table.h"

namespace quorvin::core {

/// From the first of these that has prices: the community list, its cache file, the factory file, the built-in table.
PriceTable load_price_table(const std::stop_token& stop);

}  // namespace quorvin::core
