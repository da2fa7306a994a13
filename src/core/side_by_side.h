#pragma once

#include <future>
#include <vector>

#include "core/logging/trace_context.h"

namespace quorvin::core {

/// What `work` gives for each item, in their order. Each call has a thread of its own, with a copy of the trace
/// context. Returns or throws only once all have ended.
template <class Item, class Work>
auto side_by_side(const std::vector<Item>& items, const Work& work) {
  using Result = std::invoke_result_t<Work, const Item&>;
  std::vector<std::future<Result>> calls;
  for (const Item& item : items) {
    calls.push_back(std::async(std::launch::async, [&work, &item, context = current_context()] {
      const ContextScope scope(context);
      return work(item);
    }));
  }
  std::vector<Result> results;
  for (auto& call : calls) results.push_back(call.get());
  return results;
}

}  // namespace quorvin::core
