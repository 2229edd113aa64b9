// Placeholder of the descriptor manager: named pools only.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <vulkan/vulkan.hpp>

class DescriptorManager {
 public:
  bool hasPool(const std::string& name) const { return pools.count(name) != 0; }
  void pool(const std::string& name, unsigned /*maxSets*/, std::vector<vk::DescriptorPoolSize> /*sizes*/) {
    pools.insert(name);
  }
  std::set<std::string> pools;
};
