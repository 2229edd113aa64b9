/*
 * Runs one store query outside the test's own translation unit.
 */
#include "tests/core/query_other_unit.h"

std::vector<unsigned> queryOtherUnitComponent(ECManager& store) { return store.query<OtherUnitComponent>(); }
