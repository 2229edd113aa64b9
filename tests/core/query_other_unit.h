// A query instantiated in a translation unit of its own (see query_id_test.cpp).
#pragma once

#include <vector>

#include "engine/core/ECS.h"

struct OtherUnitComponent {
  int value = 0;
};

std::vector<unsigned> queryOtherUnitComponent(ECManager& store);
