#include "engine/assets/AssetManager.h"
